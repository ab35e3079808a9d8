/*
 * Handles subsystem names, number texts, file searches and the copying of objects. A name may end
 * in a side, -L or -R, followed by a wave suffix; the side functions take the suffix off first,
 * work on the bare name and put the suffix back where they return the name. The number functions
 * format through Printf, which holds the C locale while it works. FindFiles walks folders
 * recursively with WildcardMatch as its filter. DuplicateObject sends an object through an archive
 * and a TempFile, and reports each failure through FailDuplicate, which shows a message and
 * throws.
 */
#include "gfx/gfxutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "gfx/clocale.h"
#include "gfx/hostui.h"
#include "platform/archive/archive.h"

CGfxUserException::CGfxUserException(const std::string& what) : std::runtime_error(what) {}

CGfxUtil::~CGfxUtil() = default;

namespace {

bool EndsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The attribute lets the compiler check the arguments against the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printf(const char* format, ...)
{
    const CGfxCLocale numeric;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf only measures the text and uses up args, so the second one needs its own
    // copy of the list.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminator, so the buffer is one character longer until the
        // resize below cuts it off.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

// The wave suffixes by code.
constexpr const char* kWaveSuffix[7] = {"-E", "-S", "-F", "-", "-XX", "-YY", "-T"};

// Length of the wave suffix that ends name, 0 without one; tested in the order that
// decides between overlapping suffixes (a final "-" first).
size_t WaveSuffixLength(const std::string& name)
{
    if (EndsWith(name, "-"))
        return 1;
    if (EndsWith(name, "-E") || EndsWith(name, "-S") || EndsWith(name, "-F") ||
        EndsWith(name, "-T"))
        return 2;
    if (EndsWith(name, "-XX") || EndsWith(name, "-YY"))
        return 3;
    return 0;
}

enum Side { kLeft = 0, kRight = 1, kNone = 2 };

// Expects a name without its wave suffix: "door-L-E" would give kNone, while "door-L" gives kLeft.
Side SideOf(const std::string& bare)
{
    if (EndsWith(bare, "-L"))
        return kLeft;
    if (EndsWith(bare, "-R"))
        return kRight;
    return kNone;
}

// The side letter is the last character of a name without its wave suffix.
void SetSide(std::string& bare, Side side)
{
    // Needs a name for which SideOf found a side, otherwise an unrelated last character would be
    // overwritten or the string might be empty.
    bare.back() = side == kLeft ? 'L' : 'R';
}

Side Mirror(Side side)
{
    // Everything but kLeft becomes kLeft, so callers must rule out kNone first.
    return side == kLeft ? kRight : kLeft;
}

constexpr char kInvalidChars[] = " \\/:*?\"<>|";

}  // namespace

// The flag decides whether "-", "-XX" and "-YY" keep their own types. With flag 0 all three count
// as WAVE_F. A name without a suffix gives -1.
int CGfxUtil::GetWaveType(std::string name, int flag)
{
    if (EndsWith(name, "-"))
        return flag ? WAVE_CAVITY : WAVE_F;
    if (EndsWith(name, "-E"))
        return WAVE_E;
    if (EndsWith(name, "-S"))
        return WAVE_S;
    if (EndsWith(name, "-F"))
        return WAVE_F;
    if (EndsWith(name, "-T"))
        return WAVE_T;
    if (EndsWith(name, "-XX"))
        return flag ? WAVE_XX : WAVE_F;
    if (EndsWith(name, "-YY"))
        return flag ? WAVE_YY : WAVE_F;
    return -1;
}

// Shortens name and returns what was cut off, so that the caller can append it again: "door-L-E"
// becomes "door-L" and "-E" is returned. Without a suffix the name stays as it is and the result
// is empty.
std::string CGfxUtil::RemoveWaveSign(std::string& name)
{
    const size_t n = WaveSuffixLength(name);
    std::string suffix = name.substr(name.size() - n);
    name.resize(name.size() - n);
    return suffix;
}

void CGfxUtil::AddWaveSign(std::string& name, int waveType)
{
    // The wave type is the index into the table of seven suffixes, and any other code adds
    // nothing.
    if (waveType >= 0 && waveType < 7)
        name += kWaveSuffix[waveType];
}

int CGfxUtil::GetLeftRight(std::string name)
{
    // The name was passed by value, so cutting the suffix does not reach the caller's string.
    RemoveWaveSign(name);
    return SideOf(name);
}

bool CGfxUtil::GetSymmetricSubsystem(std::string& name)
{
    const std::string wave = RemoveWaveSign(name);
    const Side side = SideOf(name);
    if (side != kNone)
        SetSide(name, Mirror(side));
    // The suffix goes back even if no side was found, so such a name ends up unchanged: "door-L-S"
    // becomes "door-R-S" and "door-S" stays.
    name += wave;
    return side != kNone;
}

bool CGfxUtil::GetSymmetricSubsystem(std::string& first, std::string& second)
{
    return GetSymmetricSubsystem(first, second, 0);
}

// Returns true if at least one name changed. a-L with b-L becomes a-R with b-R. a-L with b-R stays
// and gives false unless swap is set, which makes it a-R with b-L. If only one name has a side,
// only that one moves.
bool CGfxUtil::GetSymmetricSubsystem(std::string& first, std::string& second, int swap)
{
    const std::string wave1 = RemoveWaveSign(first);
    const std::string wave2 = RemoveWaveSign(second);
    const Side s1 = SideOf(first);
    const Side s2 = SideOf(second);
    bool formed = false;
    if (s1 != kNone && s2 != kNone) {
        // Same side: both move across. Opposite sides: already a mirror pair, exchanged
        // only on request.
        if (s1 == s2 || swap != 0) {
            SetSide(first, Mirror(s1));
            SetSide(second, Mirror(s2));
            formed = true;
        }
    } else if (s1 != kNone) {
        SetSide(first, Mirror(s1));
        formed = true;
    } else if (s2 != kNone) {
        SetSide(second, Mirror(s2));
        formed = true;
    }
    first += wave1;
    second += wave2;
    return formed;
}

std::string CGfxUtil::GetUnitByName(int index)
{
    static const char* const kUnits[] = {"g", "m/s^2", "N", "Pa", "m/s", "m"};
    if (index < 0 || index >= 6)
        return std::string();
    return kUnits[index];
}

bool CGfxUtil::FileExist(std::string path)
{
    struct stat st;
    // stat follows links, so a link to a file counts and a broken one does not. Anything that is
    // not a folder is accepted.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string CGfxUtil::GetManipulatedFrequencyString(double frequency)
{
    const std::string text = Printf("%3.3f", frequency);
    // The search for a point relies on the C locale used by Printf. Texts for infinity or NaN have
    // no point and are returned whole.
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return text;
    const size_t p = point + 1;
    // The text is cut at the first zero behind the point: 12.500 gives "12.5", and 0.125 has no
    // such zero and stays whole. If the zero follows the point directly, the point goes too, so
    // 12.000 gives "12".
    size_t c = text.find('0', p);
    if (c == std::string::npos)
        c = text.size();
    if (c == p)
        return text.substr(0, point);
    return text.substr(0, c);
}

void CGfxUtil::SciFormat(std::string& text, double value, int precision)
{
    // A negative precision leaves text untouched. Zero selects the default form with six decimals,
    // not a number without decimals. 1234.5 with precision 2 becomes "1.23E+03".
    if (precision < 0)
        return;
    // This C library already writes the exponent with two digits below 100 and three
    // above, which is the form wanted: only the letter changes case.
    text = precision == 0 ? Printf("%e", value) : Printf("%1.*e", precision, value);
    for (char& ch : text) {
        if (ch == 'e')
            ch = 'E';
    }
}

void CGfxUtil::GenFormat(std::string& text, double value, int precision)
{
    if (precision < 0)
        return;
    // Precision 0 chooses the short "%g" form, any positive one a fixed number of decimals: 1234.5
    // gives "1234.5" or, with precision 2, "1234.50".
    text = precision == 0 ? Printf("%g", value) : Printf("%1.*f", precision, value);
}

void CGfxUtil::RemoveInvalidCharacters(std::string& text, int mode)
{
    // Mode 0 drops the characters, spaces included, while the other modes trim the outer spaces
    // and put an underscore for each one left. " a:b c " gives "abc" in mode 0 and "a_b_c"
    // otherwise.
    if (mode == 0) {
        std::string out;
        out.reserve(text.size());
        for (char ch : text) {
            // strchr also finds the terminator of the list, so a zero character inside the text
            // needs its own test to be kept.
            if (std::strchr(kInvalidChars, ch) == nullptr || ch == '\0')
                out += ch;
        }
        text = std::move(out);
        return;
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    for (char& ch : text) {
        if (ch != '\0' && std::strchr(kInvalidChars, ch) != nullptr)
            ch = '_';
    }
}

// Joins all quoted sections into one C string: "ab" "cd" in quotes yields abcd. Without quotes the
// buffer is not written and the result is true. A missing closing quote gives false, with the
// earlier sections already in the buffer.
bool CGfxUtil::ReadName(std::string text, char* buffer)
{
    // Every section consumes two quotes and writes one terminator, so the output never
    // outgrows the text.
    char* out = buffer;
    size_t pos = text.find('"');
    while (pos != std::string::npos) {
        const size_t close = text.find('"', pos + 1);
        if (close == std::string::npos)
            return false;
        const size_t n = close - pos - 1;
        std::memcpy(out, text.data() + pos + 1, n);
        // The position moves up to the terminator, not beyond it, so the next section overwrites
        // it and continues the same string.
        out += n;
        *out = '\0';
        pos = text.find('"', close + 1);
    }
    return true;
}

namespace {

// Lets DirPtr close the folder on every way out of its scope.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsDotName(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// File-search wildcards: '*' any run of characters, '?' one character, anything else
// itself, brackets included (file names such as "[QELSO]Result.xlsx" are literal). A
// final ".*" also matches a name without that dot, so "*.*" finds every file.
bool WildcardMatch(const char* pattern, const char* name)
{
    const char* p = pattern;
    const char* n = name;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            // Remembers the star and the place in the name where it began. At first the star
            // matches nothing.
            star = p++;
            resume = n;
        } else if (*p != '\0' && (*p == '?' || *p == *n)) {
            ++p;
            ++n;
        } else if (star != nullptr) {
            // On a mismatch the latest star takes one more character and matching restarts behind
            // it. Going back to earlier stars is not necessary, since the latest one can take over
            // any longer run.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    // For "*.*" and the name "README" the star has taken the whole name and ".*" is left over,
    // which is skipped here so that the name matches.
    if (p[0] == '.' && p[1] == '*') {
        p += 2;
        while (*p == '*')
            ++p;
    }
    return *p == '\0';
}

}  // namespace

// Appends to list without clearing it and returns whether this call added anything. Depth 0
// searches just the given folder, each level down uses up one, and a negative depth has no limit
// because it moves away from 0. The folder's own files come before those of its subfolders.
bool CGfxUtil::FindFiles(const char* folder, const char* pattern,
                         std::vector<std::string>& list, int depth)
{
    if (folder == nullptr || pattern == nullptr)
        return false;
    std::string base(folder);
    // The root folder "/" becomes an empty base, which opendir below turns back into "/", while
    // the joined paths still start with a single slash.
    while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();

    bool found = false;
    // Subfolders are collected first and entered after the block has closed the folder, so deep
    // trees do not keep a folder handle open for each level.
    std::vector<std::string> subfolders;
    {
        DirPtr dir(::opendir(base.empty() ? "/" : base.c_str()));
        if (!dir)
            return false;
        while (const dirent* entry = ::readdir(dir.get())) {
            if (IsDotName(entry->d_name))
                continue;
            const std::string full = base + "/" + entry->d_name;
            struct stat st;
            if (::stat(full.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                // A linked folder is not entered: it could lead back up the tree.
                struct stat lst;
                if (depth != 0 && ::lstat(full.c_str(), &lst) == 0 && !S_ISLNK(lst.st_mode))
                    subfolders.push_back(full);
                continue;
            }
            if (WildcardMatch(pattern, entry->d_name)) {
                list.push_back(full);
                found = true;
            }
        }
    }
    for (const std::string& sub : subfolders) {
        // A subfolder that cannot be opened returns false and merely adds nothing; the search goes
        // on with the others.
        if (FindFiles(sub.c_str(), pattern, list, depth - 1))
            found = true;
    }
    return found;
}

// Joins the first two lines that are not empty with a space and ignores the rest. The lines "",
// "A", "", "B", "C" give "A B", and fewer than two filled lines give an empty text.
std::string CGfxUtil::GetPartName(std::string text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= text.size() && fields.size() < 2) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 2)
        return std::string();
    return fields[0] + " " + fields[1];
}

namespace {

// The temporary file of one duplication; closed and deleted however the copy ends.
class TempFile {
public:
    TempFile() = default;
    // A copy would close and delete the same file a second time, so copying is ruled out.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }
    // Creates a new file with a unique name in the temporary folder, opened exclusively
    // for reading and writing.
    bool Create()
    {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec)
            return false;
        std::string name = (folder / "ZeGfxDupXXXXXX").string();
        // mkstemp writes the unique name into the string. The members are set only after it
        // succeeds, so the destructor does nothing for a file that was not created.
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return false;
        fd_ = fd;
        path_ = std::move(name);
        return true;
    }
    bool WriteAll(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // write may accept only part of the data, so the loop continues from the bytes already
            // done and repeats a call interrupted by a signal.
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool ReadAll(std::vector<uint8_t>& bytes)
    {
        // Reading shares its position with writing, which stands at the end after WriteAll, so it
        // has to go back to the start.
        if (::lseek(fd_, 0, SEEK_SET) != 0)
            return false;
        bytes.clear();
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Because it does not return, the code after each call can rely on the failed step having
// succeeded. The exception unwinds DuplicateObject, which closes and deletes the temporary file.
[[noreturn]] void FailDuplicate(const std::string& message)
{
    GfxShowMessage(message, GFX_MB_OK);
    throw CGfxUserException(message);
}

}  // namespace

// Copies by storing the object and loading it again, so the copy holds what the archive carries. A
// null object gives null without a message. Every failure ends in a CGfxUserException instead of a
// null result.
CObject* CGfxUtil::DuplicateObject(const CObject* object)
{
    if (object == nullptr)
        return nullptr;
    TempFile file;
    if (!file.Create())
        FailDuplicate("Cannot create a unique filename.");

    std::vector<uint8_t> stored;
    try {
        // The archive lives only inside the try block, so it is destroyed before the stored bytes
        // are written to the file.
        CArchive out(stored, CArchive::store);
        out.WriteObject(object);
    } catch (const std::exception& e) {
        FailDuplicate(std::string("Cannot store the object for copying: ") + e.what());
    }
    if (!file.WriteAll(stored))
        FailDuplicate("Cannot write the temporary file " + file.path() + ": " +
                      std::strerror(errno));

    std::vector<uint8_t> loaded;
    if (!file.ReadAll(loaded))
        FailDuplicate("Cannot read the temporary file " + file.path() + ": " +
                      std::strerror(errno));
    CObject* copy = nullptr;
    try {
        CArchive in(loaded, CArchive::load);
        copy = in.ReadObject(nullptr);
    } catch (const std::exception& e) {
        FailDuplicate(std::string("Cannot read the copied object back: ") + e.what());
    }
    // The source object was not null, so reading null back counts as a failure.
    if (copy == nullptr)
        FailDuplicate("Cannot read the copied object back: no object was read.");
    return copy;
}

// Name, unit, format and file utilities of CGfxUtil.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gfx/gfxutil.h"
#include "gfx/hostui.h"
#include "gfx/octave.h"
#include "platform/archive/archive.h"

namespace fs = std::filesystem;

namespace {

// Checks the static helpers of CGfxUtil against tables of inputs and expected results. Name tests
// come first: a trailing wave suffix is read, removed and added, and the side mark in front of it
// is read and mirrored. Several helpers edit a string argument in place, so those tests copy each
// row into a local string and check both the return value and the changed text. The number tests
// run again under a decimal-comma locale held by a guard object. The file tests share a fixture
// that builds a temporary folder tree before each test and deletes it afterwards.
TEST(GfxUtilWaveSuffix, WaveTypeByNameAndFlag)
{
    struct Case {
        const char* name;
        int flag;
        int expected;
    };
    // A flag of 0 folds the codes 3, 4 and 5 into 2: "Cav1-" gives 3 with flag 1 but 2 with flag
    // 0, and "P-XX" and "P-YY" behave alike. The dash is part of the suffix and case counts, so
    // "E", "PXX" and "P-e" give -1. In "P-F-" the last dash decides, giving 3 and not the 2 of
    // "-F".
    const Case cases[] = {
        {"Door-L-F", 1, 2}, {"Cav1-", 1, 3},  {"Cav1-", 0, 2},  {"P-E", 1, 0},
        {"P-E", 0, 0},      {"P-S", 0, 1},    {"P-T", 0, 6},    {"P-F", 0, 2},
        {"P-XX", 1, 4},     {"P-XX", 0, 2},   {"P-YY", 1, 5},   {"P-YY", 0, 2},
        {"Door", 1, -1},    {"-E", 1, 0},     {"E", 1, -1},     {"", 1, -1},
        {"-", 1, 3},        {"P-e", 1, -1},   {"P-f", 1, -1},   {"P-F-", 1, 3},
        {"PXX", 1, -1},     {"P-X", 1, -1},   {"-XX", 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGfxUtil::GetWaveType(c.name, c.flag), c.expected)
            << '"' << c.name << "\" flag " << c.flag;
}

TEST(GfxUtilWaveSuffix, RemoveTakesOffOneSuffix)
{
    struct Case {
        const char* name;
        const char* rest;
        const char* removed;
    };
    // The name is shortened in place and the removed suffix is returned, dash included. One call
    // takes off one suffix, so "P-F-" becomes "P-F" and keeps its "-F". A side mark such as "-L"
    // is no wave suffix and stays.
    const Case cases[] = {
        {"Door-L-F", "Door-L", "-F"}, {"Door", "Door", ""},  {"Cav-", "Cav", "-"},
        {"P-F-", "P-F", "-"},         {"P-XX", "P", "-XX"},  {"P-YY", "P", "-YY"},
        {"P-T", "P", "-T"},           {"P-E", "P", "-E"},    {"P-S", "P", "-S"},
        {"-E", "", "-E"},             {"", "", ""},          {"-", "", "-"},
        {"P-L", "P-L", ""},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(CGfxUtil::RemoveWaveSign(name), c.removed) << c.name;
        EXPECT_EQ(name, c.rest) << c.name;
    }
}

TEST(GfxUtilWaveSuffix, AddAppendsKnownCodesOnly)
{
    // The array index is the wave code, so the order of these entries matters: code 3 adds a bare
    // dash, code 6 adds "-T".
    const char* const expected[] = {"A-E", "A-S", "A-F", "A-", "A-XX", "A-YY", "A-T"};
    // Reading back needs flag 1. With flag 0 the names made from codes 3, 4 and 5 would all come
    // back as 2.
    for (int code = 0; code < 7; ++code) {
        std::string name = "A";
        CGfxUtil::AddWaveSign(name, code);
        EXPECT_EQ(name, expected[code]);
        // What is added is what the suffix rules read back.
        EXPECT_EQ(CGfxUtil::GetWaveType(name, 1), code);
    }
    // Codes just outside 0 to 6, and one far outside, must leave the name as it was.
    for (int code : {-1, 7, 100}) {
        std::string name = "A";
        CGfxUtil::AddWaveSign(name, code);
        EXPECT_EQ(name, "A") << code;
    }
}

TEST(GfxUtilSide, LeftRightIgnoresTheWaveSuffix)
{
    struct Case {
        const char* name;
        int expected;
    };
    // 0 stands for "-L", 1 for "-R" and 2 for neither. One wave suffix is dropped before the side
    // is read: "A-R-XX" becomes "A-R" and gives 1. "A-L-F-" loses just its last dash, so it then
    // ends in "-F" and gives 2.
    const Case cases[] = {
        {"A-L-F", 0}, {"A-R-", 1},  {"A-L", 0},  {"A-R-XX", 1}, {"A-F", 2},
        {"A-l-F", 2}, {"AL-F", 2},  {"", 2},     {"-L", 0},     {"A-L-F-", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGfxUtil::GetLeftRight(c.name), c.expected) << c.name;
}

TEST(GfxUtilSide, MirrorOfOneName)
{
    struct Case {
        const char* name;
        bool changed;
        const char* expected;
    };
    // The side mark flips while the wave suffix is kept: "Floor3-R-YY" becomes "Floor3-L-YY". The
    // mark must be exactly "-L" or "-R" in capitals, so "X-LL-F" and "A-l-F" return false and stay
    // unchanged.
    const Case cases[] = {
        {"Door-L-F", true, "Door-R-F"}, {"Door-R-", true, "Door-L-"},
        {"Cav-", false, "Cav-"},        {"X-L", true, "X-R"},
        {"X-LL-F", false, "X-LL-F"},    {"Floor3-R-YY", true, "Floor3-L-YY"},
        {"", false, ""},                {"A-l-F", false, "A-l-F"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(CGfxUtil::GetSymmetricSubsystem(name), c.changed) << c.name;
        EXPECT_EQ(name, c.expected) << c.name;
    }
}

TEST(GfxUtilSide, MirrorOfAPairBySides)
{
    struct Case {
        const char* first;
        const char* second;
        int swap;
        bool formed;
        const char* first2;
        const char* second2;
    };
    // With swap 0, two names that both carry a side must be on the same one; "A-L-F" with "B-R-F"
    // is refused and neither name changes. A nonzero swap, 1 or 2 here, lets opposite sides
    // through and flips both. If one name has no side, it stays and the other is still mirrored.
    // If neither has one, nothing can be formed, whatever the swap.
    const Case cases[] = {
        {"A-L-F", "B-L-F", 0, true, "A-R-F", "B-R-F"},
        {"A-L-F", "B-L-F", 1, true, "A-R-F", "B-R-F"},
        {"A-R-F", "B-R-", 0, true, "A-L-F", "B-L-"},
        {"A-L-F", "B-R-F", 0, false, "A-L-F", "B-R-F"},
        {"A-L-F", "B-R-F", 1, true, "A-R-F", "B-L-F"},
        {"A-R-F", "B-L-F", 0, false, "A-R-F", "B-L-F"},
        {"A-R-F", "B-L-F", 2, true, "A-L-F", "B-R-F"},
        {"A-L-F", "B-F", 0, true, "A-R-F", "B-F"},
        {"A-R-", "B-F", 1, true, "A-L-", "B-F"},
        {"A-F", "B-L-F", 0, true, "A-F", "B-R-F"},
        {"A-F", "B-R-XX", 0, true, "A-F", "B-L-XX"},
        {"A-F", "B-", 0, false, "A-F", "B-"},
        {"A-F", "B-", 1, false, "A-F", "B-"},
    };
    for (const Case& c : cases) {
        std::string a = c.first;
        std::string b = c.second;
        EXPECT_EQ(CGfxUtil::GetSymmetricSubsystem(a, b, c.swap), c.formed)
            << c.first << " " << c.second << " swap " << c.swap;
        EXPECT_EQ(a, c.first2) << c.first << " " << c.second << " swap " << c.swap;
        EXPECT_EQ(b, c.second2) << c.first << " " << c.second << " swap " << c.swap;
        if (c.swap == 0) {
            // The two-name form is the swap-0 form.
            std::string a2 = c.first;
            std::string b2 = c.second;
            // The names a and b were already changed by the three-argument call, so they serve as
            // the reference for this one.
            EXPECT_EQ(CGfxUtil::GetSymmetricSubsystem(a2, b2), c.formed);
            EXPECT_EQ(a2, a);
            EXPECT_EQ(b2, b);
        }
    }
}

TEST(GfxUtilText, UnitsByIndex)
{
    const char* const units[] = {"g", "m/s^2", "N", "Pa", "m/s", "m"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(CGfxUtil::GetUnitByName(i), units[i]);
    // An index on either side of the table gives an empty string.
    EXPECT_EQ(CGfxUtil::GetUnitByName(6), "");
    EXPECT_EQ(CGfxUtil::GetUnitByName(-1), "");
}

TEST(GfxUtilText, FrequencyLabelsCutAtTheFirstZeroDecimal)
{
    struct Case {
        double f;
        const char* label;
    };
    // The cut starts at the first zero after the point, even if other digits follow: 10.05 gives
    // "10" and 2.101 gives "2.1". Zeros before the point are kept, as in 1000 and 1e20, which is
    // also written without an exponent. Rounding comes before the cut: 1.234 keeps three decimals,
    // but 0.9999 becomes "1".
    const Case cases[] = {
        {31.5, "31.5"}, {1.25, "1.25"}, {1000, "1000"},   {6.3, "6.3"},
        {10.05, "10"},  {20000, "20000"}, {3.15, "3.15"}, {1.05, "1"},
        {12.5, "12.5"}, {0.0, "0"},     {1.234, "1.234"}, {2.101, "2.1"},
        {-1.5, "-1.5"}, {0.9999, "1"},  {1e20, "100000000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGfxUtil::GetManipulatedFrequencyString(c.f), c.label) << c.f;
}

TEST(GfxUtilText, NumberFormats)
{
    // reference: Python's "%.*E", "%g" and "%1.*f" formatting (Python 3.11); its "E"
    // form writes at least two exponent digits.
    using Format = void (*)(std::string&, double, int);
    // Both functions share one signature, so a single table can mix them and the failure message
    // can tell them apart by comparing pointers.
    const Format sci = &CGfxUtil::SciFormat;
    const Format gen = &CGfxUtil::GenFormat;
    struct Case {
        Format format;
        double value;
        int precision;
        const char* text;
    };
    // A positive precision is the number of decimals. Precision 0 means the default form instead
    // of no decimals: 1.0 gives "1.000000E+00", and 1234567 gives the six significant digits
    // "1.23457e+06". Rounding can lengthen the exponent: 9.999e99 with two decimals becomes
    // "1.00E+100". A precision of -1 writes nothing.
    const Case cases[] = {
        {sci, 123000, 2, "1.23E+05"},      {sci, 1e-10, 0, "1.000000E-10"},
        {sci, 1e150, 1, "1.0E+150"},       {sci, 0.0, 3, "0.000E+00"},
        {sci, -2.5e-300, 1, "-2.5E-300"},  {sci, 6.02e23, 2, "6.02E+23"},
        {sci, 1.0, 0, "1.000000E+00"},     {sci, 9.999e99, 2, "1.00E+100"},
        {sci, 1e100, 1, "1.0E+100"},       {sci, 1e5, 2, "1.00E+05"},
        {sci, 7, -1, "old"},
        {gen, 0.5, 0, "0.5"},              {gen, 1234567, 0, "1.23457e+06"},
        {gen, 3.14159, 2, "3.14"},         {gen, -1, 3, "-1.000"},
        {gen, 1e-5, 0, "1e-05"},           {gen, 2.5, 0, "2.5"},
        {gen, 7, -1, "old"},
    };
    for (const Case& c : cases) {
        // The text starts as "old" so that the rows with precision -1 can show that it was left
        // alone.
        std::string text = "old";
        c.format(text, c.value, c.precision);
        EXPECT_EQ(text, c.text) << (c.format == sci ? "Sci " : "Gen ") << c.value
                                << " precision " << c.precision;
    }
    // A negative precision keeps an earlier value.
    std::string text;
    CGfxUtil::SciFormat(text, 123000, 2);
    CGfxUtil::SciFormat(text, 5.0, -1);
    EXPECT_EQ(text, "1.23E+05");
}

// A decimal-comma LC_NUMERIC for one test, as a host's locale may set it.
class CommaLocale {
public:
    CommaLocale()
    {
        // Passing null only asks for the current locale, which has to happen before the calls
        // below replace it.
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        // The name is copied because a later setlocale call may overwrite the storage the pointer
        // refers to.
        saved_ = old ? old : "C";
        // The second locale is tried only if the first is not installed. If both fail, setlocale
        // has changed nothing and active_ stays false.
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                  std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    }
    // Restoring in the destructor also covers the early returns of a skipped or failed assertion,
    // so later tests do not inherit the comma.
    ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

TEST(GfxUtilText, NumberTextsKeepTheirPointUnderADecimalCommaLocale)
{
    // This must stay alive for the whole test, as its destruction switches the locale back.
    CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    // If this fails the test stops here: without a comma from the C library, the checks below
    // would pass without proving anything.
    ASSERT_STREQ(probe, "2,5") << "the C library itself writes a comma here";

    EXPECT_EQ(CGfxUtil::GetManipulatedFrequencyString(31.5), "31.5");
    EXPECT_EQ(CGfxUtil::GetManipulatedFrequencyString(10.05), "10");
    EXPECT_EQ(COctaveManager(0, 1.25, 20000.0).GetFreqAsString(0), "1.25");
    std::string text;
    CGfxUtil::SciFormat(text, 123000, 2);
    EXPECT_EQ(text, "1.23E+05");
    CGfxUtil::GenFormat(text, 3.14159, 2);
    EXPECT_EQ(text, "3.14");
    CGfxUtil::GenFormat(text, 0.5, 0);
    EXPECT_EQ(text, "0.5");
    // The host's own formatting is left as the host set it.
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    // A helper that got its decimal point by switching the locale and not restoring it would fail
    // here.
    EXPECT_STREQ(probe, "2,5");
}

TEST(GfxUtilText, RemoveInvalidCharactersByMode)
{
    struct Case {
        const char* text;
        int mode;
        const char* expected;
    };
    // Mode 0 deletes spaces and the listed special characters wherever they stand. Mode 1 trims
    // the outer spaces first and then turns each remaining one into an underscore: " |a| " becomes
    // "|a|" and then "_a_". Trimming last would leave underscores at the ends. Dots and dashes
    // survive in both modes.
    const Case cases[] = {
        {" a b:c ", 0, "abc"},
        {" a b:c ", 1, "a_b_c"},
        {" \\/:*?\"<>|x", 0, "x"},
        {"a\\b/c:d*e?f\"g<h>i|j", 1, "a_b_c_d_e_f_g_h_i_j"},
        {"  x  ", 1, "x"},
        {"   ", 1, ""},
        {"Floor3-L-F.txt", 0, "Floor3-L-F.txt"},
        {"Floor3-L-F.txt", 1, "Floor3-L-F.txt"},
        {" |a| ", 1, "_a_"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        CGfxUtil::RemoveInvalidCharacters(text, c.mode);
        EXPECT_EQ(text, c.expected) << '"' << c.text << "\" mode " << c.mode;
    }
}

TEST(GfxUtilText, ReadNameJoinsQuotedSections)
{
    struct Case {
        const char* text;
        bool ok;
        const char* buffer;  // "zz" is the buffer's content before the call
    };
    // Text without quotes counts as success but leaves the buffer untouched, while an empty pair
    // of quotes empties it. An unclosed quote returns false, yet sections closed before it remain:
    // the third row fails with "ab" in the buffer.
    const Case cases[] = {
        {"say \"ab\" and \"cd\"", true, "abcd"},
        {"no quotes", true, "zz"},
        {"\"ab\" \"cd", false, "ab"},
        {"\"", false, "zz"},
        {"\"\"", true, ""},
        {"x\"a\"y", true, "a"},
        {"\"Door-L-F\"", true, "Door-L-F"},
    };
    for (const Case& c : cases) {
        // The last byte is a guard that keeps its '#'. The shortest text here has one character,
        // giving four bytes: three for "zz" and its terminator, one for the guard. An empty text
        // would give three, and the copy below would overwrite the guard.
        std::vector<char> buffer(std::strlen(c.text) + 3, '#');
        std::memcpy(buffer.data(), "zz", 3);
        EXPECT_EQ(CGfxUtil::ReadName(c.text, buffer.data()), c.ok) << c.text;
        EXPECT_STREQ(buffer.data(), c.buffer) << c.text;
        // Nothing is written past the text's own length.
        EXPECT_EQ(buffer[buffer.size() - 1], '#') << c.text;
    }
}

TEST(GfxUtilText, PartNameFromTheFirstTwoLines)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Empty lines are skipped, and the first two lines with content are joined by a space. With
    // fewer than two such lines the result is empty, so "Body" alone gives no name.
    const Case cases[] = {
        {"Body\nPanel\nLeft", "Body Panel"}, {"Body", ""},
        {"\n\nBody\n\n\nPanel\n", "Body Panel"}, {"", ""},
        {"A\n", ""},                             {"\nA\nB", "A B"},
        {"\n\n\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGfxUtil::GetPartName(c.text), c.expected) << c.text;
}

// A small folder tree, removed again when the test ends.
class GfxUtilFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "gfxfilesXXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so it needs a writable
        // buffer, and root_ can take the path only after the call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        for (const char* f : {"a.txt", "b.dat", "sub/c.txt", "sub/deep/d.txt", "sub2/e.txt",
                              "sub2/f.dat"})
            Touch(f);
        // A folder whose name fits "*.txt" shows whether searches and existence checks look at the
        // entry type and not just the name.
        fs::create_directories(root_ / "dir.txt");
        // A link back up the tree must not make a full-depth search run forever.
        fs::create_directory_symlink(root_, root_ / "sub" / "loop");
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the loop link does no
    // harm here.
    void TearDown() override { fs::remove_all(root_); }

    void Touch(const std::string& rel)
    {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when the method returns.
        std::ofstream(p) << "x";
    }
    std::string Path(const std::string& rel) const { return (root_ / rel).string(); }

    fs::path root_;
};

TEST_F(GfxUtilFiles, FindFilesByDepth)
{
    struct Case {
        int depth;
        std::vector<std::string> files;
    };
    // Depth counts the subfolder levels entered, and -1 sets no limit: "sub/deep/d.txt" needs
    // depth 2. Keep the files of each row in sorted order, because the found list is sorted before
    // the comparison but the expected one is not.
    const Case cases[] = {
        {0, {"a.txt"}},
        {1, {"a.txt", "sub/c.txt", "sub2/e.txt"}},
        {2, {"a.txt", "sub/c.txt", "sub/deep/d.txt", "sub2/e.txt"}},
        {-1, {"a.txt", "sub/c.txt", "sub/deep/d.txt", "sub2/e.txt"}},
    };
    for (const Case& c : cases) {
        // Trailing separators, a slash or two backslashes, must not show up in the results: the
        // paths have to equal those built from the plain root.
        for (const std::string& folder : {root_.string(), root_.string() + "/",
                                          root_.string() + "\\\\"}) {
            std::vector<std::string> list = {"kept"};
            EXPECT_TRUE(CGfxUtil::FindFiles(folder.c_str(), "*.txt", list, c.depth));
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.front(), "kept") << "the list is appended to";
            // The folder's own files come before those of its subfolders.
            EXPECT_EQ(list[1], Path("a.txt"));
            // The seeded first entry is left out. Sorting is needed because the order in which a
            // directory lists its entries is not fixed.
            std::vector<std::string> got(list.begin() + 1, list.end());
            std::sort(got.begin(), got.end());
            std::vector<std::string> want;
            for (const std::string& f : c.files)
                want.push_back(Path(f));
            EXPECT_EQ(got, want) << "depth " << c.depth << " folder " << folder;
        }
    }
}

TEST_F(GfxUtilFiles, FindFilesWithoutMatchOrFolder)
{
    std::vector<std::string> list;
    EXPECT_FALSE(CGfxUtil::FindFiles(root_.c_str(), "*.xyz", list, -1));
    EXPECT_FALSE(CGfxUtil::FindFiles(nullptr, "*.txt", list, -1));
    EXPECT_FALSE(CGfxUtil::FindFiles(root_.c_str(), nullptr, list, -1));
    EXPECT_FALSE(CGfxUtil::FindFiles(Path("missing").c_str(), "*", list, -1));
    // None of the failed searches may add an entry. The next check relies on this too, since it
    // compares the whole list.
    EXPECT_TRUE(list.empty());
    // Depth 0 stays in the folder.
    EXPECT_TRUE(CGfxUtil::FindFiles(root_.c_str(), "*.dat", list, 0));
    EXPECT_EQ(list, std::vector<std::string>{Path("b.dat")});
    list.clear();
    // The link in "sub" leads back to the root, where "sub2/e.txt" would match. Finding nothing at
    // unlimited depth shows that linked folders are not entered.
    EXPECT_FALSE(CGfxUtil::FindFiles(Path("sub").c_str(), "e.*", list, -1));
    // Only a subfolder matches: the result comes from it.
    EXPECT_TRUE(CGfxUtil::FindFiles(root_.c_str(), "f.dat", list, 1));
    EXPECT_EQ(list, std::vector<std::string>{Path("sub2/f.dat")});
}

TEST_F(GfxUtilFiles, PatternWildcardsAndLiteralBrackets)
{
    const std::vector<std::string> names = {"[QELSO]Result.xlsx", "IE1J[Front].txt",
                                            "IE1JF.txt",          "README",
                                            "a.b.c",              "x1.txt",
                                            "x22.txt"};
    for (const std::string& n : names)
        Touch("names/" + n);
    struct Case {
        const char* pattern;
        std::vector<std::string> files;
    };
    // Brackets are plain characters: "IE1J[Front].txt" must not find "IE1JF.txt", as a character
    // class would. "*.*" and "README.*" also accept a name without a dot. A question mark takes
    // exactly one character, so "x?.txt" leaves out "x22.txt". The pattern must cover the whole
    // name and match its case, so "x?" and "readme" find nothing.
    const Case cases[] = {
        {"[QELSO]*.xlsx", {"[QELSO]Result.xlsx"}},
        {"IE1J[Front].txt", {"IE1J[Front].txt"}},
        {"*.*", names},
        {"*", names},
        {"README.*", {"README"}},
        {"x?.txt", {"x1.txt"}},
        {"x*.txt", {"x1.txt", "x22.txt"}},
        {"*.c", {"a.b.c"}},
        {"*.txt", {"IE1J[Front].txt", "IE1JF.txt", "x1.txt", "x22.txt"}},
        {"a*c", {"a.b.c"}},
        {"readme", {}},
        {"x?", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list;
        // The return value has to agree with the list: true exactly when the row expects at least
        // one file.
        EXPECT_EQ(CGfxUtil::FindFiles(Path("names").c_str(), c.pattern, list, 0),
                  !c.files.empty())
            << c.pattern;
        std::sort(list.begin(), list.end());
        std::vector<std::string> want;
        for (const std::string& f : c.files)
            want.push_back(Path("names/" + f));
        // Both lists are sorted here, so the rows of this table may name their files in any order.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(list, want) << c.pattern;
    }
}

TEST_F(GfxUtilFiles, FileExistOnlyForFiles)
{
    EXPECT_TRUE(CGfxUtil::FileExist(Path("a.txt")));
    EXPECT_TRUE(CGfxUtil::FileExist(Path("sub/deep/d.txt")));
    EXPECT_FALSE(CGfxUtil::FileExist(Path("sub")));
    // This entry exists and looks like a text file by name, but it is a folder, so the answer is
    // false. A missing path and an empty one give the same answer.
    EXPECT_FALSE(CGfxUtil::FileExist(Path("dir.txt")));
    EXPECT_FALSE(CGfxUtil::FileExist(Path("nothing.txt")));
    EXPECT_FALSE(CGfxUtil::FileExist(""));
}

}  // namespace

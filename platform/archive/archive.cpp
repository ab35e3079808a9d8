/*
 * Turns values, strings, class tags and whole object graphs into a flat byte buffer and back, and
 * reads or replaces the files that hold such buffers. All traffic ends in Write or Read, which
 * move one byte position; the numeric, string and count forms are layered on these two. Object
 * records add a table of indexes that storing and loading must fill in the same order, since the
 * numbers in back references are never checked against names. Loading finds a class by name in a
 * process-wide registry, creates the object and lets its Serialize pull the fields, possibly
 * recursing.
 */
#include "platform/archive/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tag values cannot collide: a short index stays below 0x7FFF, so with the class bit set it
// reaches 0xFFFE at most and never looks like the new-class tag 0xFFFF, and without that bit it
// never equals the big-index tag 0x7FFF.
constexpr uint16_t kNullTag = 0;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint32_t kBigClassTag = 0x80000000u;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kMaxMapCount = 0x3FFFFFFEu;

struct Registry {
  std::mutex mutex;
  std::map<std::string, const CRuntimeClass*> classes;
};

// Built on first use, because registrars in other source files and libraries run during static
// initialization, in an order that a plain global could not rely on.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// Expects a code point up to 0x10FFFF that is no surrogate; Utf16ToUtf8 guarantees both. For
// example 0xE9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    // A high surrogate counts only when a low one follows directly, and the pair then uses up two
    // units. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;  // unpaired surrogate
    }
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------

CArchiveException::CArchiveException(Cause cause, const std::string& what)
    : std::runtime_error(what), m_cause(cause) {}

CObject* CRuntimeClass::CreateObject() const {
  return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// Walks from this class up to the root, so a class counts as derived from itself. The base must
// not be null, as its name is read; ReadClass and ReadObject test expected before they call.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
    // Classes are compared by name too: a class seen through two shared objects
    // may have two descriptors.
    if (c == base || std::strcmp(c->m_lpszClassName, base->m_lpszClassName) == 0) return true;
  }
  return false;
}

void CRuntimeClass::Register(const CRuntimeClass* cls) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // emplace leaves an existing entry alone. Only the pointer is kept, so the descriptor must live
  // as long as the registry is used.
  r.classes.emplace(cls->m_lpszClassName, cls);
}

const CRuntimeClass* CRuntimeClass::FromName(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second;
}

// The null base pointer ends each walk in IsDerivedFrom, and the null creator makes CreateObject
// return null.
const CRuntimeClass CObject::classCObject = {"CObject", 0xFFFF, nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

void CObject::Serialize(CArchive&) {}

bool CObject::IsKindOf(const CRuntimeClass* cls) const {
  return GetRuntimeClass()->IsDerivedFrom(cls);
}

// ---------------------------------------------------------------------------------------

CArchive::CArchive(std::vector<uint8_t>& buffer, Mode mode) : m_mode(mode) {
  if (mode == store) {
    m_out = &buffer;
  } else {
    m_in = buffer.data();
    m_size = buffer.size();
    m_loadArray.resize(1);  // index 0 is the null object
  }
}

CArchive::CArchive(const uint8_t* data, size_t size) : m_mode(load), m_in(data), m_size(size) {
  m_loadArray.resize(1);  // index 0 is the null object
}

void CArchive::Fail(CArchiveException::Cause cause, const std::string& what) const {
  // The position is where reading or writing had got to when the check failed, which can be past
  // the start of the bad item.
  throw CArchiveException(cause, what + " (at byte " + std::to_string(m_pos) + ")");
}

void CArchive::Write(const void* data, size_t n) {
  if (!IsStoring()) Fail(CArchiveException::readOnly, "archive is open for loading");
  const auto* p = static_cast<const uint8_t*>(data);
  m_out->insert(m_out->end(), p, p + n);
  // Counts the bytes that went through this archive; bytes already in the buffer before it was
  // opened are not included.
  m_pos += n;
}

void CArchive::Read(void* data, size_t n) {
  if (!IsLoading()) Fail(CArchiveException::writeOnly, "archive is open for storing");
  // The position never passes the size, so the subtraction cannot wrap, while adding n to the
  // position could for a huge n.
  if (n > m_size - m_pos) Fail(CArchiveException::endOfFile, "unexpected end of file");
  if (n) std::memcpy(data, m_in + m_pos, n);
  m_pos += n;
}

size_t CArchive::BytesLeft() const { return IsLoading() ? m_size - m_pos : 0; }

size_t CArchive::Position() const { return m_pos; }

void CArchive::CheckCount(uint64_t count, size_t minBytesEach) const {
  if (minBytesEach == 0) minBytesEach = 1;
  // Dividing avoids the overflow that count * minBytesEach could have. With 10 bytes left and 4
  // bytes each, 2 items pass and 3 throw.
  if (count > BytesLeft() / minBytesEach)
    Fail(CArchiveException::endOfFile, "count " + std::to_string(count) + " exceeds the data left");
}

namespace {
// Shifting instead of copying memory makes the bytes the same on any host: the uint16_t 0x1234 is
// written as 34 12. The signed overloads cast to unsigned first, and the matching reads cast back.
template <class U>
void PutLE(CArchive& ar, U v) {
  uint8_t b[sizeof(U)];
  for (size_t i = 0; i < sizeof(U); ++i)
    b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  ar.Write(b, sizeof(U));
}
template <class U>
U GetLE(CArchive& ar) {
  uint8_t b[sizeof(U)];
  ar.Read(b, sizeof(U));
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return static_cast<U>(v);
}
}  // namespace

CArchive& CArchive::operator<<(uint8_t v) {
  PutLE(*this, v);
  return *this;
}
CArchive& CArchive::operator<<(int8_t v) {
  PutLE(*this, static_cast<uint8_t>(v));
  return *this;
}
CArchive& CArchive::operator<<(uint16_t v) {
  PutLE(*this, v);
  return *this;
}
CArchive& CArchive::operator<<(int16_t v) {
  PutLE(*this, static_cast<uint16_t>(v));
  return *this;
}
CArchive& CArchive::operator<<(uint32_t v) {
  PutLE(*this, v);
  return *this;
}
CArchive& CArchive::operator<<(int32_t v) {
  PutLE(*this, static_cast<uint32_t>(v));
  return *this;
}
CArchive& CArchive::operator<<(uint64_t v) {
  PutLE(*this, v);
  return *this;
}
CArchive& CArchive::operator<<(int64_t v) {
  PutLE(*this, static_cast<uint64_t>(v));
  return *this;
}
// The bit pattern is copied, not the value converted, so negative zero and NaN payloads survive
// the round trip.
CArchive& CArchive::operator<<(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  PutLE(*this, bits);
  return *this;
}
CArchive& CArchive::operator<<(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  PutLE(*this, bits);
  return *this;
}

CArchive& CArchive::operator>>(uint8_t& v) {
  v = GetLE<uint8_t>(*this);
  return *this;
}
CArchive& CArchive::operator>>(int8_t& v) {
  v = static_cast<int8_t>(GetLE<uint8_t>(*this));
  return *this;
}
CArchive& CArchive::operator>>(uint16_t& v) {
  v = GetLE<uint16_t>(*this);
  return *this;
}
CArchive& CArchive::operator>>(int16_t& v) {
  v = static_cast<int16_t>(GetLE<uint16_t>(*this));
  return *this;
}
CArchive& CArchive::operator>>(uint32_t& v) {
  v = GetLE<uint32_t>(*this);
  return *this;
}
CArchive& CArchive::operator>>(int32_t& v) {
  v = static_cast<int32_t>(GetLE<uint32_t>(*this));
  return *this;
}
CArchive& CArchive::operator>>(uint64_t& v) {
  v = GetLE<uint64_t>(*this);
  return *this;
}
CArchive& CArchive::operator>>(int64_t& v) {
  v = static_cast<int64_t>(GetLE<uint64_t>(*this));
  return *this;
}
CArchive& CArchive::operator>>(float& v) {
  uint32_t bits = GetLE<uint32_t>(*this);
  std::memcpy(&v, &bits, 4);
  return *this;
}
CArchive& CArchive::operator>>(double& v) {
  uint64_t bits = GetLE<uint64_t>(*this);
  std::memcpy(&v, &bits, 8);
  return *this;
}

// ---------------------------------------------------------------------------------------

CArchive& CArchive::operator<<(const std::string& s) {
  const size_t n = s.size();
  if (n > 0xFFFFFFFEu) Fail(CArchiveException::generic, "string too long to store");
  // Each form leaves out the values that act as markers for the next one. A length of 300 is
  // written FF 2C 01; a length of 0xFFFE must take the 32-bit form, because 0xFFFE in the 16-bit
  // field announces a wide string.
  if (n < 0xFF) {
    *this << static_cast<uint8_t>(n);
  } else if (n < 0xFFFE) {
    *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(n);
  } else {
    *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF)
          << static_cast<uint32_t>(n);
  }
  Write(s.data(), n);
  return *this;
}

uint32_t CArchive::ReadStringLength(bool& wide) {
  wide = false;
  uint8_t b;
  *this >> b;
  if (b < 0xFF) return b;
  uint16_t w;
  *this >> w;
  // After the wide marker the length starts again from its one-byte form, now counting UTF-16
  // units: FF FE FF 03 means three units, six bytes. A second 0xFFFE is not a marker and is
  // returned as a plain length.
  if (w == 0xFFFE) {
    wide = true;
    *this >> b;
    if (b < 0xFF) return b;
    *this >> w;
  }
  if (w < 0xFFFF) return w;
  uint32_t d;
  *this >> d;
  if (d == 0xFFFFFFFFu) Fail(CArchiveException::endOfFile, "string length beyond 32 bits");
  return d;
}

CArchive& CArchive::operator>>(std::string& s) {
  bool wide = false;
  const uint32_t n = ReadStringLength(wide);
  // Must come before the buffers below are sized, or a corrupt length could ask for gigabytes.
  CheckCount(n, wide ? 2 : 1);
  if (!wide) {
    // Read into a temporary so that the caller's string keeps its old value if the read throws.
    std::string tmp(n, '\0');
    Read(tmp.data(), n);
    s.swap(tmp);
  } else {
    std::vector<uint16_t> units(n);
    for (uint32_t i = 0; i < n; ++i) *this >> units[i];
    s = Utf16ToUtf8(units);
  }
  return *this;
}

void CArchive::WriteCount(uint64_t n) {
  if (n > 0xFFFFFFFFu) Fail(CArchiveException::generic, "count too large to store");
  // 0xFFFF itself needs the long form, since it is the escape: 65535 is written FF FF FF FF 00 00.
  if (n < 0xFFFF) {
    *this << static_cast<uint16_t>(n);
  } else {
    *this << static_cast<uint16_t>(0xFFFF) << static_cast<uint32_t>(n);
  }
}

uint32_t CArchive::ReadCount() {
  uint16_t w;
  *this >> w;
  uint32_t n = w;
  if (w == 0xFFFF) *this >> n;
  // Every counted item takes at least one byte.
  CheckCount(n, 1);
  return n;
}

void CArchive::WriteStringList(const std::vector<std::string>& list) {
  WriteCount(list.size());
  for (const auto& s : list) *this << s;
}

void CArchive::ReadStringList(std::vector<std::string>& list, uint32_t maxCount) {
  // Grown as read: the count alone must not size the list, since every string costs far
  // more in memory than the one byte per string that the count check allows for.
  const uint32_t n = ReadCount();
  if (n > maxCount)
    Fail(CArchiveException::generic, "a string list of " + std::to_string(n) +
                                         " entries, more than the " + std::to_string(maxCount) +
                                         " allowed");
  // Swapped in only when all strings have been read; a failure midway leaves the caller's list
  // untouched.
  std::vector<std::string> tmp;
  for (uint32_t i = 0; i < n; ++i) {
    std::string s;
    *this >> s;
    tmp.push_back(std::move(s));
  }
  list.swap(tmp);
}

// ---------------------------------------------------------------------------------------

uint32_t CArchive::NextIndex() {
  if (m_nMapCount >= kMaxMapCount)
    Fail(CArchiveException::badIndex, "too many objects in one archive");
  const uint32_t idx = m_nMapCount++;
  // Growing the array can move its entries, so a reference or pointer to a LoadEntry must not be
  // kept across a call that may read another class or object.
  if (IsLoading()) m_loadArray.resize(m_nMapCount);
  return idx;
}

void CArchive::WriteClass(const CRuntimeClass* cls) {
  auto it = m_storeMap.find(cls);
  if (it != m_storeMap.end()) {
    const uint32_t idx = it->second;
    if (idx < kBigObjectTag) {
      *this << static_cast<uint16_t>(kClassTag | idx);
    } else {
      *this << kBigObjectTag << static_cast<uint32_t>(kBigClassTag | idx);
    }
    return;
  }
  const size_t len = std::strlen(cls->m_lpszClassName);
  *this << kNewClassTag << cls->StoredSchema() << static_cast<uint16_t>(len);
  Write(cls->m_lpszClassName, len);
  // The index is taken after the name is written and before the object gets its own, as on
  // loading. The first object stored gives its class index 1 and itself 2; a second one of that
  // class is written with tag 0x8001 and gets 3.
  m_storeMap[cls] = NextIndex();
}

void CArchive::WriteObject(const CObject* obj) {
  if (!obj) {
    *this << kNullTag;
    return;
  }
  // Identity is the address, so stored objects must stay alive until the archive is finished: a
  // new object at a reused address would be written as a back reference to the old one.
  auto it = m_storeMap.find(obj);
  if (it != m_storeMap.end()) {
    const uint32_t idx = it->second;
    if (idx < kBigObjectTag) {
      *this << static_cast<uint16_t>(idx);
    } else {
      *this << kBigObjectTag << idx;
    }
    return;
  }
  const CRuntimeClass* cls = obj->GetRuntimeClass();
  WriteClass(cls);
  // Registered before Serialize, so that a child pointing back to this object, or a cycle, ends in
  // a reference instead of endless recursion.
  m_storeMap[obj] = NextIndex();
  // Nested objects replace the schema with their own, so the outer value must be back before the
  // outer Serialize goes on.
  const uint32_t saved = m_nObjectSchema;
  m_nObjectSchema = cls->StoredSchema();
  // Serialize is logically const while storing.
  const_cast<CObject*>(obj)->Serialize(*this);
  m_nObjectSchema = saved;
}

const CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* expected, uint32_t* schema) {
  uint16_t wTag;
  *this >> wTag;
  uint32_t obTag;
  if (wTag == kBigObjectTag) {
    *this >> obTag;
  } else {
    // Moves the class bit from bit 15 to bit 31, so short and long tags are handled alike below:
    // 0x8003 becomes 0x80000003, while object tag 5 stays 5.
    obTag = (static_cast<uint32_t>(wTag & kClassTag) << 16) | (wTag & ~kClassTag & 0xFFFFu);
  }

  const CRuntimeClass* cls = nullptr;
  uint32_t stored = 0;
  // Tested on the raw tag and before the class bit, which 0xFFFF also carries.
  if (wTag == kNewClassTag) {
    uint16_t s, len;
    *this >> s >> len;
    CheckCount(len, 1);
    std::string name(len, '\0');
    Read(name.data(), len);
    cls = CRuntimeClass::FromName(name);
    if (!cls) Fail(CArchiveException::badClass, "unknown class \"" + name + "\"");
    // A class that is not versionable must match its stored schema exactly; a versionable one
    // takes any and has to branch on GetObjectSchema itself.
    if (!cls->IsVersionable() && s != cls->StoredSchema())
      Fail(CArchiveException::badSchema, "unsupported schema of class \"" + name + "\"");
    stored = s;
    LoadEntry& e = m_loadArray[NextIndex()];
    e.cls = cls;
    e.isClass = true;
    e.obj = nullptr;
    // Kept with the entry because later objects of this class carry only its index, not the
    // schema.
    e.schema = stored;
  } else if (!(obTag & kBigClassTag)) {
    // An object reference, not a class: only ReadObject accepts it.
    m_lastObjectTag = obTag;
    if (schema) *schema = 0;
    return nullptr;
  } else {
    const uint32_t idx = obTag & ~kBigClassTag;
    // Classes and objects share the numbering, so an index in range may still name an object;
    // index 0 is the null object.
    if (idx == 0 || idx >= m_loadArray.size() || !m_loadArray[idx].isClass)
      Fail(CArchiveException::badIndex, "bad class index");
    cls = m_loadArray[idx].cls;
    stored = m_loadArray[idx].schema;
  }
  if (expected && !cls->IsDerivedFrom(expected))
    Fail(CArchiveException::badClass, std::string("class \"") + cls->m_lpszClassName +
                                          "\" where \"" + expected->m_lpszClassName +
                                          "\" was expected");
  if (schema) *schema = stored;
  return cls;
}

// The result is null only for the null tag; other failures throw. On a class tag it creates the
// object, enters it in the index table and lets it load itself, calling back here for children.
CObject* CArchive::ReadObject(const CRuntimeClass* expected, Ref ref) {
  if (!IsLoading()) Fail(CArchiveException::writeOnly, "archive is open for storing");
  // Bounds the recursion so that corrupt data cannot exhaust the stack. The check precedes the
  // tag, so inside the 200th nested object even a null child is refused.
  if (m_depth >= kMaxDepth) Fail(CArchiveException::generic, "objects nested too deeply");
  uint32_t schema = 0;
  const CRuntimeClass* cls = ReadClass(expected, &schema);
  if (!cls) {
    const uint32_t idx = m_lastObjectTag;
    if (idx == 0) return nullptr;
    if (idx >= m_loadArray.size() || m_loadArray[idx].isClass || !m_loadArray[idx].obj)
      Fail(CArchiveException::badIndex, "bad object index");
    // Handing out the same pointer to two owners would lead to a double delete.
    if (ref == Ref::Owned)
      Fail(CArchiveException::badIndex, "object stored twice where one owner is expected");
    CObject* obj = m_loadArray[idx].obj;
    // ReadClass saw no class for a back reference, so the type is checked here on the object
    // itself; ReadObjectOf relies on this for its static_cast.
    if (expected && !obj->IsKindOf(expected))
      Fail(CArchiveException::badClass, "object of an unexpected class");
    return obj;
  }
  std::unique_ptr<CObject> obj(cls->CreateObject());
  if (!obj)
    Fail(CArchiveException::badClass,
         std::string("class \"") + cls->m_lpszClassName + "\" cannot be created");
  // Takes the index right after the class and before the children, mirroring WriteObject. A child
  // read with Ref::Shared may thus get this object while its fields are still incomplete.
  const uint32_t idx = NextIndex();
  m_loadArray[idx].obj = obj.get();
  const uint32_t saved = m_nObjectSchema;
  m_nObjectSchema = schema;
  ++m_depth;
  try {
    obj->Serialize(*this);
  } catch (...) {
    --m_depth;
    m_nObjectSchema = saved;
    // The unique_ptr deletes the object as the exception leaves, so its entry is cleared to keep
    // later references from reaching freed memory.
    m_loadArray[idx].obj = nullptr;
    throw;
  }
  --m_depth;
  m_nObjectSchema = saved;
  return obj.release();
}

// ---------------------------------------------------------------------------------------

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw CArchiveException(CArchiveException::generic, "cannot open \"" + path + "\"");
  // A folder, a device or a pipe opens too (a pipe without waiting, as opened here),
  // but is no file to read whole.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw CArchiveException(CArchiveException::generic, "\"" + path + "\" is not a file");
  }
  std::vector<uint8_t> bytes;
  // The size is only a hint to save reallocations; the loop reads until end of file, so a file
  // that grows or shrinks meanwhile is taken as found.
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw CArchiveException(CArchiveException::generic, "cannot read \"" + path + "\"");
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Placed in the target's folder so that the rename stays within one file system; mkstemp
  // replaces the X's in tmp with the name it really used.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
    // input skips the loop and produces an empty file.
    done += static_cast<size_t>(n);
  }
  // mkstemp creates 0600; the file gets the permissions of a plain new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 the result is 0644.
  if (ok && ::fchmod(fd, 0666 & ~mask) != 0) ok = false;
  // Flushed before the rename, so that after a crash the target name does not refer to data that
  // never reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Closed on success and failure alike; an error reported only at close also cancels the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

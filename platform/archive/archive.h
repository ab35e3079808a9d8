// The framework archive: a little-endian byte stream with the string, count and
// object-record forms that project files are made of, and one process-wide registry of
// storable classes for dynamic creation by class name.
//
// Byte layouts
//   string  length < 255: u8 length; < 0xFFFE: 0xFF, u16 length; else 0xFF, 0xFFFF, u32
//           length; then the bytes (UTF-8). A 0xFF 0xFFFE prefix marks a UTF-16 string
//           (read, converted to UTF-8; never written).
//   count   < 0xFFFF: u16; else 0xFFFF, u32.
//   object  u16 tag: 0 null; 0xFFFF new class, followed by u16 schema, u16 name length
//           and the class name, then the object's fields; 0x8000 | i a class already
//           seen at index i (0x7FFF, u32 0x80000000 | i when i >= 0x7FFF); an index i
//           below 0x7FFF without the 0x8000 bit is a back reference to an object.
//           Classes and objects share one index counter that starts at 1.
//
// Loading checks every length and count against the bytes left and throws
// CArchiveException on short or corrupt data; nothing is allocated on a count that the
// remaining bytes cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class CArchive;
class CObject;

// Schema flag: a versionable class accepts every stored schema and reads it through
// CArchive::GetObjectSchema.
inline constexpr uint32_t VERSIONABLE_SCHEMA = 0x80000000u;

class CArchiveException : public std::runtime_error {
public:
    enum Cause {
        none = 0,
        generic,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema,
    };
    CArchiveException(Cause cause, const std::string& what);
    Cause m_cause;
};

// Describes one storable class. Instances are static objects made by IMPLEMENT_SERIAL.
struct CRuntimeClass {
    const char* m_lpszClassName;
    uint32_t m_wSchema;                    // schema, possibly | VERSIONABLE_SCHEMA
    CObject* (*m_pfnCreateObject)();      // null for abstract classes
    const CRuntimeClass* m_pBaseClass;     // null for CObject

    CObject* CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass* base) const;
    uint16_t StoredSchema() const { return static_cast<uint16_t>(m_wSchema & 0xFFFFu); }
    bool IsVersionable() const { return (m_wSchema & VERSIONABLE_SCHEMA) != 0; }

    // The process-wide registry (it lives in libqelso_archive.so, so every library
    // and the program share it). The first registration of a name wins.
    static void Register(const CRuntimeClass* cls);
    static const CRuntimeClass* FromName(const std::string& name);
};

// Root of every storable class.
class CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(CArchive& ar);
    bool IsKindOf(const CRuntimeClass* cls) const;

    static const CRuntimeClass classCObject;
};

// Registers a class at load time; IMPLEMENT_SERIAL makes one per class.
struct CClassRegistrar {
    explicit CClassRegistrar(const CRuntimeClass* cls) { CRuntimeClass::Register(cls); }
};

#define RUNTIME_CLASS(cls) (&cls::class##cls)

// In the class body: DECLARE_SERIAL(CMyClass). It also declares `ar >> pObject`, which
// reads a new object of that class (or null).
#define DECLARE_SERIAL(cls)                                              \
public:                                                                  \
    static const CRuntimeClass class##cls;                               \
    static CObject* CreateObject();                                      \
    static const CRuntimeClass* GetThisClass() { return &class##cls; }   \
    const CRuntimeClass* GetRuntimeClass() const override;              \
    friend CArchive& operator>>(CArchive& ar, cls*& p);

// In one source file: IMPLEMENT_SERIAL(CMyClass, CBase, VERSIONABLE_SCHEMA | 1)
// The class needs a default constructor (it may be private or protected).
#define IMPLEMENT_SERIAL(cls, base, schema)                                              \
    CObject* cls::CreateObject() { return new cls; }                                     \
    const CRuntimeClass cls::class##cls = {#cls, static_cast<uint32_t>(schema),          \
                                           &cls::CreateObject, RUNTIME_CLASS(base)};     \
    const CRuntimeClass* cls::GetRuntimeClass() const { return RUNTIME_CLASS(cls); }     \
    [[maybe_unused]] CArchive& operator>>(CArchive& ar, cls*& p)                         \
    {                                                                                    \
        p = ar.ReadObjectOf<cls>();                                                      \
        return ar;                                                                       \
    }                                                                                    \
    static const CClassRegistrar s_registrar_##cls(RUNTIME_CLASS(cls));

class CArchive {
public:
    enum Mode { store = 0, load = 1 };
    // What ReadObject may return for a back reference to an object already read.
    enum class Ref { Owned, Shared };

    // store: appends to the buffer; load: reads the buffer from its start. The buffer
    // must outlive the archive and, while loading, stay unchanged.
    CArchive(std::vector<uint8_t>& buffer, Mode mode);
    // Loading from bytes that must outlive the archive.
    CArchive(const uint8_t* data, size_t size);

    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return m_mode == load; }
    bool IsStoring() const { return m_mode == store; }

    // Raw bytes.
    void Write(const void* data, size_t n);
    void Read(void* data, size_t n);     // throws endOfFile when fewer bytes are left
    size_t BytesLeft() const;
    size_t Position() const;             // bytes written or read so far

    // Throws when count items of at least minBytesEach bytes cannot be in what is left.
    void CheckCount(uint64_t count, size_t minBytesEach) const;

    // Fixed-size values, little-endian.
    CArchive& operator<<(uint8_t v);
    CArchive& operator<<(int8_t v);
    CArchive& operator<<(uint16_t v);
    CArchive& operator<<(int16_t v);
    CArchive& operator<<(uint32_t v);
    CArchive& operator<<(int32_t v);
    CArchive& operator<<(uint64_t v);
    CArchive& operator<<(int64_t v);
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);
    CArchive& operator>>(uint8_t& v);
    CArchive& operator>>(int8_t& v);
    CArchive& operator>>(uint16_t& v);
    CArchive& operator>>(int16_t& v);
    CArchive& operator>>(uint32_t& v);
    CArchive& operator>>(int32_t& v);
    CArchive& operator>>(uint64_t& v);
    CArchive& operator>>(int64_t& v);
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);

    // Strings and counts in the framework's forms.
    CArchive& operator<<(const std::string& s);
    CArchive& operator<<(const char* s) { return *this << std::string(s); }
    CArchive& operator>>(std::string& s);
    void WriteCount(uint64_t n);         // n must fit 32 bits
    uint32_t ReadCount();
    // A string list: a count, then the strings.
    void WriteStringList(const std::vector<std::string>& list);
    // Replaces the list. A list longer than maxCount is refused before any string is read:
    // the bytes left bound a count only at one byte per string, far below its cost in memory.
    void ReadStringList(std::vector<std::string>& list, uint32_t maxCount = 0xFFFFFFFFu);

    // Object records. WriteObject(null) writes the null tag. An object written twice is
    // written once and then referenced.
    void WriteObject(const CObject* obj);
    // Returns a new object (the caller owns it) or null for the null tag. The object's
    // class must be derived from expected when that is given. Back references to
    // objects already read are only accepted with Ref::Shared (the caller then does not
    // own the result).
    CObject* ReadObject(const CRuntimeClass* expected, Ref ref = Ref::Owned);
    template <class T>
    T* ReadObjectOf() { return static_cast<T*>(ReadObject(T::GetThisClass())); }

    void WriteClass(const CRuntimeClass* cls);
    // Reads a class tag; the stored schema is returned through schema.
    const CRuntimeClass* ReadClass(const CRuntimeClass* expected, uint32_t* schema = nullptr);

    // During Serialize of a loaded object: the schema stored with its class. While
    // storing: the class's own schema. (uint32_t)-1 outside any object.
    uint32_t GetObjectSchema() const { return m_nObjectSchema; }
    void SetObjectSchema(uint32_t s) { m_nObjectSchema = s; }

    // Deepest nesting of object records accepted while loading.
    static constexpr int kMaxDepth = 200;

private:
    [[noreturn]] void Fail(CArchiveException::Cause cause, const std::string& what) const;
    uint32_t ReadStringLength(bool& wide);
    uint32_t NextIndex();

    Mode m_mode;
    std::vector<uint8_t>* m_out = nullptr;
    const uint8_t* m_in = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    uint32_t m_nObjectSchema = 0xFFFFFFFFu;
    uint32_t m_nMapCount = 1;
    int m_depth = 0;
    // Store side: what has been given an index.
    std::unordered_map<const void*, uint32_t> m_storeMap;
    // Load side: index -> class or object (object entries are null when unusable).
    struct LoadEntry {
        const CRuntimeClass* cls = nullptr;
        CObject* obj = nullptr;
        bool isClass = false;
        uint32_t schema = 0;   // classes: the schema stored with them
    };
    uint32_t m_lastObjectTag = 0;   // set by ReadClass when the tag was an object reference
    std::vector<LoadEntry> m_loadArray;
};

// Whole-file helpers. ReadFileBytes throws CArchiveException(generic) when the path is no
// regular file (a folder, a device, a pipe) or cannot be read. WriteFileBytes writes a
// temporary file beside the target and renames it over the target, so a failed write
// leaves the old file; it returns false on failure.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

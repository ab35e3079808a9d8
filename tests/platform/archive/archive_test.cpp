#include "platform/archive/archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// The replaced pair below is malloc and free throughout; GCC still warns where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The largest single allocation while g_watch is set: a reader must not size its result
// by a stored count alone.
static bool g_watch = false;
static size_t g_largest = 0;

void* operator new(size_t n) {
  if (g_watch && n > g_largest) g_largest = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

// A storable node with a value, a text and owned children, versionable at schema 3.
class CNode : public CObject {
  DECLARE_SERIAL(CNode)
 public:
  CNode() = default;
  ~CNode() override {
    for (CNode* c : children) delete c;
  }
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << value << text;
      ar.WriteCount(children.size());
      for (CNode* c : children) ar.WriteObject(c);
    } else {
      loadedSchema = ar.GetObjectSchema();
      ar >> value >> text;
      const uint32_t n = ar.ReadCount();
      for (uint32_t i = 0; i < n; ++i) {
        CNode* c = nullptr;
        ar >> c;
        if (c) children.push_back(c);
      }
      // the schema still belongs to this object after its children were read
      schemaAfterChildren = ar.GetObjectSchema();
    }
  }
  int32_t value = 0;
  std::string text;
  std::vector<CNode*> children;
  uint32_t loadedSchema = 0xFFFFFFFFu;
  uint32_t schemaAfterChildren = 0xFFFFFFFFu;
};
IMPLEMENT_SERIAL(CNode, CObject, VERSIONABLE_SCHEMA | 3)

// A leaf with a fixed (non-versionable) schema 2.
class CLeaf : public CObject {
  DECLARE_SERIAL(CLeaf)
 public:
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring())
      ar << x;
    else
      ar >> x;
  }
  double x = 0;
};
IMPLEMENT_SERIAL(CLeaf, CObject, 2)

Bytes Store(const CObject* obj) {
  Bytes b;
  CArchive ar(b, CArchive::store);
  ar.WriteObject(obj);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ArchiveNumbers, AreLittleEndian) {
  Bytes b;
  CArchive ar(b, CArchive::store);
  ar << int32_t(-2) << uint16_t(0x1234) << 1.0 << float(-2.0f) << int64_t(0x0102030405060708);
  const Bytes expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xF0,
                          0x3F, 0x00, 0x00, 0x00, 0xC0, 8,    7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(b, expected);

  CArchive in(b.data(), b.size());
  int32_t i;
  uint16_t w;
  double d;
  float f;
  int64_t q;
  in >> i >> w >> d >> f >> q;
  EXPECT_EQ(i, -2);
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(f, -2.0f);
  EXPECT_EQ(q, 0x0102030405060708);
  EXPECT_EQ(in.BytesLeft(), 0u);
}

TEST(ArchiveStrings, LengthPrefixFollowsTheSizeClasses) {
  struct Case {
    size_t len;
    Bytes prefix;
  };
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    std::string s(c.len, 'x');
    for (size_t i = 0; i < c.len; ++i) s[i] = static_cast<char>('a' + i % 26);
    Bytes b;
    CArchive ar(b, CArchive::store);
    ar << s;
    ASSERT_EQ(b.size(), c.prefix.size() + c.len);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + c.prefix.size()), c.prefix);
    CArchive in(b.data(), b.size());
    std::string back;
    in >> back;
    EXPECT_EQ(back, s);
    EXPECT_EQ(in.BytesLeft(), 0u);
  }
}

TEST(ArchiveStrings, WideStringIsReadAsUtf8) {
  // 0xFF 0xFFFE marks UTF-16; "é" then U+1F600 as a surrogate pair.
  const Bytes b = {0xFF, 0xFE, 0xFF, 0x03, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
  CArchive in(b.data(), b.size());
  std::string s;
  in >> s;
  EXPECT_EQ(s, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ArchiveCounts, SmallAndLargeForms) {
  struct Case {
    uint32_t n;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0, 0}},
      {0xFFFE, {0xFE, 0xFF}},
      {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {70000, {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes b;
    CArchive ar(b, CArchive::store);
    ar.WriteCount(c.n);
    EXPECT_EQ(b, c.bytes);
    // enough bytes after the count for the check against what is left
    b.resize(b.size() + c.n, 0);
    CArchive in(b.data(), b.size());
    EXPECT_EQ(in.ReadCount(), c.n);
  }
}

TEST(ArchiveCounts, CountBeyondTheDataLeftThrows) {
  const Bytes cases[] = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 0xFFFFFFFF
      {0x05, 0x00, 'a', 'b'},                // 5 items, 2 bytes left
  };
  for (const auto& b : cases) {
    CArchive in(b.data(), b.size());
    try {
      in.ReadCount();
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
    }
  }
  // A string list whose count cannot be held by the data left allocates nothing.
  const Bytes list = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
  CArchive in(list.data(), list.size());
  std::vector<std::string> l = {"keep"};
  EXPECT_THROW(in.ReadStringList(l), CArchiveException);
  EXPECT_EQ(l, std::vector<std::string>{"keep"});
}

TEST(ArchiveCounts, StringListGrowsAsReadNotByItsCount) {
  // A count of four million strings that the bytes left could hold one byte each, then
  // two strings and a string whose length runs past the end.
  const uint32_t n = 4000000;
  Bytes b = {0xFF, 0xFF};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (uint8_t c : {uint8_t(1), uint8_t('a'), uint8_t(2), uint8_t('b'), uint8_t('c')})
    b.push_back(c);
  b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  b.resize(b.size() + n, 0);
  CArchive in(b.data(), b.size());
  std::vector<std::string> l = {"keep"};
  g_largest = 0;
  g_watch = true;
  bool threw = false;
  try {
    in.ReadStringList(l);
  } catch (const CArchiveException&) {
    threw = true;
  }
  g_watch = false;
  EXPECT_TRUE(threw);
  EXPECT_EQ(l, std::vector<std::string>{"keep"});
  EXPECT_LT(g_largest, size_t{4096}) << "the list was sized by its count";

  // A whole list of many strings still reads, grown one by one.
  std::vector<uint8_t> out;
  std::vector<std::string> many(70000, "xy");
  many[69999] = "last";
  {
    CArchive st(out, CArchive::store);
    st.WriteStringList(many);
  }
  CArchive back(out.data(), out.size());
  std::vector<std::string> got;
  back.ReadStringList(got);
  EXPECT_EQ(got, many);
  EXPECT_EQ(back.BytesLeft(), 0u);
}

TEST(ArchiveCounts, AStringListLongerThanAllowedIsRefusedBeforeAnyStringIsRead) {
  // 101 strings announced; what follows could not even be read as one string.
  Bytes b = {101, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  b.resize(b.size() + 101, 0);
  CArchive in(b.data(), b.size());
  std::vector<std::string> l = {"keep"};
  try {
    in.ReadStringList(l, 100);
    ADD_FAILURE() << "no exception";
  } catch (const CArchiveException& e) {
    EXPECT_EQ(e.m_cause, CArchiveException::generic);
    EXPECT_NE(std::string(e.what()).find("101"), std::string::npos) << e.what();
  }
  EXPECT_EQ(l, std::vector<std::string>{"keep"});
  EXPECT_EQ(in.Position(), 2u);
  // At the limit the list reads.
  std::vector<uint8_t> out;
  {
    CArchive st(out, CArchive::store);
    st.WriteStringList(std::vector<std::string>(100, "s"));
  }
  CArchive back(out.data(), out.size());
  back.ReadStringList(l, 100);
  EXPECT_EQ(l, std::vector<std::string>(100, "s"));
}

TEST(ArchiveCounts, StringLengthBeyondTheDataLeftThrows) {
  const Bytes b = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 'a'};
  CArchive in(b.data(), b.size());
  std::string s;
  EXPECT_THROW(in >> s, CArchiveException);
}

TEST(ArchiveObjects, RecordLayoutWithClassAndObjectIndices) {
  CNode root;
  root.value = 7;
  root.text = "r";
  auto* a = new CNode;
  a->value = 1;
  auto* b = new CNode;
  b->value = 2;
  root.children = {a, b};
  const Bytes bytes = Store(&root);

  const Bytes name = Str("CNode");
  const Bytes expected = Concat({
      {0xFF, 0xFF, 0x03, 0x00, 0x05, 0x00},
      name,                                           // new class (index 1), schema 3
      {0x07, 0, 0, 0, 0x01, 'r', 0x02, 0x00},         // root is object 2
      {0x01, 0x80, 0x01, 0, 0, 0, 0x00, 0x00, 0x00},  // class 1 again; a is object 3
      {0x01, 0x80, 0x02, 0, 0, 0, 0x00, 0x00, 0x00},  // b is object 4
  });
  EXPECT_EQ(bytes, expected);

  CArchive in(bytes.data(), bytes.size());
  std::unique_ptr<CNode> back(in.ReadObjectOf<CNode>());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, 7);
  EXPECT_EQ(back->text, "r");
  ASSERT_EQ(back->children.size(), 2u);
  EXPECT_EQ(back->children[1]->value, 2);
  EXPECT_EQ(back->loadedSchema, 3u);
  EXPECT_EQ(back->schemaAfterChildren, 3u);
  EXPECT_EQ(in.BytesLeft(), 0u);
}

TEST(ArchiveObjects, NullAndRepeatedObjects) {
  CLeaf leaf;
  leaf.x = 2.5;
  Bytes b;
  {
    CArchive ar(b, CArchive::store);
    ar.WriteObject(nullptr);
    ar.WriteObject(&leaf);
    ar.WriteObject(&leaf);
  }
  // null tag, new class (1), object 2, then a reference to object 2
  const Bytes tail = {0x02, 0x00};
  ASSERT_GE(b.size(), 4u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), (Bytes{0, 0}));
  EXPECT_EQ(Bytes(b.end() - 2, b.end()), tail);

  {
    CArchive in(b.data(), b.size());
    EXPECT_EQ(in.ReadObject(RUNTIME_CLASS(CLeaf)), nullptr);
    std::unique_ptr<CObject> first(in.ReadObject(RUNTIME_CLASS(CLeaf)));
    CObject* again = in.ReadObject(RUNTIME_CLASS(CLeaf), CArchive::Ref::Shared);
    EXPECT_EQ(again, first.get());
    EXPECT_EQ(static_cast<CLeaf*>(first.get())->x, 2.5);
  }
  {
    // An owning read must not hand out an object a second time.
    CArchive in(b.data(), b.size());
    in.ReadObject(nullptr);
    std::unique_ptr<CObject> first(in.ReadObject(nullptr));
    EXPECT_THROW(in.ReadObject(nullptr), CArchiveException);
  }
}

TEST(ArchiveObjects, BigIndicesUseTheLongTags) {
  // More than 0x7FFF indices: a class first stored late is referenced by a 32-bit tag.
  std::vector<CLeaf> leaves(33000);
  CNode n1, n2;
  n1.value = 11;
  n2.value = 22;
  Bytes b;
  {
    CArchive ar(b, CArchive::store);
    for (auto& l : leaves) ar.WriteObject(&l);
    ar.WriteObject(&n1);
    ar.WriteObject(&n2);
    ar.WriteObject(&leaves[0]);  // small object index
    ar.WriteObject(&n1);         // big object index
  }
  // n1: class CNode gets index 33002, object 33003; n2 refers to class 33002.
  const uint32_t cnodeIndex = 1 + 33000 + 1;
  const Bytes n2Tag = {0xFF,
                       0x7F,
                       static_cast<uint8_t>(cnodeIndex & 0xFF),
                       static_cast<uint8_t>((cnodeIndex >> 8) & 0xFF),
                       static_cast<uint8_t>(cnodeIndex >> 16),
                       0x80};
  EXPECT_NE(std::search(b.begin(), b.end(), n2Tag.begin(), n2Tag.end()), b.end());

  CArchive in(b.data(), b.size());
  std::vector<std::unique_ptr<CObject>> owned;
  for (size_t i = 0; i < leaves.size(); ++i)
    owned.emplace_back(in.ReadObject(RUNTIME_CLASS(CLeaf)));
  std::unique_ptr<CNode> r1(in.ReadObjectOf<CNode>());
  std::unique_ptr<CNode> r2(in.ReadObjectOf<CNode>());
  EXPECT_EQ(r1->value, 11);
  EXPECT_EQ(r2->value, 22);
  EXPECT_EQ(in.ReadObject(nullptr, CArchive::Ref::Shared), owned[0].get());
  EXPECT_EQ(in.ReadObject(nullptr, CArchive::Ref::Shared), r1.get());
  EXPECT_EQ(in.BytesLeft(), 0u);
}

TEST(ArchiveObjects, OlderSchemaOfAVersionableClassReachesSerialize) {
  const Bytes b = Concat(
      {{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00}, Str("CNode"), {0x09, 0, 0, 0, 0x00, 0x00, 0x00}});
  CArchive in(b.data(), b.size());
  std::unique_ptr<CNode> n(in.ReadObjectOf<CNode>());
  EXPECT_EQ(n->loadedSchema, 1u);
  EXPECT_EQ(n->value, 9);
  EXPECT_EQ(in.GetObjectSchema(), 0xFFFFFFFFu);
}

TEST(ArchiveObjects, BadRecordsThrowWithTheirCause) {
  struct Case {
    const char* what;
    Bytes bytes;
    const CRuntimeClass* expected;
    CArchiveException::Cause cause;
  };
  const Case cases[] = {
      {"unknown class", Concat({{0xFF, 0xFF, 1, 0, 4, 0}, Str("CFoo")}), nullptr,
       CArchiveException::badClass},
      {"wrong schema of a fixed class",
       Concat({{0xFF, 0xFF, 3, 0, 5, 0}, Str("CLeaf"), Bytes(8, 0)}), nullptr,
       CArchiveException::badSchema},
      {"class other than expected", Concat({{0xFF, 0xFF, 2, 0, 5, 0}, Str("CLeaf"), Bytes(8, 0)}),
       RUNTIME_CLASS(CNode), CArchiveException::badClass},
      {"class index never defined", {0x05, 0x80}, nullptr, CArchiveException::badIndex},
      {"object index never defined", {0x05, 0x00}, nullptr, CArchiveException::badIndex},
      {"big class index never defined",
       {0xFF, 0x7F, 0x00, 0x00, 0x01, 0x80},
       nullptr,
       CArchiveException::badIndex},
      {"class name cut short", Concat({{0xFF, 0xFF, 1, 0, 9, 0}, Str("CNo")}), nullptr,
       CArchiveException::endOfFile},
      {"abstract class", Concat({{0xFF, 0xFF, 0xFF, 0xFF, 7, 0}, Str("CObject")}), nullptr,
       CArchiveException::badClass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CArchive in(c.bytes.data(), c.bytes.size());
    try {
      std::unique_ptr<CObject> o(in.ReadObject(c.expected));
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, c.cause) << e.what();
    }
  }
}

TEST(ArchiveObjects, EveryTruncationFailsCleanly) {
  CNode root;
  root.text = std::string(300, 'q');
  for (int i = 0; i < 3; ++i) {
    auto* c = new CNode;
    c->value = i;
    c->children.push_back(new CNode);
    root.children.push_back(c);
  }
  const Bytes full = Store(&root);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(full.begin(), full.begin() + cut);
    CArchive in(part.data(), part.size());
    EXPECT_THROW(std::unique_ptr<CObject>(in.ReadObject(RUNTIME_CLASS(CNode))), CArchiveException);
  }
}

// A well-formed chain of `depth` nested CNode records, each holding the next one.
Bytes NestedChain(int depth) {
  Bytes b = Concat({{0xFF, 0xFF, 3, 0, 5, 0}, Str("CNode"), {0, 0, 0, 0, 0}});
  for (int i = 1; i < depth; ++i)
    b.insert(b.end(), {1, 0, 0x01, 0x80, 0, 0, 0, 0, 0});  // count 1, then the child
  b.insert(b.end(), {0, 0});                               // the innermost has none
  return b;
}

TEST(ArchiveObjects, DeepNestingIsRefused) {
  // At the limit the whole chain is read.
  {
    const Bytes b = NestedChain(CArchive::kMaxDepth);
    CArchive in(b.data(), b.size());
    std::unique_ptr<CNode> root(in.ReadObjectOf<CNode>());
    ASSERT_TRUE(root);
    int depth = 1;
    for (const CNode* n = root.get(); !n->children.empty(); n = n->children[0]) ++depth;
    EXPECT_EQ(depth, CArchive::kMaxDepth);
    EXPECT_EQ(in.BytesLeft(), 0u);
  }
  // One level deeper is refused for its depth, though every byte is there.
  for (int depth : {CArchive::kMaxDepth + 1, CArchive::kMaxDepth + 10}) {
    SCOPED_TRACE(depth);
    const Bytes b = NestedChain(depth);
    CArchive in(b.data(), b.size());
    try {
      std::unique_ptr<CObject> o(in.ReadObject(nullptr));
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, CArchiveException::generic) << e.what();
    }
  }
}

TEST(ArchiveModes, WrongDirectionThrows) {
  Bytes b;
  CArchive out(b, CArchive::store);
  uint8_t x;
  EXPECT_THROW(out >> x, CArchiveException);
  CArchive in(b.data(), b.size());
  EXPECT_THROW(in << uint8_t(1), CArchiveException);
}

TEST(ArchiveRegistry, FindsClassesByName) {
  EXPECT_EQ(CRuntimeClass::FromName("CNode"), RUNTIME_CLASS(CNode));
  EXPECT_EQ(CRuntimeClass::FromName("CMissing"), nullptr);
  std::unique_ptr<CObject> o(CRuntimeClass::FromName("CLeaf")->CreateObject());
  EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CLeaf)));
  EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(o->IsKindOf(RUNTIME_CLASS(CNode)));
}

TEST(ArchiveFiles, WriteReplacesAtomicallyAndReadsBack) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("archive_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "f.bin").string();
  const Bytes one = {1, 2, 3};
  const Bytes two(100000, 7);
  ASSERT_TRUE(WriteFileBytes(path, one));
  // A second name for the first file: a replacement puts a new file under the path and
  // leaves this one whole, where writing over the file in place would change it.
  const std::string held = (dir / "held.bin").string();
  ASSERT_EQ(::link(path.c_str(), held.c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(path, two));
  EXPECT_EQ(ReadFileBytes(path), two);
  EXPECT_EQ(ReadFileBytes(held), one);
  fs::remove(held);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // The new file has the permissions of any file the user creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_FALSE(WriteFileBytes((dir / "no" / "such" / "f.bin").string(), one));
  EXPECT_THROW(ReadFileBytes((dir / "absent").string()), CArchiveException);
  // what opens but is no file is refused, not read as a huge or endless file
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& notAFile : {dir.string(), fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(notAFile);
    try {
      ReadFileBytes(notAFile);
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, CArchiveException::generic);
    }
  }
  EXPECT_EQ(ReadFileBytes((dir / "f.bin").string()), two);
  fs::remove_all(dir);
}

}  // namespace

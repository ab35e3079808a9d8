/*
 * Checks the element tree, the typed data lists, the subsystem name table, and the vector and
 * matrix functions indexed by band and name. Trees and lists pass through the archive as object
 * records: StoreObject writes one, ReadObjectOf recreates it for the caller to own, and storing
 * the result again must give the same bytes. Matrix functions pass through text instead, where
 * Import finds each value's place by row and column name. Children and list items are allocated
 * here and handed to their tree or list, so the tests do not delete them. Failed imports are
 * checked for leaving the old values untouched.
 */
#include "melmt/functable.h"
#include "melmt/melement.h"
#include "melmt/stddata.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the class along with the fields, which lets the reader create the right type without
// being told.
template <class T>
Bytes StoreObject(const T& obj) {
  Bytes b;
  CArchive ar(b, CArchive::store);
  ar.WriteObject(&obj);
  return b;
}

// An element with a field of its own, stored before its CMElement part.
class CTestElement : public CMElement {
  DECLARE_SERIAL(CTestElement)
 public:
  CTestElement(const std::string& name, CMElement* parent, int id, double v)
      : CMElement(name, parent, id), value(v) {}
  // Both directions must keep the same order, the value first and then the base part. Changing one
  // side alone would read the base's bytes as a double.
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring())
      ar << value;
    else
      ar >> value;
    CMElement::Serialize(ar);
  }
  double value = 0;

 protected:
  // Used when the archive creates an empty object by class name; Serialize then fills it in.
  CTestElement() = default;
};
// Registers the class under its name, which reading a stored child depends on.
IMPLEMENT_SERIAL(CTestElement, CMElement, VERSIONABLE_SCHEMA | 1)

TEST(MElementTree, FindOneSearchesDepthFirstAndOnlyChildrenWhenNotRecursive) {
  CMElement root("root", nullptr, 1);
  auto* a = new CMElement("a", &root, 2);
  auto* a1 = new CMElement("a1", a, 5);
  auto* b = new CMElement("b", &root, 5);
  root.AddChild(a);
  a->AddChild(a1);
  root.AddChild(b);
  // Elements a1 and b share id 5. The search goes down into a before it moves on to b, so a1 is
  // found first.
  EXPECT_EQ(root.FindOne(5, 1), a1);
  // Without recursion a1 is out of reach and the direct child b is the answer.
  EXPECT_EQ(root.FindOne(5, 0), b);
  EXPECT_EQ(root.FindOne(2), a);
  EXPECT_EQ(root.FindOne(1), nullptr);  // the element itself is not searched
  EXPECT_EQ(a1->GetParent(), a);
  EXPECT_EQ(root.GetChild(2), nullptr);
  EXPECT_EQ(root.GetChild(-1), nullptr);
}

TEST(MElementTree, TreeRoundTripRecreatesEachChildFromItsClass) {
  CMElement root("QELSO Project", nullptr, 87);
  root.AddChild(new CTestElement("one", &root, 90, 1.5));
  auto* plain = new CMElement("two", &root, 91);
  plain->AddChild(new CTestElement("deep", plain, 92, -3.25));
  root.AddChild(plain);

  const Bytes b = StoreObject(root);
  CArchive in(b.data(), b.size());
  std::unique_ptr<CMElement> back(in.ReadObjectOf<CMElement>());
  ASSERT_TRUE(back);
  // The reader must use up exactly what the writer produced.
  EXPECT_EQ(in.BytesLeft(), 0u);
  EXPECT_EQ(back->GetName(), "QELSO Project");
  EXPECT_EQ(back->GetTypeId(), 87);
  ASSERT_EQ(back->GetChildCount(), 2);
  // The cast succeeds only if the child was recreated as its stored class and not as a plain
  // CMElement.
  auto* one = dynamic_cast<CTestElement*>(back->GetChild(0));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->value, 1.5);
  // Parent links must point into the new tree, not to the element that was stored.
  EXPECT_EQ(one->GetParent(), back.get());
  auto* deep = dynamic_cast<CTestElement*>(back->FindOne(92));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->GetName(), "deep");
  EXPECT_EQ(deep->value, -3.25);
  EXPECT_EQ(deep->GetParent(), back->GetChild(1));
  // storing the loaded tree gives the same bytes
  EXPECT_EQ(StoreObject(*back), b);
}

TEST(MElementTree, EveryTruncatedTreeFailsWithoutLeaks) {
  CMElement root("r", nullptr, 1);
  for (int i = 0; i < 3; ++i) {
    auto* c = new CTestElement("c" + std::to_string(i), &root, 10 + i, i);
    c->AddChild(new CMElement("leaf", c, 20));
    root.AddChild(c);
  }
  const Bytes full = StoreObject(root);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    CArchive in(full.data(), cut);
    // The unique_ptr frees an object that comes back against expectation. Elements created before
    // the data ran out have to be freed by the reader, which a leak-checking build would show.
    EXPECT_THROW(std::unique_ptr<CMElement>(in.ReadObjectOf<CMElement>()), CArchiveException)
        << cut;
  }
}

TEST(MElementTree, ChildOfANonElementClassIsRefused) {
  // A data item where an element child is expected.
  CMElement root("r", nullptr, 1);
  Bytes b = StoreObject(root);
  // The record of an element without children ends in a two-byte count. It is replaced by a count
  // of 1, and the data item follows where the child belongs.
  b.resize(b.size() - 2);  // drop the child count 0
  CArchive out(b, CArchive::store);
  out.WriteCount(1);
  CZeStdIntData item(3, 4);
  out.WriteObject(&item);
  CArchive in(b.data(), b.size());
  // A try block instead of EXPECT_THROW, because the cause is checked as well: a truncation error
  // would also be a CArchiveException.
  try {
    std::unique_ptr<CMElement> e(in.ReadObjectOf<CMElement>());
    ADD_FAILURE() << "no exception";
  } catch (const CArchiveException& e) {
    EXPECT_EQ(e.m_cause, CArchiveException::badClass);
  }
}

TEST(StdDataList, GetDataPicksTheNthItemOfAnId) {
  CZeStdDataList list;
  list.Add(new CZeStdIntData(1, 10));
  list.Add(new CZeStdStringData(2, "x"));
  list.Add(new CZeStdIntData(1, 11));
  list.Add(new CZeStdUIntData(3, 4000000000u));
  list.Add(new CZeStdIntData(1, 12));
  struct Case {
    int id, n;
    int expected;  // value of an int item, -1 for none
  };
  // The second number counts matching items alone: id 1 sits at positions 0, 2 and 4, so {1, 1}
  // skips the string and gives 11. A number too high, a negative one and an unknown id give null.
  const Case cases[] = {{1, 0, 10}, {1, 1, 11}, {1, 2, 12}, {1, 3, -1}, {1, -1, -1}, {9, 0, -1}};
  for (const auto& c : cases) {
    auto* d = dynamic_cast<CZeStdIntData*>(list.GetData(c.id, c.n));
    if (c.expected < 0)
      EXPECT_EQ(list.GetData(c.id, c.n), nullptr) << c.id << "," << c.n;
    else
      EXPECT_EQ(d ? d->GetValue() : -1, c.expected) << c.id << "," << c.n;
  }
}

TEST(StdDataList, BorrowedListDeletesNothing) {
  CZeStdDataList list;
  list.Add(new CZeStdIntData(1, 10));
  list.Add(new CZeStdIntData(2, 20));
  list.Add(new CZeStdIntData(1, 30));
  {
    CZeStdDataList ones;
    EXPECT_EQ(list.GetDataList(1, ones), 2);
    // The result holds the same pointers as the source and does not own them. If it did, the end
    // of this scope would delete items the source still holds.
    EXPECT_FALSE(ones.IsOwner());
    EXPECT_EQ(ones.GetAt(1), list.GetAt(2));
  }
  // the items are still alive (AddressSanitizer reports a use after free otherwise)
  EXPECT_EQ(static_cast<CZeStdIntData*>(list.GetAt(2))->GetValue(), 30);
  list.DeleteAll();
  EXPECT_EQ(list.GetSize(), 0);
}

TEST(StdDataList, RoundTripKeepsTypesIdsAndOrder) {
  CZeStdDataList list;
  list.Add(new CZeStdUIntData(356, 1040));
  list.Add(new CZeStdStringData(367, "C:\\db\\EXP_ER.txt"));
  list.Add(new CZeStdIntData(371, -2));
  // 300 characters do not fit a one-byte length, so the longer form of the string length is
  // covered too.
  list.Add(new CZeStdStringData(367, std::string(300, 'z')));
  list.Add(new CZeStdIntData(374, 2147483647));
  const Bytes b = StoreObject(list);
  CArchive in(b.data(), b.size());
  std::unique_ptr<CZeStdDataList> back(in.ReadObjectOf<CZeStdDataList>());
  ASSERT_EQ(back->GetSize(), 5);
  // A cast to a reference throws on a wrong type, so a mix-up of item classes fails the test
  // instead of being misread.
  EXPECT_EQ(dynamic_cast<CZeStdUIntData&>(*back->GetAt(0)).GetValue(), 1040u);
  EXPECT_EQ(dynamic_cast<CZeStdStringData&>(*back->GetData(367, 0)).GetValue(),
            "C:\\db\\EXP_ER.txt");
  EXPECT_EQ(dynamic_cast<CZeStdStringData&>(*back->GetData(367, 1)).GetValue(),
            std::string(300, 'z'));
  EXPECT_EQ(dynamic_cast<CZeStdIntData&>(*back->GetAt(2)).GetValue(), -2);
  EXPECT_EQ(dynamic_cast<CZeStdIntData&>(*back->GetAt(4)).GetValue(), 2147483647);
  EXPECT_EQ(StoreObject(*back), b);
}

TEST(SubsystemTable, IndexOfTheFirstEqualName) {
  CZeSubsystemTable t;
  EXPECT_EQ(t.Add("Cav1"), 0);
  EXPECT_EQ(t.Add("cav1"), 1);
  // A repeated name still gets a position of its own, although GetIndex goes on answering 0 for
  // it.
  EXPECT_EQ(t.Add("Cav1"), 2);
  EXPECT_EQ(t.GetIndex("Cav1"), 0);
  EXPECT_EQ(t.GetIndex("cav1"), 1);
  EXPECT_LT(t.GetIndex("CAV1"), 0);
  EXPECT_EQ(t.GetName(2), "Cav1");
  EXPECT_EQ(t.GetName(3), "");
  t.Clear();
  EXPECT_EQ(t.GetCount(), 0);
  EXPECT_LT(t.GetIndex("Cav1"), 0);
}

TEST(VecFunc, ValuesIndexValuesAndEmpty) {
  CZeSubsystemTable t;
  t.Add("A");
  t.Add("B");
  CZeVecFunc f("case.txt", &t, 3, nullptr, -1);
  t.Add("C");  // the function keeps the names it was built with
  EXPECT_EQ(f.GetSubsystemCount(), 2);
  EXPECT_EQ(f.GetIndex("B"), 1);
  EXPECT_LT(f.GetIndex("C"), 0);
  for (int b = 0; b < 3; ++b) {
    f.DataIndex(b) = 100.0 * (b + 1);
    // Each cell gets a different value, 21 for band 2 and subsystem 1, so swapped indices would be
    // seen.
    for (int s = 0; s < 2; ++s) f.SetDataValue(b, s, b * 10 + s);
  }
  EXPECT_EQ(f.DataValue(2, 1), 21.0);
  EXPECT_EQ(f.DataValue(3, 0), 0.0);
  // Subsystem 2 is one past the end. It must read as 0 and not run on into another band's values.
  EXPECT_EQ(f.DataValue(0, 2), 0.0);
  f.Empty();
  EXPECT_EQ(f.DataValue(2, 1), 0.0);
  // Empty clears the values but keeps the band indices: 100 * 3 = 300.
  EXPECT_EQ(f.GetDataIndex(2), 300.0);
  EXPECT_EQ(f.GetName(), "case.txt");
}

struct MatFixture {
  CZeSubsystemTable names;
  // The order matters: the tests address P1, P2 and Cav1 by the positions 0, 1 and 2.
  MatFixture() {
    for (const char* n : {"P1", "P2", "Cav1"}) names.Add(n);
  }
};

TEST(MatFunc, ExportThenImportGivesTheSameValues) {
  MatFixture fx;
  CZeMatFunc f("", &fx.names, &fx.names, 2, nullptr, -1);
  for (int b = 0; b < 2; ++b) {
    f.SetDataIndex(b, 100 + 25 * b);
    // Values such as 0.1 and 3.0 / 7.0 have no exact binary form, so they come back equal only if
    // enough digits are written.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) f.SetDataValue(b, r, c, (b + 1) * 0.1 + r * 1e-7 - c * 3.0 / 7.0);
  }
  std::stringstream s;
  ASSERT_TRUE(f.Export(s));
  const std::string text = s.str();
  // Nine letters, a tab, the digit and the two line-end characters make 13.
  EXPECT_EQ(text.substr(0, 13), "ZeMatFunc\t1\r\n");
  CZeMatFunc g("", &fx.names, &fx.names, 2, nullptr, -1);
  ASSERT_TRUE(g.Import(s));
  for (int b = 0; b < 2; ++b)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(g.DataValue(b, r, c), f.DataValue(b, r, c));
  EXPECT_EQ(g.GetDataIndex(1), 125.0);

  // Rows and columns from tables of their own, of different sizes.
  CZeSubsystemTable cols;
  cols.Add("Cav1");
  cols.Add("P2");
  // Three rows by two columns, with the columns in another order than the rows, so an exchange of
  // the two would show.
  CZeMatFunc h("", &fx.names, &cols, 1, nullptr, -1);
  h.SetDataIndex(0, 63);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) h.SetDataValue(0, r, c, 10 * r + c + 0.5);
  std::stringstream hs;
  ASSERT_TRUE(h.Export(hs));
  CZeMatFunc k("", &fx.names, &cols, 1, nullptr, -1);
  ASSERT_TRUE(k.Import(hs));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(k.DataValue(0, r, c), 10 * r + c + 0.5) << r << "," << c;
}

TEST(MatFunc, ExportWritesADecimalPointWhateverTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the returned string.
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  MatFixture fx;
  CZeMatFunc f("", &fx.names, &fx.names, 1, nullptr, -1);
  f.SetDataIndex(0, 31.5);
  f.SetDataValue(0, 0, 1, -0.125);
  f.SetDataValue(0, 2, 2, 1e-20);
  std::stringstream s;
  const bool exported = f.Export(s);
  // The locale belongs to the whole process, so it is restored before the assertion, which could
  // leave the test early.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(exported);
  const std::string text = s.str();
  EXPECT_NE(text.find("Bands\t1\t31.5\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("0\t-0.125\t0\r\n"), std::string::npos) << text;
  // 1e-20 written with 17 significant digits; the import below reads it back as the same double.
  EXPECT_NE(text.find("\t9.9999999999999995e-21\r\n"), std::string::npos) << text;
  CZeMatFunc g("", &fx.names, &fx.names, 1, nullptr, -1);
  ASSERT_TRUE(g.Import(s));
  EXPECT_EQ(g.DataValue(0, 0, 1), -0.125);
  EXPECT_EQ(g.DataValue(0, 2, 2), 1e-20);
  EXPECT_EQ(g.GetDataIndex(0), 31.5);
}

TEST(MatFunc, ImportPlacesValuesByNameAndSkipsUnknownNames) {
  MatFixture fx;
  // The file's order differs from the table's; the row "X" and the column "Y" are
  // unknown here. LF line ends.
  const std::string text =
      "ZeMatFunc\t1\n"
      "Bands\t1\t100\n"
      "Rows\t2\tCav1\tX\n"
      "Columns\t3\tP2\tY\tP1\n"
      "1.5\t99\t-2e-3\n"
      "7\t98\t8\n";
  CZeMatFunc f("", &fx.names, &fx.names, 1, nullptr, -1);
  f.SetDataValue(0, 0, 0, 99);  // not in the file: becomes 0
  std::istringstream in(text);
  ASSERT_TRUE(f.Import(in));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Row Cav1 is position 2, and its columns P2 and P1 are positions 1 and 0. The 99 under "Y"
      // and the whole "X" line are dropped, and cells the file does not name become 0.
      const double want = r == 2 && c == 1 ? 1.5 : r == 2 && c == 0 ? -2e-3 : 0.0;
      EXPECT_EQ(f.DataValue(0, r, c), want) << r << "," << c;
    }
}

TEST(MatFunc, ImportRefusesANameGivenTwice) {
  // A table that holds a name twice exports both rows; read back, the second row's
  // zeros would land on the first row's position.
  CZeSubsystemTable twice;
  for (const char* n : {"P1", "Cav1", "P1"}) twice.Add(n);
  CZeMatFunc f("", &twice, &twice, 1, nullptr, -1);
  // Only the first P1 row holds a value, so the second one is exported as zeros.
  f.SetDataValue(0, 0, 1, 0.5);
  std::stringstream s;
  ASSERT_TRUE(f.Export(s));
  CZeMatFunc g("", &twice, &twice, 1, nullptr, -1);
  // 42 marks the old content: an import that wrote anything before refusing would replace it.
  g.SetDataValue(0, 0, 1, 42);
  EXPECT_FALSE(g.Import(s));
  EXPECT_EQ(g.DataValue(0, 0, 1), 42.0);

  MatFixture fx;
  // The last case repeats a name the table does not know. Its values would be skipped anyway, yet
  // the file is refused.
  const std::pair<const char*, std::string> cases[] = {
      {"row twice", "ZeMatFunc\t1\nBands\t1\t100\nRows\t2\tP1\tP1\nColumns\t1\tP2\n5\n0\n"},
      {"column twice", "ZeMatFunc\t1\nBands\t1\t100\nRows\t1\tP1\nColumns\t2\tP2\tP2\n5\t0\n"},
      {"unknown name twice",
       "ZeMatFunc\t1\nBands\t1\t100\nRows\t1\tP1\nColumns\t3\tX\tP2\tX\n1\t5\t2\n"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    CZeMatFunc h("", &fx.names, &fx.names, 1, nullptr, -1);
    h.SetDataValue(0, 0, 1, 42);
    std::istringstream in(text);
    EXPECT_FALSE(h.Import(in));
    EXPECT_EQ(h.DataValue(0, 0, 1), 42.0);
  }
  // Names that differ in case only are two names.
  std::istringstream in("ZeMatFunc\t1\nBands\t1\t100\nRows\t2\tP1\tp1\nColumns\t1\tP2\n5\n7\n");
  CZeMatFunc k("", &fx.names, &fx.names, 1, nullptr, -1);
  ASSERT_TRUE(k.Import(in));
  // The value 7 belongs to "p1", which is unknown here, so it must not replace the 5.
  EXPECT_EQ(k.DataValue(0, 0, 1), 5.0);
}

TEST(MatFunc, MalformedFilesFailAndChangeNothing) {
  MatFixture fx;
  // Valid up to the value lines, so the cases built on it fail because of what follows, or because
  // nothing does.
  const std::string good_head = "ZeMatFunc\t1\nBands\t1\t100\nRows\t1\tP1\nColumns\t1\tP2\n";
  // Some cases are subtle. The file with two bands is consistent in itself but does not fit a
  // function with one, and 4294967295 rows are claimed with a single name given. "5x" starts with
  // a number, so the whole field has to be checked.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"wrong magic", "MatFunc\t1\nBands\t1\t100\nRows\t1\tP1\nColumns\t1\tP2\n5\n"},
      {"band count differs",
       "ZeMatFunc\t1\nBands\t2\t100\t125\nRows\t1\tP1\nColumns\t1\tP2\n5\n5\n"},
      {"names fewer than count",
       "ZeMatFunc\t1\nBands\t1\t100\nRows\t4294967295\tP1\nColumns\t1\tP2\n5\n"},
      {"value lines missing", good_head},
      {"too few values", "ZeMatFunc\t1\nBands\t1\t100\nRows\t1\tP1\nColumns\t2\tP2\tP1\n5\n"},
      {"not a number", good_head + "abc\n"},
      {"trailing garbage", good_head + "5x\n"},
      {"negative count", "ZeMatFunc\t1\nBands\t1\t100\nRows\t-1\nColumns\t1\tP2\n"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    CZeMatFunc f("", &fx.names, &fx.names, 1, nullptr, -1);
    // Row P1 and column P2, the cell most of these files name, so a value stored too early would
    // overwrite the 42.
    f.SetDataValue(0, 0, 1, 42);
    std::istringstream in(text);
    EXPECT_FALSE(f.Import(in));
    EXPECT_EQ(f.DataValue(0, 0, 1), 42.0);
  }
  CZeMatFunc f("", &fx.names, &fx.names, 1, nullptr, -1);
  // The string overload takes a path; a file that cannot be opened gives false and no exception.
  EXPECT_FALSE(f.Import(std::string("/nonexistent/TmpMatFunc.txt")));
}

}  // namespace

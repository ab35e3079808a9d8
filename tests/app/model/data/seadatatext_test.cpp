// The database text files: reading and writing as line lists, the item readers and
// editors, on hand-made files, on corrupt ones and on the files the generator writes.
#include "app/model/data/seadatatext.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../tempdir.h"
#include "app/base/settings.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/model/data/dbsupport.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/res/resource.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"

namespace qelso {
namespace {

// The stream is binary so that CR LF and a bare LF stay different in comparisons. A file that
// cannot be opened gives an empty string, the same as an empty file, so existence has to be
// checked separately where it matters.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lines joined with CR LF, each ended.
std::string Crlf(const LineList& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// These lines take indexes 0 to 7, with the domain keyword at 5 and the lowest and highest band
// labels at 6 and 7. A line added here moves the fixed positions that the tests below expect.
const LineList kErHead = {"#@QELSO test",
                          "# ratios",
                          "#",
                          "#Energy Ratio Data",
                          "[EXP_ER]",
                          "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                          "250",
                          "400"};

// An energy-ratio database over 250 .. 400 Hz (three bands) with names as users write
// them: a UTF-8 name, a side suffix.
LineList ErDatabase() {
  LineList l = kErHead;
  l.insert(l.end(), {"Cabin", "Käfig-L", "Dash", "", "", kErSection});
  // A title names the pair in the reverse order of its data line: [Dash]/[Cabin] heads the line
  // that starts with Cabin, Dash. The third title has no number after a tab, so readers have to
  // accept both forms.
  l.insert(l.end(), {"[Energy Ratio [Käfig-L]/[Cabin]]\t57", "Cabin\tKäfig-L\t0.5\t0.25\t1e-3"});
  l.insert(l.end(), {"[Energy Ratio [Dash]/[Cabin]]\t57", "Cabin\tDash\t2\t3\t4"});
  l.insert(l.end(), {"[Energy Ratio [Cabin]/[Dash]]", "Dash\tCabin\t0.1\t0.2\t0.3"});
  return l;
}

LineList TdlfDatabase() {
  LineList l = {"#@QELSO test",
                "#",
                "#",
                "#Total DLFs Data",
                "[BRIX_TDLF]",
                "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                "100",
                "10000",
                "Cabin-",
                "Dash-F",
                "",
                "",
                kTdlfSection};
  l.insert(l.end(), {"[Total DLF [Cabin-]]\t42", "Cabin-\t0.01\t0.02"});
  l.insert(l.end(), {"[Total DLF [Dash-F]]\t42", "Dash-F\t0.03\t0.04"});
  return l;
}

// Read, edit, write: nothing but the edit changes, byte for byte.
TEST(SeaDataText, RoundTripKeepsEveryByteButTheEdit) {
  const std::string er = Crlf(ErDatabase());
  struct Case {
    const char* what;
    std::string file;
    std::function<void(LineList&)> edit;
    std::string expected;
  };
  LineList withNewPair = ErDatabase();
  // The first data line has three values, so the new item gets three placeholders after its two
  // names.
  withNewPair.insert(withNewPair.end(), {"[Energy Ratio [Cabin]/[Käfig-L]]",
                                         "Käfig-L\tCabin\t1.00E-20\t1.00E-20\t1.00E-20"});
  LineList withName = ErDatabase();
  withName.insert(withName.begin() + 11, "Roof");
  LineList noSection = kErHead;
  noSection.insert(noSection.end(), {"Cabin", "Dash"});
  LineList sectionAdded = noSection;
  // With no item to take a band count from, the new data line holds the two names and no value,
  // although the head gives the bands 250 to 400. The file made from the TDLF database expects the
  // same: the two values on its own lines do not count for the pair.
  sectionAdded.insert(sectionAdded.end(),
                      {"", "", kErSection, "[Energy Ratio [Dash]/[Cabin]]", "Cabin\tDash"});
  LineList tdlfWithEr = TdlfDatabase();
  tdlfWithEr.insert(tdlfWithEr.end(), {"", "", kErSection, "[Energy Ratio [B]/[A]]", "A\tB"});

  const Case cases[] = {
      {"CR LF, unchanged", er, [](LineList&) {}, er},
      {"LF only, written with CR LF",
       [] {
         std::string s;
         for (const std::string& l : ErDatabase()) s += l + "\n";
         return s;
       }(),
       [](LineList&) {}, er},
      {"mixed line ends and a last line without one", "#@a\r\nb\nc\r\nlast", [](LineList&) {},
       "#@a\r\nb\r\nc\r\nlast\r\n"},
      {"blanks, a CR inside a line, a byte that is no UTF-8", "  lead\t \r\nin\rside\r\n\xff\r\n",
       [](LineList&) {}, "  lead\t \r\nin\rside\r\n\xff\r\n"},
      {"empty file", "", [](LineList&) {}, ""},
      {"empty lines kept", "\r\n\r\nx\r\n\r\n", [](LineList&) {}, "\r\n\r\nx\r\n\r\n"},
      {"pair present: no change", er, [](LineList& l) { AddErPair("Cabin", "Käfig-L", l); }, er},
      {"pair in the other order is new", er, [](LineList& l) { AddErPair("Käfig-L", "Cabin", l); },
       Crlf(withNewPair)},
      {"name in the block: no change", er, [](LineList& l) { AddHeaderName("Dash", l); }, er},
      {"new name: last of the block", er, [](LineList& l) { AddHeaderName("Roof", l); },
       Crlf(withName)},
      {"no energy-ratio section: one is made", Crlf(noSection),
       [](LineList& l) { AddErPair("Cabin", "Dash", l); }, Crlf(sectionAdded)},
      {"another kind's file: the pair gets its own section", Crlf(TdlfDatabase()),
       [](LineList& l) { AddErPair("A", "B", l); }, Crlf(tdlfWithEr)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(dir / "in.txt", c.file);
    LineList lines;
    ASSERT_TRUE(ReadTextFile(dir / "in.txt", lines));
    c.edit(lines);
    ASSERT_TRUE(WriteTextFile(dir / "out.txt", lines));
    EXPECT_EQ(Bytes(dir / "out.txt"), c.expected);
  }
}

TEST(SeaDataText, ReadAppendsAndFailuresChangeNothing) {
  TempDir dir;
  Put(dir / "a.txt", "x\r\ny\n");
  LineList lines = {"kept"};
  ASSERT_TRUE(ReadTextFile(dir / "a.txt", lines));
  EXPECT_EQ(lines, (LineList{"kept", "x", "y"}));
  EXPECT_FALSE(ReadTextFile(dir / "missing.txt", lines));
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_FALSE(WriteTextFile(dir / "no_folder/out.txt", lines));
  EXPECT_FALSE(std::filesystem::exists(dir / "no_folder"));
}

// A write that runs out of room (here a file-size limit) must not cost the database it
// replaces: the old bytes stay, and nothing is left beside them.
TEST(SeaDataText, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir / "db.txt";
  Put(path, "old\r\n");
  const LineList big(2000, std::string(20, 'x'));  // about 44 KB
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
  // write fail with an error, which the function under test can then report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
  // process may raise the soft one back only up to the hard one.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteTextFile(path, big);
  // The limit and the signal handler belong to the whole process, so both are put back before the
  // first expectation. Otherwise a report file written by the test runner could hit the limit too.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(Bytes(path), "old\r\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.folder()))
    ++entries;
  EXPECT_EQ(entries, 1u);
  ASSERT_TRUE(WriteTextFile(path, big));
  // Each line is 20 characters plus CR LF, so 2000 of them make 44000 bytes. The same call
  // succeeds once the limit is lifted, which shows that the limit caused the failure above.
  EXPECT_EQ(Bytes(path).size(), 2000u * 22u);
}

TEST(SeaDataText, ItemReadersFindWhatTheFileHolds) {
  const LineList er = ErDatabase();
  EXPECT_EQ(FindErPair("Cabin", "Käfig-L", er), 15);
  EXPECT_EQ(FindErPair("Dash", "Cabin", er), 19);
  EXPECT_EQ(FindErPair("Käfig-L", "Cabin", er), -1);  // pairs are ordered
  EXPECT_EQ(FindErPair("cabin", "Dash", er), -1);     // and names case-sensitive
  EXPECT_EQ(ErBandCount(er), 3);
  LineList pairs = {"before"};
  // The result is the length of the list after appending, not the number of pairs found: one entry
  // was there and three are added, which gives 4.
  EXPECT_EQ(ListErPairs(pairs, er), 4);
  EXPECT_EQ(pairs, (LineList{"before", "Cabin\tKäfig-L", "Cabin\tDash", "Dash\tCabin"}));
  LineList bands;
  // The file names only 250 and 400; the label 315 between them is filled in from the third-octave
  // series.
  EXPECT_EQ(AppendBandRange(bands, er), 3);
  EXPECT_EQ(bands, (LineList{"250", "315", "400"}));

  const LineList tdlf = TdlfDatabase();
  EXPECT_EQ(FindTdlf("Dash-F", tdlf), 16);
  EXPECT_EQ(FindTdlf("Dash", tdlf), -1);
  LineList names;
  EXPECT_EQ(ListTdlfNames(names, tdlf), 2);
  EXPECT_EQ(names, (LineList{"Cabin-", "Dash-F"}));
  bands.clear();
  EXPECT_EQ(AppendBandRange(bands, tdlf), 21);
  EXPECT_EQ(bands.front(), "100");
  EXPECT_EQ(bands.back(), "10000");
  // The energy-ratio readers see no items in a file of another kind.
  EXPECT_EQ(ErBandCount(tdlf), 0);
  // The line "Cabin-\t0.01\t0.02" starts with two tokens just as a pair does. A reader that
  // ignored the section keyword would take it for an item and return 14 here.
  EXPECT_EQ(FindErPair("Cabin-", "0.01", tdlf), -1);
}

TEST(SeaDataText, BandRangeOfOddDomains) {
  // The keyword stands at index 0 in these lists, so the reader has to find it by its text and not
  // by a fixed position. A user-defined domain and a list without a domain both give the single
  // label "100". A low label above the high one, such as 4000 and 250, gives no bands, and the
  // cut-off list falls under the same rule because 630 lies above 100.
  struct Case {
    LineList lines;
    LineList expected;
  } cases[] = {
      {{"USER_DEFINED_FREQUENCY_DOMAIN", "90\t95\t100", "100\t110\t120"}, {"100"}},
      {{"THIRD_OCTAVE_FREQUENCY_DOMAIN", "4000", "250"}, {}},
      {{"THIRD_OCTAVE_FREQUENCY_DOMAIN", "630"}, {}},  // cut off: the high label "" is 100
      {{"no domain"}, {"100"}},
      {{"THIRD_OCTAVE_FREQUENCY_DOMAIN", "8000", "10000"}, {"8000", "10000"}},
  };
  for (const Case& c : cases) {
    LineList out;
    AppendBandRange(out, c.lines);
    EXPECT_EQ(out, c.expected) << c.lines[0];
  }
}

// Damaged files give the answers of their readable part, and never read past the list
// (the tests run under AddressSanitizer).
TEST(SeaDataText, CorruptFilesGiveTheReadablePart) {
  TempDir dir;
  const std::string full = Crlf(ErDatabase());
  // Cut in the middle of the last data line, after its title, and inside the names block.
  const size_t lastLine = full.rfind("Dash\tCabin");
  // Eight characters of the last line leave "Dash\tCab", which still has two tokens and so counts
  // as the third pair, damaged name or not. A cut at lastLine leaves a title with nothing after
  // it, which is no item. A shortened section keyword is not recognised, so the items count drops
  // to 0.
  struct Cut {
    const char* what;
    size_t length;
    int pairs;
  } cuts[] = {
      {"inside the last data line", lastLine + 8, 3},
      {"after the last title", lastLine, 2},
      {"inside the section keyword", full.find(kErSection) + 5, 0},
      {"inside the names block", full.find("Dash\r\n"), 0},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    Put(dir / "cut.txt", full.substr(0, c.length));
    LineList l;
    ASSERT_TRUE(ReadTextFile(dir / "cut.txt", l));
    LineList pairs;
    EXPECT_EQ(ListErPairs(pairs, l), c.pairs);
    EXPECT_EQ(ErBandCount(l), c.pairs > 0 ? 3 : 0);
    AddHeaderName("Roof", l);
    // Two of the cuts leave no readable section. The pair can be found afterwards only if adding
    // it also makes the section, so this covers the repair of a damaged list.
    AddErPair("Roof", "Cabin", l);
    EXPECT_GE(FindErPair("Roof", "Cabin", l), 0);
  }

  // A data line with a name only ends the walk; a shorter line does not change the count
  // taken from the first one.
  LineList l = kErHead;
  // The data lines stand at 12, 14, 16 and 18. The line "lone" has no second name, so it ends the
  // walk and hides the pair X, Y behind it.
  l.insert(l.end(), {"", "", kErSection, "[t]", "A\tB\t1", "[t]", "A\tC\t1\t2\t3", "[t]", "lone",
                     "[t]", "X\tY\t1"});
  LineList pairs;
  EXPECT_EQ(ListErPairs(pairs, l), 2);
  EXPECT_EQ(ErBandCount(l), 1);
  EXPECT_EQ(FindErPair("X", "Y", l), -1);
  // A new pair goes where the readers will find it: after the last readable item.
  AddErPair("P", "Q", l);
  // The new title goes in at 15, in front of the title of "lone", and its data line at 16. That
  // pushes "lone" from 16 to 18. The pair gets one placeholder because the first data line has one
  // value.
  ASSERT_EQ(FindErPair("P", "Q", l), 16);
  EXPECT_EQ(l[16], "P\tQ\t1.00E-20");
  EXPECT_EQ(l[18], "lone");
}

// Empty lines between items, as an editor leaves them (also at the end of the file), are
// passed over by every reader; entries added by any path go where the readers look.
TEST(SeaDataText, EmptyLinesBetweenItemsAreReadPastAndNewEntriesAreFoundAgain) {
  TempDir dir;
  ScopedScriptedUi ui;
  LineList er = kErHead;
  // Empty lines stand after the section keyword, between a title and its data line, doubled
  // between two items, and at the end. A reader that stopped at one of them would miss a pair.
  er.insert(er.end(), {"Cabin", "Dash", "", "", kErSection, "", "[Energy Ratio [Dash]/[Cabin]]", "",
                       "Cabin\tDash\t2\t3\t4", "", "", "[Energy Ratio [Cabin]/[Dash]]",
                       "Dash\tCabin\t0.1\t0.2\t0.3", ""});
  Put(dir / "EXP_ER.txt", Crlf(er));
  LineList tdlf = {"#@x",
                   "#",
                   "#",
                   "#Total DLFs Data",
                   "[T]",
                   "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                   "250",
                   "400",
                   "Cabin-",
                   "",
                   kTdlfSection,
                   "",
                   "[Total DLF [Cabin-]]\t42",
                   "Cabin-\t0.01\t0.02\t0.03",
                   "",
                   ""};
  Put(dir / "BRIX_TDLF.txt", Crlf(tdlf));

  CDbSupportProcessor db;
  ASSERT_TRUE(ReadTextFile(dir / "EXP_ER.txt", db.m_erLines));
  ASSERT_TRUE(ReadTextFile(dir / "BRIX_TDLF.txt", db.m_tdlfLines));
  LineList pairs, names;
  EXPECT_EQ(ListErPairs(pairs, db.m_erLines), 2);
  EXPECT_EQ(ErBandCount(db.m_erLines), 3);
  EXPECT_EQ(ListTdlfNames(names, db.m_tdlfLines), 1);
  EXPECT_EQ(names, LineList{"Cabin-"});  // no title taken for a name

  // typed, copied and placeholder entries
  ASSERT_TRUE(db.AddTypedEntry(true, "Roof", "Cabin", {"1", "2", "3"}));
  // The new pair comes first and the pair to copy from second, so Roof, Dash takes the values of
  // Cabin, Dash. The leading flag picks the energy ratios when true and the TDLFs when false; a
  // TDLF item has one name, so its second name is passed empty.
  ASSERT_TRUE(db.AddCopiedEntry(true, "Roof", "Dash", "Cabin", "Dash"));
  ASSERT_TRUE(db.AddDefaultEntry("Dash", "Roof"));
  ASSERT_TRUE(db.AddTypedEntry(false, "Roof-F", "", {"0.5", "0.5", "0.5"}));
  ASSERT_TRUE(db.AddCopiedEntry(false, "Dash-F", "", "Cabin-", ""));
  ASSERT_TRUE(db.SaveErDatabase((dir / "EXP_ER.txt").c_str()));
  ASSERT_TRUE(db.SaveTdlfDatabase((dir / "BRIX_TDLF.txt").c_str()));

  LineList erBack, tdlfBack;
  ASSERT_TRUE(ReadTextFile(dir / "EXP_ER.txt", erBack));
  ASSERT_TRUE(ReadTextFile(dir / "BRIX_TDLF.txt", tdlfBack));
  pairs.clear();
  names.clear();
  EXPECT_EQ(ListErPairs(pairs, erBack), 5);
  EXPECT_EQ(pairs.back(), "Dash\tRoof");
  // Typed values are written in exponent form, so "1" comes back as 1.00e+00. Copied values keep
  // the text of their source line, as the 2, 3 and 4 of the next check show.
  EXPECT_EQ(erBack[FindErPair("Roof", "Cabin", erBack)],
            "Roof\tCabin\t1.00e+00\t2.00e+00\t3.00e+00");
  EXPECT_EQ(erBack[FindErPair("Roof", "Dash", erBack)], "Roof\tDash\t2\t3\t4");
  EXPECT_EQ(erBack[FindErPair("Dash", "Roof", erBack)], "Dash\tRoof\t1.00E-20\t1.00E-20\t1.00E-20");
  EXPECT_EQ(ListTdlfNames(names, tdlfBack), 3);
  EXPECT_EQ(names, (LineList{"Cabin-", "Roof-F", "Dash-F"}));
  // the new items follow the last one; the file still ends as the editor left it
  EXPECT_EQ(erBack.back(), "");
  EXPECT_EQ(tdlfBack[tdlfBack.size() - 3], "Dash-F\t0.01\t0.02\t0.03");
}

TEST(SeaDataText, InputPowerItemsByTheirId) {
  LineList l = {"#@x",
                "#",
                "#",
                "#Input Power Data",
                "[Idle]",
                "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                "100",
                "125",
                "Engine-",
                "Mount-F",
                "",
                "",
                kInputPowerSection};
  // An item is chosen by the number after its title's tab, but its name comes from the data line:
  // the title [Pan] yields Pan-E. The word "five" has no leading integer and the long number
  // overflows, and neither item may turn up under 5 or 42. Both are stepped over, whereas [NoId]
  // ends the walk, so Late is not reached although its number matches.
  l.insert(l.end(), {"[Engine-]\t5", "Engine-\t1\t2", "[Mount-F]\t42", "Mount-F\t3\t4",
                     "[Frame-F-]\t5", "Frame-F-\t5\t6", "[Bad]\tfive", "Bad\t7\t8",
                     "[Huge]\t99999999999999999999999", "Huge\t9\t9", "[Pan]\t5", "Pan-E\t1\t1",
                     "[NoId]", "NoId\t1\t1", "[Late]\t5", "Late\t1\t1"});
  // Ids are read as the C library reads a leading integer; a title without one ends the walk.
  LineList names = {"before"};
  EXPECT_EQ(ListInputPowerNames(names, l, kInputPowerItemId), 4);
  EXPECT_EQ(names, (LineList{"before", "Engine", "Frame", "Pan-E"}));
  names.clear();
  EXPECT_EQ(ListInputPowerNames(names, l, 42), 1);
  EXPECT_EQ(names, LineList{"Mount"});
  EXPECT_EQ(InputPowerBandCount(l), 2);
  EXPECT_EQ(InputPowerBandCount({kInputPowerSection, "[x]\t5"}), 0);
}

TEST(SeaDataText, NameSuffixes) {
  // One trailing dash goes first and then one "-F", so "Panel-F-" becomes "Panel-F" and then
  // "Panel". No step is repeated, which is why "A--" keeps a dash. Endings such as -E and -L
  // belong to the name and stay.
  const std::pair<const char*, const char*> strip[] = {
      {"Cav1-", "Cav1"},
      {"Panel-F", "Panel"},
      {"Panel-F-", "Panel"},
      {"Panel-E", "Panel-E"},
      {"Floor-L-F", "Floor-L"},
      {"-", ""},
      {"", ""},
      {"A--", "A-"},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(StripNameSuffix(in), out) << in;

  // Decorated by the current project's model information.
  EXPECT_EQ(DecorateSubsystemName("Panel-F"), "Panel");  // no document
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  CQELSOModelInfo* mi = doc.m_pProject->GetModelInfo();
  // A name is stripped before it is looked up, so "Panel-F" does not turn into "Panel-F-F". A name
  // in STList then gets "-F" and one in ACList gets "-". A name in neither list stays stripped, as
  // "Roof-F" becomes "Roof", and "panel" shows that the lookup is case-sensitive.
  mi->STList = {"Panel", "Floor-L"};
  mi->ACList = {"Cabin"};
  const std::pair<const char*, const char*> decorate[] = {
      {"Panel", "Panel-F"}, {"Panel-F", "Panel-F"}, {"Panel-F-", "Panel-F"},
      {"Cabin", "Cabin-"},  {"Cabin-", "Cabin-"},   {"Floor-L-F", "Floor-L-F"},
      {"panel", "panel"},   {"Roof-F", "Roof"},
  };
  for (const auto& [in, out] : decorate) EXPECT_EQ(DecorateSubsystemName(in), out) << in;
}

TEST(SeaDataText, ItemTypeNamesComeFromTheLanguageModule) {
  StringTable strings;
  ASSERT_TRUE(strings.LoadFile(QELSO_ENG_LANG));
  SetCurrentStrings(strings);
  const unsigned ids[] = {5179, 5172, 5170, 5169, 5171};
  for (int code = -2; code <= 2; ++code) {
    const std::string name = ItemTypeName(code);
    EXPECT_EQ(name, strings.Get(ids[code + 2]));
    // Two empty strings would also compare equal in the line above, so a text missing on both
    // sides has to be ruled out here.
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(ItemTypeCode(name), code);
  }
  EXPECT_EQ(ItemTypeName(3), "");
  EXPECT_EQ(ItemTypeName(-3), "");
  // The code -2 is both a real type and the answer for unknown text, so a caller cannot tell the
  // two apart by the code. The match is exact: one trailing space is enough to miss.
  EXPECT_EQ(ItemTypeCode("tembra"), -2);
  EXPECT_EQ(ItemTypeCode(ItemTypeName(-1) + " "), -2);
}

TEST(SeaDataText, RenameNeverReplacesAFile) {
  TempDir dir;
  Put(dir / "EXP_ER.txt", "new");
  Put(dir / "EXP_ER_org.txt", "backup");
  // The plain POSIX rename replaces an existing target without asking, so the refusal has to come
  // from RenameFile itself. Both files are compared afterwards because a half-done rename could
  // damage either.
  EXPECT_FALSE(RenameFile(dir / "EXP_ER.txt", dir / "EXP_ER_org.txt"));
  EXPECT_EQ(Bytes(dir / "EXP_ER_org.txt"), "backup");
  EXPECT_EQ(Bytes(dir / "EXP_ER.txt"), "new");
  EXPECT_FALSE(RenameFile(dir / "missing.txt", dir / "other.txt"));
  std::filesystem::remove(dir / "EXP_ER_org.txt");
  EXPECT_TRUE(RenameFile(dir / "EXP_ER.txt", dir / "EXP_ER_org.txt"));
  EXPECT_EQ(Bytes(dir / "EXP_ER_org.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "EXP_ER.txt"));
}

TEST(SeaDataText, InstallFolderIsReadOnlyAndMissingMeansNotInstalled) {
  MemorySettingsStore store;
  // The call returns the store it replaces. That one has to be put back before the local store
  // goes out of scope, or the settings code would keep a dangling pointer.
  ISettingsStore* previous = SetSettingsStore(&store);
  const std::string key = "Software\\Dravenhall\\BRIXSys";
  EXPECT_EQ(GetBrixInstallDir(), "");
  EXPECT_FALSE(store.KeyExists(key));  // reading made nothing
  ASSERT_TRUE(store.OpenKey(key));
  EXPECT_EQ(GetBrixInstallDir(), "");  // key without the value
  ASSERT_TRUE(store.WriteDword(key, "InstallDir", 7));
  EXPECT_EQ(GetBrixInstallDir(), "");  // a value of the wrong type
  ASSERT_TRUE(store.WriteString(key, "InstallDir", "/opt/brix"));
  EXPECT_EQ(GetBrixInstallDir(), "/opt/brix");
  ASSERT_TRUE(store.WriteString("Software\\Dravenhall\\Other", "InstallDir", "/elsewhere"));
  EXPECT_EQ(GetBrixInstallDir(), "/opt/brix");
  // With opening made to fail, only the absence of an exception is checked, not the returned
  // folder.
  store.SetFailOpen(true);
  EXPECT_NO_THROW(GetBrixInstallDir());
  SetSettingsStore(previous);
}

// The generator is a second writer of the format: its files read with these functions give
// every value of the campaign, digit for digit.
TEST(SeaDataText, GeneratorDatabasesGiveTheCampaignsValues) {
  for (bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noise and missing pairs" : "clean");
    TempDir dir;
    const sea::Model truth = sea::smallTruthModel();
    sea::GeneratorOptions o;
    if (noisy) {
      o.noiseDb = 1.5;
      o.seed = 7;
      o.missingPairs = {{"Dash", "Cabin"}};
      o.missingFraction = 0.2;
    }
    const sea::ProjectFile p = sea::writeMeasuredProject(truth, o, dir / "project.json");
    const sea::MeasuredData& d = p.measured;
    const int n = truth.size();
    // strtod stops at the first character that is no part of a number, so an end pointer on the
    // final zero shows that the whole token was read.
    auto value = [](const std::string& line, int token) {
      const std::string t = GetToken(line, '\t', token);
      char* end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      EXPECT_TRUE(!t.empty() && *end == 0) << t;
      return v;
    };

    LineList er;
    ASSERT_TRUE(ReadDatabaseFile(dir / p.erDatabase, er));
    EXPECT_EQ(ErBandCount(er), d.bandCount);
    LineList bands;
    ASSERT_EQ(AppendBandRange(bands, er), d.bandCount);
    for (int b = 0; b < d.bandCount; ++b)
      EXPECT_EQ(std::atof(bands[b].c_str()), sea::kThirdOctaveCentres[d.firstBand + b]);
    int measured = 0;
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < n; ++c) {
        if (a == c) continue;
        const int pos = FindErPair(d.names[a], d.names[c], er);
        // Type 0 marks a pair without a measurement, which must be absent from the file and not
        // present with placeholder values. The other pairs are counted, so that the full listing
        // below can show there are no extra ones.
        if (d.erType[a][c] == 0) {
          EXPECT_EQ(pos, -1) << d.names[a] << "/" << d.names[c];
          continue;
        }
        ++measured;
        ASSERT_GE(pos, 0) << d.names[a] << "/" << d.names[c];
        EXPECT_EQ(TokenCount(er[pos], '\t'), 2 + d.bandCount);
        // The two names are tokens 0 and 1, so band b is token b + 2. The comparison is exact: the
        // text must carry enough digits to give back the same double.
        for (int b = 0; b < d.bandCount; ++b) EXPECT_EQ(value(er[pos], b + 2), d.er[b][a][c]);
      }
    LineList pairs;
    EXPECT_EQ(ListErPairs(pairs, er), measured);
    for (const sea::Subsystem& s : truth.subsystems) {
      LineList before = er;
      AddHeaderName(s.name, er);
      EXPECT_EQ(er, before) << s.name << " is in the names block";
    }

    LineList tdlf;
    ASSERT_TRUE(ReadDatabaseFile(dir / p.tdlfDatabase, tdlf));
    LineList names;
    ASSERT_EQ(ListTdlfNames(names, tdlf), n);
    for (int i = 0; i < n; ++i) {
      const int pos = FindTdlf(truth.subsystems[i].fullName(), tdlf);
      ASSERT_GE(pos, 0) << truth.subsystems[i].fullName();
      EXPECT_EQ(TokenCount(tdlf[pos], '\t'), 1 + d.bandCount);
      for (int b = 0; b < d.bandCount; ++b) EXPECT_EQ(value(tdlf[pos], b + 1), d.tdlf[b][i]);
    }

    ASSERT_EQ(p.inputPowerFiles.size(), d.loadCases.size());
    for (size_t k = 0; k < d.loadCases.size(); ++k) {
      const sea::MeasuredLoadCase& lc = d.loadCases[k];
      LineList ip;
      ASSERT_TRUE(ReadTextFile(dir / p.inputPowerFiles[k].second, ip));
      EXPECT_EQ(InputPowerBandCount(ip), d.bandCount);
      LineList inputs;
      ASSERT_EQ(ListInputPowerNames(inputs, ip, kInputPowerItemId),
                static_cast<int>(lc.inputEnergy.size()));
      // Items in file order are the powered subsystems in model order.
      size_t item = 0;
      const int section =
          static_cast<int>(std::find(ip.begin(), ip.end(), kInputPowerSection) - ip.begin());
      for (const auto& [i, energies] : lc.inputEnergy) {
        EXPECT_EQ(inputs[item], truth.subsystems[i].name);
        // The first title follows the section keyword and its data line comes next, so item 0 is
        // at section + 2 and item 3 at section + 8. This holds only while the generator puts no
        // empty lines between items.
        const std::string& line = ip[section + 2 + 2 * item];
        for (int b = 0; b < d.bandCount; ++b) EXPECT_EQ(value(line, b + 1), energies[b]);
        ++item;
      }
    }

    // Read and written back, the generator's files keep every byte.
    for (const std::string& file : {p.erDatabase, p.tdlfDatabase, p.inputPowerFiles[0].second}) {
      LineList l;
      ASSERT_TRUE(ReadTextFile(dir / file, l));
      ASSERT_TRUE(WriteTextFile(dir / "copy.txt", l));
      EXPECT_EQ(Bytes(dir / "copy.txt"), Bytes(dir / file)) << file;
    }
  }
}

}  // namespace
}  // namespace qelso

// Reading damaged files and saving safely.
#include "app/exchange/excelwrapper.h"
#include "platform/spreadsheet/workbook.h"
#include "tests/platform/spreadsheet/zip_parts.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace spreadsheet;
namespace fs = std::filesystem;

namespace {

using spreadsheet_test::Package;
using spreadsheet_test::ReadAll;
using spreadsheet_test::Unpack;

// The stream is a temporary that closes at the end of the statement, so the whole file is on disk
// when the function returns; binary mode keeps the bytes as given.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Declares no type for any part. The hand-built packages below still open with it, so the reader
// finds its parts through the relationships alone, while a package lacking this part altogether is
// refused.
const std::string kTypes =
    "<?xml version=\"1.0\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
const std::string kRootRels =
    "<?xml version=\"1.0\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
// The r:id of the sheet must equal an Id in kWorkbookRels, whose rId1 leads to
// worksheets/sheet1.xml; change one only together with the other.
const std::string kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
// Targets are relative to the xl folder, so worksheets/sheet1.xml here is the part that Book
// stores as xl/worksheets/sheet1.xml.
const std::string kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/></Relationships>";
// Holds one string, so 0 is the only valid index: a cell of type s with value 0 reads as "a", and
// one with 7 must be refused.
const std::string kSst =
    "<sst "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si></sst>";

std::string Sheet(const std::string& data) {
  return "<worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         data + "</sheetData></worksheet>";
}

// Builds a complete package around one sheet part. Neither sheetXml nor sst is checked or escaped,
// which lets a caller pass broken XML on purpose.
std::string Book(const std::string& sheetXml, const std::string& sst = kSst) {
  return Package({{"[Content_Types].xml", kTypes},
                  {"_rels/.rels", kRootRels},
                  {"xl/workbook.xml", kWorkbook},
                  {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                  {"xl/worksheets/sheet1.xml", sheetXml},
                  {"xl/sharedStrings.xml", sst}});
}

std::string Sample() {
  CWorkbook wb;
  for (int r = 1; r <= 50; ++r) wb.Sheet(1).SetText(r, 1, "row " + std::to_string(r));
  return wb.SaveToMemory();
}

}  // namespace

TEST(XlsxRead, AMinimalHandWrittenPackageReads) {
  // Row 1 is absent and the cells start at column B, so positions must come from the references
  // and not from counting elements.
  auto wb = CWorkbook::OpenFromMemory(
      Book(Sheet(
          "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"C2\"><v>2.5</v></c><c "
          "t=\"b\"><v>1</v></c>"
          "<c r=\"E2\" t=\"inlineStr\"><is><t>in</t></is></c><c r=\"F2\" t=\"e\"><v>#DIV/0!</v></c>"
          "<c r=\"G2\"><f>1+1</f><v>2</v></c><c r=\"H2\" t=\"d\"><v>2020-01-01T12:00:00</v></c>"
          "<c r=\"I2\" t=\"d\"><v>1900-01-01</v></c></row>")),
      "x.xlsx");
  CWorksheet& s = wb->Sheet(1);
  EXPECT_EQ(s.GetText(2, 2), "a");
  EXPECT_EQ(s.GetText(2, 3), "2.5");
  EXPECT_EQ(s.GetText(2, 4), "TRUE");  // a cell without r follows the one before
  EXPECT_EQ(s.GetText(2, 5), "in");
  EXPECT_EQ(s.Find(2, 6)->type, CellType::Error);
  // The formula is kept as it stands in the f element, without a leading equals sign, and the v
  // element beside it supplies the value shown.
  EXPECT_EQ(s.Find(2, 7)->formula, "1+1");
  EXPECT_EQ(s.GetText(2, 7), "2");
  // Dates as serial days of the 1900 system: 2020-01-01 is day 43831 (noon adds a half).
  EXPECT_EQ(s.Find(2, 8)->number, 43831.5);
  // The 1900 system counts a 29 February 1900 that never existed, so dates before March 1900 need
  // their own offset: counting from 30 December 1899 gives the right 43831 for 2020 but would give
  // 2 here instead of 1.
  EXPECT_EQ(s.Find(2, 9)->number, 1.0);
}

TEST(XlsxText, EscapesDecodeAndTextsWithControlsOrLiteralEscapesRoundTrip) {
  // _xHHHH_ stands for one character; _x005F_ is an underscore that starts no escape.
  const std::string sst =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>_x0041_ _x005F_x0042_ a_x000D_b _x12_ _xZZZZ_</t></si></sst>";
  auto read = CWorkbook::OpenFromMemory(
      Book(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"), sst), "x.xlsx");
  // Decoding is a single pass: _x005F_ becomes an underscore and the x0042_ after it stays as
  // text, not a second escape giving B. _x12_ has too few digits and _xZZZZ_ no hex digits, so
  // both are kept literally.
  EXPECT_EQ(read->Sheet(1).GetText(1, 1), "A _x0042_ a\rb _x12_ _xZZZZ_");

  // Texts the writer must escape, mixed with near misses. "_x0041_" written as it is would come
  // back as "A", and control characters below 0x20 cannot stand in XML 1.0 at all, while "_x004"
  // is no complete escape.
  const std::string texts[] = {"_x0041_",  "a\x01b\x1F", "__x005F_x0030__",
                               "x_\x7F_y", "_x004",      "plain"};
  CWorkbook wb;
  // The 6 here and in the loop below is the length of texts; rows count from 1, hence r + 1.
  for (int r = 0; r < 6; ++r) wb.Sheet(1).SetText(r + 1, 1, texts[r]);
  auto back = CWorkbook::OpenFromMemory(wb.SaveToMemory(), "y.xlsx");
  for (int r = 0; r < 6; ++r) EXPECT_EQ(back->Sheet(1).GetText(r + 1, 1), texts[r]) << r;
}

TEST(XlsxRead, PrefixedSpreadsheetElementsReadAndSaveBack) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  auto wb = CWorkbook::OpenFromMemory(
      Book("<x:worksheet xmlns:x=\"" + main +
               "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>5</x:v></x:c>"
               "<x:c r=\"B1\" "
               "t=\"s\"><x:v>0</x:v></x:c></x:row></x:sheetData><x:mergeCells><x:mergeCell "
               "ref=\"C2:D3\"/>"
               "</x:mergeCells></x:worksheet>",
           "<x:sst xmlns:x=\"" + main + "\"><x:si><x:t>a</x:t></x:si></x:sst>"),
      "x.xlsx");
  CWorksheet& s = wb->Sheet(1);
  EXPECT_EQ(s.GetText(1, 1), "5");
  EXPECT_EQ(s.GetText(1, 2), "a");
  // Moves everything down one row, so 5 and "a" go from row 1 to row 2 and the merged range C2:D3
  // becomes C3:D4. The new row 1 is filled next, which mixes freshly written cells with prefixed
  // ones in the same sheet.
  s.InsertRows(1, 1);
  s.SetText(1, 1, "new");
  auto again = CWorkbook::OpenFromMemory(wb->SaveToMemory(), "y.xlsx");
  EXPECT_EQ(again->Sheet(1).GetText(1, 1), "new");
  EXPECT_EQ(again->Sheet(1).GetText(2, 1), "5");
  EXPECT_EQ(again->Sheet(1).GetText(2, 2), "a");
  std::string sheetXml;
  // The merge is checked in the raw XML of the saved sheet part.
  for (const auto& [name, data] : Unpack(wb->SaveToMemory()))
    if (name == "xl/worksheets/sheet1.xml") sheetXml = data;
  // Only the attribute is searched for, so the check holds whether or not the saved element keeps
  // its prefix.
  EXPECT_NE(sheetXml.find("ref=\"C3:D4\""), std::string::npos) << sheetXml;
}

TEST(XlsxRead, DamagedFilesGiveAClearErrorAndNoCrash) {
  // Cutting this package in half removes the zip directory, which sits at the end of an archive.
  std::string good = Sample();
  // Each case is damaged at one level, from the bytes through the package to the cells. Row
  // 1048577 is one past the last row of a sheet, 2^20, and is refused with the same words as rows
  // out of order; the index of twenty nines exceeds 64 bits and so tests overflow in the number
  // parser.
  struct Case {
    const char* what;
    std::string bytes;
    const char* mentions;
  } cases[] = {
      {"empty file", "", "not a workbook"},
      {"plain text", "Hello, this is no workbook\n", "not a workbook"},
      {"truncated package", good.substr(0, good.size() / 2), ""},
      {"package without content types", Package({{"a.txt", "x"}}), "not a workbook"},
      {"no main document", Package({{"[Content_Types].xml", kTypes}, {"_rels/.rels", kRootRels}}),
       "missing"},
      {"sheet is not XML", Book("<worksheet><sheetData><row>"), "not well-formed"},
      {"shared string out of range",
       Book(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>")), "shared string"},
      {"bad cell reference", Book(Sheet("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")),
       "cell reference"},
      {"rows out of order", Book(Sheet("<row r=\"5\"/><row r=\"2\"/>")), "out of order"},
      {"row past the last", Book(Sheet("<row r=\"1048577\"/>")), "out of order"},
      {"number cell with text", Book(Sheet("<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>")),
       "no number"},
      {"huge shared string index",
       Book(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99999999999999999999</v></c></row>")),
       "shared string"},
  };
  // Failures are recorded without stopping, so one run reports every bad case. Only
  // CSpreadsheetError is caught; another exception type ends the loop and fails the test.
  for (const Case& c : cases) {
    try {
      CWorkbook::OpenFromMemory(c.bytes, "bad.xlsx");
      ADD_FAILURE() << c.what << ": opened";
    } catch (const CSpreadsheetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_GT(std::string(e.what()).size(), 20u) << c.what;
    }
  }
}

TEST(XlsxRead, MangledPartsNeverCrashTheReader) {
  // Every part of a real workbook, cut short or with a byte changed, repacked: each
  // either opens or is refused with a reason.
  CWorkbook wb;
  wb.Sheet(1).SetText(1, 1, "text");
  wb.Sheet(1).SetText(2, 2, "2.5");
  wb.Sheet(1).SetFillColorIndex(2, 2, 2, 2, 6);
  wb.AddAfter(1, "B").SetText(3, 3, "TRUE");
  auto parts = Unpack(wb.SaveToMemory());
  // Characters that break markup or quoting, digits and a minus that change indexes and
  // references, and a zero byte.
  const char swaps[] = {'<', '>', '"', '0', '9', '-', '\0', 'x'};
  int opened = 0, refused = 0;
  // A fixed start value makes each run produce the same damage, so a failure can be repeated; the
  // unsigned arithmetic below wraps by definition.
  unsigned seed = 12345;
  for (size_t p = 0; p < parts.size(); ++p) {
    for (int k = 0; k < 40; ++k) {
      // Starts from the intact parts each time, so a package carries one fault only.
      auto mangled = parts;
      std::string& d = mangled[p].second;
      seed = seed * 1103515245u + 12345u;
      // The position is below the size, so a cut removes at least one byte; an empty part is left
      // as it is.
      size_t at = d.empty() ? 0 : (seed >> 8) % d.size();
      if (k % 2 == 0)
        d.resize(at);
      else if (!d.empty())
        d[at] = swaps[(seed >> 4) % sizeof swaps];
      try {
        // Packing again gives the damaged part a matching checksum, so the fault reaches the XML
        // and workbook code instead of being stopped by the zip layer.
        auto book = CWorkbook::OpenFromMemory(Package(mangled), "m.xlsx");
        for (int i = 1; i <= book->Count(); ++i) book->Sheet(i).GetText(1, 1);
        // Saving is part of the trial: a fault that comes to light only here counts as a refusal
        // too, provided it has the engine's error type.
        book->SaveToMemory();
        ++opened;
      } catch (const CSpreadsheetError& e) {
        EXPECT_GT(std::string(e.what()).size(), 10u);
        ++refused;
      }
    }
  }
  // Both counts must be above zero, or the loop would have exercised only one of the two outcomes.
  EXPECT_GT(refused, 0);
  EXPECT_GT(opened, 0);
}

TEST(XlsxRead, AWrapperOpeningADamagedFileGetsADispatchExceptionWithTheReason) {
  std::string path =
      fs::temp_directory_path() / ("qelso-bad-" + std::to_string(getpid()) + ".xlsx");
  // Begins with the signature of a zip entry, so a look at the first four bytes alone would accept
  // it.
  WriteAll(path, "PK\x03\x04 not really");
  CExcelWrapper xl;
  ASSERT_TRUE(xl.Start(FALSE));
  try {
    xl.OpenWorkbook(path.c_str());
    ADD_FAILURE() << "opened";
  } catch (const automation::COleDispatchException& e) {
    EXPECT_NE(e.m_strDescription.find("not a workbook"), std::string::npos) << e.m_strDescription;
  }
  fs::remove(path);
}

TEST(XlsxSave, AFailedWriteLeavesThePreviousFileIntact) {
  std::string dir = fs::temp_directory_path() / ("qelso-save-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = dir + "/book.xlsx";
  CWorkbook wb;
  wb.Sheet(1).SetText(1, 1, "old");
  wb.SaveAs(path);
  std::string before = ReadAll(path);

  // A big change, then a file-size limit below its size: the write itself fails.
  for (int r = 1; r <= 20000; ++r) wb.Sheet(1).SetText(r, 2, "value " + std::to_string(r * 7919));
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ kills the process when a write passes the limit; ignored, it lets the write
  // fail with an error that SaveAs can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Leaves room for the old file but not for 20000 more rows. Only the soft limit is lowered, so
  // an ordinary process may raise it again afterwards.
  small.rlim_cur = before.size() + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(wb.SaveAs(path), CSpreadsheetError);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(ReadAll(path), before);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
  // Still editable and savable once the disk is back.
  wb.Save();
  EXPECT_EQ(CWorkbook::Open(path)->Sheet(1).GetText(20000, 2),
            "value " + std::to_string(20000 * 7919));
  fs::remove_all(dir);
}

TEST(XlsxSave, AReadOnlyFolderLeavesThePreviousFileIntact) {
  std::string dir = fs::temp_directory_path() / ("qelso-ro-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = dir + "/book.xlsx";
  CWorkbook wb;
  wb.SaveAs(path);
  std::string before = ReadAll(path);
  // The folder can still be listed and entered, but no entry can be created, renamed or removed in
  // it. The file itself stays writable, so a save that overwrote it in place would succeed and
  // fail this test.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  wb.Sheet(1).SetText(1, 1, "new");
  auto refused = [&] {
    try {
      wb.SaveAs(path);
    } catch (const CSpreadsheetError&) {
      return true;
    }
    return false;
  };
  if (geteuid() == 0) {
    // Permissions do not bind the superuser: the save is tried by an ordinary user who
    // owns the folder and could write the file itself.
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    // Identity is given up in a child, so the parent stays superuser and can restore the folder
    // and delete it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because once the user is changed the process may no longer change
      // its group.
      if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
        _exit(2);
      // _exit skips the exit handlers and buffered output copied from the parent. The status
      // carries the result: 0 for refused, 1 for saved, 2 when the user could not be changed.
      _exit(refused() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
      fs::permissions(dir, fs::perms::owner_all);
      fs::remove_all(dir);
      GTEST_SKIP() << "no ordinary user to try the save as";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save into a read-only folder was not refused";
  } else {
    EXPECT_TRUE(refused());
  }
  // Write permission must return before remove_all, which could not empty the folder without it.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(ReadAll(path), before);
  fs::remove_all(dir);
}

TEST(XlsxRoundTrip, UntouchedPartsAreKeptByteForByte) {
  CWorkbook wb;
  wb.Sheet(1).SetText(1, 1, "first");
  wb.AddAfter(1, "Other").SetText(2, 2, "3.25");
  std::string bytes = wb.SaveToMemory();
  auto again = CWorkbook::OpenFromMemory(bytes, "a.xlsx");
  again->Sheet(1).SetText(1, 1, "edited");
  auto edited = CWorkbook::OpenFromMemory(again->SaveToMemory(), "b.xlsx");
  EXPECT_EQ(edited->Sheet(1).GetText(1, 1), "edited");
  EXPECT_EQ(edited->Sheet(2).GetText(2, 2), "3.25");

  auto parts = [](const std::string& pkg) {
    auto list = Unpack(pkg);
    return std::map<std::string, std::string>(list.begin(), list.end());
  };
  auto a = parts(bytes), b = parts(again->SaveToMemory());
  EXPECT_EQ(a["xl/worksheets/sheet2.xml"], b["xl/worksheets/sheet2.xml"]);
  EXPECT_EQ(a["xl/styles.xml"], b["xl/styles.xml"]);
  // Shows that the edit did reach the package, so the equal parts above are not just two copies of
  // an unchanged save.
  EXPECT_NE(a["xl/worksheets/sheet1.xml"], b["xl/worksheets/sheet1.xml"]);
}

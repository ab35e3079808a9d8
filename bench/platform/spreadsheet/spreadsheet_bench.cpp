// 100,000 text cells (numbers as "%g", one in ten a label) written and read through the
// program's wrapper, beside libxlsxwriter writing the same cells and openpyxl reading them.
#include "app/exchange/excelwrapper.h"

#include "platform/spreadsheet/workbook.h"
#include "tests/platform/spreadsheet/zip_parts.h"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The loops, the label rule, the item counts and the cell count expected from openpyxl all derive
// from these two numbers, so a change here carries through to them.
constexpr int kRows = 10000, kCols = 10;

// A folder of its own, removed when the run ends (the name is kept alive for that).
const std::string& Dir() {
  // The lambda runs once, on the first call, so each caller gets the same folder. The string is
  // allocated and not deleted, because the exit handler still reads it after ordinary statics may
  // have been destroyed.
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/qelso-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable local
    // array and is copied to a string only afterwards.
    if (!mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    auto* made = new std::string(tmpl);
    // The handler calls Dir() again instead of capturing the name, since atexit takes a plain
    // function. By then the static is set, so no second folder is made.
    std::atexit([] { std::filesystem::remove_all(Dir()); });
    return made;
  }();
  return *dir;
}

// With ten columns the index r * 10 + c is a multiple of 10 only at c = 0, so the labels fill the
// first column and the other nine hold numbers.
bool IsLabel(int r, int c) { return (r * kCols + c) % 10 == 0; }
// Row 4, column 2 gives 0.005 + 2 = 2.005. The values stay below 20 with three decimals, so the
// six significant digits of "%g" are enough to write them.
double ValueAt(int r, int c) { return (r + 1) * 0.001 + c * 1e-20 + c; }

// Builds, fills and saves a complete workbook on every call, so BM_WriteWrapper times all three
// steps together. OursFile uses it as well, to produce the input of the readers.
void WriteOurs(const std::string& path) {
  char buf[32];
  CExcelWrapper xl;
  xl.Start(FALSE);
  xl.OpenWorkbook(nullptr);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      if (IsLabel(r, c))
        std::snprintf(buf, sizeof buf, "label %d", r);
      else
        std::snprintf(buf, sizeof buf, "%g", ValueAt(r, c));
      // The wrapper counts rows and columns from 1, while the loops and libxlsxwriter count from
      // 0.
      xl.SetCellText(r + 1, c + 1, buf);
    }
  xl.SaveWorkbook(path.c_str(), 51);
}

// The file both readers read, written once.
std::string OursFile() {
  std::string path = Dir() + "/ours.xlsx";
  // Whichever reader runs first creates the file and the other reuses it. Both call this before
  // their timed loop, so the writing is not measured.
  if (access(path.c_str(), R_OK) != 0) WriteOurs(path);
  return path;
}

void BM_WriteWrapper(benchmark::State& state) {
  std::string path = Dir() + "/written.xlsx";
  for (auto _ : state) WriteOurs(path);
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_WriteWrapper)->Unit(benchmark::kMillisecond);

void BM_WriteLibxlsxwriter(benchmark::State& state) {
  std::string path = Dir() + "/theirs.xlsx";
  char buf[32];
  for (auto _ : state) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        // Formatting, and for numbers the parsing back, happen inside the timed loop, so they are
        // part of this result just as formatting is part of the wrapper's.
        if (IsLabel(r, c)) {
          std::snprintf(buf, sizeof buf, "label %d", r);
          worksheet_write_string(ws, r, c, buf, nullptr);
        } else {
          // The same value the text stands for.
          std::snprintf(buf, sizeof buf, "%g", ValueAt(r, c));
          worksheet_write_number(ws, r, c, std::strtod(buf, nullptr), nullptr);
        }
      }
    // libxlsxwriter assembles and writes the file when the workbook is closed, so this call has to
    // stay inside the loop for the comparison to include saving.
    if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_WriteLibxlsxwriter)->Unit(benchmark::kMillisecond);

void BM_ReadWrapper(benchmark::State& state) {
  std::string path = OursFile();
  size_t chars = 0;
  for (auto _ : state) {
    // A new wrapper for each iteration makes every pass open and load the file again, and its
    // destruction is timed too.
    CExcelWrapper xl;
    xl.Start(FALSE);
    xl.OpenWorkbook(path.c_str());
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) chars += xl.GetCellText(r, c).size();
  }
  // The summed lengths give the reads a result that is used, so the compiler cannot drop them.
  benchmark::DoNotOptimize(chars);
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_ReadWrapper)->Unit(benchmark::kMillisecond);

// openpyxl's own time for loading the same file and reading every cell (without the
// interpreter's start-up), taken from the script.
void BM_ReadOpenpyxl(benchmark::State& state) {
  std::string path = OursFile();
  // The shell passes everything between the double quotes to Python as one argument, with real
  // newlines separating the statements. The path therefore sits in single quotes. The clock starts
  // after the import, so loading the module is not counted either.
  std::string cmd =
      "/usr/bin/python3 -c \"import "
      "time,openpyxl\nt=time.perf_counter()\nwb=openpyxl.load_workbook('" +
      path +
      "')\nn=sum(1 for row in wb.active.iter_rows(values_only=True) for v in row if v is not "
      "None)\n"
      "print(time.perf_counter()-t, n)\"";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = 0;
    long cells = 0;
    // Both numbers must be parsed and the count must be exactly 100,000. A missing cell, a Python
    // error or a failed popen ends the benchmark with an error instead of a misleading time.
    if (!p || std::fscanf(p, "%lf %ld", &seconds, &cells) != 2 || cells != kRows * kCols) {
      if (p) pclose(p);
      state.SkipWithError("openpyxl did not read the file");
      return;
    }
    pclose(p);
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
// UseManualTime reports the seconds passed to SetIterationTime instead of the time spent around
// popen. Each of the three iterations starts a new Python process.
BENCHMARK(BM_ReadOpenpyxl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The parts of a package with every Transitional main namespace written the Strict way.
std::string StrictPackage(const std::string& transitional, const std::string& extraName,
                          const std::string& extra) {
  zip_error_t err;
  // The 0 tells libzip not to free the buffer, so it reads straight from the caller's string,
  // which must stay alive until src is discarded.
  zip_source_t* in = zip_source_buffer_create(transitional.data(), transitional.size(), 0, &err);
  zip_t* src = zip_open_from_source(in, ZIP_RDONLY, &err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* dst = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  // zip_close drops the archive's reference to its source. This extra reference keeps the written
  // bytes available for TakeBuffer.
  zip_source_keep(out);
  std::vector<std::string> keep;
  // libzip reads the added buffers only in zip_close, so their addresses must not change before
  // that. Up to 64 parts fit without reallocation, which matters for short strings that store
  // their characters inside the string object.
  keep.reserve(64);
  auto add = [&](const std::string& name, std::string data) {
    keep.push_back(std::move(data));
    zip_file_add(dst, name.c_str(),
                 zip_source_buffer(dst, keep.back().data(), keep.back().size(), 0), 0);
  };
  for (zip_int64_t i = 0; i < zip_get_num_entries(src, 0); ++i) {
    auto [name, d] = spreadsheet_test::ReadEntry(src, i);
    // Plain text replacement also changes longer names that begin with one of these, such as
    // relationship types ending in "/worksheet". The search resumes behind the inserted text, so a
    // replacement is not scanned again.
    for (const auto& [t, s] :
         {std::pair<std::string, std::string>{
              "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
              "http://purl.oclc.org/ooxml/spreadsheetml/main"},
          {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
           "http://purl.oclc.org/ooxml/officeDocument/relationships"}})
      for (size_t p = d.find(t); p != std::string::npos; p = d.find(t, p + s.size()))
        d.replace(p, t.size(), s);
    add(name, std::move(d));
  }
  add(extraName, extra);
  // Closing is what writes the parts into out, so it has to come before TakeBuffer and while keep
  // still holds the data.
  zip_close(dst);
  zip_discard(src);
  return spreadsheet_test::TakeBuffer(out);
}

}  // namespace

// A Strict book with a 2 MB part full of Strict names, opened and saved (converted once).
void BM_OpenAndSaveStrictWithLargePart(benchmark::State& state) {
  spreadsheet::CWorkbook wb;
  wb.Sheet(1).SetText(1, 1, "x");
  std::string extra = "<root>";
  // Each element is 54 characters long, so about 37,000 of them are needed to pass 2,000,000.
  while (extra.size() < 2000000)
    extra += "<a x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"/>";
  const std::string pkg =
      StrictPackage(wb.SaveToMemory(), "customXml/item1.xml", extra + "</root>");
  for (auto _ : state) {
    auto book = spreadsheet::CWorkbook::OpenFromMemory(pkg, "strict.xlsx");
    benchmark::DoNotOptimize(book->SaveToMemory());
  }
}
BENCHMARK(BM_OpenAndSaveStrictWithLargePart)->Unit(benchmark::kMillisecond);

// A book of 5,000 sheets: each sheet finds its relationship by id.
void BM_OpenManySheets(benchmark::State& state) {
  spreadsheet::CWorkbook wb;
  // A new book already has sheet 1, so the loop starts at 2 and puts each sheet behind the last
  // one.
  for (int i = 2; i <= 5000; ++i) wb.AddAfter(i - 1, "S" + std::to_string(i));
  const std::string pkg = wb.SaveToMemory();
  for (auto _ : state)
    benchmark::DoNotOptimize(spreadsheet::CWorkbook::OpenFromMemory(pkg, "many.xlsx"));
}
BENCHMARK(BM_OpenManySheets)->Unit(benchmark::kMillisecond);

/*
 * Checks the project helpers against tables of inputs and exact results: tab-separated tokens,
 * string lists, version texts, paths, names of codes, the log file, band planes and stored
 * properties. Most tests call plain functions on local values. The path test instead needs a live
 * document, because the helpers take the project folder from it and not from an argument. The log
 * functions share one open file, so the order of open, read or write, and close matters there.
 * Files are made in a temporary folder per test.
 */
#include "app/model/project/helpers.h"

#include <gtest/gtest.h>

#include "tests/app/model/tempdir.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "app/base/uiservices.h"
#include "app/model/project/document.h"

namespace {

using namespace qelso;
const char T = '\t';

TEST(Tokens, CountGetAndSet)
{
    struct Get {
        std::string text;
        int count;
        int i;
        std::string token;
    };
    // The count is the number of delimiters plus one, except that an empty text has 0 tokens. An
    // index outside the range gives "", the same as an empty token, so the count is needed to tell
    // them apart: index 1 is missing in "abc" but empty in "a\t\tb".
    const Get gets[] = {
        {"", 0, 0, ""},
        {"abc", 1, 0, "abc"},
        {"abc", 1, 1, ""},
        {"a\t\tb", 3, 1, ""},
        {"a\t\tb", 3, 2, "b"},
        {"a\tb\t", 3, 2, ""},
        {"\t", 2, 0, ""},
        {"x\ty", 2, -1, ""},
    };
    for (const auto& g : gets) {
        SCOPED_TRACE(g.text + " #" + std::to_string(g.i));
        EXPECT_EQ(TokenCount(g.text, T), g.count);
        EXPECT_EQ(GetToken(g.text, T, g.i), g.token);
    }

    struct Set {
        std::string text;
        int i;
        std::string value, result;
    };
    const Set sets[] = {
        {"a\tb", 1, "xyz", "a\txyz"},
        {"a\tb", 3, "xyz", "a\tbxyz"},    // too few tokens: appended, no delimiter
        {"a\tb", 0, "", "\tb"},
        {"a\t\tc", 1, "mid", "a\tmid\tc"},
        {"", 4, "new", "new"},
        {"a\tb\tc", 2, "longer text", "a\tb\tlonger text"},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE(s.text + " #" + std::to_string(s.i));
        // SetToken edits its argument in place, so it works on a copy and the table entry stays
        // whole.
        std::string t = s.text;
        SetToken(t, T, s.i, s.value);
        EXPECT_EQ(t, s.result);
    }
}

TEST(StringLists, ByteOrderComparisonSortAndSearch)
{
    struct Cmp {
        std::string a, b;
        bool greater;
    };
    const Cmp cmps[] = {
        {"a", "A", true}, {"A", "a", false}, {"ab", "a", true}, {"a", "ab", false},
        {"same", "same", false}, {"\xC3\xA9", "z", true},   // bytes are unsigned
        {"", "", false},
    };
    for (const auto& c : cmps)
        EXPECT_EQ(IsGreaterBytewise(c.a, c.b), c.greater) << c.a << " vs " << c.b;

    struct Sort {
        std::vector<std::string> in, out;
    };
    // Upper case sorts before lower case, and "P10" before "P2" because '1' is below '2'; digits
    // are not read as numbers. A name sorts before its longer forms, and duplicates are kept.
    const Sort sorts[] = {
        {{"B", "a", "A"}, {"A", "B", "a"}},
        {{}, {}},
        {{"z"}, {"z"}},
        {{"P2-R", "P10", "P2", "P1-L", "P2"}, {"P1-L", "P10", "P2", "P2", "P2-R"}},
    };
    for (const auto& s : sorts) {
        std::vector<std::string> v = s.in;
        SortStringList(v);
        EXPECT_EQ(v, s.out);
    }
    // The search respects case and gives the first of equal entries, so "Cav1" is found at 0 and
    // not at 2.
    const std::vector<std::string> list = {"Cav1", "cav1", "Cav1"};
    EXPECT_EQ(FindInStringList(list, "Cav1"), 0);
    EXPECT_EQ(FindInStringList(list, "cav1"), 1);
    EXPECT_EQ(FindInStringList(list, "CAV1"), -1);

    // The array is not grown. The number copied is the smallest of its size 2, the list's size 3
    // and the limit 5; a limit of 0 copies nothing.
    std::vector<std::string> arr(2, "-");
    EXPECT_EQ(CopyListToArray(arr, list, 5), 2);
    EXPECT_EQ(arr, (std::vector<std::string>{"Cav1", "cav1"}));
    EXPECT_EQ(CopyListToArray(arr, {"x"}, 0), 0);
}

TEST(Versions, ParseVersionTable)
{
    struct Case {
        std::string text;
        int major, minor, revision, build;
    };
    // A part that is absent gives -1, while one that is present but not a number gives 0.
    // "release(5)" is not taken for a build, so that field is -1. In the long case the first 255
    // characters are 254 zeros and the "1" of "12", which makes the major version 1.
    const Case cases[] = {
        {"2.21.10 build(15760)", 2, 21, 10, 15760},
        {"1.0.0 build(1)))", 1, 0, 0, 1},
        {"3.4", 3, 4, -1, -1},
        {"", -1, -1, -1, -1},
        {"2.1.0 release(5)", 2, 1, 0, -1},
        {"x.y.z build(q)", 0, 0, 0, 0},
        // a part is converted from its first 255 characters only
        {std::string(254, '0') + "12.3.4 build(5)", 1, 3, 4, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The 9 occurs in no expected result, so an output that ParseVersion left unset would show
        // up.
        int a = 9, b = 9, r = 9, d = 9;
        ParseVersion(c.text, a, b, r, d);
        EXPECT_EQ(a, c.major);
        EXPECT_EQ(b, c.minor);
        EXPECT_EQ(r, c.revision);
        EXPECT_EQ(d, c.build);
    }
}


void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(Paths, FileNameAndFolderSplitOnBothSeparators)
{
    struct Case {
        std::string path, nameExt, name, folder;
    };
    // The last separator comes back as "/" whichever it was, while earlier ones keep their form.
    // Just the last extension is removed, and a bare file name has an empty folder.
    const Case cases[] = {
        {"D:\\p\\model.tem", "model.tem", "model", "D:\\p/"},
        {"/home/u/p/model.tem", "model.tem", "model", "/home/u/p/"},
        {"D:\\p/mixed\\a.b.c", "a.b.c", "a.b", "D:\\p/mixed/"},
        {"bare.txt", "bare.txt", "bare", ""},
        {"/folder/", "", "", "/folder/"},
        {"noext", "noext", "noext", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNameOf(c.path, true), c.nameExt);
        EXPECT_EQ(FileNameOf(c.path, false), c.name);
        EXPECT_EQ(FolderOf(c.path), c.folder);
    }
    // The trailing slash matches FolderOf, so a file name can be appended directly.
    EXPECT_EQ(GetProgramFolder().back(), '/');
}

TEST(Paths, DataPathsFallBackToTheProjectFolder)
{
    TempDir dir;
    CQELSODoc doc;
    EXPECT_EQ(GetProjectFolder(), "");   // no project yet
    doc.m_pProject = std::make_unique<CQELSOProject>(true);
    // Setting the path is enough to define the project folder; job.qel itself is not created.
    doc.m_pProject->SetProjectFilePath(dir / "job.qel");
    EXPECT_EQ(GetProjectFolder(), dir.folder());
    Touch(dir / "model.tem");

    // a stored Windows path that does not exist here: the file of that name is used
    std::string p = "D:\\elsewhere\\model.tem";
    EXPECT_TRUE(FixDataPath(p));
    EXPECT_EQ(p, dir / "model.tem");
    std::string missing = "D:\\elsewhere\\other.tem";
    // When neither the stored path nor a file of that name in the project folder exists, the text
    // stays as it was, so the caller can still show the old path.
    EXPECT_FALSE(FixDataPath(missing));
    EXPECT_EQ(missing, "D:\\elsewhere\\other.tem");
    std::string empty;
    EXPECT_FALSE(FixDataPath(empty));
    std::string existing = dir / "model.tem";
    EXPECT_TRUE(FixDataPath(existing));

    // With true the result is the project folder plus the marked name, and the file need not
    // exist, as Result.xlsx shows. With false an existing file in the project folder is preferred,
    // and otherwise the path comes back unchanged.
    EXPECT_EQ(MakeDataPath("D:\\q\\model.tem", true), dir / "[QELSO]model.tem");
    EXPECT_EQ(MakeDataPath("/any/where/Result.xlsx", true), dir / "[QELSO]Result.xlsx");
    EXPECT_EQ(MakeDataPath("D:\\q\\model.tem", false), dir / "model.tem");
    EXPECT_EQ(MakeDataPath("D:\\q\\gone.tem", false), "D:\\q\\gone.tem");

    // The model path follows the same two rules, applied when it is asked for.
    doc.m_pProject->SetModelPath("C:\\m\\model.tem");
    EXPECT_EQ(doc.m_pProject->GetModelPath(true), dir / "[QELSO]model.tem");
    EXPECT_EQ(doc.m_pProject->GetModelPath(false), dir / "model.tem");
}

TEST(Symmetry, NamesOfTheCodes)
{
    // Code -1 gives an empty name, while codes outside -1 to 3 give "N/A".
    const std::pair<int, const char*> cases[] = {
        {-1, ""}, {0, "Symmetric - Left Side"}, {1, "Symmetric - Right Side"},
        {2, "Symmetric - Both Sides Mean"}, {3, "Asymmetric"}, {4, "N/A"}, {-2, "N/A"}};
    for (const auto& [code, name] : cases)
        EXPECT_EQ(SymmetryName(code), name) << code;
}

TEST(TimeAndDate, Formats)
{
    // The clock moves on, so the test checks the shape of the text and not its value.
    EXPECT_TRUE(std::regex_match(TimeNow(), std::regex(R"(\d\d:\d\d:\d\d)"))) << TimeNow();
    EXPECT_TRUE(std::regex_match(DateNow(), std::regex(R"(\d\d/\d\d/\d\d)"))) << DateNow();
}

TEST(LogFile, WritesCrLfAndReadsNonEmptyLines)
{
    TempDir dir;
    // Failed opens report through the user interface; the scripted one records the messages for
    // the checks below.
    ScopedScriptedUi ui;
    const std::string path = dir / "ER_Check.txt";
    ASSERT_TRUE(OpenLogForWrite(path));
    // A bare LF becomes CR LF, an existing CR LF is not doubled, and a text without an end gets
    // none. "no end" is therefore the last thing in the file.
    WriteLogLine("first\tline\n\n");
    WriteLogLine("already\r\n");
    WriteLogLine("no end");
    CloseLog();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "first\tline\r\n\r\nalready\r\nno end");

    ASSERT_TRUE(OpenLogForRead(path));
    std::vector<std::string> lines;
    std::string line;
    while (ReadLogLine(line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first\tline", "already", "no end"}));
    CloseLog();
    // Once the log is closed, reading gives false, the same answer as at the end of the file.
    EXPECT_FALSE(ReadLogLine(line));
    EXPECT_TRUE(ui->shown().empty());

    // files from elsewhere may end their lines with LF alone
    const std::string lf = dir / "lf.txt";
    // Lines that are empty once their ending is removed are skipped, "\r\n" as well as "\n". The
    // blank at the end of "c d " is content and stays.
    std::ofstream(lf, std::ios::binary) << "a\tb\n\r\n\nc d \r\n\n";
    ASSERT_TRUE(OpenLogForRead(lf));
    lines.clear();
    while (ReadLogLine(line))
        lines.push_back(line);
    CloseLog();
    EXPECT_EQ(lines, (std::vector<std::string>{"a\tb", "c d "}));

    EXPECT_FALSE(OpenLogForRead(dir / "absent.txt"));
    EXPECT_FALSE(OpenLogForWrite(dir / "no/such/folder.txt"));
    // The ids come in call order: 7004 for the failed read, then 7003 for the failed write.
    ASSERT_EQ(ui->shownIds(), (std::vector<unsigned>{7004, 7003}));
    EXPECT_EQ(ui->shown()[0].args, (MsgArgs{dir / "absent.txt"}));
    // After the failed opens no log is open, and a write must then do nothing.
    WriteLogLine("ignored without a file");
    EXPECT_FALSE(IsLogOpen());
}

TEST(Planes, CopyOneBandWithoutResizing)
{
    Array3D a;
    // The sizes are bands, rows and columns, and the new elements are zero.
    SizeArray3D(a, 3, 2, 2);
    Matrix m = {{1, 2}, {3, 4}};
    Set3DPlane(a, m, 2, 2, 1);
    EXPECT_EQ(a[1], m);
    EXPECT_EQ(a[0], (Matrix{{0, 0}, {0, 0}}));
    // The target is one column wider than the plane. The nines in that column must survive, since
    // just the 2 by 2 part is copied.
    Matrix part = {{9, 9, 9}, {9, 9, 9}};
    Get3DPlane(part, a, 2, 2, 1);
    EXPECT_EQ(part, (Matrix{{1, 2, 9}, {3, 4, 9}}));
    // only the given rows and columns
    Set3DPlane(a, {{7, 7}, {7, 7}}, 1, 1, 2);
    EXPECT_EQ(a[2], (Matrix{{7, 0}, {0, 0}}));
    // a band out of range changes nothing
    Set3DPlane(a, m, 2, 2, 3);
    EXPECT_EQ(a.size(), 3u);
}

// Both getters give the same list, so what SetDataInt and SetDataString store is what the readers
// see.
struct Accessor : IZeStdDataAccessor {
    CZeStdDataList list;
    const CZeStdDataList* GetDataListForRead() const override { return &list; }
    CZeStdDataList* GetDataListForWrite() override { return &list; }
};

TEST(Properties, WritesAppendItemsUpToTheIndex)
{
    Accessor acc;
    acc.list.Add(new CZeStdStringData(50, "other"));
    // The index counts items of one id, not places in the list. Reaching index 2 of id 371 takes
    // three new items, which with the one already there makes 4. The two filled in on the way hold
    // 0, while index 3 does not exist and gives the default.
    SetDataInt(42, &acc, 371, 2);
    EXPECT_EQ(acc.list.GetSize(), 4);   // three new items of the id
    EXPECT_EQ(GetDataInt(&acc, 371, -5, 2), 42);
    EXPECT_EQ(GetDataInt(&acc, 371, -5, 0), 0);
    EXPECT_EQ(GetDataInt(&acc, 371, -5, 3), -5);
    EXPECT_EQ(GetDataInt(&acc, 999, -5), -5);

    SetDataString("D:\\db\\EXP_ER.txt", &acc, 367);
    SetDataString("second", &acc, 367, 1);
    // Writing to an index that exists replaces the value without adding an item, so the three
    // calls add two items and the size goes from 4 to 6.
    SetDataString("first again", &acc, 367);
    EXPECT_EQ(GetDataString(&acc, 367), "first again");
    EXPECT_EQ(GetDataString(&acc, 367, 1), "second");
    EXPECT_EQ(GetDataString(&acc, 367, 2), "");
    EXPECT_EQ(acc.list.GetSize(), 6);
    // an item of another type under the id is not overwritten
    SetDataInt(7, &acc, 50);
    EXPECT_EQ(GetDataString(&acc, 50), "other");
    EXPECT_EQ(GetDataInt(&acc, 50, -1), -1);
}

}  // namespace

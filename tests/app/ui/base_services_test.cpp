// The Qt-free services every computing test relies on: message formatting,
// the scripted UI, the progress scope guard and the settings layer.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "app/base/settings.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"

namespace qelso {
namespace {

// One format, its arguments as strings, and the text expected from them.
struct FormatCase {
  const char* format;
  MsgArgs args;
  const char* expected;
};

// Readable case names in the test list.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class FormatMessage : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatMessage, FillsFields) {
  EXPECT_EQ(FormatMessageText(GetParam().format, GetParam().args), GetParam().expected);
}

// Arguments are already text, so a width has no effect: %02d with "4" gives "4", not "04". A field
// with no argument left becomes empty, %2 picks its argument by position, and a percent sign that
// starts no field stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatMessage,
    ::testing::Values(
        FormatCase{"open %s failed", {"C:\\a b\\x.txt"}, "open C:\\a b\\x.txt failed"},
        FormatCase{"%s then %s", {"a", "b"}, "a then b"},
        FormatCase{"%2 before %1", {"a", "b"}, "b before a"},
        FormatCase{"%d h %d min %d:%02d", {"1", "2", "3", "4"}, "1 h 2 min 3:4"},
        FormatCase{"100%% of %ld", {"7"}, "100% of 7"},
        FormatCase{"missing %s and %s", {"one"}, "missing one and "},
        FormatCase{"a lone % stays", {}, "a lone % stays"},
        // An argument that itself holds a field is not formatted again.
        FormatCase{"path %s end", {"%s%d"}, "path %s%d end"},
        FormatCase{"trailing %", {}, "trailing %"}));

// Each id has its own queue, so the call for 5099 takes nothing from 5080. The answers for 5080
// run NO, YES, and then YES again as the first button of MB_YESNO. The six calls are recorded in
// order, and the box given as plain text is the last, at index 5 with id 0.
TEST(ScriptedUi, AnswersComeFromTheQueueOfTheirIdElseTheFirstButton) {
  ScopedScriptedUi ui;
  ui->QueueAnswer(5080, IDNO);
  ui->QueueAnswer(5080, IDYES);
  EXPECT_EQ(AfxMessageBox(5080, MB_YESNO), IDNO);
  EXPECT_EQ(AfxMessageBox(5099, MB_YESNO), IDYES);  // nothing queued for 5099
  EXPECT_EQ(AfxMessageBox(5080, MB_YESNO), IDYES);
  EXPECT_EQ(AfxMessageBox(5080, MB_YESNO), IDYES);  // queue empty: first button
  EXPECT_EQ(AfxMessageBox(7030, MB_OKCANCEL | MB_ICONQUESTION), IDOK);
  EXPECT_EQ(AfxMessageBox("singular matrix in ludcmp"), IDOK);
  ASSERT_EQ(ui->shown().size(), 6u);
  EXPECT_EQ(ui->shown()[5].id, 0u);
  EXPECT_EQ(ui->shown()[5].text, "singular matrix in ludcmp");
  EXPECT_EQ(ui->CountShown(5080), 3);
}

TEST(ScriptedUi, RecordsArgumentsAndTheFormattedTextOfTheLoadedLanguage) {
  StringTable t;
  // The newline ends the table line and is not part of string 7022, so the expected text below has
  // none.
  ASSERT_TRUE(t.Parse("7022\t%s version %s is older than %s.\n"));
  SetCurrentStrings(t);
  ScopedScriptedUi ui;
  MessageBoxFmt(7022, MB_OK, "TEMBRA", "2.20.1 build(15000)", "2.21.10 build(15760)");
  MessageBoxFmt(7025, MB_OK, 3);  // no text in this table
  // The table is emptied before the checks, so a failing assertion cannot leave it installed for
  // later tests. The recorded text still holds the sentence, which shows that it was formatted
  // when the box was shown.
  SetCurrentStrings(StringTable());
  ASSERT_EQ(ui->shown().size(), 2u);
  EXPECT_EQ(ui->shown()[0].args, (MsgArgs{"TEMBRA", "2.20.1 build(15000)", "2.21.10 build(15760)"}));
  EXPECT_EQ(ui->shown()[0].text, "TEMBRA version 2.20.1 build(15000) is older than 2.21.10 build(15760).");
  EXPECT_EQ(ui->shown()[1].args, MsgArgs{"3"});
  EXPECT_EQ(ui->shown()[1].text, "");
}

// Open takes the path, Save takes the cancel, and the multiple prompt takes the list. The last
// Open finds nothing queued and acts as a cancel. Cancelled prompts are recorded too, hence four
// entries.
TEST(ScriptedUi, FilePromptsTakeQueuedResultsAndLeaveThePathOnCancel) {
  ScopedScriptedUi ui;
  ui->QueueFileAnswer("/p/model.brx");
  ui->QueueFileCancel();
  ui->QueueMultiFileAnswer({"/p/a.txt", "/p/b.txt"});
  std::string path = "/start/x.brx";
  EXPECT_TRUE(OpenFileDialog(path, "f|*.brx||", "t"));
  EXPECT_EQ(path, "/p/model.brx");
  EXPECT_FALSE(SaveFileDialog(path, "xlsx", "f", "t"));
  EXPECT_EQ(path, "/p/model.brx");
  std::vector<std::string> many;
  EXPECT_TRUE(Ui().MultiFileDialog(many, "f", "t", nullptr));
  EXPECT_EQ(many, (std::vector<std::string>{"/p/a.txt", "/p/b.txt"}));
  EXPECT_FALSE(OpenFileDialog(path, "f", "t"));  // nothing queued: Cancel
  ASSERT_EQ(ui->filePrompts().size(), 4u);
  EXPECT_EQ(ui->filePrompts()[0].startPath, "/start/x.brx");
  // The extension is recorded as the caller passed it.
  EXPECT_EQ(ui->filePrompts()[1].defExt, "xlsx");
}

TEST(ScriptedProgress, SingleInstanceKeepsItsModeAndNullSafeSettersDoNothing) {
  ScopedScriptedUi ui;
  SetText1(GetProgressDialog(), "dropped");  // no window: nothing happens
  // The second creation returns the window that already exists, and its request for a single bar
  // is ignored because the first caller asked for false.
  IProgressWindow* outer = CreateProgressDialog(nullptr, false);
  IProgressWindow* inner = CreateProgressDialog(nullptr, true);
  EXPECT_EQ(inner, outer);
  EXPECT_FALSE(inner->IsSingleBar());
  SetText1(GetProgressDialog(), std::string(70, 'x'));
  // Creations are not counted: one destroy closes the window although two callers created it, so
  // an outer caller must not rely on a pointer it kept across a nested command.
  DestroyProgressDialog();  // the nested user closes the outer's window too
  EXPECT_EQ(GetProgressDialog(), nullptr);
  SetText2(GetProgressDialog(), "dropped");
  ASSERT_EQ(ui->progressLogs().size(), 1u);
  // Text is cut to 60 characters, so 70 x's are logged as 60. The texts sent while no window
  // existed appear in no log.
  EXPECT_EQ(ui->progressLogs()[0].text1, std::vector<std::string>{std::string(60, 'x')});
  EXPECT_TRUE(ui->progressLogs()[0].text2.empty());
}

TEST(ScriptedProgress, CancelIsNoticedOnceAtTheScriptedPollAndAcknowledged) {
  ScopedScriptedUi ui;
  // The third poll reports the cancel. The loop polls once per band, so bands 0 and 1 pass and
  // band 2 stops, after three steps have moved the position to 3.
  ui->CancelAtPoll(3);
  ProgressScope progress(nullptr, true);
  progress->SetRange(0, 21, true, 1);
  int stoppedAt = -1;
  for (int band = 0; band < 21; ++band) {
    progress->StepIt(true);
    if (progress->CheckCancel()) {
      stoppedAt = band;
      break;
    }
  }
  EXPECT_EQ(stoppedAt, 2);
  EXPECT_EQ(progress->GetPos(true), 3);
  // The request is used up by the poll that reported it. A loop must therefore leave, or remember
  // the result, at the first true, because a later poll returns false.
  EXPECT_FALSE(progress->CheckCancel());
  EXPECT_EQ(ui->CountShown(5049), 1);
}

TEST(ScriptedProgress, ScopeGuardClosesTheWindowWhenTheCommandThrows) {
  ScopedScriptedUi ui;
  // Unwinding destroys the three guards in reverse order before the exception reaches the macro,
  // so the state read below is what the destructors left. The list of busy texts is a record and
  // keeps its entry after the scope ends.
  EXPECT_THROW(
      {
        ProgressScope progress(nullptr, true);
        BusyScope busy(nullptr, "model.brx");
        WaitCursor wait;
        throw std::runtime_error("user exception");
      },
      std::runtime_error);
  EXPECT_EQ(GetProgressDialog(), nullptr);
  EXPECT_EQ(Ui().GetBusy(), nullptr);
  EXPECT_EQ(ui->waitCursorDepth(), 0);
  EXPECT_EQ(ui->busyTexts(), std::vector<std::string>{"model.brx"});
}

// --- settings ---------------------------------------------------------------

class SettingsTest : public ::testing::Test {
 protected:
  // Swaps in a memory store and keeps the one it replaces. The fixture is built anew for each
  // test, so each starts with an empty store.
  void SetUp() override {
    previous_ = SetSettingsStore(&store_);
    SetApplicationRegistryKey("Dravenhall", "QELSO");
  }
  // Runs before the members are destroyed, so the installed store is never a pointer to a dead
  // store_.
  void TearDown() override { SetSettingsStore(previous_); }
  MemorySettingsStore store_;
  ISettingsStore* previous_ = nullptr;
  ScopedScriptedUi ui_;
};

TEST_F(SettingsTest, MissingValuesGiveTheirDefaultsAndWritesReadBack) {
  EXPECT_EQ(GetLanguageSetting(), 9u);
  EXPECT_EQ(GetAutoCheckLastVer(), 1u);
  SetLanguageSetting(17);
  SetAutoCheckLastVer(0);
  EXPECT_EQ(GetLanguageSetting(), 17u);
  EXPECT_EQ(GetAutoCheckLastVer(), 0u);
  uint32_t raw = 0;
  // Reads past the accessor to pin where the language is stored: directly under the first-level
  // key, not under the application's own settings key.
  EXPECT_TRUE(store_.ReadDword("Software/Dravenhall", "Language", raw));  // either separator
  EXPECT_EQ(raw, 17u);
  EXPECT_TRUE(ui_->shown().empty());
}

TEST_F(SettingsTest, AStoreThatCannotOpenShowsMessage12302AtEveryCall) {
  // Both reads and both writes try to open the store, and each failure shows its own box: 2 + 2 =
  // 4. The reads still return their defaults.
  store_.SetFailOpen(true);
  EXPECT_EQ(GetLanguageSetting(), 9u);
  EXPECT_EQ(GetAutoCheckLastVer(), 1u);
  SetLanguageSetting(17);
  SetAutoCheckLastVer(0);
  EXPECT_EQ(ui_->CountShown(12302), 4);
  EXPECT_EQ(ui_->shown()[0].type, MB_OK | MB_ICONHAND);
  // No module is loaded here: the built-in text is shown, not an empty box.
  EXPECT_FALSE(ui_->shown()[0].text.empty());
  store_.SetFailOpen(false);
  // Getting 9 and not 17 also shows that the setter keeps no copy of a value it could not store.
  EXPECT_EQ(GetLanguageSetting(), 9u);  // the writes were dropped
}

TEST_F(SettingsTest, RegOptionsNeedsOpenAndDefaultsToTheApplicationKey) {
  CZeRegOptions options(nullptr);
  EXPECT_EQ(options.KeyPath(), "Software\\Dravenhall\\QELSO\\Settings");
  uint32_t v = 0;
  // Before Open, reading and writing both return false. After it, false from GetDword means that
  // the value is missing, so callers need their own default.
  EXPECT_FALSE(options.SetDword("x", 5));
  EXPECT_FALSE(options.GetDword("x", v));
  ASSERT_TRUE(options.Open());
  EXPECT_FALSE(options.GetDword("x", v));  // missing value
  // The largest 32-bit value must come back unchanged, which rules out a signed or narrower type
  // on the way.
  EXPECT_TRUE(options.SetDword("x", 0xFFFFFFFFu));
  EXPECT_TRUE(options.GetDword("x", v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

// The path is given without the leading Software part, which the function adds. A missing key
// gives an empty string and ignores the default; an existing key without the value gives the
// default.
TEST_F(SettingsTest, RegistryStringIsEmptyWithoutKeyAndDefaultWithoutValue) {
  EXPECT_EQ(ReadRegistryString("Dravenhall\\BRIXSys", "InstallDir", "dflt"), "");
  EXPECT_FALSE(store_.KeyExists("Software\\Dravenhall\\BRIXSys"));  // reading created nothing
  ASSERT_TRUE(store_.OpenKey("Software\\Dravenhall\\BRIXSys"));
  EXPECT_EQ(ReadRegistryString("Dravenhall\\BRIXSys", "InstallDir", "dflt"), "dflt");
  store_.WriteString("Software\\Dravenhall\\BRIXSys", "InstallDir", "/opt/brix");
  EXPECT_EQ(ReadRegistryString("Dravenhall\\BRIXSys", "InstallDir", "dflt"), "/opt/brix");
  store_.WriteString("Software\\Dravenhall\\BRIXSys", "InstallDir", std::string(300, 'p'));
  // A stored string of 300 characters comes back cut to 259.
  EXPECT_EQ(ReadRegistryString("Dravenhall\\BRIXSys", "InstallDir").size(), 259u);
}

TEST_F(SettingsTest, RecentFilesKeepFiveNewestFirstWithoutDuplicates) {
  RecentFileList list;
  // After /f the list is f e d c b, since the sixth entry pushed /a out. Adding /c again moves it
  // to the front instead of storing it twice: c f e d b.
  for (const char* p : {"/a", "/b", "/c", "/d", "/e", "/f", "/c"}) list.Add(p);
  EXPECT_EQ(list.Files(), (std::vector<std::string>{"/c", "/f", "/e", "/d", "/b"}));
  list.Save();
  RecentFileList again;
  again.Load();
  EXPECT_EQ(again.Files(), list.Files());
  again.Remove(0);
  again.Remove(7);  // out of range: ignored
  again.Save();
  RecentFileList third;
  third.Load();
  EXPECT_EQ(third.Files(), (std::vector<std::string>{"/f", "/e", "/d", "/b"}));
  std::string stale;
  // The first Save wrote five entries and the second has four, so Save must also delete the
  // leftover File5, or a later Load could bring /b back twice.
  EXPECT_FALSE(store_.ReadString("Software\\Dravenhall\\QELSO\\Recent File List", "File5", stale));
}

}  // namespace
}  // namespace qelso

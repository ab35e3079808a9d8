/*
 * Loads both language modules from the binary folder and feeds short literals to the parser that
 * reads them. The module tests use the real files, so they fail when a file is absent, malformed
 * or lacks a probed text. The parser tests cover line endings, comments, sections, escapes and
 * rejected input. The last test goes through the current table shared by the process and leaves it
 * empty at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/base/strings.h"
#include "app/res/resource.h"

namespace qelso {
namespace {

TEST(LanguageModules, BothModulesParseAndCarryTheRunAllAndProgressTexts) {
  for (const char* name : {"QELSO_eng.lang", "QELSO_jpn.lang"}) {
    StringTable table;
    std::string error;
    // A failed load ends the test at once, so a broken English module also leaves the Japanese one
    // unchecked.
    ASSERT_TRUE(table.LoadFile(std::string(QELSO_BIN_DIR) + "/" + name, &error)) << error;
    // A few ids whose absence would silence whole commands.
    for (unsigned id : {res::IDS_APP_TITLE, res::IDP_CANCELLED, res::IDS_CANCEL_PENDING,
                        res::IDS_REMAINING_TIME, res::IDP_SETTINGS_STORE_FAILED, res::IDR_MAINFRAME})
      EXPECT_FALSE(table.Get(id).empty()) << name << " id " << id;
    EXPECT_FALSE(table.Dialog(res::IDD_PROGRESS, res::IDCANCEL_CTRL).empty()) << name;
    EXPECT_FALSE(table.Menu(res::IDR_MAINFRAME, res::ID_LANGUAGE_JAPANESE).empty()) << name;
  }
}

TEST(LanguageModules, JapaneseModuleHoldsJapaneseText) {
  StringTable eng, jpn;
  ASSERT_TRUE(eng.LoadFile(std::string(QELSO_BIN_DIR) + "/QELSO_eng.lang"));
  ASSERT_TRUE(jpn.LoadFile(std::string(QELSO_BIN_DIR) + "/QELSO_jpn.lang"));
  // "中止" (cancel) in UTF-8 proves the module is read as UTF-8 bytes.
  EXPECT_NE(jpn.Get(res::IDP_CANCELLED).find("\xE4\xB8\xAD\xE6\xAD\xA2"), std::string::npos);
  EXPECT_NE(eng.Get(res::IDP_CANCELLED), jpn.Get(res::IDP_CANCELLED));
}

struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  const char* one;  // the text of string 1 once parsed
};

class StringTableParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StringTableParse, AcceptsOrRejects) {
  StringTable t;
  std::string error;
  // A mismatch prints the parser's error and ends the case, so the text of string 1 is compared
  // just when parsing was meant to succeed.
  ASSERT_EQ(t.Parse(GetParam().text, &error), GetParam().ok) << error;
  if (GetParam().ok)
    EXPECT_EQ(t.Get(1), GetParam().one);
  else
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTableParse,
    ::testing::Values(ParseCase{"crlf", "1\tone\r\n2\ttwo\r\n", true, "one"},
                      ParseCase{"bom", "\xEF\xBB\xBF" "1\tone\n", true, "one"},
                      ParseCase{"comment_and_blank", "# c\n\n1\tone\n", true, "one"},
                      ParseCase{"duplicate", "1\tone\n1\tuno\n", false, ""},
                      ParseCase{"no_tab", "1 one\n", false, ""},
                      ParseCase{"id_not_number", "x\tone\n", false, ""},
                      ParseCase{"bad_section", "[window 1]\n", false, ""},
                      ParseCase{"unclosed_section", "[dialog 5\n", false, ""},
                      ParseCase{"same_id_other_section", "1\tone\n[dialog 1]\n1\tOK\n", true, "one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringTable, EscapesAndSectionsAreKeptApart) {
  StringTable t;
  // The doubled backslashes reach the parser as escapes, while the tab after each id is a real
  // separator. Id 2 occurs in the dialog and in the menu with different texts, so a lookup in the
  // wrong section shows.
  ASSERT_TRUE(t.Parse("5\ta\\nb\\tc\\\\d\n[dialog 108]\n2\tCancel\n[menu 128]\n2\t&Language\n"));
  EXPECT_EQ(t.Get(5), "a\nb\tc\\d");
  EXPECT_EQ(t.Dialog(108, 2), "Cancel");
  EXPECT_EQ(t.Menu(128, 2), "&Language");
  EXPECT_EQ(t.Get(2), "");  // a control text is not a string
}

TEST(StringTable, SettingsFailureHasEnglishTextBeforeAnyModuleIsLoaded) {
  SetCurrentStrings(StringTable());
  EXPECT_FALSE(LoadStringId(res::IDP_SETTINGS_STORE_FAILED).empty());
  EXPECT_EQ(LoadStringId(res::IDP_CANCELLED), "");
  // Once a module is loaded its own text is used.
  StringTable t;
  // 12302 has to equal IDP_SETTINGS_STORE_FAILED, or the lookup below would not find this text.
  ASSERT_TRUE(t.Parse("12302\tmodule text\n"));
  SetCurrentStrings(t);
  EXPECT_EQ(LoadStringId(res::IDP_SETTINGS_STORE_FAILED), "module text");
  SetCurrentStrings(StringTable());
}

}  // namespace
}  // namespace qelso

// Creation by ProgID: the user's settings file, code registrations and the built-in defaults.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/automation/registry.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/test_support.h"
#include "tests/platform/automation/testserver/testobjects.h"

using namespace automation;
namespace fs = std::filesystem;

namespace {

// A private configuration folder for the duration of a test.
class Registry : public testing::Test {
protected:
    // The process id in the folder name keeps test processes running side by side apart. The
    // subfolder has to exist before WriteFile runs, because ofstream creates no directories.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qelso-registry-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "Dravenhall");
        const char* old = getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        // hadOld_ keeps an unset variable distinct from one set to an empty string, so TearDown
        // can restore either state.
        if (old) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
        // Code registrations outlive the fixture object. Left in place, "/opt/from/code" would
        // still answer for TEMBRA.Application when another test in this process expects the
        // built-in default.
        UnregisterClass("QELSO.InProc");
        UnregisterClass("TEMBRA.Application");
    }
    // Opening the stream replaces the previous content, so a second call in one test starts from
    // an empty file. The temporary stream closes at the end of the statement, which flushes the
    // text before the next lookup.
    void WriteFile(const std::string& text) {
        std::ofstream(dir_ / "Dravenhall" / "automation.ini") << text;
    }

    fs::path dir_;
    bool hadOld_ = false;
    std::string old_;
};

TEST_F(Registry, FileLivesUnderTheUsersConfigFolder) {
    EXPECT_EQ(RegistryFilePath(), (dir_ / "Dravenhall" / "automation.ini").string());
}

TEST_F(Registry, DefaultsAreTheStandInsBesideTheProgram) {
    for (const char* id : {"TEMBRA.Application", "TOWYX.Application", "MAWYX.Application", "LIWYX.Application"}) {
        ClassEntry e = LookupClass(id);
        EXPECT_EQ(e.kind, ClassEntry::LocalServer) << id;
        EXPECT_EQ(fs::path(e.executable).parent_path().string(), ProgramFolder()) << id;
    }
    EXPECT_EQ(fs::path(LookupClass("TEMBRA.Application").executable).filename(), "tembra");
    EXPECT_EQ(LookupClass("Nobody.Application").kind, ClassEntry::None);
}

// Walks down the order of precedence by rewriting the file between lookups. It also shows that a
// lookup sees a file changed since the previous one.
TEST_F(Registry, UserFileWinsOverCodeAndDefaults) {
    RegisterLocalServer("TEMBRA.Application", "/opt/from/code");
    EXPECT_EQ(LookupClass("TEMBRA.Application").executable, "/opt/from/code");
    // The text mixes in what the parser must cope with: a comment line, CRLF endings, a foreign
    // section first, and blanks around the key and the value.
    WriteFile("; the user's servers\r\n"
              "[Other.Application]\r\n"
              "Executable=/somewhere/else\r\n"
              "[TEMBRA.Application]\r\n"
              "  Executable = /opt/tembra/bin/tembra  \r\n"
              "Arguments=--quiet  --log=/tmp/t.log\r\n");
    ClassEntry e = LookupClass("TEMBRA.Application");
    EXPECT_EQ(e.kind, ClassEntry::LocalServer);
    EXPECT_EQ(e.executable, "/opt/tembra/bin/tembra");
    // The two blanks between the arguments must not produce an empty third one.
    EXPECT_EQ(e.arguments, (std::vector<std::string>{"--quiet", "--log=/tmp/t.log"}));
    // A relative path is resolved against the program folder, not the current directory.
    WriteFile("[TEMBRA.Application]\nExecutable=bin2/tembra\n");
    EXPECT_EQ(LookupClass("TEMBRA.Application").executable, ProgramFolder() + "/bin2/tembra");
    // A section without an executable changes nothing.
    WriteFile("[TEMBRA.Application]\nArguments=-x\n");
    EXPECT_EQ(LookupClass("TEMBRA.Application").executable, "/opt/from/code");
}

TEST_F(Registry, InProcessFactoryAndUnknownProgId) {
    RegisterInProcessFactory("QELSO.InProc", [] { return MakeRef<testserver::TestApp>(); });
    CDispatch d;
    ASSERT_TRUE(d.CreateDispatch("QELSO.InProc"));
    CDispParams two(2);
    two.SetDouble(0, 20);
    two.SetDouble(1, 22);
    EXPECT_EQ(d.CallDouble("Add", &two), 42.0);
    DispatchPtr none;
    // CreateObject reports the status code itself, while CreateDispatch returns only success or
    // failure and leaves the text to LastCreateError.
    EXPECT_EQ(CreateObject("QELSO.NotRegistered", none), REGDB_E_CLASSNOTREG);
    CDispatch failed;
    EXPECT_FALSE(failed.CreateDispatch("QELSO.NotRegistered"));
    EXPECT_NE(CDispatch::LastCreateError().find("QELSO.NotRegistered"), std::string::npos);
}

TEST_F(Registry, ServerNamedInTheUserFileIsStartedAcrossTheBus) {
    // The suffix keeps this server apart from the one CreateTestServer uses in the same process.
    // The id serves as section name and as the --name argument, so the class the server registers
    // is the one requested here.
    const std::string id = TestServerName() + ".ini";
    WriteFile("[" + id + "]\nExecutable=" + TestServerExe() + "\nArguments=--name " + id + "\n");
    CDispatch app;
    ASSERT_TRUE(app.CreateDispatch(id)) << CDispatch::LastCreateError();
    std::uint32_t pid = 0;
    EXPECT_EQ(RemoteServerProcessId(app.GetIDispatch(), pid), S_OK);
    EXPECT_NE(pid, static_cast<std::uint32_t>(getpid()));
    CDispParams two(2);
    two.SetDouble(0, 0.5);
    two.SetDouble(1, 0.25);
    // Both operands and the sum are exact in binary, so plain equality holds.
    EXPECT_EQ(app.CallDouble("Add", &two), 0.75);
    // Ends the server process, which would otherwise not be told to stop by this test.
    app.CallMethod("Quit");
}

TEST_F(Registry, MissingServerExecutableFailsWithAReason) {
    WriteFile("[QELSO.Broken]\nExecutable=/nonexistent/server\n");
    CDispatch app;
    EXPECT_FALSE(app.CreateDispatch("QELSO.Broken"));
    EXPECT_NE(CDispatch::LastCreateError().find("/nonexistent/server"), std::string::npos);
}

}  // namespace

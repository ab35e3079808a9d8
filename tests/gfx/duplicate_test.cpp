// Copying objects through the archive and a temporary file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gfxutil.h"
#include "gfx/hostui.h"
#include "gfx/octave.h"
#include "gfx/warnbox.h"
#include "platform/archive/archive.h"

namespace fs = std::filesystem;

// A storable object with an owned child, to show that the copy is deep.
class CDupNode : public CObject {
    // The macro pairs with IMPLEMENT_SERIAL below the class; together they let the archive create
    // a CDupNode by itself when it reads one back.
    DECLARE_SERIAL(CDupNode)
public:
    std::string name;
    std::vector<double> values;
    std::unique_ptr<CFreqInfo> band;

    // Both branches must handle name, count, values and child in the same order, because nothing
    // in the stream marks which field comes next.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring()) {
            ar << name;
            // The count goes ahead of the values so that loading can size the vector before it
            // reads any of them.
            ar.WriteCount(values.size());
            for (double v : values)
                ar << v;
            ar.WriteObject(band.get());
        } else {
            ar >> name;
            const uint32_t n = ar.ReadCount();
            // The count comes from the stream, so it is handed to CheckCount with the element size
            // before it decides how much memory resize takes.
            ar.CheckCount(n, sizeof(double));
            values.resize(n);
            for (double& v : values)
                ar >> v;
            CFreqInfo* p = nullptr;
            ar >> p;
            // The archive hands back a raw pointer; reset makes this node its owner and deletes
            // any earlier child.
            band.reset(p);
        }
    }
};
IMPLEMENT_SERIAL(CDupNode, CObject, VERSIONABLE_SCHEMA | 2)

// Fails while being stored.
class CDupUnstorable : public CObject {
    DECLARE_SERIAL(CDupUnstorable)
public:
    // Only storing throws. The load branch is empty because a copy of this object never gets that
    // far.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            throw CArchiveException(CArchiveException::generic, "refuses to be stored");
    }
};
IMPLEMENT_SERIAL(CDupUnstorable, CObject, 1)

// Reads more than it writes, so reading back runs out of bytes.
class CDupShort : public CObject {
    DECLARE_SERIAL(CDupShort)
public:
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring()) {
            ar << int32_t(1);
        } else {
            int32_t a = 0, b = 0;
            // Storing wrote one int32_t, 4 bytes, and this asks for 8, so the second extraction is
            // the one that fails.
            ar >> a >> b;
        }
    }
};
IMPLEMENT_SERIAL(CDupShort, CObject, 1)

namespace {

// Collects the library's messages and points the temporary folder at a fresh one.
class GfxDuplicate : public ::testing::Test {
protected:
    // The old TMPDIR is read before it is replaced, and the new folder is made under the folder in
    // force until then.
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        if (old)
            oldTmp_ = old;
        // An unset variable and an empty one must be told apart, since TearDown removes the first
        // and restores the second.
        hadTmp_ = old != nullptr;
        std::string tmpl = (fs::temp_directory_path() / "gfxdupXXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // tmpl holds the real folder name only after the call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        tmp_ = tmpl;
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        // The handler answers at once, so no test waits for a user. It captures this and must not
        // stay installed longer than the fixture lives.
        previous_ = GfxSetMessageHandler(
            [this](const std::string& text, const std::string&, unsigned type) {
                messages_.push_back(text);
                types_.push_back(type);
                return GFX_IDOK;
            });
    }
    void TearDown() override
    {
        GfxSetMessageHandler(previous_);
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(tmp_);
    }
    // Looks at tmp_ itself and not at TMPDIR, so the answer holds even after a test has pointed
    // the variable elsewhere.
    bool TempFolderEmpty() const { return fs::is_empty(tmp_); }

    fs::path tmp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    GfxMessageHandler previous_;
    std::vector<std::string> messages_;
    std::vector<unsigned> types_;
};

TEST_F(GfxDuplicate, CopiesDeepAndLeavesNoFile)
{
    CDupNode node;
    node.name = "Floor3-L-F";
    // 1e300 is beyond the range of float, so a copy that narrowed the values on the way would fail
    // the exact comparison below.
    node.values = {1.5, -2.25, 1e300};
    node.band = std::make_unique<CFreqInfo>(100, 89.1, 112, 0);

    std::unique_ptr<CObject> copy(CGfxUtil::DuplicateObject(&node));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), &node);
    // The cast succeeds only if reading back rebuilt the stored class and not just some CObject.
    auto* dup = dynamic_cast<CDupNode*>(copy.get());
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->name, node.name);
    EXPECT_EQ(dup->values, node.values);
    ASSERT_NE(dup->band, nullptr);
    // Different addresses with equal contents are both needed: a shared child would pass the
    // equality check alone.
    EXPECT_NE(dup->band.get(), node.band.get());
    EXPECT_TRUE(*dup->band == *node.band);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(TempFolderEmpty());

    // Here CFreqInfo is the top object of the archive, where above it was only a child.
    CFreqInfo band(63, 44, 88, 1);
    std::unique_ptr<CObject> bandCopy(CGfxUtil::DuplicateObject(&band));
    auto* b = dynamic_cast<CFreqInfo*>(bandCopy.get());
    // A null result also casts to null, so this one check guards the dereference below against
    // both a missing copy and a wrong class.
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(*b == band);
}

TEST_F(GfxDuplicate, NullGivesNullAndNoFile)
{
    EXPECT_EQ(CGfxUtil::DuplicateObject(nullptr), nullptr);
    EXPECT_TRUE(TempFolderEmpty());
    EXPECT_TRUE(messages_.empty());
}

// Each case must throw CGfxUserException, show exactly one message with its own text and leave no
// file behind.
TEST_F(GfxDuplicate, EachFailureIsReportedAsWhatItIs)
{
    CFreqInfo band(100, 89.1, 112, 0);
    CDupUnstorable unstorable;
    CDupShort shortOne;
    struct Case {
        const char* what;
        const CObject* object;
        bool badTempFolder;
        std::string messagePart;
    };
    const Case cases[] = {
        {"no temporary name", &band, true, "Cannot create a unique filename."},
        {"store fails", &unstorable, false, "refuses to be stored"},
        {"read back fails", &shortOne, false, "Cannot read the copied object back"},
    };
    for (const Case& c : cases) {
        messages_.clear();
        types_.clear();
        // Neither level of this path exists, so no temporary file can be made there.
        if (c.badTempFolder)
            ::setenv("TMPDIR", (tmp_ / "missing" / "folder").c_str(), 1);
        EXPECT_THROW(CGfxUtil::DuplicateObject(c.object), CGfxUserException) << c.what;
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        // This has to be fatal, because the next checks index the first message and its type.
        ASSERT_EQ(messages_.size(), 1u) << c.what;
        EXPECT_NE(messages_[0].find(c.messagePart), std::string::npos)
            << c.what << ": " << messages_[0];
        EXPECT_EQ(types_[0], static_cast<unsigned>(GFX_MB_OK));
        // A failure in storing or reading must not be passed off as a naming problem.
        if (!c.badTempFolder) {
            EXPECT_EQ(messages_[0].find("unique filename"), std::string::npos) << c.what;
        }
        EXPECT_TRUE(TempFolderEmpty()) << c.what;
    }
    // The object given is unchanged.
    EXPECT_TRUE(band == CFreqInfo(100, 89.1, 112, 0));
}

}  // namespace

namespace {

TEST(GfxHostMessages, DefaultWritesToStderrAndInstalledHandlerAnswers)
{
    // An empty handler selects the default, which prints the text with a newline and answers
    // GFX_IDOK even to a box that offers Cancel.
    GfxMessageHandler saved = GfxSetMessageHandler({});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GfxShowMessage("Cannot create a unique filename.", GFX_MB_OKCANCEL), GFX_IDOK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot create a unique filename.\n");

    std::string seen;
    GfxSetMessageHandler([&seen](const std::string& text, const std::string& caption,
                                 unsigned type) {
        seen = caption + "|" + text + "|" + std::to_string(type);
        return GFX_IDCANCEL;
    });
    EXPECT_EQ(GfxShowMessage("go on?", GFX_MB_OKCANCEL, "QELSO"), GFX_IDCANCEL);
    // The trailing 1 is the numeric value of GFX_MB_OKCANCEL.
    EXPECT_EQ(seen, "QELSO|go on?|1");
    // Installing returns the previous handler, so a caller can restore it.
    GfxMessageHandler mine = GfxSetMessageHandler(saved);
    ASSERT_TRUE(static_cast<bool>(mine));
    // The handler that was handed back still works after it is uninstalled; seen is still in scope
    // for it to write to.
    EXPECT_EQ(mine("x", "", GFX_MB_OK), GFX_IDCANCEL);
}

}  // namespace

namespace {

// A question that no host can draw must not answer itself: -1, as a dialog that could not be
// created; once a host can show messages, its answer is the box's answer.
TEST(GfxWarningBoxWithoutHost, AnswersAsADialogThatCouldNotBeCreated)
{
    // Both handlers are cleared, since either one could answer the question. They are put back at
    // the end because they are shared by all tests in the process.
    GfxWarningDialogHandler savedDialog = GfxSetWarningDialogHandler({});
    GfxMessageHandler savedMessages = GfxSetMessageHandler({});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GfxWarningBox("Overwrite the file?", 1, nullptr), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Overwrite the file?\n");
    // The answer depends on the type, so the two results below show that 1 arrives as
    // GFX_MB_OKCANCEL and 0 does not.
    GfxSetMessageHandler([](const std::string&, const std::string&, unsigned type) {
        return type == GFX_MB_OKCANCEL ? GFX_IDCANCEL : GFX_IDOK;
    });
    EXPECT_EQ(GfxWarningBox("Overwrite the file?", 1, nullptr), GFX_IDCANCEL);
    EXPECT_EQ(GfxWarningBox("Done.", 0, nullptr), GFX_IDOK);
    GfxSetMessageHandler(savedMessages);
    GfxSetWarningDialogHandler(savedDialog);
}

}  // namespace

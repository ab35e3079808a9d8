/*
 * Builds byte strings in memory that imitate a module with a version block and checks what CVerRes
 * reads from them. Entry ends one key=value text with a NUL, and Module puts the entries behind
 * the block marker between unrelated bytes. The cases cover a complete block, blocks that must be
 * refused, and the block of the running test program itself. A failed load must also clear what an
 * earlier load left in the object.
 */
#include "app/base/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using qelso::CVerRes;

// A module image with a version block between other bytes.
std::string Module(const std::string& entries)
{
    // The literal is split after \x7f because the E of ELF would otherwise be read as a further
    // hex digit. The tail needs its explicit length of 6, or it would end at its first NUL.
    return std::string("\x7f" "ELF....", 8) + qelso::VersionBlockMarker() + entries +
           std::string("\0\0tail", 6);
}

std::string Entry(const std::string& kv) { return kv + std::string(1, '\0'); }

TEST(VersionResource, FixedVersionGivesBothTextForms)
{
    CVerRes v;
    ASSERT_TRUE(v.LoadFromBytes(Module(Entry("\\=2.1.0.345") +
                                       Entry("\\VarFileInfo\\Translation=0411 03A4") +
                                       Entry("\\StringFileInfo\\041103A4\\FileDescription=Desc") +
                                       Entry("\\StringFileInfo\\040904B0\\LegalCopyright=other"))));
    EXPECT_EQ(v.GetVersionString(), "2.1.0 build(345)");
    EXPECT_EQ(v.GetCompactVersion(), "210B345");
    // The high 16 bits hold the first number and the low 16 bits the second, so 2.1 gives 131073.
    // VersionLS packs 0 and 345 the same way.
    EXPECT_EQ(v.VersionMS(), (2u << 16) | 1u);
    EXPECT_EQ(v.VersionLS(), 345u);
    // string values are looked up under the loaded translation only
    EXPECT_EQ(v.GetFileDescription(), "Desc");
    EXPECT_EQ(v.GetLegalCopyright(), "");
}

TEST(VersionResource, ModulesWithoutAValidBlockGiveEmptyTexts)
{
    const std::string tr = Entry("\\VarFileInfo\\Translation=0409 04B0");
    const std::pair<const char*, std::string> cases[] = {
        {"no block", std::string("plain bytes without any marker")},
        {"no translation", Module(Entry("\\=1.2.3.4"))},
        {"no fixed version", Module(tr)},
        {"three numbers", Module(Entry("\\=1.2.3") + tr)},
        {"number above 16 bits", Module(Entry("\\=1.2.3.65536") + tr)},
        {"bad translation", Module(Entry("\\=1.2.3.4") + Entry("\\VarFileInfo\\Translation=04090"))},
        {"five numbers", Module(Entry("\\=1.2.3.4.5") + tr)},
        {"text after the numbers", Module(Entry("\\=1.2.3.4 beta") + tr)},
    };
    const std::string good = Module(Entry("\\=2.1.0.345") + tr +
                                    Entry("\\StringFileInfo\\040904B0\\FileDescription=Desc"));
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // A failed load leaves nothing of what the object held before.
        CVerRes v;
        ASSERT_TRUE(v.LoadFromBytes(good));
        EXPECT_FALSE(v.LoadFromBytes(bytes));
        EXPECT_EQ(v.GetVersionString(), "");
        EXPECT_EQ(v.GetCompactVersion(), "");
        EXPECT_EQ(v.GetFileDescription(), "");
    }
}

TEST(VersionResource, ProgramReadsItsOwnBlockFromItsFile)
{
    EXPECT_EQ(qelso::ProgramVersionString(), "1.0.0 build(1)");
    CVerRes v;
    ASSERT_TRUE(v.Load(qelso::ProgramModulePath()));
    EXPECT_EQ(v.GetFileDescription(), "QELSO");
    // Loading from a path that does not exist clears the object too, just as refused bytes do.
    EXPECT_FALSE(v.Load("/nonexistent/module"));
    EXPECT_EQ(v.GetVersionString(), "");
}

}  // namespace

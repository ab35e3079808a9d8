/*
 * Checks how a QELSO project is kept in memory, stored as archive bytes, loaded back and opened or
 * saved through a document. Most tests start from MakeProject, turn the result into bytes with
 * Store, and either load those bytes again or damage them at computed offsets first. Record,
 * Element and One write step records by hand, so the step classes are compared with a layout
 * spelled out here and not just with themselves. DocFixture runs the failure cases through real
 * files and checks that the open project, its path and its stored bytes stay as they were. Several
 * offsets are sums over the exact strings and lists MakeProject sets, so a change there has to be
 * carried into the tests that patch bytes.
 */
#include "app/model/project/project.h"

#include <gtest/gtest.h>

#include "tests/app/model/tempdir.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <unistd.h>

#include "app/base/appstate.h"
#include "app/base/strings.h"
#include "app/res/resource.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/steps/steps.h"

namespace {

using namespace qelso;
using Bytes = std::vector<uint8_t>;

// Find locates these two marks by their eight bytes in a stored project, so no earlier stored
// bytes may happen to match them.
constexpr double kMarkEr = 1234.5678;     // first value of er_data
constexpr double kMarkRad = 4321.25;      // only value of etad4[0] of the radiation step

// Steps through the alphabet by 7, which shares no factor with 26, so the text repeats only after
// 26 characters: A, H, O, V, C and so on. A lost or shifted stretch therefore shows in a
// comparison, which a run of one letter would hide.
std::string Pattern(size_t n)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + (i * 7) % 26);
    return s;
}

// A project with every kind of stored member; big adds the long strings.
std::unique_ptr<CQELSOProject> MakeProject(bool big)
{
    // Built with true, the project has the progress code item in its data list. One made by
    // CreateObject has an empty list, and RaiseProgressCode below would return false on it.
    auto p = std::make_unique<CQELSOProject>(true);
    p->SetModelPath("D:\\models\\car.tem");
    p->m_nSymmetryType = 2;
    p->SetWorkbookPath("/home/u/Result.xlsx");
    if (big) {
        // In the MFC string form a length below 255 takes one byte, one below 65534 takes 0xFF and
        // 16 bits, and a longer one takes a further 32 bits. The lengths 254, 255 and 65534 lie at
        // the edges of these forms.
        for (size_t n : {0, 254, 255, 65534, 70000})
            p->m_listReserved.push_back(Pattern(n));
    } else {
        // These two strings take 1 and 3 bytes in the file; CorruptCountsFailCleanly adds exactly
        // that to reach the data list behind them.
        p->m_listReserved = {"", "r1"};
    }
    EXPECT_TRUE(p->RaiseProgressCode(1040));
    // The properties set here also decide the data list's count, which CorruptCountsFailCleanly
    // expects to be 7.
    SetDataString("D:\\db\\EXP_ER.txt", p.get(), PropErDatabasePath);
    SetDataString("BRIX_TDLF.txt", p.get(), PropTdlfDatabasePath);
    SetDataString("a\tb\tc", p.get(), PropErTemplateLine);
    SetDataInt(-3, p.get(), PropErFillMode);
    SetDataInt(12, p.get(), PropAipErModLimit, 1);

    CQELSOModelInfo* mi = p->GetModelInfo();
    mi->SSList = {"Cav1", "cav1", "P1-L", "P1-R"};
    mi->STList = {"P1-L", "P1-R"};
    mi->ACList = {"Cav1", "cav1"};
    mi->AIPList = {"Cav1"};
    mi->FreqList = {"  100", "  125", "10000"};
    mi->TargetList = {"cav1"};
    mi->IPFileList = {"D:\\ip\\case1.txt"};
    mi->PanelList = {"P1-L"};
    mi->LRIndexList = {-1, -1, 3, 2};
    // The first 12.5 in the file marks this list: its 16-bit count is patched two bytes before
    // that value, so 12.5 must not be stored any earlier.
    mi->MassList = {12.5, 13.25};
    mi->VolumeList = {3.5, 0.75};
    // Rows of 4, 2, 0 and 4 values: a reader that took one width for the whole table would lose
    // its place in the second row.
    mi->Conection = {{1, 0, 1, 0}, {0, 1}, {}, {1, 1, 1, 1}};   // ragged
    mi->er_type = {{1, -1}, {0}};
    mi->tdlf_data = {{0.01, 0.02, 0.03, 0.04}, {0.05}};
    // ragged per band: band 0 rows of 3 and 1 values, band 1 none, band 2 one row of 4
    mi->er_data = {{{kMarkEr, 2, 3}, {4}}, {}, {{5, 6, 7, 8}}};
    mi->max_clf = {{{1e-20}}};
    // The last value is the lowest finite float written out as a double; the round trip must
    // return it bit for bit.
    mi->TargetSpl = {{{80.5}}, {{81.5}}, {{-3.4028234663852886e38}}};
    // This list and tdlf_type are filled although they are not stored: the round trip expects both
    // to be empty after loading, which proves something only if they had content before.
    mi->ModifiedErPairs = {{"Cav1", "cav1", {1.0, 2.0}}};
    mi->tdlf_type = {1, -1, 1, 1};

    CQELSORadClfs* rad = p->GetRadClfs();
    // etad4[0] is the first array of the record, right behind the mode count. With three 32-bit
    // counts in between, the mode count lies 16 bytes before this value.
    rad->etad4[0] = {{{kMarkRad}}};
    // Mode 1 alone gets values, so the round trip can also tell whether an empty mode 0 stays
    // empty and the two are not swapped.
    rad->eta_rad4[1] = {{{-1e-3, -2e-3}}, {{-3e-3}}};
    CQELSOCavity2PanelClfs* cav = p->GetCavity2PanelClfs();
    cav->etad_tar5[1] = {{{0.5}, {0.25, 0.125}}};
    p->GetTrRadClf()->etad_tar2p6 = {{{9.0}}};
    p->GetExteriorModel()->eta0 = {{{1, 2}, {3, 4}}, {{5}}};
    // Called for its side effect: the first use of a getter creates the child. This makes six
    // children, after ModelInfo, RadClfs, Cavity2PanelClfs, TrRadClf and ExteriorModel, and six is
    // the count CorruptCountsFailCleanly looks for.
    p->GetResults();
    return p;
}

// Uses the running program's version for any project, so two results differ only where the
// projects' stored content differs. The tests compare projects through these bytes.
Bytes Store(const CQELSOProject& p) { return StoreProjectFile(p, ProgramVersionString()); }

// Gives the offset of the first match of v's bytes as they lie in memory, which relies on the host
// having the archive's little-endian order. EXPECT is used because the ASSERT macros return
// without a value and do not compile in a function that returns one.
size_t Find(const Bytes& b, double v)
{
    uint8_t pat[8];
    std::memcpy(pat, &v, 8);
    auto it = std::search(b.begin(), b.end(), pat, pat + 8);
    EXPECT_NE(it, b.end());
    return static_cast<size_t>(it - b.begin());
}


void WriteBytes(const std::string& path, const Bytes& b)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // caller can open the finished file at once.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

TEST(ProjectFile, StartsWithVersionThenTheProjectRecord)
{
    auto p = MakeProject(false);
    const Bytes b = Store(*p);
    const std::string version = "1.0.0 build(1)";
    ASSERT_GT(b.size(), 40u);
    EXPECT_EQ(b[0], version.size());
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 1 + version.size()), version);
    // The version is one length byte and 14 characters, so the project record starts at offset 15.
    const size_t r = 1 + version.size();
    // The tag 0xFFFF announces a new class, then come schema 1 and the name length 13, all 16-bit
    // and low byte first. The 13 name bytes follow without a terminator, which puts the first
    // field at r + 19.
    const Bytes head = {0xFF, 0xFF, 0x01, 0x00, 0x0D, 0x00};
    EXPECT_EQ(Bytes(b.begin() + r, b.begin() + r + 6), head);
    EXPECT_EQ(std::string(b.begin() + r + 6, b.begin() + r + 19), "CQELSOProject");
    // then the model path in the string form
    EXPECT_EQ(b[r + 19], std::strlen("D:\\models\\car.tem"));

    // without a version the file starts with an empty string
    const Bytes nov = StoreProjectFile(*p, "");
    // The empty version still takes its length byte, so the class tag moves up to offset 1.
    EXPECT_EQ(nov[0], 0);
    EXPECT_EQ(nov[1], 0xFF);
}

TEST(ProjectFile, RoundTripKeepsEveryStoredMember)
{
    auto p = MakeProject(true);
    const Bytes b = Store(*p);
    std::unique_ptr<CQELSOProject> q = LoadProjectFile(b);
    // Equal bytes alone would not reveal a member that both storing and loading leave out, hence
    // the comparison member by member below.
    EXPECT_EQ(Store(*q), b);

    EXPECT_EQ(q->m_strModelPath, "D:\\models\\car.tem");
    EXPECT_EQ(q->m_nSymmetryType, 2);
    EXPECT_EQ(q->m_strWorkbookPath, "/home/u/Result.xlsx");
    ASSERT_EQ(q->m_listReserved.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(q->m_listReserved[i], p->m_listReserved[i]) << i;
    EXPECT_EQ(q->m_listReserved[4].size(), 70000u);
    EXPECT_EQ(q->GetProgressCode(), 1040u);
    EXPECT_EQ(GetDataString(q.get(), PropErDatabasePath), "D:\\db\\EXP_ER.txt");
    EXPECT_EQ(GetDataString(q.get(), PropErTemplateLine), "a\tb\tc");
    // The 99 differs from both stored values, so getting it back could not pass for a successful
    // read.
    EXPECT_EQ(GetDataInt(q.get(), PropErFillMode, 99), -3);
    EXPECT_EQ(GetDataInt(q.get(), PropAipErModLimit, 99, 1), 12);
    // Bytes carry no file path; it is OnOpenDocument that gives the loaded project one.
    EXPECT_EQ(q->m_strProjectFilePath, "");

    CQELSOModelInfo* a = p->GetModelInfo();
    CQELSOModelInfo* m = q->GetModelInfo();
    EXPECT_EQ(m->SSList, a->SSList);
    EXPECT_EQ(m->FreqList, a->FreqList);
    EXPECT_EQ(m->IPFileList, a->IPFileList);
    EXPECT_EQ(m->PanelList, a->PanelList);
    EXPECT_EQ(m->LRIndexList, a->LRIndexList);
    EXPECT_EQ(m->MassList, a->MassList);
    EXPECT_EQ(m->VolumeList, a->VolumeList);
    EXPECT_EQ(m->Conection, a->Conection);
    EXPECT_EQ(m->er_type, a->er_type);
    EXPECT_EQ(m->tdlf_data, a->tdlf_data);
    EXPECT_EQ(m->er_data, a->er_data);   // ragged row lengths per band
    ASSERT_EQ(m->er_data.size(), 3u);
    EXPECT_EQ(m->er_data[0][1].size(), 1u);
    EXPECT_TRUE(m->er_data[1].empty());
    EXPECT_EQ(m->TargetSpl, a->TargetSpl);
    // not stored
    EXPECT_TRUE(m->ModifiedErPairs.empty());
    EXPECT_TRUE(m->tdlf_type.empty());

    EXPECT_EQ(q->GetRadClfs()->etad4[0], p->GetRadClfs()->etad4[0]);
    EXPECT_EQ(q->GetRadClfs()->eta_rad4[1], p->GetRadClfs()->eta_rad4[1]);
    EXPECT_TRUE(q->GetRadClfs()->eta_rad4[0].empty());
    EXPECT_EQ(q->GetCavity2PanelClfs()->etad_tar5[1], p->GetCavity2PanelClfs()->etad_tar5[1]);
    EXPECT_EQ(q->GetTrRadClf()->etad_tar2p6, p->GetTrRadClf()->etad_tar2p6);
    EXPECT_EQ(q->GetExteriorModel()->eta0, p->GetExteriorModel()->eta0);
    // the loaded children hang under the loaded root
    EXPECT_EQ(q->GetModelInfo()->GetParent(), q.get());
    // Has to come before GetPanelClfs below, which adds a child to q and leaves p as it is.
    EXPECT_EQ(q->GetChildCount(), p->GetChildCount());

    // a step that never ran is not in the file; its getter then makes it, empty
    ASSERT_EQ(q->FindOne(CQELSOPanelClfs::kTypeId), nullptr);
    CQELSOPanelClfs* panel = q->GetPanelClfs();
    EXPECT_EQ(panel->GetParent(), q.get());
    EXPECT_TRUE(panel->etad2.empty() && panel->etag2.empty() && panel->eta2.empty());
    EXPECT_EQ(q->GetChildCount(), p->GetChildCount() + 1);
}

TEST(ProjectTree, GettersCreateOnFirstUseAndThenReturnTheSameElement)
{
    CQELSOProject p(true);
    EXPECT_EQ(p.GetChildCount(), 0);
    CQELSORadClfs* rad = p.GetRadClfs();
    EXPECT_EQ(rad->GetTypeId(), 95);
    EXPECT_EQ(rad->GetName(), "RadClfs");
    EXPECT_EQ(rad->GetParent(), &p);
    EXPECT_EQ(p.GetRadClfs(), rad);
    EXPECT_EQ(p.GetChildCount(), 1);
    EXPECT_TRUE(rad->etad4[0].empty() && rad->etad4[1].empty());

    // every getter gives an element of its own id and name
    struct Case {
        CMElement* e;
        int id;
        const char* name;
    };
    // Filling this table is what creates the elements. GetRadClfs finds the one made above and the
    // other 16 getters each add a child, which gives the 17 counted at the end.
    const Case cases[] = {
        {p.GetModelInfo(), 88, "ModelInfo"},
        {p.GetExteriorModel(), 89, "ExteriorModel"},
        {p.GetExteriorDClfTDlf(), 90, "ExteriorDClfTDlf"},
        {p.GetExteriorClfDip(), 91, "ExteriorClfDip"},
        {p.GetTrCLF2Targets(), 92, "TrCLF2Targets"},
        {p.GetPanelClfs(), 93, "PanelClfs"},
        {p.GetSip2PanelClfs(), 94, "Sip2PanelClfs"},
        {p.GetRadClfs(), 95, "RadClfs"},
        {p.GetRadClfDip(), 96, "RadClfDip"},
        {p.GetCavity2PanelClfs(), 97, "Cavity2PanelClfs"},
        {p.GetExteriorIDCGClf(), 98, "ExteriorIDCGClf"},
        {p.GetTrRadClf(), 99, "TrRadClf"},
        {p.GetExportModelData(), 100, "ExportModelData"},
        {p.GetResults(), 101, "Results"},
        {p.GetEditERDatabase(), 102, "EditERDatabase"},
        {p.GetA2SNegativeClfFix(), 104, "A2SNegativeClfFix"},
        {p.GetSI2SNegativeClfFix(), 105, "SI2SNegativeClfFix"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e->GetTypeId(), c.id);
        EXPECT_EQ(c.e->GetName(), c.name);
    }
    EXPECT_EQ(p.GetChildCount(), 17);
}

TEST(ProjectTree, ElementWithAStepIdButAnotherClassIsNotTakenForTheStep)
{
    CQELSOProject p(true);
    p.AddChild(new CMElement("RadClfs", &p, 95));
    CQELSORadClfs* rad = p.GetRadClfs();
    // The plain element added first has the right id and name but not the class. Handing it out as
    // a CQELSORadClfs would reach for arrays a CMElement does not have, so the getter must pass
    // over it and append its own.
    EXPECT_NE(static_cast<CMElement*>(rad), p.GetChild(0));
    EXPECT_EQ(p.GetChildCount(), 2);
}

TEST(ProgressCode, RaiseOnlyGrowsSetStoresAnyValue)
{
    struct Case {
        unsigned start;
        bool raise;   // else Set
        unsigned code;
        // What RaiseProgressCode should return; it is not looked at in the row that uses Set.
        bool stored;
        unsigned after;
    };
    // Raising to the code already held, 1040 to 1040, counts as no growth and returns false. In
    // the fourth row a signed comparison would see 0x80000000 as negative and refuse it against 0.
    const Case cases[] = {
        {1040, true, 1030, false, 1040},
        {1040, true, 1040, false, 1040},
        {1040, true, 1041, true, 1041},
        {0, true, 0x80000000u, true, 0x80000000u},   // unsigned comparison
        {1200, false, 1012, true, 1012},
    };
    for (const auto& c : cases) {
        CQELSOProject p(true);
        p.SetProgressCode(c.start);
        if (c.raise)
            EXPECT_EQ(p.RaiseProgressCode(c.code), c.stored);
        else
            p.SetProgressCode(c.code);
        EXPECT_EQ(p.GetProgressCode(), c.after);
    }
    // a data list without the item reads 0 and stores nothing
    std::unique_ptr<CQELSOProject> bare(
        static_cast<CQELSOProject*>(RUNTIME_CLASS(CQELSOProject)->CreateObject()));
    EXPECT_EQ(bare->GetProgressCode(), 0u);
    EXPECT_FALSE(bare->RaiseProgressCode(5));
    bare->SetProgressCode(7);
    EXPECT_EQ(bare->GetProgressCode(), 0u);
    // Still empty, so neither the raise nor the set added the missing item on its way.
    EXPECT_EQ(bare->m_dataList.GetSize(), 0);
}

// Writes one object record of a class at a given schema, fields from fill.
template <class Fill>
Bytes Record(const char* cls, uint16_t schema, Fill fill)
{
    Bytes b;
    CArchive ar(b, CArchive::store);
    // Same head as MFC writes for a class seen first in an archive. For CQELSORadClfs at schema 1
    // the bytes are FF FF, 01 00, 0D 00 and then the 13 letters.
    ar << uint16_t(0xFFFF) << schema << static_cast<uint16_t>(std::strlen(cls));
    ar.Write(cls, std::strlen(cls));
    fill(ar);
    return b;
}

// Writes the base-class part that closes a step record: name, id and a child count of 0. It comes
// after the step's own arrays, so callers run it last.
void Element(CArchive& ar, const char* name, int32_t id)
{
    ar << std::string(name) << id;
    ar.WriteCount(0);
}

void One(CArchive& ar, double v)   // an Array3D of one value
{
    // The counts are bands, rows and values, each 32 bits, and then the value: 20 bytes in all.
    ar << uint32_t(1) << uint32_t(1) << uint32_t(1) << v;
}

TEST(StepSchemas, OlderSchemasReadTheirOwnFields)
{
    {   // radiation, schema 1: three mode-0 arrays, no count
        // Without a mode count the three arrays must all land in mode 0; a reader that expected
        // the count would take the first band count for it.
        const Bytes b = Record("CQELSORadClfs", 1, [](CArchive& ar) {
            One(ar, 1); One(ar, 2); One(ar, 3);
            Element(ar, "RadClfs", 95);
        });
        CArchive in(b.data(), b.size());
        std::unique_ptr<CQELSORadClfs> s(in.ReadObjectOf<CQELSORadClfs>());
        EXPECT_EQ(s->etad4[0], (Array3D{{{1}}}));
        EXPECT_EQ(s->etag4[0], (Array3D{{{2}}}));
        EXPECT_EQ(s->eta_rad4[0], (Array3D{{{3}}}));
        EXPECT_TRUE(s->eta4[0].empty() && s->etad4[1].empty());
        // Nothing left over means that the reader consumed exactly the fields of this schema. The
        // values above could be right even if it had stopped early.
        EXPECT_EQ(in.BytesLeft(), 0u);
    }
    {   // cavity-to-panel: each schema adds arrays at the end of a mode
        struct Case {
            uint16_t schema;
            bool count;     // schema 2 on: a mode count, then both modes
            size_t arrays;  // arrays per mode
        };
        // Per record this gives 4 arrays at schema 1, then 8, 10 and 12, because from schema 2 on
        // both modes are written.
        const Case cases[] = {{1, false, 4}, {2, true, 4}, {3, true, 5}, {4, true, 6}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.schema);
            const int modes = c.count ? 2 : 1;
            const Bytes b = Record("CQELSOCavity2PanelClfs", c.schema, [&](CArchive& ar) {
                if (c.count)
                    ar << int32_t(2);
                // The values simply count up across the modes. At schema 3, with 5 arrays per
                // mode, the third array of mode 1 holds 1 * 5 + 2 = 7, which is what the check
                // below computes.
                for (size_t i = 0; i < modes * c.arrays; ++i)
                    One(ar, static_cast<double>(i));
                Element(ar, "Cavity2PanelClfs", 97);
            });
            CArchive in(b.data(), b.size());
            std::unique_ptr<CQELSOCavity2PanelClfs> s(in.ReadObjectOf<CQELSOCavity2PanelClfs>());
            ASSERT_TRUE(s);
            // Must stay in stored order: k is used both as the position in the file and to tell
            // which arrays the older schemas lack.
            const ModeArrays* order[] = {&s->etad_aip2p5, &s->etad_aip5,   &s->etag_aip5,
                                         &s->tr_aip5,     &s->etad_tar2p5, &s->etad_tar5};
            for (int m = 0; m < 2; ++m)
                for (size_t k = 0; k < 6; ++k) {
                    const Array3D& a = (*order[k])[static_cast<size_t>(m)];
                    if (m < modes && k < c.arrays)
                        EXPECT_EQ(a, (Array3D{{{static_cast<double>(m * c.arrays + k)}}})) << m << k;
                    else
                        EXPECT_TRUE(a.empty()) << m << k;
                }
            EXPECT_EQ(in.BytesLeft(), 0u);
        }
    }
    {   // structure input to panel, schema 1: two mode-0 arrays
        const Bytes b = Record("CQELSOSip2PanelClfs", 1, [](CArchive& ar) {
            One(ar, 1); One(ar, 2);
            Element(ar, "Sip2PanelClfs", 94);
        });
        CArchive in(b.data(), b.size());
        std::unique_ptr<CQELSOSip2PanelClfs> s(in.ReadObjectOf<CQELSOSip2PanelClfs>());
        EXPECT_EQ(s->etag3[0], (Array3D{{{2}}}));
        // er3 is not part of schema 1, so loading leaves it empty.
        EXPECT_TRUE(s->er3[0].empty());
        EXPECT_EQ(in.BytesLeft(), 0u);
    }
    {   // transmission and radiation, schema 1: no etad_tar2p6
        const Bytes b = Record("CQELSOTrRadClf", 1, [](CArchive& ar) {
            for (int i = 0; i < 11; ++i)
                One(ar, i);
            Element(ar, "TrRadClf", 99);
        });
        CArchive in(b.data(), b.size());
        std::unique_ptr<CQELSOTrRadClf> s(in.ReadObjectOf<CQELSOTrRadClf>());
        EXPECT_EQ(s->etad_aip2p6, (Array3D{{{7}}}));
        EXPECT_TRUE(s->etad_tar2p6.empty());
        // The array that schema 1 lacks sits in the middle, not at the end. Value 7 goes to
        // etad_aip2p6, etad_tar2p6 is skipped, and value 8 belongs to ei_aip; a reader that
        // ignored the schema would shift these last arrays by one.
        EXPECT_EQ(s->ei_aip, (Array3D{{{8}}}));
        EXPECT_EQ(s->ei_tar, (Array3D{{{10}}}));
        EXPECT_EQ(in.BytesLeft(), 0u);
    }
}

TEST(StepSchemas, TwoModeElementStoresCountTwoEvenWhenNoModeRan)
{
    CQELSOSip2PanelClfs s(nullptr);
    Bytes b;
    CArchive ar(b, CArchive::store);
    ar.WriteObject(&s);
    // class record (6 + 19 name bytes), count 2, six empty arrays, the element part
    const size_t at = 6 + std::strlen("CQELSOSip2PanelClfs");
    // Stops the test if the record is too short, since the ranges below would otherwise run past
    // its end.
    ASSERT_GE(b.size(), at + 4 + 24);
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 4), (Bytes{2, 0, 0, 0}));
    // An empty array is stored as just its 32-bit band count of 0, so three arrays in two modes
    // take 6 * 4 = 24 zero bytes.
    EXPECT_EQ(Bytes(b.begin() + at + 4, b.begin() + at + 28), Bytes(24, 0));
}


// Every step class stores its arrays in the documented order, then its element part.
TEST(StepSchemas, EveryStepStoresItsArraysInTheDocumentedOrder)
{
    struct Layout {
        const char* cls;
        uint16_t schema;
        const char* name;
        int32_t id;
        bool twoMode;
        std::function<CMElement*()> make;
        // the arrays in stored order; for a two-mode step mode 0 first, then mode 1
        std::function<std::vector<Array3D*>(CMElement*)> arrays;
    };
    // The mode is the outer loop, so all arrays of mode 0 come before those of mode 1: for RadClfs
    // etad4[0], etag4[0], eta_rad4[0], eta4[0], then etad4[1] and so on.
    auto modes = [](std::initializer_list<ModeArrays*> l) {
        std::vector<Array3D*> out;
        for (int m = 0; m < 2; ++m)
            for (ModeArrays* a : l)
                out.push_back(&(*a)[m]);
        return out;
    };
// STEP makes a function that creates a T without a parent, and AS declares s as the element in its
// real class. The array functions return pointers into the element, so the same function serves to
// fill a step and to inspect the loaded one.
#define STEP(T) [] { return static_cast<CMElement*>(new T(nullptr)); }
#define AS(T) auto* s = static_cast<T*>(e)
    const Layout layouts[] = {
        {"CQELSOExteriorModel", 1, "ExteriorModel", 89, false, STEP(CQELSOExteriorModel),
         [](CMElement* e) { AS(CQELSOExteriorModel); return std::vector<Array3D*>{&s->etad0, &s->etag0, &s->eta0}; }},
        {"CQELSOExteriorDClfTDlf", 1, "ExteriorDClfTDlf", 90, false, STEP(CQELSOExteriorDClfTDlf),
         [](CMElement* e) { AS(CQELSOExteriorDClfTDlf); return std::vector<Array3D*>{&s->etad0b}; }},
        {"CQELSOExteriorClfDip", 1, "ExteriorClfDip", 91, false, STEP(CQELSOExteriorClfDip),
         [](CMElement* e) { AS(CQELSOExteriorClfDip); return std::vector<Array3D*>{&s->etad0c}; }},
        {"CQELSOTrCLF2Targets", 1, "TrCLF2Targets", 92, false, STEP(CQELSOTrCLF2Targets),
         [](CMElement* e) { AS(CQELSOTrCLF2Targets); return std::vector<Array3D*>{&s->etad1, &s->etag1, &s->tr_aip1, &s->tr_tar1}; }},
        {"CQELSOPanelClfs", 1, "PanelClfs", 93, false, STEP(CQELSOPanelClfs),
         [](CMElement* e) { AS(CQELSOPanelClfs); return std::vector<Array3D*>{&s->etad2, &s->etag2, &s->eta2}; }},
        {"CQELSOSip2PanelClfs", 2, "Sip2PanelClfs", 94, true, STEP(CQELSOSip2PanelClfs),
         [=](CMElement* e) { AS(CQELSOSip2PanelClfs); return modes({&s->etad3, &s->etag3, &s->er3}); }},
        {"CQELSORadClfs", 2, "RadClfs", 95, true, STEP(CQELSORadClfs),
         [=](CMElement* e) { AS(CQELSORadClfs); return modes({&s->etad4, &s->etag4, &s->eta_rad4, &s->eta4}); }},
        {"CQELSORadClfDip", 1, "RadClfDip", 96, false, STEP(CQELSORadClfDip),
         [](CMElement* e) { AS(CQELSORadClfDip); return std::vector<Array3D*>{&s->etad4a, &s->etag4a, &s->eta_rad4a}; }},
        {"CQELSOCavity2PanelClfs", 4, "Cavity2PanelClfs", 97, true, STEP(CQELSOCavity2PanelClfs),
         [=](CMElement* e) {
             AS(CQELSOCavity2PanelClfs);
             return modes({&s->etad_aip2p5, &s->etad_aip5, &s->etag_aip5, &s->tr_aip5, &s->etad_tar2p5, &s->etad_tar5});
         }},
        {"CQELSOExteriorIDCGClf", 1, "ExteriorIDCGClf", 98, false, STEP(CQELSOExteriorIDCGClf),
         [](CMElement* e) { AS(CQELSOExteriorIDCGClf); return std::vector<Array3D*>{&s->etag0a}; }},
        {"CQELSOTrRadClf", 2, "TrRadClf", 99, false, STEP(CQELSOTrRadClf),
         [](CMElement* e) {
             AS(CQELSOTrRadClf);
             return std::vector<Array3D*>{&s->etad_aip6, &s->etag_aip6, &s->tr_aip6, &s->tr_tar6,
                                          &s->etad_panel6, &s->etag_panel6, &s->eta_rad6, &s->etad_aip2p6,
                                          &s->etad_tar2p6, &s->ei_aip, &s->ei_panel, &s->ei_tar};
         }},
        {"CQELSOExportModelData", 1, "ExportModelData", 100, false, STEP(CQELSOExportModelData),
         [](CMElement* e) { AS(CQELSOExportModelData); return std::vector<Array3D*>{&s->ml_aip7, &s->ml_tar7, &s->eta_rad7}; }},
        {"CQELSOResults", 1, "Results", 101, false, STEP(CQELSOResults),
         [](CMElement*) { return std::vector<Array3D*>{}; }},
        {"CQELSOEditERDatabase", 1, "EditERDatabase", 102, false, STEP(CQELSOEditERDatabase),
         [](CMElement*) { return std::vector<Array3D*>{}; }},
        {"CQELSOA2SNegativeClfFix", 1, "A2SNegativeClfFix", 104, false, STEP(CQELSOA2SNegativeClfFix),
         [](CMElement* e) { AS(CQELSOA2SNegativeClfFix); return std::vector<Array3D*>{&s->etad5a, &s->etag5a, &s->eta5a}; }},
        {"CQELSOSI2SNegativeClfFix", 1, "SI2SNegativeClfFix", 105, false, STEP(CQELSOSI2SNegativeClfFix),
         [](CMElement* e) { AS(CQELSOSI2SNegativeClfFix); return std::vector<Array3D*>{&s->etad3a, &s->etag3a, &s->eta3a}; }},
    };
#undef STEP
#undef AS
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.cls);
        std::unique_ptr<CMElement> step(l.make());
        std::vector<Array3D*> arrays = l.arrays(step.get());
        // Each array gets its own number, so two arrays swapped in the file change the bytes.
        // Swapping them in both storing and loading would survive a round trip but not the
        // comparison with the handwritten record.
        for (size_t k = 0; k < arrays.size(); ++k)
            *arrays[k] = {{{static_cast<double>(k + 1)}}};
        Bytes stored;
        {
            CArchive ar(stored, CArchive::store);
            ar.WriteObject(step.get());
        }
        const Bytes expected = Record(l.cls, l.schema, [&](CArchive& ar) {
            if (l.twoMode)
                ar << int32_t(2);
            // For a two-mode step the vector already holds both modes, so this loop writes twice
            // the arrays of one mode.
            for (size_t k = 0; k < arrays.size(); ++k)
                One(ar, static_cast<double>(k + 1));
            Element(ar, l.name, l.id);
        });
        EXPECT_EQ(stored, expected);

        CArchive in(stored.data(), stored.size());
        // Asked for the base class, the archive has to pick the real class from the name in the
        // record; the next check confirms that it did.
        std::unique_ptr<CObject> back(in.ReadObject(RUNTIME_CLASS(CMElement)));
        ASSERT_TRUE(back);
        EXPECT_STREQ(back->GetRuntimeClass()->m_lpszClassName, l.cls);
        std::vector<Array3D*> read = l.arrays(static_cast<CMElement*>(back.get()));
        for (size_t k = 0; k < read.size(); ++k)
            EXPECT_EQ(*read[k], (Array3D{{{static_cast<double>(k + 1)}}})) << k;
        EXPECT_EQ(in.BytesLeft(), 0u);
    }
}
// ---- failures -----------------------------------------------------------------------------

struct DocFixture {
    // Members are destroyed in reverse order, so the document goes first, while the scripted
    // interface and the folder still exist.
    TempDir dir;
    ScopedScriptedUi ui;
    CQELSODoc doc;
    Bytes before;
    DocFixture()
    {
        doc.m_pProject = MakeProject(false);
        doc.m_pProject->SetProjectFilePath("/current/project.qel");
        // The stored bytes serve as a snapshot of the project. They do not include the file path,
        // so ExpectOpenFails checks that separately.
        before = Store(*doc.m_pProject);
    }
    // The open fails, says so once, and leaves the current project as it was.
    void ExpectOpenFails(const Bytes& file, const std::string& what)
    {
        SCOPED_TRACE(what);
        const std::string path = dir / "bad.qel";
        WriteBytes(path, file);
        CQELSOProject* current = doc.m_pProject.get();
        // Drops what earlier calls showed, so that the final count covers this one open.
        ui->ClearShown();
        EXPECT_FALSE(doc.OnOpenDocument(path));
        // The same pointer is asked for as well as the same bytes, because an equal copy put in
        // its place would leave other holders of the old pointer dangling.
        EXPECT_EQ(doc.m_pProject.get(), current);
        EXPECT_EQ(Store(*doc.m_pProject), before);
        EXPECT_EQ(doc.m_pProject->GetProjectFilePath(), "/current/project.qel");
        EXPECT_EQ(ui->shown().size(), 1u);
    }
};

TEST(ProjectOpen, EveryTruncatedFileFailsWithTheCurrentProjectUntouched)
{
    DocFixture fx;
    const Bytes full = Store(*MakeProject(false));
    // Tries all proper prefixes, from the empty file to one byte short. The full length is left
    // out because that file loads.
    for (size_t cut = 0; cut < full.size(); ++cut)
        fx.ExpectOpenFails(Bytes(full.begin(), full.begin() + cut), "cut at " + std::to_string(cut));
}

TEST(ProjectOpen, CorruptCountsFailCleanly)
{
    DocFixture fx;
    const Bytes full = Store(*MakeProject(false));
    // The first value of a three-level array follows its band, row and value counts, 32 bits each,
    // so these lie 12, 8 and 4 bytes before it.
    const size_t er = Find(full, kMarkEr);     // er_data[0][0][0]
    const size_t rad = Find(full, kMarkRad);   // etad4[0][0][0]
    const size_t version = 1 + full[0];
    // The sum passes the class head (19), the model path (1 + 17), the symmetry type (4) and the
    // workbook path (1 + 19). With a 14-character version the record starts at 15, and the count
    // is at 76. The check below catches a layout that has moved.
    const size_t reserved = version + 19 + 1 + 17 + 4 + 1 + 19;   // the reserved list's count
    ASSERT_EQ(full[reserved], 2);
    auto put32 = [&](size_t at, uint32_t v) {
        Bytes b = full;
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    auto put16 = [&](size_t at, uint16_t v) {
        Bytes b = full;
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
        return b;
    };
    // a count in the count form made 0xFFFFFFFF (0xFFFF, then 32 bits)
    auto bigCount = [&](size_t at) {
        // A 16-bit count of 0xFFFF means that a 32-bit one follows, so four bytes are inserted and
        // the rest of the file moves back by four.
        Bytes b = put16(at, 0xFFFF);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at) + 2, {0xFF, 0xFF, 0xFF, 0xFF});
        return b;
    };
    // Passes the 16-bit count, one byte for the empty string and three for r1.
    const size_t dataList = reserved + 2 + 1 + 3;   // after the list {"", "r1"}
    ASSERT_EQ(full[dataList], 7);                    // seven typed values
    // The project's name in string form, led by its length 13. The hex escape ends before Q
    // because Q is no hex digit. Adding 4 below skips the element id and leads to the child count.
    const std::string root = "\x0DQELSO Project";
    const size_t children =
        static_cast<size_t>(std::search(full.begin(), full.end(), root.begin(), root.end()) - full.begin()) +
        root.size() + 4;
    ASSERT_EQ(full[children], 6);   // the project's child elements
    // A value count of 2 where 3 values lie makes the reader take the third value for the next
    // counts. Mode counts other than 2 are refused, even the plausible 1 and 3. 0xFFFE is the
    // largest count that fits the 16-bit form, far above the six children present. The class cases
    // patch the record's tag, its name length (12 for 13) and the sixth letter of the name. In the
    // last row a version of length 0 is followed by tag 0, which stands for a null object.
    const std::pair<Bytes, std::string> cases[] = {
        {put32(er - 12, 0xFFFFFFFFu), "band count"},
        {put32(er - 8, 0xFFFFFFFFu), "row count"},
        {put32(er - 4, 0xFFFFFFFFu), "value count"},
        {put32(er - 4, 2), "value count shifted"},
        {put32(rad - 16, 3), "mode count 3"},
        {put32(rad - 16, 1), "mode count 1"},
        {put32(rad - 16, 0xFFFFFFFFu), "mode count -1"},
        {bigCount(reserved), "string list count 0xFFFFFFFF"},
        {bigCount(dataList), "data list count 0xFFFFFFFF"},
        {bigCount(Find(full, 12.5) - 2), "mass list count 0xFFFFFFFF"},
        {bigCount(children), "child count 0xFFFFFFFF"},
        {put16(children, 0xFFFE), "child count beyond the children"},
        {put16(version, 0x0001), "class tag that names no class"},
        {put16(version + 4, 12), "class name length"},
        {[&] { Bytes b = full; b[version + 6 + 5] = 'X'; return b; }(), "unknown class"},
        {Bytes{0}, "only an empty version"},
        {Bytes{}, "empty file"},
        {[&] { Bytes b = {0}; b.push_back(0); b.push_back(0); return b; }(), "null project"},
    };
    for (const auto& [bytes, what] : cases)
        fx.ExpectOpenFails(bytes, what);
}

TEST(ProjectOpen, AReservedListBeyondItsLimitIsRefusedBeforeItsStringsAreRead) {
  // Empty strings cost one byte each in the file and far more in memory.
  auto atLimit = MakeProject(false);
  atLimit->m_listReserved.assign(kMaxReservedStrings, "");
  // The limit itself is still accepted; refusal starts above it.
  EXPECT_EQ(LoadProjectFile(Store(*atLimit))->m_listReserved.size(), kMaxReservedStrings);

  DocFixture fx;
  auto over = MakeProject(false);
  // Must be larger than kMaxReservedStrings for the refusal to be reached.
  over->m_listReserved.assign(70000, "");
  const std::string path = fx.dir / "reserved.qel";
  WriteBytes(path, Store(*over));
  CQELSOProject* current = fx.doc.m_pProject.get();
  EXPECT_FALSE(fx.doc.OnOpenDocument(path));
  EXPECT_EQ(fx.doc.m_pProject.get(), current);
  // The read failure names the file and says it is damaged (the language modules' texts).
  ASSERT_EQ(fx.ui->shown().size(), 1u);
  EXPECT_EQ(fx.ui->shown()[0].id, res::IDP_PROJECT_FILE_READ_FAILED);
}

TEST(ProjectOpen, PathsThatAreNoFileFailCleanly)
{
    DocFixture fx;
    CQELSOProject* current = fx.doc.m_pProject.get();
    // On Linux /dev/zero opens like a file but supplies zeros without end, so an open that read up
    // to the end of the file would never return.
    for (const std::string& path : {fx.dir.folder(), fx.dir / "absent.qel", std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        fx.ui->ClearShown();
        EXPECT_FALSE(fx.doc.OnOpenDocument(path));
        EXPECT_EQ(fx.doc.m_pProject.get(), current);
        EXPECT_EQ(Store(*fx.doc.m_pProject), fx.before);
        EXPECT_EQ(fx.ui->shown().size(), 1u);
    }
}

TEST(ProjectOpen, AllOnesAtAnyOffsetNeverCrashes)
{
    const Bytes full = Store(*MakeProject(false));
    int failed = 0;
    for (size_t at = 0; at + 4 <= full.size(); ++at) {
        Bytes b = full;
        std::fill(b.begin() + at, b.begin() + at + 4, 0xFF);
        // Archive errors are the one accepted way to fail. Another exception, such as a failed
        // allocation from a huge count, leaves the loop and fails the test.
        try {
            LoadProjectFile(b);
        } catch (const CArchiveException&) {
            ++failed;
        }
    }
    // most offsets hit a length, count or tag
    EXPECT_GT(failed, static_cast<int>(full.size() / 4));
}

TEST(ProjectOpen, SuccessReplacesTheProjectAndSetsItsPath)
{
    DocFixture fx;
    auto other = MakeProject(false);
    other->m_strModelPath = "other.tem";
    const std::string path = fx.dir / "good.qel";
    WriteBytes(path, Store(*other));
    ASSERT_TRUE(fx.doc.OnOpenDocument(path));
    EXPECT_EQ(fx.doc.m_pProject->m_strModelPath, "other.tem");
    EXPECT_EQ(fx.doc.m_pProject->GetProjectFilePath(), path);
    EXPECT_EQ(fx.doc.GetPathName(), path);
    EXPECT_TRUE(fx.ui->shown().empty());
    // a file written by another program version loads the same way
    Bytes b = StoreProjectFile(*other, "9.9.9 build(9999)");
    WriteBytes(path, b);
    ASSERT_TRUE(fx.doc.OnOpenDocument(path));
    // Store writes the current version for both projects, so the foreign version in the file plays
    // no part in this comparison.
    EXPECT_EQ(Store(*fx.doc.m_pProject), Store(*other));
}

TEST(ProjectSave, WritesTheFileAndKeepsTheOldOneOnFailure)
{
    DocFixture fx;
    const std::string path = fx.dir / "saved.qel";
    ASSERT_TRUE(fx.doc.OnSaveDocument(path));
    EXPECT_EQ(fx.doc.m_pProject->GetProjectFilePath(), path);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, Store(*fx.doc.m_pProject));
    EXPECT_EQ(fx.doc.GetPathName(), path);
    EXPECT_FALSE(fx.doc.OnSaveDocument(fx.dir / "missing/folder/x.qel"));
    // One message in total, so the successful save before it showed none.
    EXPECT_EQ(fx.ui->shown().size(), 1u);
    // The document and its project (whose folder takes the working files) still belong to the
    // file it was last saved to, and that file is intact.
    EXPECT_EQ(fx.doc.GetPathName(), path);
    EXPECT_EQ(fx.doc.m_pProject->GetProjectFilePath(), path);
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
              onDisk);
    // A failed save must not create the folders it lacks on the way.
    EXPECT_FALSE(std::filesystem::exists(fx.dir / "missing"));
}

// The open and save errors come from the language module: the Japanese program says them in
// Japanese, with the file and, for a file that does not read, why.
TEST(ProjectFileErrors, AreTheLanguageModulesMessagesWithTheFileAndTheReason)
{
    StringTable jpn;
    // On Linux this link names the running executable; the language module is looked up in the
    // same folder.
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    ASSERT_TRUE(jpn.LoadFile(bin + "/QELSO_jpn.lang"));
    const StringTable previous = CurrentStrings();
    SetCurrentStrings(jpn);
    DocFixture fx;
    const Bytes full = Store(*MakeProject(false));
    Bytes unknownClass = full;
    // Skips the version with its length byte and the 6-byte class head, then changes the sixth
    // letter of the class name, O to X.
    unknownClass[1 + full[0] + 6 + 5] = 'X';
    struct Case {
        const char* what;
        std::function<bool()> act;
        std::string path;
        unsigned id;
        unsigned reason;  // 0: none
    };
    const std::string bad = fx.dir / "bad.qel";
    const auto open = [&](const Bytes& b) {
        // The bytes are captured by copy because the argument can be a temporary that is gone when
        // the case runs; fx and bad outlive the table.
        return [&fx, &bad, b] {
            WriteBytes(bad, b);
            return fx.doc.OnOpenDocument(bad);
        };
    };
    // A path that cannot be opened and a failed save report just the path. A file that opens but
    // does not read adds the reason as a second argument.
    const Case cases[] = {
        {"absent", [&] { return fx.doc.OnOpenDocument(fx.dir / "absent.qel"); }, fx.dir / "absent.qel",
         res::IDP_PROJECT_FILE_OPEN_FAILED, 0},
        {"a folder", [&] { return fx.doc.OnOpenDocument(fx.dir.folder()); }, fx.dir.folder(),
         res::IDP_PROJECT_FILE_OPEN_FAILED, 0},
        {"cut short", open(Bytes(full.begin(), full.begin() + full.size() / 2)), bad,
         res::IDP_PROJECT_FILE_READ_FAILED, res::IDS_ARCHIVE_TRUNCATED},
        {"another class", open(unknownClass), bad, res::IDP_PROJECT_FILE_READ_FAILED,
         res::IDS_ARCHIVE_NOT_PROJECT},
        {"save into no folder", [&] { return fx.doc.OnSaveDocument(fx.dir / "missing/x.qel"); },
         fx.dir / "missing/x.qel", res::IDP_PROJECT_FILE_SAVE_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx.ui->ClearShown();
        EXPECT_FALSE(c.act());
        ASSERT_EQ(fx.ui->shownIds(), std::vector<unsigned>{c.id});
        MsgArgs expected{c.path};
        if (c.reason) {
            expected.push_back(LoadStringId(c.reason));
            // An empty reason would match itself in the comparison below, so a text missing from
            // the language module has to be caught here.
            EXPECT_FALSE(expected.back().empty());
        }
        EXPECT_EQ(fx.ui->shown()[0].args, expected);
        const std::string text = FormatMessageText(LoadStringId(c.id), fx.ui->shown()[0].args);
        EXPECT_NE(text.find(c.path), std::string::npos) << text;
        // Japanese text: bytes beyond ASCII in the message itself, not only in the path.
        const std::string own = LoadStringId(c.id);
        EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](char ch) { return (ch & 0x80) != 0; }))
            << own;
    }
    SetCurrentStrings(previous);
}

TEST(Document, RegistersAsCurrentAndNewProjectsStartAtCodeZero)
{
    ScopedScriptedUi ui;
    {
        CQELSODoc doc;
        EXPECT_EQ(AppState().m_pCurrentDoc, &doc);
        ASSERT_TRUE(doc.OnNewDocument());
        EXPECT_EQ(doc.m_pProject->GetProgressCode(), 0u);
        // The single item is the progress code, which has to be present for the raise below to
        // succeed.
        EXPECT_EQ(doc.m_pProject->m_dataList.GetSize(), 1);
        EXPECT_TRUE(doc.m_pProject->RaiseProgressCode(1000));

        // interactive: the new-project sequence decides, with message 5004 or 5012
        AppState().m_bInteractive = true;
        bool answer = false;
        // The hook holds answer by reference, so changing the variable steers the next call. Hooks
        // are shared by all documents, so it is cleared below before answer goes out of scope.
        CQELSODoc::Hooks().newProjectSequence = [&](CQELSODoc&) { return answer; };
        EXPECT_FALSE(doc.OnNewDocument());
        answer = true;
        EXPECT_TRUE(doc.OnNewDocument());
        // In call order: 5004 from the refused sequence, 5012 from the accepted one. The first
        // OnNewDocument, made before interactive mode was on, showed nothing.
        EXPECT_EQ(ui->shownIds(), (std::vector<unsigned>{5004, 5012}));
        CQELSODoc::Hooks().newProjectSequence = nullptr;
        AppState().m_bInteractive = false;
    }
    // The inner block has ended, so this checks that destroying the document also withdrew it as
    // the current one.
    EXPECT_EQ(AppState().m_pCurrentDoc, nullptr);
}

}  // namespace

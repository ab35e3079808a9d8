// The steps against arrays of earlier steps that do not fit the model information: the model
// information rebuilt with other lists, a step that never ran, a band cut short, an older
// project file whose radiation step holds one mode. Each step then shows one message that
// names the array and the step to run again, returns 0 and changes nothing, and its runner
// raises no progress code. Also under the sanitizers, where a read out of bounds shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/model/manager/projectmanager.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/steps/steps.h"
#include "app/res/resource.h"
#include "platform/archive/archive.h"

namespace qelso {
namespace {

// Checks that a step refuses an input array whose shape does not fit the lists of the model
// information. The fixture fills the lists, Fill gives arrays the shape those lists ask for, and a
// test then changes the lists or damages one array. After that it takes a Snapshot, runs the step
// and checks the return value, the message and a second Snapshot. The first snapshot must come
// after the damage and before the run, or the comparison would report the test's own change. Three
// tests build particular situations; the last one works through the table from StepCases.
constexpr size_t kBands = 5;

// One array a step reads: its name in the message, where it lives, the caption of the step
// that writes it and the shape the lists give.
struct Input {
  // Compared letter by letter with the name in the message. A trailing _0 or _1 is the mode, so
  // eta_rad4_1 stands for eta_rad4[1]. Fill does not read it, so inputs made just for filling
  // leave it empty.
  std::string name;
  // Not owned: it points into a step object of the fixture's project, and both Fill and the damage
  // in the last test write through it.
  Array3D* array;
  // A string resource id, turned into text by ExpectOneStaleMessage; 0 where the input is just
  // filled.
  unsigned caption;
  // Fixed when the Input is made. After another call of Lists the Input has to be made again, or
  // it still describes the old lists. The number of bands is not kept here, as it is kBands
  // throughout.
  size_t rows, columns;
};

// A project whose model information holds the lists below, every pair connected.
struct StaleInputs : ::testing::Test {
  // The strings are loaded before anything can show a message, since the expected captions are
  // looked up in the same table. A failed load ends SetUp at once, and the test body is then
  // skipped, while TearDown still runs.
  void SetUp() override {
    StringTable eng;
    ASSERT_TRUE(eng.LoadFile(std::string(QELSO_BIN_DIR) + "/QELSO_eng.lang"));
    SetCurrentStrings(std::move(eng));
    CreateProgressDialog(nullptr, false);
    // The project pointer is taken after this call, so that it points to the project of the new
    // document.
    doc.OnNewDocument();
    project = doc.m_pProject.get();
    info = project->GetModelInfo();
    // Four sizes that differ, so that rows and columns swapped show too.
    Lists({"A1", "A2"}, {"P1", "P2", "P3"}, {"T1"}, {"S1", "S2", "S3", "S4"});
  }
  // The strings and the progress dialog are set through free functions and are not members, so
  // they would outlast the fixture and reach the next test.
  void TearDown() override {
    DestroyProgressDialog();
    SetCurrentStrings(StringTable());
  }

  // Rebuilds the model information with these lists, as the build does.
  void Lists(const std::vector<std::string>& aip, const std::vector<std::string>& panels,
             const std::vector<std::string>& targets, const std::vector<std::string>& sips) {
    // Nothing but the model information is written here. The step arrays keep the shape they had,
    // and that is what makes them stale when a test calls this again with longer lists.
    info->AIPList = aip;
    info->PanelList = panels;
    info->TargetList = targets;
    info->SIPList = sips;
    // The names are appended below, so without the clear a second call would keep the old ones in
    // front. The order is cavities, panels, targets, structure inputs; the lists of SetUp give 2 +
    // 3 + 1 + 4 = 10 names.
    info->SSList.clear();
    for (const auto* list : {&aip, &panels, &targets, &sips})
      info->SSList.insert(info->SSList.end(), list->begin(), list->end());
    info->FreqList.clear();
    // Takes the first kBands labels, so kBands must not exceed the length of that table.
    for (size_t b = 0; b < kBands; ++b) info->FreqList.push_back(g_thirdOctaveLabels[b]);
    // These matrices run over all subsystems, not over one list: 10 by 10 after SetUp.
    const size_t n = info->SSList.size();
    info->Conection.assign(n, std::vector<int32_t>(n, 1));
    info->er_type.assign(n, std::vector<int32_t>(n, 1));
    info->tdlf_data.assign(kBands, std::vector<double>(n, 0.01));
    SizeArray3D(info->er_data, kBands, n, n);
    SizeArray3D(info->max_clf, kBands, n, n);
    for (size_t b = 0; b < kBands; ++b)
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
          info->er_data[b][i][j] = i == j ? 1.0 : 0.1;
          info->max_clf[b][i][j] = 1e-3;
        }
  }

  // These four read the lists at the time of the call, so a shape written with them after Lists is
  // the new one, and one filled before it is the old one.
  size_t A() const { return info->AIPList.size(); }
  size_t P() const { return info->PanelList.size(); }
  size_t T() const { return info->TargetList.size(); }
  size_t S() const { return info->SIPList.size(); }

  // Every array of every step, and what the model information keeps per band.
  std::vector<Array3D> Snapshot() {
    CQELSOProject& p = *project;
    // Holds copies. With pointers, the snapshots before and after a run would both show the later
    // state and could not differ.
    std::vector<Array3D> all;
    auto add = [&](std::initializer_list<const Array3D*> arrays) {
      for (const Array3D* a : arrays) all.push_back(*a);
    };
    auto modes = [&](std::initializer_list<const ModeArrays*> arrays) {
      // Takes both modes, so a run of one mode that touches the other shows as well.
      for (const ModeArrays* a : arrays) add({&(*a)[0], &(*a)[1]});
    };
    const auto& e0 = *p.GetExteriorModel();
    const auto& tr = *p.GetTrCLF2Targets();
    const auto& pc = *p.GetPanelClfs();
    const auto& sip = *p.GetSip2PanelClfs();
    const auto& rad = *p.GetRadClfs();
    const auto& dip = *p.GetRadClfDip();
    const auto& c2p = *p.GetCavity2PanelClfs();
    const auto& t6 = *p.GetTrRadClf();
    const auto& ex = *p.GetExportModelData();
    const auto& a2s = *p.GetA2SNegativeClfFix();
    const auto& si2s = *p.GetSI2SNegativeClfFix();
    // The order is the same for each snapshot, so equal positions hold the same array and the
    // comparison covers shape as well as values. An array added to a step has to be added here
    // too, or a change to it goes unseen.
    add({&e0.etad0,
         &e0.etag0,
         &e0.eta0,
         &p.GetExteriorDClfTDlf()->etad0b,
         &p.GetExteriorClfDip()->etad0c,
         &tr.etad1,
         &tr.etag1,
         &tr.tr_aip1,
         &tr.tr_tar1,
         &pc.etad2,
         &pc.etag2,
         &pc.eta2,
         &dip.etad4a,
         &dip.etag4a,
         &dip.eta_rad4a,
         &p.GetExteriorIDCGClf()->etag0a,
         &t6.etad_aip6,
         &t6.etag_aip6,
         &t6.tr_aip6,
         &t6.tr_tar6,
         &t6.etad_panel6,
         &t6.etag_panel6,
         &t6.eta_rad6,
         &t6.etad_aip2p6,
         &t6.etad_tar2p6,
         &t6.ei_aip,
         &t6.ei_panel,
         &t6.ei_tar,
         &ex.ml_aip7,
         &ex.ml_tar7,
         &ex.eta_rad7,
         &a2s.etad5a,
         &a2s.etag5a,
         &a2s.eta5a,
         &si2s.etad3a,
         &si2s.etag3a,
         &si2s.eta3a,
         &info->er_data,
         &info->max_clf});
    modes({&sip.etad3, &sip.etag3, &sip.er3, &rad.etad4, &rad.etag4, &rad.eta_rad4, &rad.eta4,
           &c2p.etad_aip2p5, &c2p.etad_aip5, &c2p.etag_aip5, &c2p.tr_aip5, &c2p.etad_tar2p5,
           &c2p.etad_tar5});
    // The loss factors have no third dimension, so they are wrapped as a single layer: [1][5][10]
    // with the lists of SetUp.
    all.push_back(Array3D{info->tdlf_data});
    return all;
  }

  // Members are built in this order and destroyed in reverse, so the scripted UI exists before the
  // document and outlives it.
  ScopedScriptedUi ui;
  CQELSODoc doc;
  // Borrowed from doc and set in SetUp, like info below; neither is deleted here.
  CQELSOProject* project = nullptr;
  CQELSOModelInfo* info = nullptr;
};

// A loss-matrix-like array of the lists' shape; no entry is 0.
void Fill(const Input& in) {
  // Sizing comes first because the loops index into the array. It also brings back the full shape
  // of an array that an earlier round emptied or cut.
  SizeArray3D(*in.array, kBands, in.rows, in.columns);
  // Values depend on the position: band 2, row 0, column 1 holds -(1e-4 + 3e-6) = -1.03e-4. The
  // 0.01 of equal indices is also set in blocks that are not square.
  for (size_t b = 0; b < kBands; ++b)
    for (size_t i = 0; i < in.rows; ++i)
      for (size_t j = 0; j < in.columns; ++j)
        (*in.array)[b][i][j] = i == j ? 0.01 : -(1e-4 + 1e-6 * static_cast<double>(b + i + j));
}

// Must give the same text as the message: bands 5, rows 2, columns 3 become [5][2][3], and an
// empty array is [0][0][0].
std::string Shape(size_t bands, size_t rows, size_t columns) {
  return "[" + std::to_string(bands) + "][" + std::to_string(rows) + "][" +
         std::to_string(columns) + "]";
}

// The one message shown, and that it is the stale-input one with these arguments.
void ExpectOneStaleMessage(const ScriptedUiServices& ui, unsigned caption, const std::string& name,
                           const std::string& held, const std::string& expected) {
  // Stops here on a wrong count, since the next line takes element 0. The assertion leaves this
  // helper alone; the calling test goes on to its own checks.
  ASSERT_EQ(ui.shown().size(), 1u);
  const ScriptedUiServices::Shown& m = ui.shown()[0];
  EXPECT_EQ(m.id, res::IDP_STEP_INPUT_STALE);
  // The arguments are, in order, the caption of the step to run again, the array, the shape it
  // holds and the shape the lists ask for.
  ASSERT_EQ(m.args.size(), 4u);
  EXPECT_EQ(m.args[0], LoadStringId(caption));
  // Without this check, an empty caption on both sides would pass the comparison above.
  EXPECT_FALSE(m.args[0].empty());
  EXPECT_EQ(m.args[1], name);
  EXPECT_EQ(m.args[2], held);
  EXPECT_EQ(m.args[3], expected);
  // The text names the step to run again.
  EXPECT_NE(m.text.find("\"" + m.args[0] + "\" again"), std::string::npos) << m.text;
}

// ---- the faults as they were met -----------------------------------------------------------

TEST_F(StaleInputs, ExteriorDipAfterTheAipListWasRebuiltRefusesWithoutReadingOutOfBounds) {
  CQELSOExteriorDClfTDlf& dclf = *project->GetExteriorDClfTDlf();
  CQELSOExteriorClfDip& dip = *project->GetExteriorClfDip();
  // Both arrays get the 2 by 2 shape of the two cavities. The second one is the step's own result,
  // filled so that clearing or rewriting it on refusal would show in the snapshot.
  Fill({"etad0b", &dclf.etad0b, 0, A(), A()});
  Fill({"etad0c", &dip.etad0c, 0, A(), A()});
  // Set beforehand, so that the last check compares with a known code.
  project->RaiseProgressCode(1040);
  // The model information rebuilt with a third cavity; the DCLF/TDLF step not run again.
  Lists({"A1", "A2", "A3"}, {"P1", "P2", "P3"}, {"T1"}, {"S1", "S2", "S3", "S4"});
  // Taken after Lists, which itself changes arrays the snapshot holds, such as er_data.
  const std::vector<Array3D> before = Snapshot();
  CQELSOProjectManager manager;
  // Goes through the manager and not through Calculate, because the progress code belongs to the
  // runner.
  EXPECT_EQ(manager.RunExteriorClfDip(), 0);
  // The array still has the shape of two cavities, [5][2][2], while the lists now ask for
  // [5][3][3].
  ExpectOneStaleMessage(*ui, res::IDS_BTN_EXTERIOR_DCLF_TDLF, "etad0b", Shape(kBands, 2, 2),
                        Shape(kBands, 3, 3));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(project->GetProgressCode(), 1040u);
}

// Schema 1 of the radiation step held mode 0 only: loaded, mode 1 is empty.
TEST_F(StaleInputs, RadiationDipOnAnOlderProjectFileWithOneRadiationModeRefuses) {
  CQELSORadClfs& rad = *project->GetRadClfs();
  for (Array3D* a : {&rad.etad4[0], &rad.etag4[0]}) Fill({"", a, 0, P(), P()});
  // One row per target and one column per panel, so [5][1][3] here.
  Fill({"", &rad.eta_rad4[0], 0, T(), P()});
  std::vector<uint8_t> old;
  {
    // The inner scope destroys the writing archive before the buffer is opened for loading.
    CArchive ar(old, CArchive::store);
    // Writes the older layout by hand: the three arrays of mode 0, then the base class part.
    SerializeArrays(ar, {&rad.etad4[0], &rad.etag4[0], &rad.eta_rad4[0]});
    // The qualified name calls the base class version directly; a plain call would write the
    // radiation step's present layout instead.
    rad.CMElement::Serialize(ar);
  }
  // The same object as rad, so the load writes into the project whose step runs below.
  CQELSORadClfs& loaded = *project->GetRadClfs();
  {
    CArchive ar(old, CArchive::load);
    // Has to be set before Serialize, which otherwise would not know that the buffer holds the
    // older layout.
    ar.SetObjectSchema(1);
    loaded.Serialize(ar);
    // Nothing left over means that the load read as much as was written above.
    ASSERT_EQ(ar.BytesLeft(), 0u);
  }
  // Confirms the starting point: mode 1, which the step reads, is empty, while mode 0 came through
  // the load.
  ASSERT_TRUE(loaded.eta_rad4[1].empty());
  ASSERT_FALSE(loaded.eta_rad4[0].empty());
  project->RaiseProgressCode(1150);
  const std::vector<Array3D> before = Snapshot();
  CQELSOProjectManager manager;
  EXPECT_EQ(manager.RunRadClfDip(), 0);
  // The empty mode is reported as [0][0][0] against the expected [5][1][3].
  ExpectOneStaleMessage(*ui, res::IDS_BTN_RAD_CLFS2, "eta_rad4_1", Shape(0, 0, 0),
                        Shape(kBands, T(), P()));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(project->GetProgressCode(), 1150u);
}

TEST_F(StaleInputs, RadiationDipAfterThePanelListWasRebuiltRefusesWithoutReadingOutOfBounds) {
  CQELSORadClfs& rad = *project->GetRadClfs();
  // Fills both modes for three panels and one target, so that the change of lists below is the
  // sole reason to refuse.
  for (size_t m = 0; m < 2; ++m) {
    for (Array3D* a : {&rad.etad4[m], &rad.etag4[m], &rad.eta4[m]}) Fill({"", a, 0, P(), P()});
    Fill({"", &rad.eta_rad4[m], 0, T(), P()});
  }
  // Panels go from 3 to 5 and targets from 1 to 2, so all three arrays the step reads are stale at
  // once. Still one message is expected, for the one checked first.
  Lists({"A1", "A2"}, {"P1", "P2", "P3", "P4", "P5"}, {"T1", "T2"}, {"S1", "S2", "S3", "S4"});
  const std::vector<Array3D> before = Snapshot();
  EXPECT_EQ(project->GetRadClfDip()->Calculate(), 0);
  // Rows and columns are both off: [5][1][3] is held where [5][2][5] is needed.
  ExpectOneStaleMessage(*ui, res::IDS_BTN_RAD_CLFS2, "eta_rad4_1", Shape(kBands, 1, 3),
                        Shape(kBands, 2, 5));
  EXPECT_EQ(Snapshot(), before);
}

// ---- every input of every step -------------------------------------------------------------

struct StepCase {
  // Appears in the failure trace and has no part in the checks.
  const char* step;
  // Runs the step with its mode already chosen and passes on its return value.
  std::function<int(CQELSOProject&)> run;
  // The arrays the step reads of earlier steps, in the order it checks them.
  std::function<std::vector<Input>(StaleInputs&)> inputs;
};

std::vector<StepCase> StepCases() {
  using R = CQELSOProject&;
  using F = StaleInputs&;
  // The lambdas below copy these captions, because the locals are gone by the time a test calls
  // them.
  const unsigned ext = res::IDS_BTN_EXTERIOR_MODEL, c2p = res::IDS_BTN_CAVITY_PANEL_CLFS,
                 c2p2 = res::IDS_BTN_CAVITY_PANEL_CLFS2, tr1 = res::IDS_BTN_TR_CLF_TARGETS,
                 tr6 = res::IDS_BTN_TR_RAD_CLF, dip = res::IDS_BTN_RAD_CLF_DIP,
                 sip2 = res::IDS_BTN_SIP_PANEL_CLFS2;
  return {
      {"exterior DCLF/TDLF", [](R p) { return p.GetExteriorDClfTDlf()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         auto& e = *f.project->GetExteriorModel();
         return {{"etad0", &e.etad0, ext, f.A(), f.A()},
                 {"etag0", &e.etag0, ext, f.A(), f.A()},
                 {"eta0", &e.eta0, ext, f.A(), f.A()}};
       }},
      {"exterior CLF dip", [](R p) { return p.GetExteriorClfDip()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         return {{"etad0b", &f.project->GetExteriorDClfTDlf()->etad0b,
                  res::IDS_BTN_EXTERIOR_DCLF_TDLF, f.A(), f.A()}};
       }},
      {"transmission CLFs", [](R p) { return p.GetTrCLF2Targets()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         // The two inputs come from different steps, so the caption has to follow the array and
         // not the step being run.
         return {{"etad0c", &f.project->GetExteriorClfDip()->etad0c, res::IDS_BTN_EXTERIOR_CLF_DIP,
                  f.A(), f.A()},
                 {"etag0", &f.project->GetExteriorModel()->etag0, ext, f.A(), f.A()}};
       }},
      {"radiation CLFs, mode 0", [](R p) { return p.GetRadClfs()->Calculate(0); },
       [=](F f) -> std::vector<Input> {
         auto& pc = *f.project->GetPanelClfs();
         return {{"etad2", &pc.etad2, res::IDS_BTN_PANEL_CLFS, f.P(), f.P()},
                 {"etag2", &pc.etag2, res::IDS_BTN_PANEL_CLFS, f.P(), f.P()}};
       }},
      {"radiation CLFs, mode 1", [](R p) { return p.GetRadClfs()->Calculate(1); },
       [=](F f) -> std::vector<Input> {
         // Mode 1 reads the result of the structure-input fix where mode 0 reads that of the panel
         // step.
         auto& s = *f.project->GetSI2SNegativeClfFix();
         return {{"etad3a", &s.etad3a, res::IDS_BTN_SI2S_FIX, f.P(), f.P()},
                 {"etag3a", &s.etag3a, res::IDS_BTN_SI2S_FIX, f.P(), f.P()}};
       }},
      {"cavity-to-panel, mode 0", [](R p) { return p.GetCavity2PanelClfs()->Calculate(0); },
       [=](F f) -> std::vector<Input> {
         auto& tr = *f.project->GetTrCLF2Targets();
         return {{"eta4_0", &f.project->GetRadClfs()->eta4[0], res::IDS_BTN_RAD_CLFS, f.P(), f.P()},
                 {"etad1", &tr.etad1, tr1, f.A(), f.A()},
                 {"etag1", &tr.etag1, tr1, f.A(), f.A()},
                 {"tr_aip1", &tr.tr_aip1, tr1, f.T(), f.A()},
                 {"tr_tar1", &tr.tr_tar1, tr1, f.T(), f.T()}};
       }},
      {"cavity-to-panel, mode 1", [](R p) { return p.GetCavity2PanelClfs()->Calculate(1); },
       [=](F f) -> std::vector<Input> {
         // The last input is this step's own mode 0 result, hence the caption of the first run and
         // not of the second. It stands where mode 0 reads tr_tar1.
         auto& tr = *f.project->GetTrCLF2Targets();
         return {
             {"eta4_1", &f.project->GetRadClfs()->eta4[1], res::IDS_BTN_RAD_CLFS2, f.P(), f.P()},
             {"etad1", &tr.etad1, tr1, f.A(), f.A()},
             {"etag1", &tr.etag1, tr1, f.A(), f.A()},
             {"tr_aip1", &tr.tr_aip1, tr1, f.T(), f.A()},
             {"etad_tar5_0", &f.project->GetCavity2PanelClfs()->etad_tar5[0], c2p, f.T(), f.T()}};
       }},
      {"acoustic-to-structure fix", [](R p) { return p.GetA2SNegativeClfFix()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         return {{"eta2", &f.project->GetPanelClfs()->eta2, res::IDS_BTN_PANEL_CLFS, f.P(), f.P()},
                 {"etad_aip2p5_0", &f.project->GetCavity2PanelClfs()->etad_aip2p5[0], c2p, f.P(),
                  f.A()}};
       }},
      {"structure-input-to-panel, mode 0", [](R p) { return p.GetSip2PanelClfs()->Calculate(0); },
       [=](F f) -> std::vector<Input> {
         auto& c = *f.project->GetCavity2PanelClfs();
         return {{"eta5a", &f.project->GetA2SNegativeClfFix()->eta5a, res::IDS_BTN_A2S_FIX, f.P(),
                  f.P()},
                 {"etad_tar2p5_0", &c.etad_tar2p5[0], c2p, f.P(), f.T()},
                 {"eta_rad4_0", &f.project->GetRadClfs()->eta_rad4[0], res::IDS_BTN_RAD_CLFS, f.T(),
                  f.P()},
                 {"etad_tar5_0", &c.etad_tar5[0], c2p, f.T(), f.T()}};
       }},
      {"structure-input-to-panel, mode 1", [](R p) { return p.GetSip2PanelClfs()->Calculate(1); },
       [=](F f) -> std::vector<Input> {
         // Same order as mode 0, but with eta3a in place of eta5a and with the mode 1 arrays of
         // the other two steps.
         auto& c = *f.project->GetCavity2PanelClfs();
         return {{"eta3a", &f.project->GetSI2SNegativeClfFix()->eta3a, res::IDS_BTN_SI2S_FIX, f.P(),
                  f.P()},
                 {"etad_tar2p5_1", &c.etad_tar2p5[1], c2p2, f.P(), f.T()},
                 {"eta_rad4_1", &f.project->GetRadClfs()->eta_rad4[1], res::IDS_BTN_RAD_CLFS2,
                  f.T(), f.P()},
                 {"etad_tar5_1", &c.etad_tar5[1], c2p2, f.T(), f.T()}};
       }},
      {"structure-input-to-structure fix",
       [](R p) { return p.GetSI2SNegativeClfFix()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         // etag3_0 is panels by structure inputs and er3_0 the other way round: 3 by 4 and 4 by 3,
         // so a swapped shape would be noticed.
         auto& s = *f.project->GetSip2PanelClfs();
         const unsigned sip = res::IDS_BTN_SIP_PANEL_CLFS;
         return {{"eta5a", &f.project->GetA2SNegativeClfFix()->eta5a, res::IDS_BTN_A2S_FIX, f.P(),
                  f.P()},
                 {"etag3_0", &s.etag3[0], sip, f.P(), f.S()},
                 {"er3_0", &s.er3[0], sip, f.S(), f.P()}};
       }},
      {"radiation CLF dip", [](R p) { return p.GetRadClfDip()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         // eta_rad4_1 leads the list, which is why the two radiation tests above expect its name.
         auto& r = *f.project->GetRadClfs();
         const unsigned rad2 = res::IDS_BTN_RAD_CLFS2;
         return {{"eta_rad4_1", &r.eta_rad4[1], rad2, f.T(), f.P()},
                 {"etad4_1", &r.etad4[1], rad2, f.P(), f.P()},
                 {"etag4_1", &r.etag4[1], rad2, f.P(), f.P()}};
       }},
      {"exterior IDCG CLF", [](R p) { return p.GetExteriorIDCGClf()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         auto& c = *f.project->GetCavity2PanelClfs();
         return {{"etad_aip5_1", &c.etad_aip5[1], c2p2, f.A(), f.A()},
                 {"etag_aip5_1", &c.etag_aip5[1], c2p2, f.A(), f.A()}};
       }},
      {"transmission and radiation", [](R p) { return p.GetTrRadClf()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         // Gathers results of four steps, so the caption changes along the list while the order
         // stays that of the step's checks.
         auto& c = *f.project->GetCavity2PanelClfs();
         auto& d = *f.project->GetRadClfDip();
         return {{"etad_aip5_1", &c.etad_aip5[1], c2p2, f.A(), f.A()},
                 {"etag_aip5_1", &c.etag_aip5[1], c2p2, f.A(), f.A()},
                 {"tr_aip5_1", &c.tr_aip5[1], c2p2, f.T(), f.A()},
                 {"etad_tar5_1", &c.etad_tar5[1], c2p2, f.T(), f.T()},
                 {"etad_aip2p5_1", &c.etad_aip2p5[1], c2p2, f.P(), f.A()},
                 {"etad_tar2p5_1", &c.etad_tar2p5[1], c2p2, f.P(), f.T()},
                 {"etag0a", &f.project->GetExteriorIDCGClf()->etag0a,
                  res::IDS_BTN_EXTERIOR_IDCG_CLF, f.A(), f.A()},
                 {"etag3_1", &f.project->GetSip2PanelClfs()->etag3[1], sip2, f.P(), f.S()},
                 {"etad4a", &d.etad4a, dip, f.P(), f.P()},
                 {"etag4a", &d.etag4a, dip, f.P(), f.P()},
                 {"eta_rad4a", &d.eta_rad4a, dip, f.T(), f.P()}};
       }},
      {"export model data", [](R p) { return p.GetExportModelData()->Calculate(); },
       [=](F f) -> std::vector<Input> {
         // The first nine come from the step just before; the others reach further back, to the
         // exterior IDCG step and the second structure-input run.
         auto& t = *f.project->GetTrRadClf();
         auto& s = *f.project->GetSip2PanelClfs();
         return {{"tr_aip6", &t.tr_aip6, tr6, f.T(), f.A()},
                 {"tr_tar6", &t.tr_tar6, tr6, f.T(), f.T()},
                 {"eta_rad6", &t.eta_rad6, tr6, f.T(), f.P()},
                 {"etad_aip6", &t.etad_aip6, tr6, f.A(), f.A()},
                 {"etag_aip6", &t.etag_aip6, tr6, f.A(), f.A()},
                 {"etad_panel6", &t.etad_panel6, tr6, f.P(), f.P()},
                 {"etag_panel6", &t.etag_panel6, tr6, f.P(), f.P()},
                 {"etad_aip2p6", &t.etad_aip2p6, tr6, f.P(), f.A()},
                 {"etad_tar2p6", &t.etad_tar2p6, tr6, f.P(), f.T()},
                 {"etag0a", &f.project->GetExteriorIDCGClf()->etag0a,
                  res::IDS_BTN_EXTERIOR_IDCG_CLF, f.A(), f.A()},
                 {"etad3_1", &s.etad3[1], sip2, f.S(), f.S()},
                 {"etag3_1", &s.etag3[1], sip2, f.P(), f.S()}};
       }},
  };
}

// Each input of each step made stale in turn, the others as the earlier steps left them: as
// if never run, made for a list one name shorter, or with a band cut short (a ragged file).
TEST_F(StaleInputs, EveryStepRefusesEachStaleInputWithOneMessageAndChangesNothing) {
  const std::vector<StepCase> cases = StepCases();
  for (const StepCase& c : cases) {
    const size_t count = c.inputs(*this).size();
    for (size_t k = 0; k < count; ++k) {
      const std::vector<Input> inputs = c.inputs(*this);
      // Refills the inputs of all steps, not just this one. The previous round left one array
      // damaged, and arrays are shared: etag0a, for example, is read by two steps. A leftover
      // could raise the message for the wrong array.
      for (const StepCase& other : cases)
        for (const Input& in : other.inputs(*this)) Fill(in);
      // Refers into the local vector inputs, which therefore has to live to the end of the round.
      const Input& stale = inputs[k];
      std::string held;
      // The position picks the damage: inputs 0, 3, 6 are emptied, 1, 4, 7 lose a row and 2, 5, 8
      // lose one entry. A step with a single input gets the first kind.
      switch (k % 3) {
        case 0:
          stale.array->clear();
          held = Shape(0, 0, 0);
          break;
        case 1:
          SizeArray3D(*stale.array, kBands, stale.rows - 1, stale.columns);
          // With one row taken from one, no row is left to count columns in, so the columns read 0
          // too: tr_tar6, with one target, gives [5][0][0]. With two cavities etag0 gives
          // [5][1][2].
          held = Shape(kBands, stale.rows - 1, stale.rows == 1 ? 0 : stale.columns);
          break;
        // Shortens just the last row of band 2, so looking at the first band or the first row
        // would not find it. The shorter length is what the message has to report: [5][2][1] for
        // eta0.
        default:
          (*stale.array)[kBands / 2].back().pop_back();
          held = Shape(kBands, stale.rows, stale.columns - 1);
      }
      SCOPED_TRACE(std::string(c.step) + ": " + stale.name + " " + held);
      // Drops the messages of earlier rounds, or the count of one would fail from the second round
      // on.
      ui->ClearShown();
      const std::vector<Array3D> before = Snapshot();
      EXPECT_EQ(c.run(*project), 0);
      // The expected shape comes from the lists, which stay the same through all rounds.
      ExpectOneStaleMessage(*ui, stale.caption, stale.name, held,
                            Shape(kBands, stale.rows, stale.columns));
      EXPECT_EQ(Snapshot(), before);
    }
  }
}

}  // namespace
}  // namespace qelso

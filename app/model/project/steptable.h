// The stages of the pipeline in one place: which element computes each, its type id and
// element name in the project file, the project manager's operation that runs it, the
// progress window's text while it runs and the progress code it raises. The project's step
// getters find their elements by these type ids (and check the classes against them when
// compiled); the project manager takes its texts and codes from here.
#pragma once

#include <cstddef>

#include "app/res/resource.h"

namespace qelso {

// The child elements of the project root.
enum class StepElement : int {
  ModelInfo,
  ExteriorModel,
  ExteriorDClfTDlf,
  ExteriorClfDip,
  TrCLF2Targets,
  PanelClfs,
  Sip2PanelClfs,
  RadClfs,
  RadClfDip,
  Cavity2PanelClfs,
  ExteriorIDCGClf,
  TrRadClf,
  ExportModelData,
  Results,
  EditERDatabase,
  A2SNegativeClfFix,
  SI2SNegativeClfFix,
};

// One stage. A two-mode step has one row per mode.
struct StepStage {
  StepElement element;
  const char* className;
  const char* elementName;
  int typeId;
  const char* runner;  // the project manager's operation
  int mode;            // the mode the runner passes to Calculate; -1 for a one-mode step
  unsigned textId;     // first line of the progress window; 0: none
  unsigned code;       // progress code raised on success; 0: none
};

// Ordered by progress code; the rows from the exterior model to the results are the
// run-all order.
inline constexpr StepStage kStepTable[] = {
    {StepElement::ModelInfo, "CQELSOModelInfo", "ModelInfo", 88, "BuildModelInfo", -1,
     res::IDS_PROG_BUILD_MODEL_INFO, 1020},
    {StepElement::ExteriorModel, "CQELSOExteriorModel", "ExteriorModel", 89, "RunExteriorModel", -1,
     res::IDS_PROG_EXTERIOR_MODEL, 1030},
    {StepElement::ExteriorDClfTDlf, "CQELSOExteriorDClfTDlf", "ExteriorDClfTDlf", 90,
     "RunExteriorDClfTDlf", -1, res::IDS_PROG_EXTERIOR_DCLF_TDLF, 1040},
    {StepElement::ExteriorClfDip, "CQELSOExteriorClfDip", "ExteriorClfDip", 91, "RunExteriorClfDip",
     -1, res::IDS_PROG_EXTERIOR_CLF_DIP, 1050},
    {StepElement::TrCLF2Targets, "CQELSOTrCLF2Targets", "TrCLF2Targets", 92, "RunTrCLF2Targets", -1,
     res::IDS_PROG_TR_CLF_TARGETS, 1060},
    {StepElement::PanelClfs, "CQELSOPanelClfs", "PanelClfs", 93, "RunPanelClfs", -1,
     res::IDS_PROG_PANEL_CLFS, 1070},
    {StepElement::RadClfs, "CQELSORadClfs", "RadClfs", 95, "RunRadClfs", 0, res::IDS_PROG_RAD_CLFS,
     1080},
    {StepElement::Cavity2PanelClfs, "CQELSOCavity2PanelClfs", "Cavity2PanelClfs", 97,
     "RunCavity2PanelClfs", 0, res::IDS_PROG_CAVITY_PANEL_CLFS, 1090},
    {StepElement::A2SNegativeClfFix, "CQELSOA2SNegativeClfFix", "A2SNegativeClfFix", 104,
     "RunA2SNegativeClfFix", -1, res::IDS_PROG_A2S_FIX, 1100},
    {StepElement::Sip2PanelClfs, "CQELSOSip2PanelClfs", "Sip2PanelClfs", 94, "RunSip2PanelClfs", 0,
     res::IDS_PROG_SIP_PANEL_CLFS, 1110},
    {StepElement::SI2SNegativeClfFix, "CQELSOSI2SNegativeClfFix", "SI2SNegativeClfFix", 105,
     "RunSI2SNegativeClfFix", -1, res::IDS_PROG_SI2S_FIX, 1120},
    {StepElement::RadClfs, "CQELSORadClfs", "RadClfs", 95, "RunRadClfs", 1, res::IDS_PROG_RAD_CLFS,
     1130},
    {StepElement::Cavity2PanelClfs, "CQELSOCavity2PanelClfs", "Cavity2PanelClfs", 97,
     "RunCavity2PanelClfs", 1, res::IDS_PROG_CAVITY_PANEL_CLFS, 1140},
    {StepElement::Sip2PanelClfs, "CQELSOSip2PanelClfs", "Sip2PanelClfs", 94, "RunSip2PanelClfs", 1,
     res::IDS_PROG_SIP_PANEL_CLFS, 1150},
    {StepElement::RadClfDip, "CQELSORadClfDip", "RadClfDip", 96, "RunRadClfDip", -1,
     res::IDS_PROG_RAD_CLF_DIP, 1160},
    {StepElement::ExteriorIDCGClf, "CQELSOExteriorIDCGClf", "ExteriorIDCGClf", 98,
     "RunExteriorIDCGClf", -1, res::IDS_PROG_EXTERIOR_IDCG_CLF, 1170},
    {StepElement::TrRadClf, "CQELSOTrRadClf", "TrRadClf", 99, "RunTrRadClf", -1,
     res::IDS_PROG_TR_RAD_CLF, 1180},
    {StepElement::ExportModelData, "CQELSOExportModelData", "ExportModelData", 100,
     "RunExportModelData", -1, res::IDS_PROG_EXPORT_MODEL_DATA, 1190},
    {StepElement::Results, "CQELSOResults", "Results", 101, "RunResults", -1, res::IDS_PROG_RESULTS,
     1200},
    // Part of preparing a project in acoustic-model mode: no text, no code.
    {StepElement::EditERDatabase, "CQELSOEditERDatabase", "EditERDatabase", 102,
     "RunEditERDatabase", -1, 0, 0},
};

inline constexpr std::size_t kStepTableSize = sizeof kStepTable / sizeof kStepTable[0];
// The run-all order: rows 1 to 18.
inline constexpr std::size_t kRunAllFirst = 1;
inline constexpr std::size_t kRunAllCount = 18;

// The row of the element with that mode; mode -1 gives the element's first row.
constexpr const StepStage& StageOf(StepElement element, int mode = -1) {
  for (const StepStage& s : kStepTable)
    if (s.element == element && (mode < 0 || s.mode == mode)) return s;
  // Reached only by a caller's mistake; in a constant expression this does not compile.
  throw "no such stage";
}

// The stage that raises that code, or null.
constexpr const StepStage* StageOfCode(unsigned code) {
  for (const StepStage& s : kStepTable)
    if (code != 0 && s.code == code) return &s;
  return nullptr;
}

namespace steptable_detail {
constexpr bool CodesRise() {
  unsigned last = 0;
  for (std::size_t i = 0; i < kRunAllFirst + kRunAllCount; ++i) {
    if (kStepTable[i].code <= last) return false;
    last = kStepTable[i].code;
  }
  return true;
}
}  // namespace steptable_detail
static_assert(steptable_detail::CodesRise(), "the run-all order is the order of the codes");
static_assert(StageOf(StepElement::Results).code == 1200 &&
                  &StageOf(StepElement::Results) == &kStepTable[kRunAllFirst + kRunAllCount - 1],
              "the run-all ends with the results");

}  // namespace qelso

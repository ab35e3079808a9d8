// The result post-processor: for each result the engineer picked, one block in the sheet
// chosen for it (the level computed at the target beside the measured one, the input and
// the power contributions to the target per band), plotted by the add-in's "GraphPlot";
// on request two accuracy-summary sheets over every target, plotted by "AccuracyGraphPlot".
//
// Result sheet, block k (rows 100k ..): A(100k) the result element's name; A(100k + 2) the
// target; row 100k + 3 the headers "Exp", "Calc", "Exp", "Diff"; rows 100k + 4 .. band, Exp,
// Calc in A..C and band, Diff in F, H; row 100k + 27 the input subsystems (structures first),
// rows below their contributions in dB; row 100k + 52 the subsystems coupled to the target,
// rows below their power contributions in dB re 1 pW. A2 holds the number of blocks.
#pragma once

#include <string>
#include <vector>

#include "app/base/uiservices.h"  // WindowHandle
#include "platform/automation/zecom.h"

class CBRIXSysWrapper;
class CZeCOM_BRIXResultData;

namespace qelso {

// One row of the dialog's result list.
struct tagPlotData {
  int nSummary = 0;       // the dialog's summary option (the same for every row)
  std::string strLabel;   // the row's case label
  std::string strSheet;   // the worksheet to write to; rows without one are skipped
  std::string strResult;  // the result's case name: the element is "Result" + it
};

// What the post-processor dialog hands over.
struct PostProcessorChoices {
  std::string target;
  std::string modelPath1, modelPath2;
  bool experiment = false;
  int summary = 0;
  std::vector<tagPlotData> list1, list2;
  WindowHandle owner = nullptr;
};

// Measured levels of the INPUT sheet: [band][target][record].
using ExpLevels = std::vector<std::vector<std::vector<double>>>;

class CPostProcessor {
 public:
  CPostProcessor() = default;
  virtual ~CPostProcessor() = default;

  // Inside a project: the working copy of the project workbook is open. 1 done, 0 failed or
  // cancelled. Each pass saves the workbook as it ends.
  BOOL RunWithExperiment(const PostProcessorChoices& dialog);
  // The stand-alone post-processor: a new workbook is open. A second pass runs only when
  // model path 2 is given.
  BOOL RunCalcOnly(const PostProcessorChoices& dialog);
  // One pass over m_arrPlotData against the model at m_strResultProjectPath, saved at its
  // end; a cancelled pass is not saved. A failed accuracy summary is told, not a failure.
  BOOL Run(int summary, const std::vector<std::string>& targets, const ExpLevels& levels);

  // The measured levels of the INPUT sheet of the open workbook by record: the columns of
  // the item header row whose text is a record's result name.
  void ReadExperimentalSpl(const std::vector<tagPlotData>& records,
                           std::vector<std::string>& targets, ExpLevels& levels);
  // Subsystems coupled to the target: structures with "-F" first, then the others with
  // "-", each sorted bytewise.
  std::vector<std::string> BuildPowerContributionList();
  // False (with message 7070) when a record names a sheet that is the project's own: the
  // INPUT and OUTPUT sheets, a check sheet or a summary sheet.
  static BOOL CheckSheetNames(const std::vector<tagPlotData>& records);
  static bool IsReservedSheetName(const std::string& name);

  std::string m_strTarget;
  std::string m_strResultProjectPath;
  std::vector<tagPlotData> m_arrPlotData;
  WindowHandle m_pDialog = nullptr;  // not owned

 private:
  // 1: the open workbook is used (also when the chosen one was read); 0 after message 7007.
  BOOL ChooseExperimentWorkbook(const std::vector<tagPlotData>& records,
                                std::vector<std::string>& targets, ExpLevels& levels);
  BOOL FindResultElement(const std::string& name, CZeCOM_BRIXResultData& result);
  int PrepareResultSheet(const std::string& sheet, const std::string& element);
  void WriteSplBlock(int k, CZeCOM_BRIXResultData& result, const std::vector<double>& measured,
                     const std::vector<std::string>& bands);
  void WriteInputContributionBlock(int k, CZeCOM_BRIXResultData& result,
                                   const std::vector<std::string>& bands);
  void WritePowerContributionBlock(int k, CZeCOM_BRIXResultData& result,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::string>& bands);
  BOOL WriteAccuracySummary(const std::vector<std::string>& bands,
                            const std::vector<std::string>& targets, const ExpLevels& levels);
  void DeleteListSheets(const std::vector<tagPlotData>& records);
  BOOL SaveAll();
};

}  // namespace qelso

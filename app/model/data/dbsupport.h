// Completion of the experimental databases ("EXP_ER.txt", "BRIX_TDLF.txt") after the
// model-information build stopped for missing measured data: the build's check file
// "ER_Check.txt" names the missing energy-ratio pairs and total DLFs, and each is filled by
// the project's fill mode (options 369 to 373): an estimate from SEA reciprocity, placeholder
// values, the template line, or an entry dialog. The first save of a database keeps the file
// as it was in "<name>_org.txt".
//
//   CDbSupportProcessor db;
//   if (db.Run()) ...build again (after importing the databases into the model)
//
// The same processor serves the database settings dialog (RunDatabaseSettings) and the
// entry dialogs, through the interfaces of app/base/uiservices.h.
#pragma once

#include <string>
#include <vector>

#include "app/base/uiservices.h"
#include "app/model/data/seadatatext.h"
#include "app/model/modelinfo/modelinfo.h"
#include "platform/automation/zecom.h"

class CZeCOM_BRIXDaqData;
class CZeCOM_SEAModelData;

namespace qelso {

class CQELSOProject;

class CDbSupportProcessor : public IDbSettingsModel {
 public:
  CDbSupportProcessor();
  virtual ~CDbSupportProcessor();

  // Reads the check file, completes both databases and saves them. False after a message,
  // or when an entry dialog was not confirmed; nothing is saved then.
  BOOL Run();

  // A non-empty path is read; an empty one comes from option 367 (368), or from a prompt when
  // that is empty or ask is non-zero (Cancel: false without message). A workbook is
  // converted into the project folder first.
  BOOL LoadErDatabase(const std::string& path, int ask);
  BOOL LoadTdlfDatabase(const std::string& path, int ask);
  BOOL SaveErDatabase(const char* path) { return SaveDatabase(path, m_erLines); }
  BOOL SaveTdlfDatabase(const char* path) { return SaveDatabase(path, m_tdlfLines); }
  // Writes the lines; before the first write the file present is renamed to its "_org.txt"
  // backup, which later saves never replace.
  BOOL SaveDatabase(const std::string& path, const LineList& lines);
  // The pairs after "[Error ER Pair]" and the names after "[Error TDLF]".
  BOOL ReadCheckFile(const std::string& path, std::vector<tagERPairType>& pairs, LineList& names);
  void AddPairNames();
  void AddTdlfNames();
  BOOL ProcessMissingEr();
  BOOL ProcessMissingTdlf();
  // Adds the pairs whose reverse ratio, modal densities and total DLFs are measured (or in
  // the databases); false without measured data.
  BOOL EstimateMissingEr();
  // One value per model band of the ratio E(second) / E(first), measured or from the
  // ER lines.
  BOOL GetExperimentalEr(std::vector<double>& values, CZeCOM_BRIXDaqData& data,
                         const std::string& first, const std::string& second, int nBand);
  BOOL GetModalDensity(std::vector<double>& values, CZeCOM_BRIXDaqData& data,
                       CZeCOM_SEAModelData& analytical, const std::string& name, int nBand);
  BOOL GetTotalDlf(std::vector<double>& values, CZeCOM_BRIXDaqData& data, const std::string& name,
                   int nBand);

  void SetLastErLine(const std::string& line) { m_strLastErLine = line; }
  void SetLastTdlfLine(const std::string& line) { m_strLastTdlfLine = line; }

  // The settings dialog's starting values: options 367 and 368, else the workbooks of the
  // SEA system's installation.
  DbSettings InitialSettings() const;

  // IDbEntryModel and IDbSettingsModel (the dialogs).
  bool EnsureLoaded(bool er, const std::string& path) override;
  std::vector<std::string> BandLabels(bool er) const override;
  std::vector<std::string> Entries(bool er) const override;
  bool AddTypedEntry(bool er, const std::string& first, const std::string& second,
                     const std::vector<std::string>& values) override;
  bool AddCopiedEntry(bool er, const std::string& first, const std::string& second,
                      const std::string& sourceFirst, const std::string& sourceSecond) override;
  bool AddDefaultEntry(const std::string& first, const std::string& second) override;
  std::string DatabasePath(bool er) const override;
  bool BrowseDatabase(bool er, std::string& path) override;
  bool ApplySettings(DbSettings& settings) override;

  std::string m_strErPath;
  std::string m_strTdlfPath;
  std::vector<tagERPairType> m_missingPairs;
  LineList m_erLines;
  LineList m_tdlfLines;
  LineList m_missingTdlfNames;
  std::string m_strLastErLine;
  std::string m_strLastTdlfLine;

 private:
  BOOL LoadDatabase(bool er, const std::string& path, int ask);
  // Where a run saves a database: the project's text copy unless the option names one.
  std::string RunSavePath(bool er) const;

  int m_nModelBands = 0;  // bands of the model project, read by the estimate
};

// The settings dialog as the run-all command opens it: on OK the databases are copied into
// the project folder (options 367, 368) and the choices stored as options 369 to 374.
// IDOK or IDCANCEL.
int RunDatabaseSettings(WindowHandle owner = nullptr);
// Options 369 to 374 from the dialog's choices.
void StoreDatabaseOptions(CQELSOProject& project, const DbSettings& settings);

}  // namespace qelso

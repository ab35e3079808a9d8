// The "EditERDatabase" step element of the project tree: in acoustic-model mode ("/AM") the
// experimental databases are rewritten so that every energy ratio that involves a structure
// subsystem is the placeholder "1.00E-20" (connected structure pairs the database lacks are
// added as such), and the edited databases become the model project's "ER Database" and
// "TDLF Database". No arrays.
//
// Files in the project folder: "EXP_ER.txt" and "BRIX_TDLF.txt" are read; "EXP_ER_AC.txt"
// (the edited energy ratios) and "EXP_TDLE_AC.txt" (an unchanged copy of the total DLFs) are
// written, imported, and recorded as options 367 and 368.
#pragma once

#include "app/model/data/seadatatext.h"
#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOEditERDatabase : public CMElement {
  DECLARE_SERIAL(CQELSOEditERDatabase)
 public:
  static constexpr int kTypeId = 102;
  static constexpr const char* kElementName = "EditERDatabase";

  explicit CQELSOEditERDatabase(CMElement* parent);
  ~CQELSOEditERDatabase() override;
  void Serialize(CArchive& ar) override;

  // 1, or 0 at the first failure (no message of its own). Needs the model working copy open.
  int EditDatabases();
  // Prunes the model project to its analytical model, measured data and databases other
  // than "ER Database", then lists "a TAB b" for every connected pair with a structure.
  int ListStructurePairs(LineList& pairs);
  // Placeholders for every energy ratio whose source or receiver is a structure; 0 without
  // an energy-ratio section or for a title without its data line.
  int MarkStructurePairs(LineList& lines);
  // Names and placeholder items of the listed pairs the database lacks.
  int AddStructurePairs(const LineList& pairs, LineList& lines);

 protected:
  CQELSOEditERDatabase();
};

}  // namespace qelso

// The "Results" step element of the project tree: every input case imported into the SEA
// model, its input power computed, the model solved for it and the SPL, power and input
// contributions of every target computed there. The results stay in the model; the step
// keeps no arrays. Its inputs are the model information's IPFileList (the input-power file
// of each case, in case order) and TargetList.
#pragma once

#include <string>
#include <vector>

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOResults : public CMElement {
  DECLARE_SERIAL(CQELSOResults)
 public:
  static constexpr int kTypeId = 101;
  static constexpr const char* kElementName = "Results";
  // The INPUT sheet's row that takes the imported element's name of each case.
  static constexpr long kNameRow = 17;

  explicit CQELSOResults(CMElement* parent);
  ~CQELSOResults() override;
  void Serialize(CArchive& ar) override;

  // 1 when the model was solved for at least one case (or there are none) and every level is
  // valid; 0 on a cancel, when every case failed (each failure told as it happened) or after
  // one message (7028) naming the levels that are not valid.
  int Calculate();
  // One case: 1 when the model was solved for it. A level that is not a finite number, or
  // whose target energy is not positive, is left empty (0.0, as a level function holds before
  // it is computed) and noted for the message of Calculate.
  int RunCase(int index);

 protected:
  CQELSOResults();

 private:
  // Per case and target with levels that are not valid: "<case>: <target> at <bands>".
  std::vector<std::string> m_invalidLevels;
};

}  // namespace qelso

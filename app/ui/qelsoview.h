// The front panel: one coloured button per command, coloured and enabled by the project's
// progress code; each command asks, runs its runner and tells the outcome; run-all runs the
// build and the 18 steps in one progress window.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "app/ui/controls.h"
#include "app/ui/panelrunners.h"

namespace qelso::ui {

// 101 standard form, 102 detailed ("/D").
extern int g_nViewFormID;

// Face colours (0x00BBGGRR) by the progress code.
inline constexpr uint32_t kColorNotYet = 0xC8C8C8;
inline constexpr uint32_t kColorNext = 0xFF99CC;
inline constexpr uint32_t kColorDone = 0xEEA09E;

struct PanelCommand {
  unsigned id;
  int form;  // 101, 102 or 0 for both
  unsigned lower, upper;
  PanelRunner runner;
  int mode;
  bool progress;  // runs inside a one-bar progress window
  unsigned ask, ok, fail;
  unsigned caption;
};

// Every command of the panel, in the binding order of the detailed form.
const std::vector<PanelCommand>& PanelCommands();
// The command of that id; nullptr when there is none.
const PanelCommand* FindPanelCommand(unsigned id);

// Run-all's steps in their order.
struct RunAllStep {
  PanelRunner runner;
  int mode;
  unsigned fail;
};
const std::vector<RunAllStep>& RunAllSteps();

class CQELSOView : public QWidget {
  Q_OBJECT
 public:
  explicit CQELSOView(int formId, QWidget* parent = nullptr);
  int FormId() const { return formId_; }

  // Recolours every bound button from the progress code.
  void UpdateDialogControls();
  // The buttons' captions from the language in force.
  void RefreshCaptions();
  // The button of a command; nullptr when the form does not bind it.
  CColorButton* Button(unsigned id) const;

  // Runs one command as a press of its button would (1000: run-all).
  void OnCommand(unsigned id);
  // True while a command's work runs: the frame and the panel then take no input.
  static bool CommandRunning();
  // A close of the frame refused because a command runs: the frame's status line says why
  // until the command ends, and the progress window, where it can be cancelled, comes up.
  void TellCloseRefused();

  // Called when a command starts and ends its work (the frame locks its input).
  std::function<void(bool running)> onRunning;

 protected:
  bool event(QEvent* e) override;

 private:
  void UpdateStepButton(unsigned lower, unsigned upper, CColorButton* button);
  void RunStepCommand(const PanelCommand& c);
  void RunPlainCommand(const PanelCommand& c);
  void OnProject();
  void OnRunAll();
  bool RunErTdlfDbParamDialog();
  bool StepProgress();
  void SetRunning(bool running);

  int formId_;
  std::map<unsigned, CColorButton*> buttons_;
};

}  // namespace qelso::ui

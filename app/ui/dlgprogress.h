// The process-wide progress window and the one-line busy message.
#pragma once

#include <QDialog>
#include <functional>

#include "app/base/uiservices.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qelso::ui {

class CDlgProgress : public QDialog, public IProgressWindow {
  Q_OBJECT
 public:
  // Seconds since some fixed point; replaceable so the estimate can be tested.
  using Clock = std::function<long long()>;

  CDlgProgress(QWidget* parent, bool singleBar);
  ~CDlgProgress() override;

  void SetRange(int lower, int upper, bool mainBar, int step) override;
  void SetText1(const std::string& text) override;
  void SetText2(const std::string& text) override;
  void StepIt(bool mainBar) override;
  int GetPos(bool mainBar) const override;
  bool CheckCancel() override;
  bool IsSingleBar() const override { return singleBar_; }

  void UpdateTimeCaption();
  // The four caption fields: remaining hours, remaining minutes (rounded, can
  // reach 60), elapsed hours mod 24, elapsed minutes mod 60. False when the
  // position still equals the lower bound (the caption then stays).
  static bool RemainingTimeFields(int lower, int upper, int pos, long long elapsed, int fields[4]);

  void SetClock(Clock clock) { clock_ = std::move(clock); }
  bool CancelPending() const { return cancel_; }
  void RefreshTexts();  // after a language switch

 signals:
  // Cancel pressed (the framework's notification to the parent).
  void cancelled();

 public slots:
  void OnCancel();

 protected:
  void reject() override { OnCancel(); }  // Escape acts as Cancel
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* e) override;

 private:
  QProgressBar* Bar(bool mainBar) const;
  void WidenTo(int width);
  void FitLine(QLabel* line);
  void FitCaptions();
  bool TimedBarIsMain() const { return singleBar_; }

  bool singleBar_;
  bool cancel_ = false;
  long long start_ = 0;
  bool waitCursor_ = false;
  int mainStep_ = 1, subStep_ = 1;
  Clock clock_;
  QLabel* text2_;
  QProgressBar* subBar_;
  QLabel* text1_;
  QProgressBar* mainBar_;
  QPushButton* cancelButton_;
};

class CDlgMsgImport : public QDialog, public IBusyMessage {
  Q_OBJECT
 public:
  explicit CDlgMsgImport(QWidget* parent);
  void SetText(const std::string& text) override;

 protected:
  void reject() override {}  // Escape never closes it
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* e) override;

 private:
  QLabel* text_;
};

}  // namespace qelso::ui

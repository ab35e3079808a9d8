#include "app/model/steps/stepframe.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/project/helpers.h"

namespace qelso {

// ---- archive bodies ----------------------------------------------------------------------

void SerializeArrays(CArchive& ar, std::initializer_list<Array3D*> arrays) {
  for (Array3D* a : arrays) SerializeArray3D(ar, *a);
}

void SerializeModes(CArchive& ar, std::initializer_list<ModeArrays*> arrays) {
  int32_t count = 2;
  if (ar.IsStoring()) {
    ar << count;
  } else {
    ar >> count;
    if (count < 0 || count > 2)
      throw CArchiveException(CArchiveException::generic,
                              "mode count " + std::to_string(count) + " where at most 2 are held");
  }
  for (size_t m = 0; m < static_cast<size_t>(count); ++m)
    for (ModeArrays* a : arrays) SerializeArray3D(ar, (*a)[m]);
}

void SerializeBaseOnlyBody(CArchive& ar, CMElement& element) { element.CMElement::Serialize(ar); }

void SerializeArrayBody(CArchive& ar, CMElement& element, std::initializer_list<Array3D*> arrays) {
  SerializeArrays(ar, arrays);
  element.CMElement::Serialize(ar);
}

void SerializeModeBody(CArchive& ar, CMElement& element,
                       std::initializer_list<ModeArrays*> arrays) {
  SerializeModes(ar, arrays);
  element.CMElement::Serialize(ar);
}

std::string MakeModeSheetName(const std::string& name, int mode) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "_%1d", mode);
  return name + digits;
}

// ---- receivers in parallel ---------------------------------------------------------------

namespace {
std::atomic<int> g_stepThreads{0};
}  // namespace

void SetStepThreadCount(int threads) { g_stepThreads.store(threads < 0 ? 0 : threads); }

int StepThreadCount() {
  const int t = g_stepThreads.load();
  if (t > 0) return t;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

CReceiverPool::CReceiverPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

CReceiverPool::~CReceiverPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void CReceiverPool::Drain() {
  for (;;) {
    int i;
    const std::function<void(int)>* job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      i = next_++;
      job = job_;
    }
    try {
      (*job)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void CReceiverPool::Work() {
  unsigned seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      ++running_;
    }
    Drain();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    done_.notify_all();
  }
}

void CReceiverPool::Run(int count, const std::function<void(int)>& job) {
  if (count <= 0) return;
  if (workers_.empty()) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  Drain();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0 && next_ >= count_; });
    job_ = nullptr;
    count_ = 0;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

// ---- one run of a step -------------------------------------------------------------------

CStepRun::CStepRun(int loopCount, int threads) : threads_(threads < 1 ? 1 : threads) {
  if (IProgressWindow* w = GetProgressDialog()) w->SetRange(0, loopCount, true, 1);
}

CStepRun::~CStepRun() = default;

bool CStepRun::Advance() {
  ShowPendingMessages();
  IProgressWindow* w = GetProgressDialog();
  if (!w) return true;
  w->StepIt(true);
  return !w->CheckCancel();
}

void CStepRun::ForEachReceiver(int count, const std::function<void(int)>& body) {
  if (threads_ > 1 && count > 1) {
    if (!pool_) pool_ = std::make_unique<CReceiverPool>(threads_);
    pool_->Run(count, body);
  } else {
    for (int r = 0; r < count; ++r) body(r);
  }
  ShowPendingMessages();
}

// ---- the band loop -----------------------------------------------------------------------

CBandLoop::CBandLoop(const std::vector<std::string>& bandLabels) : bandLabels_(bandLabels) {}

CBandLoop& CBandLoop::Input(const Array3D& array, int rows, int columns) {
  inputs_.push_back({&array, rows, columns});
  return *this;
}

CBandLoop& CBandLoop::Output(Array3D& array, const std::string& sheetName,
                             const std::vector<std::string>& rowNames,
                             const std::vector<std::string>& columnNames, bool resize) {
  outputs_.push_back({&array, {&array, sheetName, &rowNames, &columnNames}, resize});
  return *this;
}

CBandLoop& CBandLoop::Dump(const Array3D& array, const std::string& sheetName,
                           const std::vector<std::string>& rowNames,
                           const std::vector<std::string>& columnNames) {
  extraDumps_.push_back({&array, sheetName, &rowNames, &columnNames});
  return *this;
}

int CBandLoop::Run(const SolveBand& solveBand, int threads) {
  const int bands = Bands();
  CBandPlanes planes;
  for (const InputArray& in : inputs_)
    planes.in.emplace_back(static_cast<size_t>(std::max(in.rows, 0)),
                           Vector(static_cast<size_t>(std::max(in.columns, 0)), 0.0));
  for (const OutputArray& out : outputs_) {
    const size_t rows = out.dump.rowNames->size(), columns = out.dump.columnNames->size();
    if (out.resize) SizeArray3D(*out.array, static_cast<size_t>(bands), rows, columns);
    planes.out.emplace_back(rows, Vector(columns, 0.0));
  }
  CStepRun run(bands, threads);
  for (int band = 0; band < bands; ++band) {
    if (!run.Advance()) return 0;
    for (size_t i = 0; i < inputs_.size(); ++i)
      Get3DPlane(planes.in[i], *inputs_[i].array, inputs_[i].rows, inputs_[i].columns, band);
    solveBand(run, band, planes);
    run.ShowPendingMessages();
    for (size_t i = 0; i < outputs_.size(); ++i)
      Set3DPlane(*outputs_[i].array, planes.out[i],
                 static_cast<int>(outputs_[i].dump.rowNames->size()),
                 static_cast<int>(outputs_[i].dump.columnNames->size()), band);
  }
  std::vector<StepDump> dumps;
  for (const OutputArray& out : outputs_)
    if (!out.dump.sheetName.empty()) dumps.push_back(out.dump);
  dumps.insert(dumps.end(), extraDumps_.begin(), extraDumps_.end());
  DumpStepArrays(bandLabels_, dumps);
  return 1;
}

void DumpStepArrays(const std::vector<std::string>& bandLabels,
                    const std::vector<StepDump>& dumps) {
  if (!AppState().m_bLogToExcel || dumps.empty()) return;
  for (const StepDump& d : dumps)
    WriteMatrixToSheet(d.sheetName, *d.array, bandLabels, *d.rowNames, *d.columnNames);
  // The writers' workbook is the working copy; saved without a path, in place.
  GetOrCreateSheet(dumps.back().sheetName)->SaveWorkbook(nullptr, 0);
}

}  // namespace qelso

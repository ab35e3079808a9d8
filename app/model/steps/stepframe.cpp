/*
 * Carries a step's calculation from band to band: CBandLoop::Run copies the input planes in, calls
 * the step's solve and copies the output planes back. A CStepRun goes along with it, moves the
 * progress bar and spreads the work inside a band over a CReceiverPool, made on first need and
 * kept for the run. CTaskQueue uses the same pool by running its Work loop as the pool's job.
 * Threads spin on atomics before they sleep, but what the spin saw is tested again under the
 * mutex. The archive functions use one array order for storing and loading.
 */
#include "app/model/steps/stepframe.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdio>

#include "app/base/appstate.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/project/helpers.h"
#include "app/res/resource.h"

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
  // A loaded count of 1 fills mode 0 and leaves the mode 1 arrays as they were. The range test
  // above also keeps a negative count from turning into a huge size_t here.
  for (size_t m = 0; m < static_cast<size_t>(count); ++m)
    for (ModeArrays* a : arrays) SerializeArray3D(ar, (*a)[m]);
}

void SerializeBaseOnlyBody(CArchive& ar, CMElement& element) { element.CMElement::Serialize(ar); }

void SerializeArrayBody(CArchive& ar, CMElement& element, std::initializer_list<Array3D*> arrays) {
  SerializeArrays(ar, arrays);
  // The qualified name reaches CMElement's own part. A plain element.Serialize(ar) would dispatch
  // to the step's override, which called this function, and recurse without end.
  element.CMElement::Serialize(ar);
}

void SerializeModeBody(CArchive& ar, CMElement& element,
                       std::initializer_list<ModeArrays*> arrays) {
  SerializeModes(ar, arrays);
  element.CMElement::Serialize(ar);
}

std::string MakeModeSheetName(const std::string& name, int mode) {
  // Room for any int: underscore, sign, ten digits and terminator make 13. "eta0" with mode 1
  // gives "eta0_1"; the width is a minimum, so mode 12 gives "_12".
  char digits[16];
  std::snprintf(digits, sizeof digits, "_%1d", mode);
  return name + digits;
}

// ---- receivers in parallel ---------------------------------------------------------------

namespace {
std::atomic<int> g_stepThreads{0};
}  // namespace

// A negative count is stored as 0, which StepThreadCount resolves to the hardware's threads. A
// CStepRun already made keeps the count it was given.
void SetStepThreadCount(int threads) { g_stepThreads.store(threads < 0 ? 0 : threads); }

int StepThreadCount() {
  const int t = g_stepThreads.load();
  if (t > 0) return t;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

namespace {

// How long a thread that ran out of jobs keeps looking before it sleeps: the next call of a
// band usually comes within microseconds, and waking a sleeping thread costs far more.
constexpr auto kSpinTime = std::chrono::microseconds(100);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until done() or kSpinTime has passed; true when done() became true.
template <class Done>
bool SpinFor(const Done& done) {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace

CReceiverPool::CReceiverPool(int threads) {
  // Counts from 1 because the thread that calls Run is the missing one: 4 threads make 3 workers.
  // With 1 or fewer there are none, and Run uses its plain loop.
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

CReceiverPool::~CReceiverPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex although it is atomic. Otherwise a worker could test its wait condition,
    // miss both the change and the notification, and sleep on while join waits for it.
    stop_.store(true);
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
    // An exception that left a worker's thread function would end the process, so the first one is
    // kept for Run to throw on the calling thread. A failed job still counts as finished below, or
    // Run would wait forever.
    try {
      (*job)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock, so a caller between its check and its wait cannot miss it.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }
}

void CReceiverPool::Work() {
  // The last call this worker noticed. One that slept through several calls sees a single change
  // of generation_ and joins the newest; if that has ended too, Drain finds no index left and
  // returns.
  unsigned seen = 0;
  for (;;) {
    SpinFor([&] {
      return stop_.load(std::memory_order_relaxed) ||
             generation_.load(std::memory_order_acquire) != seen;
    });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
      if (stop_.load()) return;
      seen = generation_.load();
    }
    Drain();
  }
}

// The fields hold one call at a time, so calls must not overlap and a job must not call Run on its
// own pool.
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
    unfinished_.store(count);
    // Raised last, when the fields of the call are in place. A spinning worker reacts to this
    // change, then takes the mutex in Work and Drain, and so finds them complete.
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  Drain();
  // A worker still in Drain after the last job only finds next_ at count_: it never reaches
  // the job once this call has returned.
  SpinFor([&] { return unfinished_.load(std::memory_order_acquire) == 0; });
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return unfinished_.load() == 0; });
    job_ = nullptr;
    count_ = 0;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void CTaskQueue::Push(Task task) {
  std::vector<Task> one;
  one.push_back(std::move(task));
  Push(std::move(one));
}

void CTaskQueue::Push(std::vector<Task> tasks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a failure, a task still running may push more work. It is dropped, so the queue stays
    // empty and the Work loops can end.
    if (failed_) return;
    for (Task& t : tasks) tasks_.push_back(std::move(t));
    queued_.store(static_cast<int>(tasks_.size()), std::memory_order_release);
  }
  if (tasks.size() == 1)
    wake_.notify_one();
  else
    wake_.notify_all();
}

void CTaskQueue::Work() {
  for (;;) {
    Task task;
    // Tasks of a chained search come in bursts, each burst when the last task of the one
    // before ends: spin a little before sleeping, as the pool does.
    SpinFor([&] {
      return queued_.load(std::memory_order_acquire) > 0 || over_.load(std::memory_order_acquire);
    });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // An empty queue alone is not the end, because a running task may still push more. With one
      // task running and none queued the other threads wait here; if it pushes two, they wake and
      // take them.
      wake_.wait(lock, [&] { return failed_ || !tasks_.empty() || running_ == 0; });
      if (failed_ || tasks_.empty()) {
        over_.store(true, std::memory_order_release);
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
      queued_.store(static_cast<int>(tasks_.size()), std::memory_order_release);
      // Counted in the same locked section that removed the task. In between, another thread would
      // see an empty queue with nothing running and leave too early.
      ++running_;
    }
    try {
      task(*this);
    } catch (...) {
      {
        // Queued tasks are discarded, while those already running on other threads go on to their
        // end. The rethrow below reaches Drain when a pool is used, and CReceiverPool::Run passes
        // it to the caller.
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        tasks_.clear();
        queued_.store(0, std::memory_order_release);
        over_.store(true, std::memory_order_release);
        --running_;
      }
      wake_.notify_all();
      throw;
    }
    bool finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished = --running_ == 0 && tasks_.empty();
      if (finished) over_.store(true, std::memory_order_release);
    }
    if (finished) wake_.notify_all();
  }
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

void CStepRun::RunTasks(std::vector<CTaskQueue::Task> tasks) {
  CTaskQueue queue;
  queue.Push(std::move(tasks));
  if (threads_ > 1) {
    if (!pool_) pool_ = std::make_unique<CReceiverPool>(threads_);
    // Each job is a whole Work loop that returns only when the queue is over. If 2 of 4 threads
    // are awake, these two carry all the tasks and then take the remaining two jobs, which return
    // at once.
    pool_->Run(threads_, [&](int) { queue.Work(); });
  } else {
    queue.Work();
  }
  ShowPendingMessages();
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

// ---- what a step reads of earlier steps ---------------------------------------------------

namespace {

std::string Shape(size_t bands, size_t rows, size_t columns) {
  return "[" + std::to_string(bands) + "][" + std::to_string(rows) + "][" +
         std::to_string(columns) + "]";
}

// The held shape where a differs from bands x rows x columns first, or "" when it does not.
std::string Mismatch(const Array3D& a, size_t bands, size_t rows, size_t columns) {
  if (HasShape(a, bands, rows, columns)) return {};
  if (a.size() != bands) {
    // A wrong band count is reported with the rows and columns of the first band alone. The tests
    // for empty keep a[0] and a[0][0] from being read when they do not exist.
    const size_t r = a.empty() ? 0 : a[0].size();
    return Shape(a.size(), r, r == 0 ? 0 : a[0][0].size());
  }
  for (const Matrix& plane : a) {
    // Three bands of 4 x 4, read as 3 x 5 x 5, stop at the first band and give "[3][4][4]".
    if (plane.size() != rows)
      return Shape(bands, plane.size(), plane.empty() ? 0 : plane[0].size());
    for (const Vector& row : plane)
      if (row.size() != columns) return Shape(bands, rows, row.size());
  }
  return {};
}

}  // namespace

int CheckStepInputs(size_t bands, std::initializer_list<StepInput> inputs) {
  for (const StepInput& in : inputs) {
    const std::string held = Mismatch(*in.array, bands, in.rows, in.columns);
    if (held.empty()) continue;
    MessageBoxFmt(res::IDP_STEP_INPUT_STALE, MB_OK, LoadStringId(in.stepCaption), in.name, held,
                  Shape(bands, in.rows, in.columns));
    return 0;
  }
  return 1;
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
  // The array and both name lists are kept by address until Run has dumped them, so none of them
  // may be a temporary; the sheet name is copied.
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
    // Made once, and nothing here clears the planes between bands. A solve therefore has to write
    // every entry, or the previous band's value would go into this one.
    planes.out.emplace_back(rows, Vector(columns, 0.0));
  }
  CStepRun run(bands, threads);
  for (int band = 0; band < bands; ++band) {
    // Asked before the band is read or solved, so a cancel seen here leaves no band half written.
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
  // Leaving on an empty list also keeps dumps.back() below valid.
  if (!AppState().m_bLogToExcel || dumps.empty()) return;
  for (const StepDump& d : dumps)
    WriteMatrixToSheet(d.sheetName, *d.array, bandLabels, *d.rowNames, *d.columnNames);
  // The writers' workbook is the working copy; saved without a path, in place.
  GetOrCreateSheet(dumps.back().sheetName)->SaveWorkbook(nullptr, 0);
}

}  // namespace qelso

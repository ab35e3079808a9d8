// What the step elements share: their archive bodies, the band loop with progress and
// cancel, the receivers of one band run on a small pool of threads, and the "/LF" dumps.
//
// A step's Calculate, in outline:
//
//   CQELSOModelInfo* info = project->GetModelInfo();
//   const auto aip = ResolveSubsystemPositions(*info, info->AIPList);  // names once per step
//   const int N = static_cast<int>(info->AIPList.size());
//   CBandLoop loop(info->FreqList);
//   loop.Output(eta0, "eta0", info->AIPList, info->AIPList);
//   return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
//     run.ForEachReceiver(N, [&](int r) { /* receiver r of the band; writes only its own */ });
//     /* what joins the receivers, into p.out[0] */
//   });
//
// Receivers that a step's Part makes depend on one another stay in one body of their own.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/project/arrays.h"
#include "app/model/toolkit/linearsolver.h"
#include "melmt/melement.h"

namespace qelso {

// ---- archive bodies ----------------------------------------------------------------------

// An array held once per mode by the two-mode steps.
using ModeArrays = std::array<Array3D, 2>;

// The arrays in order, each in the Array3D form.
void SerializeArrays(CArchive& ar, std::initializer_list<Array3D*> arrays);
// Two-mode form: a 32-bit mode count (2 when stored), then for each mode, 0 first, the arrays
// of that mode in order. Loading reads as many modes as the count says; a count outside
// 0..2 is a corrupt file.
void SerializeModes(CArchive& ar, std::initializer_list<ModeArrays*> arrays);

// The step bodies, each ending with the element's own part: nothing else (base-only), the
// arrays in declared order (the one- and three-array bodies), the two-mode form.
void SerializeBaseOnlyBody(CArchive& ar, CMElement& element);
void SerializeArrayBody(CArchive& ar, CMElement& element, std::initializer_list<Array3D*> arrays);
void SerializeModeBody(CArchive& ar, CMElement& element, std::initializer_list<ModeArrays*> arrays);

// "%s_%1d": the worksheet name of a two-mode step's array.
std::string MakeModeSheetName(const std::string& name, int mode);

// ---- receivers in parallel ---------------------------------------------------------------

// Threads of the receiver runner in runs started from now on: 0 = every hardware thread
// (the default), 1 = everything on the calling thread.
void SetStepThreadCount(int threads);
// The count in force, resolved (at least 1).
int StepThreadCount();

// A small pool of threads that runs the jobs of one call while the calling thread takes part
// and then waits for the last one.
class CReceiverPool {
 public:
  explicit CReceiverPool(int threads);
  ~CReceiverPool();
  CReceiverPool(const CReceiverPool&) = delete;
  CReceiverPool& operator=(const CReceiverPool&) = delete;

  int Threads() const { return static_cast<int>(workers_.size()) + 1; }
  // job(i) once for every i in 0..count-1, in no fixed order; returns when all are done. The
  // first exception a job throws is thrown here after the others have finished.
  void Run(int count, const std::function<void(int)>& job);

 private:
  void Work();
  void Drain();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0, next_ = 0;
  // Jobs of the current call not yet finished; the call returns at 0.
  std::atomic<int> unfinished_{0};
  // Changed under the mutex, read by the spinning workers without it.
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> stop_{false};
  std::exception_ptr error_;
};

// Work that grows as it runs: tasks that may add tasks, taken in order by the threads of a
// run until none is left and none is running. For searches whose passes chain while the
// trials of one pass, and the searches of different targets, are independent.
class CTaskQueue {
 public:
  using Task = std::function<void(CTaskQueue&)>;
  // Adds a task, or several at once; from inside a running task too.
  void Push(Task task);
  void Push(std::vector<Task> tasks);

 private:
  friend class CStepRun;
  // One thread's part: takes tasks until the queue is empty with nothing running. The first
  // task that throws empties the queue, so every thread's part ends.
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  int running_ = 0;
  bool failed_ = false;
  // For the threads that spin before they sleep: the queue's length, and whether it is over;
  // on a cache line of their own, away from the lock that every task takes.
  alignas(64) std::atomic<int> queued_{0};
  std::atomic<bool> over_{false};
};

// ---- one run of a step -------------------------------------------------------------------

// One run of a step: its main bar on the process-wide progress window, the solver's report
// (a singular system is told once per run) and the receiver pool.
class CStepRun {
 public:
  // The main bar gets the range 0..loopCount, step 1. threads as SetStepThreadCount.
  explicit CStepRun(int loopCount, int threads = StepThreadCount());
  ~CStepRun();
  CStepRun(const CStepRun&) = delete;
  CStepRun& operator=(const CStepRun&) = delete;

  // Once per band (or per loop item): steps the main bar and polls Cancel (the window shows
  // the cancel message itself). False on a cancel.
  bool Advance();
  // Runs body(r) for every r in 0..count-1, on the pool when the run has more than one
  // thread. Each body must write only what belongs to its r and must not use the user
  // interface; the arithmetic of one r is the same on any thread, so the results are too.
  void ForEachReceiver(int count, const std::function<void(int)>& body);
  // Runs the tasks, and those they add, on the run's threads (see ForEachReceiver for what a
  // task may do); returns when all are done. The first exception a task throws is thrown here.
  void RunTasks(std::vector<CTaskQueue::Task> tasks);
  // Shows what the solver noted and has not told yet (on the calling thread).
  void ShowPendingMessages() { report_.ShowPending(); }

  CSolveReport& Report() { return report_; }
  int Threads() const { return threads_; }

 private:
  CSolveReport report_;
  int threads_;
  std::unique_ptr<CReceiverPool> pool_;
};

// ---- what a step reads of earlier steps ---------------------------------------------------

// An array an earlier step wrote, with the shape this step reads it at: [bands][rows][columns],
// rows and columns the sizes of the name lists that index it.
struct StepInput {
  const Array3D* array;
  const char* name;      // its name, as on its sheet
  unsigned stepCaption;  // the front-panel caption of the step that writes it
  size_t rows, columns;
};
// 1 when every input has that shape in every band and row. Otherwise (the model information
// was rebuilt with other lists, a step never ran, an older project file holds one mode of a
// two-mode step) one message names the first input that does not and the step to run again,
// and 0: the caller then returns 0 before it changes anything.
int CheckStepInputs(size_t bands, std::initializer_list<StepInput> inputs);

// ---- the band loop -----------------------------------------------------------------------

// The working matrices of one band, in the order of the loop's inputs and outputs: the input
// planes are copied in before the band's solve, the output planes copied out after it. They
// are sized once per run.
struct CBandPlanes {
  std::vector<Matrix> in;
  std::vector<Matrix> out;
};

// Under "/LF": each array into the worksheet of its name in the working copy of the project
// workbook (band labels, then its row and column names), then the workbook saved in place.
// Does nothing without the switch.
struct StepDump {
  const Array3D* array;
  std::string sheetName;
  const std::vector<std::string>* rowNames;
  const std::vector<std::string>* columnNames;
};
void DumpStepArrays(const std::vector<std::string>& bandLabels, const std::vector<StepDump>& dumps);

// The common shape of a step's Calculate: sizes the result arrays (all 0), steps the
// progress window and polls Cancel once per band, copies the band's planes in and out
// around the step's solve, and under "/LF" dumps the results and saves the workbook.
class CBandLoop {
 public:
  // bandLabels: the model information's FreqList; its size is the band count.
  explicit CBandLoop(const std::vector<std::string>& bandLabels);

  // An input array read band by band into in[...] (rows x columns).
  CBandLoop& Input(const Array3D& array, int rows, int columns);
  // A result array written band by band from out[...]; rows and columns are its name lists.
  // sheetName "" leaves it out of the dumps. resize false: an earlier step's array that is
  // rewritten band by band and keeps its size and the bands not reached.
  CBandLoop& Output(Array3D& array, const std::string& sheetName,
                    const std::vector<std::string>& rowNames,
                    const std::vector<std::string>& columnNames, bool resize = true);
  // Another array to dump after the outputs (in the order of the calls).
  CBandLoop& Dump(const Array3D& array, const std::string& sheetName,
                  const std::vector<std::string>& rowNames,
                  const std::vector<std::string>& columnNames);

  using SolveBand = std::function<void(CStepRun& run, int band, CBandPlanes& planes)>;
  // 1 when every band was solved (and dumped), 0 on a cancel: then the bands done keep their
  // values, the others stay 0 and nothing is dumped.
  int Run(const SolveBand& solveBand, int threads = StepThreadCount());

  int Bands() const { return static_cast<int>(bandLabels_.size()); }

 private:
  struct InputArray {
    const Array3D* array;
    int rows, columns;
  };
  struct OutputArray {
    Array3D* array;
    StepDump dump;
    bool resize;
  };
  const std::vector<std::string>& bandLabels_;
  std::vector<InputArray> inputs_;
  std::vector<OutputArray> outputs_;
  std::vector<StepDump> extraDumps_;
};

}  // namespace qelso

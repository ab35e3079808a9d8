// The step frame: band loop with progress and cancel, receivers in parallel equal to one
// thread bit for bit, the solver's message once per run, archive bodies and "/LF" dumps.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/toolkit.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

const std::vector<std::string> kBands = {"100", "125", "160", "200"};
const std::vector<std::string> kRows = {"A", "B"};
const std::vector<std::string> kColumns = {"X", "Y", "Z"};

struct Frame : ::testing::Test {
  void SetUp() override { progress = CreateProgressDialog(nullptr, false); }
  void TearDown() override {
    DestroyProgressDialog();
    AppState().m_bLogToExcel = false;
  }
  const ScriptedUiServices::ProgressLog& Log() { return ui->progressLogs().back(); }
  ScopedScriptedUi ui;
  IProgressWindow* progress = nullptr;
};

// in[b][i][j] = 100 b + 10 i + j.
Array3D Input() {
  Array3D a(kBands.size(), Matrix(kRows.size(), Vector(kColumns.size())));
  for (size_t b = 0; b < a.size(); ++b)
    for (size_t i = 0; i < kRows.size(); ++i)
      for (size_t j = 0; j < kColumns.size(); ++j) a[b][i][j] = 100.0 * b + 10.0 * i + j;
  return a;
}

TEST_F(Frame, BandLoopPollsOncePerBandAndCopiesPlanesInAndOut) {
  const Array3D in = Input();
  Array3D out = {{{5}}};  // an earlier result of another size is discarded
  std::vector<int> bandsSolved;
  CBandLoop loop(kBands);
  loop.Input(in, 2, 3).Output(out, "", kRows, kColumns);
  const int ok = loop.Run([&](CStepRun&, int band, CBandPlanes& p) {
    bandsSolved.push_back(band);
    // The poll of this band came before its solve.
    EXPECT_EQ(Log().polls, band + 1);
    EXPECT_EQ(Log().mainPos, band + 1);
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 3; ++j) p.out[0][i][j] = -p.in[0][i][j];
  });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(bandsSolved, std::vector<int>({0, 1, 2, 3}));
  EXPECT_EQ(Log().mainLower, 0);
  EXPECT_EQ(Log().mainUpper, 4);
  EXPECT_EQ(Log().mainStep, 1);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3][1][2], -312.0);
  EXPECT_EQ(out[0][0][0], -0.0);
  EXPECT_TRUE(ui->shown().empty());
}

TEST_F(Frame, CancelInTheFirstBandLeavesTheArraysAtTheirNewSizeAllZeroAndDumpsNothing) {
  // "/LF" is on but no workbook is reachable: a dump would throw.
  AppState().m_bLogToExcel = true;
  SetSheetWorkbookAccess(nullptr);
  ui->CancelAtPoll(1);
  Array3D out = {{{5, 6}}};
  int solves = 0;
  CBandLoop loop(kBands);
  loop.Output(out, "etad0", kRows, kColumns);
  EXPECT_EQ(loop.Run([&](CStepRun&, int, CBandPlanes&) { ++solves; }), 0);
  EXPECT_EQ(solves, 0);
  EXPECT_EQ(out, Array3D(4, Matrix(2, Vector(3, 0.0))));
  EXPECT_EQ(ui->CountShown(IProgressWindow::kMsgCancelled), 1);
}

TEST_F(Frame, CancelLaterKeepsTheBandsDoneAndAnEarlierStepsArrayKeepsTheRest) {
  ui->CancelAtPoll(3);
  Array3D own, earlier(4, Matrix(2, Vector(3, 7.0)));
  CBandLoop loop(kBands);
  loop.Output(own, "", kRows, kColumns).Output(earlier, "", kRows, kColumns, false);
  EXPECT_EQ(loop.Run([&](CStepRun&, int band, CBandPlanes& p) {
    p.out[0][0][0] = band + 1;
    p.out[1][1][1] = -(band + 1);
  }),
            0);
  EXPECT_EQ(own[0][0][0], 1.0);
  EXPECT_EQ(own[1][0][0], 2.0);
  EXPECT_EQ(own[2][0][0], 0.0);
  EXPECT_EQ(own[3][0][0], 0.0);
  EXPECT_EQ(earlier[1][1][1], -2.0);
  EXPECT_EQ(earlier[2][1][1], 7.0);
  EXPECT_EQ(earlier[1][0][0], 0.0);  // the plane carried over from the working matrix
}

TEST(ReceiverPool, RunsEveryIndexOnceAndRethrowsTheFirstFailureAfterAllFinish) {
  CReceiverPool pool(6);
  EXPECT_EQ(pool.Threads(), 6);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::atomic<int>> hits(257);
    pool.Run(257, [&](int i) { ++hits[static_cast<size_t>(i)]; });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.Run(100,
                        [&](int i) {
                          ++ran;
                          if (i == 40) throw std::runtime_error("receiver 40");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 100);
  // The pool is usable after a failure.
  std::atomic<int> again{0};
  pool.Run(10, [&](int) { ++again; });
  EXPECT_EQ(again.load(), 10);
}

// A tree of tasks: each below the last level adds three children. Every node must run once,
// whichever thread takes it, and a failing task must end the run with its exception.
TEST(TaskQueue, TasksThatAddTasksAllRunOnceAndAFailureEndsTheRun) {
  for (int threads : {1, 6}) {
    CStepRun run(1, threads);
    constexpr int kLevels = 6;  // 1 + 3 + ... + 3^5 = 364 nodes
    std::vector<std::atomic<int>> hits(364);
    std::function<void(CTaskQueue&, int, int)> node = [&](CTaskQueue& q, int index, int level) {
      ++hits[static_cast<size_t>(index)];
      if (level + 1 == kLevels) return;
      for (int c = 1; c <= 3; ++c)
        q.Push([&, child = 3 * index + c, level](CTaskQueue& q2) { node(q2, child, level + 1); });
    };
    std::vector<CTaskQueue::Task> roots;
    roots.push_back([&](CTaskQueue& q) { node(q, 0, 0); });
    run.RunTasks(std::move(roots));
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " " << i;

    std::atomic<int> ran{0};
    std::vector<CTaskQueue::Task> failing;
    for (int i = 0; i < 50; ++i)
      failing.push_back([&, i](CTaskQueue& q) {
        ++ran;
        if (i == 7) throw std::runtime_error("task 7");
        q.Push([&](CTaskQueue&) { ++ran; });
      });
    EXPECT_THROW(run.RunTasks(std::move(failing)), std::runtime_error) << threads;
    EXPECT_GE(ran.load(), 8);
    // The run takes work again after a failure.
    std::atomic<int> again{0};
    std::vector<CTaskQueue::Task> more(5, [&](CTaskQueue&) { ++again; });
    run.RunTasks(std::move(more));
    EXPECT_EQ(again.load(), 5);
  }
}

// A search whose passes are shared out must end where the sequential one does, whatever the
// order and the threads its trials run on: 13 unknowns (three groups of four and one left),
// mirror pairs, one row and one unknown flagged off.
TEST(CoordinateSearchInShares, TrialsOnThreadsInReverseOrderGiveTheSequentialSearchBitForBit) {
  constexpr int n = 13, m = 13;
  Matrix A(m, Vector(n));
  Vector measured(m), x0(n), u1(n), u2(n, 1e8);
  FlagVector rows(m, 1), unknowns(n, 1), partner(n, -1);
  unsigned seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xFFFF) / 65536.0;
  };
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) A[i][j] = i == j ? 1.0 : 0.001 + 0.2 * next();
    measured[i] = 1e-3 + 1e-2 * next();
  }
  for (int k = 0; k < n; ++k) {
    x0[k] = 1e-4 + 3e-2 * next();
    u1[k] = 5e-3 + 5e-2 * next();
  }
  rows[4] = 0;
  unknowns[9] = 0;
  for (int k = 0; k + 1 < n; k += 3) partner[k] = k + 1, partner[k + 1] = k;
  for (double factor : {0.5, 1.2}) {
    Vector sequential(n);
    SearchRecord record;
    const double e = RefineByCoordinateSearch(factor, A, x0, measured, u1, u2, rows, unknowns,
                                              partner, m, n, sequential, &record);
    CReceiverPool pool(5);
    CCoordinateSearch search({factor, A, measured, u1, u2, rows, unknowns, partner, m, n}, x0);
    while (!search.Done()) {
      constexpr int kShare = 3;  // shares that split the groups of four
      const int shares = (n + kShare - 1) / kShare;
      pool.Run(shares, [&](int s) {
        const int first = (shares - 1 - s) * kShare;
        SearchScratch scratch;
        search.RunTrials(first, std::min(first + kShare, n), scratch);
      });
      search.EndPass();
    }
    Vector shared(n);
    EXPECT_EQ(std::bit_cast<uint64_t>(search.Result(shared)), std::bit_cast<uint64_t>(e));
    EXPECT_GT(record.lastPass, SearchRecord::kMinPass);
    EXPECT_EQ(search.Record().lastPass, record.lastPass);
    for (int p = 1; p <= record.lastPass; ++p)
      EXPECT_EQ(std::bit_cast<uint64_t>(search.Record().error[static_cast<size_t>(p)]),
                std::bit_cast<uint64_t>(record.error[static_cast<size_t>(p)]))
          << "pass " << p;
    for (int k = 0; k < n; ++k)
      EXPECT_EQ(std::bit_cast<uint64_t>(shared[k]), std::bit_cast<uint64_t>(sequential[k])) << k;
  }
}

// ---- an exterior-like step on a model with one dead subsystem ----------------------------

// N subsystems, all acoustic inputs; deterministic ERs with 1 on the diagonal; subsystem 5
// measured nothing (its row and column of ERs are 0). Names come in mirror pairs.
CQELSOModelInfo* MakeModel(int N, int bands) {
  auto* info = new CQELSOModelInfo(nullptr);
  for (int i = 0; i < N; ++i)
    info->SSList.push_back("P" + std::to_string(i / 2) + (i % 2 ? "-R" : "-L") + "-F");
  info->AIPList = info->SSList;
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xFFFF) / 65536.0;
  };
  const size_t n = static_cast<size_t>(N);
  info->er_data.assign(static_cast<size_t>(bands), Matrix(n, Vector(n)));
  info->max_clf = info->er_data;
  info->tdlf_data.assign(static_cast<size_t>(bands), Vector(n));
  info->Conection.assign(n, std::vector<int32_t>(n, 1));
  info->er_type.assign(n, std::vector<int32_t>(n, 1));
  // A few unconnected pairs (decoupled unknowns put 1e-20 into every row, so the receivers
  // that have none are the ones whose system holds the dead subsystem's zero row).
  for (size_t i = 0; i < n; ++i) {
    if (i >= n - 4) info->Conection[i][(i + 3) % n] = info->Conection[(i + 3) % n][i] = 0;
    info->er_type[i][(i + 1) % n] = 0;
  }
  for (size_t b = 0; b < static_cast<size_t>(bands); ++b)
    for (size_t i = 0; i < n; ++i) {
      info->tdlf_data[b][i] = 0.01 + 0.02 * next();
      for (size_t j = 0; j < n; ++j) {
        info->er_data[b][i][j] = i == j ? 1.0 : 0.002 + 0.1 * next();
        info->max_clf[b][i][j] = 0.002 + 0.01 * next();
        if (i == 5 || j == 5) info->er_data[b][i][j] = 0.0;
      }
    }
  return info;
}

// Stages 1 to 3 of the exterior model for each receiver, as a step would write them.
int RunExterior(const CQELSOModelInfo& info, Array3D& eta, int threads) {
  const std::vector<int> aip = ResolveSubsystemPositions(info, info.AIPList);
  const int N = static_cast<int>(aip.size()), n = N - 1;
  CBandLoop loop(info.FreqList);
  loop.Output(eta, "eta", info.AIPList, info.AIPList);
  return loop.Run(
      [&](CStepRun& run, int band, CBandPlanes& p) {
        run.ForEachReceiver(N, [&](int r) {
          Matrix A(n, Vector(n));
          Vector b(n), x(n), u1(n), u2(n, 1e8), y(n);
          FlagVector flags(n), ones(n, 1);
          std::vector<std::string> sources;
          BuildExteriorErSystem(info, aip, r, band, A, b, flags);
          SolveLinearSystem(A, b, n, x, run.Report());
          for (int k = 0; k < n; ++k) {
            const int s = aip[static_cast<size_t>(k < r ? k : k + 1)];
            u1[k] = MaxClfAt(info, s, aip[static_cast<size_t>(r)], band);
            sources.push_back(info.AIPList[static_cast<size_t>(k < r ? k : k + 1)]);
          }
          ClampToLimits(x, u1, u2, n, y);
          FillNonPositiveByMin(y, flags, n, y);
          const FlagVector partner = BuildSymmetricPairIndex(sources, n);
          RefineByCoordinateSearch(0.5, A, y, b, u1, u2, flags, ones, partner, n, n, y);
          p.out[0][static_cast<size_t>(r)].assign(static_cast<size_t>(N), 0.0);
          for (int k = 0; k < n; ++k) p.out[0][static_cast<size_t>(r)][k < r ? k : k + 1] = -y[k];
          p.out[0][static_cast<size_t>(r)][static_cast<size_t>(r)] =
              TdlfAt(info, aip[static_cast<size_t>(r)], band);
        });
      },
      threads);
}

TEST_F(Frame, ReceiversInParallelGiveTheOneThreadResultsBitForBitAndTellASingularSystemOnce) {
  std::unique_ptr<CQELSOModelInfo> info(MakeModel(16, 3));
  info->FreqList = {"100", "125", "160"};
  Array3D one, many;
  ASSERT_EQ(RunExterior(*info, one, 1), 1);
  ASSERT_EQ(ui->CountShown(0), 1);
  EXPECT_EQ(ui->shown()[0].text, "singular matrix in ludcmp");
  ASSERT_EQ(RunExterior(*info, many, 8), 1);
  EXPECT_EQ(ui->CountShown(0), 2);  // once for each run
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(many.size(), 3u);
  int differences = 0, notFinite = 0;
  for (size_t b = 0; b < 3; ++b)
    for (size_t i = 0; i < 16; ++i)
      for (size_t j = 0; j < 16; ++j) {
        differences +=
            std::bit_cast<uint64_t>(one[b][i][j]) != std::bit_cast<uint64_t>(many[b][i][j]);
        notFinite += !std::isfinite(one[b][i][j]);
      }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(notFinite, 0);
}

// ---- archive bodies and sheet names ------------------------------------------------------

TEST(ModeArchive, StoresTheCountTwoAndReadsAsManyModesAsStored) {
  ModeArrays a, b;
  a[0] = {{{1.5}}};  // mode 1 never ran: empty
  b[0] = {{{2.5, 3.5}}};
  std::vector<uint8_t> bytes;
  {
    CArchive ar(bytes, CArchive::store);
    SerializeModes(ar, {&a, &b});
  }
  int32_t count;
  std::memcpy(&count, bytes.data(), 4);
  EXPECT_EQ(count, 2);
  ModeArrays la, lb;
  {
    CArchive ar(bytes, CArchive::load);
    SerializeModes(ar, {&la, &lb});
    EXPECT_EQ(ar.BytesLeft(), 0u);
  }
  EXPECT_EQ(la[0], a[0]);
  EXPECT_EQ(lb[0], b[0]);
  EXPECT_TRUE(la[1].empty());

  // A count of 1: mode 0 only.
  std::vector<uint8_t> one(bytes);
  one[0] = 1;
  one.resize(one.size() - 8);  // the two empty mode-1 arrays
  ModeArrays oa, ob;
  {
    CArchive ar(one, CArchive::load);
    SerializeModes(ar, {&oa, &ob});
    EXPECT_EQ(ar.BytesLeft(), 0u);
  }
  EXPECT_EQ(ob[0], b[0]);
  std::vector<uint8_t> three(bytes);
  three[0] = 3;
  CArchive ar(three, CArchive::load);
  EXPECT_THROW(SerializeModes(ar, {&oa, &ob}), CArchiveException);
}

TEST(ModeSheetName, IsTheNameAnUnderscoreAndTheMode) {
  EXPECT_EQ(MakeModeSheetName("etad4", 0), "etad4_0");
  EXPECT_EQ(MakeModeSheetName("eta_rad4", 1), "eta_rad4_1");
}

// ---- "/LF" dumps -------------------------------------------------------------------------

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

TEST_F(Frame, DumpsEachResultToItsSheetAndSavesTheWorkbook) {
  char tmpl[] = "/tmp/qelso_stepframe_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string book = (dir / "work.xlsx").string();
  Shell(
      "cd /tmp && /usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.Workbook(); "
      "wb.active.title='INPUT'; wb.save(sys.argv[1])\" '" +
      book + "'");
  InstallSheetWorkbookAccess([book] { return book; });
  AppState().m_bLogToExcel = true;
  const Array3D in = Input();
  Array3D mode1, other = Input();
  CBandLoop loop(kBands);
  loop.Input(in, 2, 3)
      .Output(mode1, MakeModeSheetName("etad4", 1), kRows, kColumns)
      .Dump(other, "etag0", kRows, kColumns);
  ASSERT_EQ(loop.Run([](CStepRun&, int, CBandPlanes& p) { p.out[0] = p.in[0]; }), 1);
  SetSheetWorkbookAccess(nullptr);
  Servers().QuitExcel();
  // Read back by an independent reader: the file was saved in place.
  const std::string out = Shell(
      "cd /tmp && /usr/bin/python3 -c \"import openpyxl,sys; "
      "wb=openpyxl.load_workbook(sys.argv[1]); "
      "print(wb.sheetnames); ws=wb['etad4_1']; "
      "print(ws['A3'].value, ws['B3'].value, ws['A4'].value, ws['D5'].value, ws['A7'].value)\" '" +
      book + "'");
  fs::remove_all(dir);
  // Block of band 0: labels in row 3, rows A and B below; band 1 starts after one empty row.
  EXPECT_EQ(out, "['INPUT', 'etag0', 'etad4_1']\n100 X A 12 125\n");
}

}  // namespace
}  // namespace qelso

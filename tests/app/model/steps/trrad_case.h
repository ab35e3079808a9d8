// A hand-built model information and input planes of the transmission-and-radiation step:
// three cavities (a mirror pair without a direct connection and a bay), two panels, two
// targets, one structure input, three input cases (the last one by the structure alone) and
// two bands. Every value is a fixed formula, so a script can rebuild nothing but read it all.
#pragma once

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/steps/trradclf.h"

namespace qelso::trrad {

// SSList positions.
enum { kCavL, kCavR, kBay, kP1, kP2, kT1, kT2, kS1, kCount };

inline bool Connected(int a, int b) {
  static const std::set<std::pair<int, int>> pairs = {
      {kCavL, kBay}, {kCavR, kBay}, {kCavL, kP1}, {kCavR, kP1}, {kT1, kP1},
      {kS1, kP1},    {kBay, kP2},   {kT1, kP2},   {kT2, kP2},   {kS1, kP2},
      {kCavL, kT1},  {kCavR, kT1},  {kT1, kT2},   {kBay, kT2},  {kP1, kP2}};
  return a == b || pairs.count({a, b}) || pairs.count({b, a});
}

inline double Er(int a, int b, int band) {
  return a == b ? 1.0 : (0.05 + 0.04 * ((3 * a + 5 * b) % 7)) * (1.0 + 0.3 * band);
}
inline double Tdlf(int i, int band) { return (0.01 + 0.003 * i) / (1.0 + 0.2 * band); }

inline void FillInfo(CQELSOModelInfo& mi) {
  mi.SSList = {"Cav-L-", "Cav-R-", "Bay-", "P1-F", "P2-F", "T1-", "T2-", "S1-F"};
  mi.ACList = {"Cav-L-", "Cav-R-", "Bay-", "T1-", "T2-"};
  mi.VolumeList = {2.0, 2.0, 3.0, 4.0, 1.5};
  mi.STList = {"P1-F", "P2-F", "S1-F"};
  mi.MassList = {10.0, 12.0, 30.0};
  mi.AIPList = {"Cav-L-", "Cav-R-", "Bay-"};
  mi.PanelList = {"P1-F", "P2-F"};
  mi.TargetList = {"T1-", "T2-"};
  mi.SIPList = {"S1-F"};
  mi.IPFileList = {"/p/IP_a.txt", "/p/IP_b.txt", "/p/IE1J[S1-F].txt"};
  mi.FreqList = {"  500", " 1000"};
  const size_t n = kCount, bands = 2;
  mi.Conection.assign(n, std::vector<int32_t>(n, 0));
  mi.er_type = mi.Conection;
  mi.LRIndexList.assign(n, -1);
  mi.tdlf_data.assign(bands, std::vector<double>(n, 0.0));
  SizeArray3D(mi.er_data, bands, n, n);
  SizeArray3D(mi.max_clf, bands, n, n);
  for (int a = 0; a < kCount; ++a)
    for (int b = 0; b < kCount; ++b) {
      mi.Conection[a][b] = Connected(a, b) ? 1 : 0;
      mi.er_type[a][b] = a == b ? 1 : Connected(a, b) ? ((a + b) % 3 == 0 ? 0 : 1) : -1;
    }
  for (int band = 0; band < 2; ++band)
    for (int a = 0; a < kCount; ++a) {
      mi.tdlf_data[band][a] = Tdlf(a, band);
      for (int b = 0; b < kCount; ++b) {
        mi.er_data[band][a][b] = Er(a, b, band);
        mi.max_clf[band][a][b] = a == b ? 1e-20 : Er(a, b, band) * Tdlf(b, band);
      }
    }
  // [band][subsystem][case]
  SizeArray3D(mi.ie_ac, bands, 3, 3);
  SizeArray3D(mi.ie_st, bands, 1, 3);
  SizeArray3D(mi.TargetSpl, bands, 2, 3);
  for (int band = 0; band < 2; ++band) {
    mi.ie_ac[band][0][0] = 1e-3 * (1 + band);
    mi.ie_ac[band][1][1] = 5e-4;
    mi.ie_ac[band][2][1] = 2e-3;
    mi.ie_st[band][0][0] = 0.01;
    mi.ie_st[band][0][2] = 1.0;
    mi.TargetSpl[band][0][0] = 95.0 + band;  // T1 measured in the first case
    mi.TargetSpl[band][1][1] = 90.0;         // T2 in the second
  }
}

inline const int kAip[] = {kCavL, kCavR, kBay};
inline const int kPanel[] = {kP1, kP2};
inline const int kTarget[] = {kT1, kT2};

// CLF-like entry of a loss matrix: -v when the pair is connected, else -1e-20.
inline double Clf(int into, int from, double v) { return Connected(into, from) ? -v : -1e-20; }

struct Inputs {
  Matrix G_0, G_S;
  CTrRadBand planes;
};

// The band's input planes as the earlier steps would leave them.
inline Inputs BandInputs(const CTrRadSystem& s, int band) {
  const double k = 1.0 / (1.0 + 0.2 * band);
  Inputs in;
  CTrRadBand& p = in.planes;
  p.Size(s);
  in.G_0.assign(3, Vector(3, -1e-20));
  in.G_S.assign(2, Vector(1, 0.0));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      p.D_A[i][j] = i == j ? Tdlf(kAip[i], band)
                           : Clf(kAip[i], kAip[j], (0.001 + 0.0003 * ((i + 2 * j) % 4)) * k);
      if (i == j)
        in.G_0[i][j] = 0.0;
      else if (!Connected(kAip[i], kAip[j]))
        in.G_0[i][j] = -0.0002 * k;
    }
  for (int t = 0; t < s.nT; ++t) {
    for (int j = 0; j < 3; ++j)
      p.R_A[t][j] = Clf(kTarget[t], kAip[j], (0.0008 + 0.0002 * ((t + j) % 3)) * k);
    for (int u = 0; u < s.nT; ++u)
      p.D_T[t][u] = t == u ? Tdlf(kTarget[t], band) : Clf(kTarget[t], kTarget[u], 0.0005 * k);
    for (int q = 0; q < 2; ++q)
      p.R_P[t][q] = Clf(kTarget[t], kPanel[q], (0.0009 + 0.0002 * ((t + q) % 2)) * k);
  }
  for (int q = 0; q < 2; ++q) {
    for (int j = 0; j < 3; ++j)
      p.M_A[q][j] = Clf(kPanel[q], kAip[j], (0.0006 + 0.0001 * ((q + 2 * j) % 3)) * k);
    for (int t = 0; t < s.nT; ++t)
      p.M_T[q][t] = Clf(kPanel[q], kTarget[t], (0.0004 + 0.0001 * ((q + t) % 2)) * k);
    for (int r = 0; r < 2; ++r) {
      p.D_P[q][r] = q == r ? Tdlf(kPanel[q], band) : Clf(kPanel[q], kPanel[r], 0.0007 * k);
      p.G_P[q][r] = q == r ? 0.0 : Clf(kPanel[q], kPanel[r], 0.0001 * k);
    }
    in.G_S[q][0] = Clf(kPanel[q], kS1, (0.002 + 0.001 * q) * k);
  }
  return in;
}

inline constexpr double kRate = 0.15;

// Target t's start CLFs in source order: the cavities, the panels, the other targets.
inline Vector StartClfs(const CTrRadBand& p, int t) {
  const size_t T = static_cast<size_t>(t);
  Vector x0;
  for (double v : p.R_A[T]) x0.push_back(-v);
  for (double v : p.R_P[T]) x0.push_back(-v);
  for (size_t s = 0; s < p.D_T[T].size(); ++s)
    if (s != T) x0.push_back(-p.D_T[T][s]);
  return x0;
}

// Cav-L is connected to T1 and feeds P1, but no CLF into T1 was found for it: it holds the
// "none" level, as an unconnected source does.
inline void NoClfFromCavLIntoT1(int, Inputs& in) { in.planes.R_A[0][0] = -1e-20; }

// Both bands in order, band b's energies stored before band b + 1 runs.
struct Run {
  std::vector<Inputs> inputs;
  std::vector<CTrRadBand> outputs;
  Array3D ei_aip, ei_panel, ei_tar;
};

// Changes a band's inputs before it is solved.
using EditBand = std::function<void(int, Inputs&)>;

inline Run SolveBoth(const CQELSOModelInfo& mi, int threads, const EditBand& edit = {}) {
  const CTrRadSystem s(mi);
  Run r;
  SizeArray3D(r.ei_aip, 2, 3, 3);
  SizeArray3D(r.ei_panel, 2, 3, 2);
  SizeArray3D(r.ei_tar, 2, 3, 2);
  CStepRun run(2, threads);
  for (int band = 0; band < 2; ++band) {
    r.inputs.push_back(BandInputs(s, band));
    if (edit) edit(band, r.inputs.back());
    CTrRadBand p = r.inputs.back().planes;
    CQELSOTrRadClf::SolveBand(run, s, band, kRate, r.inputs.back().G_0, r.inputs.back().G_S,
                              r.ei_aip, r.ei_panel, r.ei_tar, p);
    r.ei_aip[band] = p.EA;
    r.ei_panel[band] = p.EP;
    r.ei_tar[band] = p.ET;
    r.outputs.push_back(std::move(p));
  }
  return r;
}

}  // namespace qelso::trrad

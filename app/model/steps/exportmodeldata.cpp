#include "app/model/steps/exportmodeldata.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/exterioridcgclf.h"
#include "app/model/steps/sip2panelclfs.h"
#include "app/model/steps/stepshared.h"
#include "app/model/steps/trradclf.h"
#include "app/model/toolkit/constants.h"
#include "app/model/toolkit/ersystem.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExportModelData, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExportModelData::CQELSOExportModelData(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOExportModelData::CQELSOExportModelData() : CQELSOExportModelData(nullptr) {}
CQELSOExportModelData::~CQELSOExportModelData() = default;

void CQELSOExportModelData::Serialize(CArchive& ar) {
  SerializeArrayBody(ar, *this, {&ml_aip7, &ml_tar7, &eta_rad7});
}

namespace {

constexpr const char* kTransmissionTitle = "Exp Transmission CLFs [%s]";

CQELSOModelInfo& Info() { return *CurrentProject().GetModelInfo(); }

// A key of "Door-" gives "Exp Transmission CLFs [Door-]". The title is both the element's name in
// the model and the key of the cache in m_model.
std::string TransmissionTitle(const std::string& key) {
  std::string title = kTransmissionTitle;
  title.replace(title.find("%s"), 2, key);
  return title;
}

int Size(const std::vector<std::string>& list) { return static_cast<int>(list.size()); }

}  // namespace

// Returns FALSE so that a writer can record its reason and leave in one statement; Calculate shows
// the text in its failure message.
BOOL CQELSOExportModelData::Fail(const std::string& why) {
  m_failure = why;
  return FALSE;
}

// ---- the model -------------------------------------------------------------------------

BOOL CQELSOExportModelData::PrepareModel() {
  CQELSOModelInfo& info = Info();
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  CZeCOM_BRIXModelData data;
  if (!info.GetModelDataItem(0, data)) return FALSE;
  // Resets the CLFs before the writers run, because they touch only the entries of their own row
  // and column lists.
  if (!data.InitClf(kTinyClf, TRUE)) return FALSE;
  CZeCOM_GClfData global;
  if (!data.GetGlobalClfs(&global)) return FALSE;
  global.DeleteAll();
  CZeCOM_MElementList found;
  // Searches by ID, not by title, so elements for targets that are no longer in the list are
  // removed too. ExportTransmissionClfs gives its elements this ID.
  if (brix.FindID2(kTransmissionId, 1, found)) {
    const long n = found.GetSize();
    for (long i = 0; i < n; ++i) {
      CZeCOM_MElement e;
      if (!found.GetItem(i, e) || !brix.DeleteElement(e)) return FALSE;
    }
  }
  CZeCOM_MElement modified;
  // A missing element is no failure; only one that is found and cannot be deleted is.
  if (brix.FindOneName(kModifiedErName, 1, TRUE, modified) && !brix.DeleteElement(modified))
    return FALSE;
  return TRUE;
}

// The open flag is set last, so a partly failed opening is repeated in full on the next call.
// Calculate resets m_model at the start of a run, which forces a new opening.
BOOL CQELSOExportModelData::OpenModel() {
  if (m_model.open) return TRUE;
  if (!Info().GetModelDataItem(0, m_model.data)) return Fail("the SEA model holds no model data");
  if (!m_model.data.GetModalDensityFunc(m_model.density))
    return Fail("the model data have no modal densities");
  if (!m_model.data.GetEtaMatrix(m_model.eta))
    return Fail("the model data have no loss-factor matrix");
  if (!m_model.data.GetGlobalClfs(&m_model.global))
    return Fail("the model data have no global CLF data");
  m_model.open = true;
  return TRUE;
}

// Names, positions and modal densities do not change while the step writes: each is asked
// of the server once per run.
const CQELSOExportModelData::ModelName* CQELSOExportModelData::Resolve(const std::string& name) {
  // Callers hold the returned pointer for a column while they resolve the rows, which may insert
  // further names, so the container must keep its elements in place on insertion.
  auto it = m_model.names.find(name);
  if (it != m_model.names.end()) return &it->second;
  ModelName n;
  n.wave = Info().AddWaveSign(name);
  n.index = m_model.density.GetSubsystemIndex(n.wave.c_str());
  if (n.index < 0) {
    Fail("the model data have no modal density of \"" + name + "\" (\"" + n.wave + "\")");
    return nullptr;
  }
  const int bands = Size(Info().FreqList);
  // Holds one value per band of FreqList, so the writers can index density directly with their
  // band number.
  for (int b = 0; b < bands; ++b) n.density.push_back(m_model.density.GetValue(b, n.index));
  return &m_model.names.emplace(name, std::move(n)).first->second;
}

// ---- writers ---------------------------------------------------------------------------

BOOL CQELSOExportModelData::ExportTransmissionClfs(const Matrix& P,
                                                   const std::vector<std::string>& rowList,
                                                   const std::vector<std::string>& columnList,
                                                   int rows, int columns, int band) {
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  for (int i = 0; i < rows; ++i) {
    // Both the receiver and the source names carry a trailing "-" in these elements, and the
    // source position is looked up under that same form.
    const std::string key = rowList[i] + "-";
    const std::string title = TransmissionTitle(key);
    auto held = m_model.transmission.find(title);
    // The cache comes first, then the model, and only then is an element created; later bands
    // therefore write into the element of the first band.
    if (held == m_model.transmission.end()) {
      CZeCOM_BRIXUserData element;
      if (!brix.FindOneName(title, 1, TRUE, element)) {
        if (!brix.AddUserDefineData(title, 2, element))
          return Fail("the server made no element \"" + title + "\"");
        element.SetName(title.c_str());
        // Without this ID the next run's PrepareModel would not find the element to delete it.
        element.SetID(kTransmissionId);
      }
      held = m_model.transmission.emplace(title, element).first;
    }
    for (int j = 0; j < columns; ++j) {
      // The planes hold minus the CLF, while the CLF functions take the positive value: -0.003 is
      // stored as 0.003.
      const double v = -P[i][j];
      // The negated comparison also skips NaN. Equal names are skipped because a subsystem has no
      // transmission into itself, and a cavity may also be a target.
      if (!(std::abs(v) > kTinyClf) || columnList[j] == rowList[i]) continue;
      const std::string source = columnList[j] + "-";
      CZeCOM_ClfFunc clf;
      held->second.AddClfData(source, key, clf);
      const long direction = clf.GetSubsystemIndex(source.c_str());
      if (direction < 0) return Fail("the CLF function of " + title + " does not name " + source);
      clf.SetValue(band, direction, v);
    }
  }
  return TRUE;
}

// Keeps the loss-matrix sign and multiplies by the modal density of the column, that is of the
// source: an entry of -0.002 with a density of 5 is written as -0.01. Entries without a CLF are
// written as kAbsentClf times the density instead of being left out.
BOOL CQELSOExportModelData::WriteEtaMatrix(const Matrix& P, const std::vector<std::string>& rowList,
                                           const std::vector<std::string>& columnList, int rows,
                                           int columns, int band) {
  if (!OpenModel()) return FALSE;
  for (int j = 0; j < columns; ++j) {
    const ModelName* c = Resolve(columnList[j]);
    if (!c) return FALSE;
    const double nj = c->density[band];
    for (int i = 0; i < rows; ++i) {
      const ModelName* r = Resolve(rowList[i]);
      if (!r) return FALSE;
      const bool present = std::abs(P[i][j]) > kPresentClf;
      // The key is the pair of model positions, not the list positions, so a name that occurs in
      // two lists leads to the same entry.
      const std::pair<long, long> entry{r->index, c->index};
      // Where two lists share a name the later plane may hold nothing for an entry an earlier
      // one filled (a target that is also an AIP has no transmission into itself).
      if (!present && m_written.count(entry)) continue;
      const double v = present ? P[i][j] : kAbsentClf;
      m_model.eta.SetValue(band, r->index, c->index, v * nj);
      // Only real values are recorded. A later real value still replaces an earlier one; only a
      // later empty one is held back.
      if (present) m_written.insert(entry);
    }
  }
  return TRUE;
}

// Adds positive CLFs without the modal density factor that WriteEtaMatrix applies. Empty entries
// are skipped, not written as zero, so they leave no function behind; this relies on PrepareModel
// having emptied the global data.
BOOL CQELSOExportModelData::WriteGlobalClfs(const Matrix& P,
                                            const std::vector<std::string>& rowList,
                                            const std::vector<std::string>& columnList, int rows,
                                            int columns, int band, bool grouped) {
  if (!OpenModel()) return FALSE;
  for (int j = 0; j < columns; ++j) {
    const ModelName* c = Resolve(columnList[j]);
    if (!c) return FALSE;
    for (int i = 0; i < rows; ++i) {
      const ModelName* r = Resolve(rowList[i]);
      if (!r) return FALSE;
      double v = -P[i][j];
      if (std::abs(v) <= kTinyClf) v = 0.0;
      // Compares the resolved wave names, since these are what the model's functions are keyed by.
      if (c->wave == r->wave || v == 0.0) continue;
      CZeCOM_ClfFunc clf;
      m_model.global.AddClfData(c->wave, r->wave, clf,
                                grouped ? columnList[j].c_str() : kCommonGroup);
      const long direction = clf.GetSubsystemIndex(c->wave.c_str());
      if (direction < 0) return Fail("the global CLF function does not name " + c->wave);
      clf.SetValue(band, direction, v);
    }
  }
  return TRUE;
}

// This wrapper and the next fix the last argument, which gives them the same signature as
// WriteEtaMatrix, so one member pointer type in Calculate's table fits all three.
BOOL CQELSOExportModelData::WriteCommonGlobalClfs(const Matrix& P,
                                                  const std::vector<std::string>& rowList,
                                                  const std::vector<std::string>& columnList,
                                                  int rows, int columns, int band) {
  return WriteGlobalClfs(P, rowList, columnList, rows, columns, band, false);
}

BOOL CQELSOExportModelData::WriteGroupedGlobalClfs(const Matrix& P,
                                                   const std::vector<std::string>& rowList,
                                                   const std::vector<std::string>& columnList,
                                                   int rows, int columns, int band) {
  return WriteGlobalClfs(P, rowList, columnList, rows, columns, band, true);
}

BOOL CQELSOExportModelData::ExportModifiedAipEr(int band) {
  CQELSOModelInfo& info = Info();
  // Without the adjustment nothing is written, and that counts as success.
  if (!info.IsAcousticErAdjustment()) return TRUE;
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  CZeCOM_BRIXUserData element;
  // PrepareModel deleted the element of an earlier run, so the first band creates it and the later
  // bands find it by name.
  if (!brix.FindOneName(kModifiedErName, 1, TRUE, element)) {
    if (!brix.AddUserDefineData("", 6, element))
      return Fail(std::string("the server made no element \"") + kModifiedErName + "\"");
    element.SetName(kModifiedErName);
    element.SetID(kModifiedErId);
  }
  for (const std::string& a : info.AIPList)
    for (const std::string& b : info.AIPList) {
      if (a == b) continue;
      CZeCOM_Func f;
      element.AddEnergyRatioData(a, b, f);
      f.SetValue(band, info.GetEr(a, b, band));
    }
  return TRUE;
}

// Runs once after the last band. The measured data are refreshed only under the condition that
// also makes ExportModifiedAipEr write, and before the maximum CLFs are updated.
BOOL CQELSOExportModelData::FinishModel() {
  CQELSOModelInfo& info = Info();
  if (info.IsAcousticErAdjustment()) {
    CZeCOM_BRIXDaqData daq;
    if (!Servers().GetBRIX(nullptr).GetDAQData(daq))
      return Fail("the SEA model gives no measured data");
    if (!daq.UpdateExpSEAData()) return Fail("the measured SEA data were not updated");
  }
  CZeCOM_BRIXModelData data;
  if (!info.GetModelDataItem(0, data)) return Fail("the SEA model holds no model data");
  data.UpdateMaxClfs();
  return TRUE;
}

// ---- the mass-law split ----------------------------------------------------------------

// Each panel's CLF into a target is one path, whatever source drives the panel: it gets one
// factor, the smallest that any of its sources asks for, so that no source's panel share
// exceeds what was measured in total. Each source's direct part is what its total leaves.
// Sources without a measured total (at most 1e-15) keep their entry and limit nothing.
void CQELSOExportModelData::SplitTransmissionByMassLaw(Matrix& A, Matrix& B, Matrix& R, int band) {
  CQELSOModelInfo& info = Info();
  const int N = Size(info.AIPList), T = Size(info.TargetList), P = Size(info.PanelList);
  const std::vector<int> aip = ResolveSubsystemPositions(info, info.AIPList);
  const std::vector<int> target = ResolveSubsystemPositions(info, info.TargetList);
  const std::vector<int> panel = ResolveSubsystemPositions(info, info.PanelList);
  // Of a total that has to be limited, the rate is the share kept as direct transmission and the
  // rest is what the panels may carry together. With a rate of 0.1, a total of 0.010 leaves 0.009
  // for the panels.
  const double rate = info.GetMassLawClfRate();
  const double keep = 1.0 - rate;

  struct Source {
    double* total;            // the entry of A or B
    double T = 0.0, S = 0.0;  // measured total CLF, weighted panel CLFs
    std::vector<int> panels;
    std::vector<double> weights;
    bool scales = false;
  };
  for (int t = 0; t < T; ++t) {
    std::vector<Source> sources;
    auto collect = [&](double& entry, int s) {
      // A total at the "no CLF" level (1e-20: nothing measured, or no direct coupling) bounds
      // nothing: limiting the panels by it would take the radiation of every panel it shares.
      if (!(-entry > kPresentClf)) return;
      // Points into A or B, so the result at the end goes straight back into the entry it came
      // from; neither matrix may be resized meanwhile.
      Source src{&entry};
      for (int p = 0; p < P; ++p)
        if (ConnectedAt(info, panel[p], s) == 1 && ConnectedAt(info, panel[p], target[t]) == 1) {
          src.panels.push_back(p);
          src.weights.push_back(ErAt(info, s, panel[p], band));
        }
      // A source without such a panel keeps its measured total as direct transmission.
      if (!src.panels.empty()) sources.push_back(std::move(src));
    };
    for (int a = 0; a < N; ++a) collect(A[t][a], aip[a]);
    for (int e = 0; e < T; ++e)
      if (e != t) collect(B[t][e], target[e]);
    if (sources.empty()) continue;

    // The limits of all sources are measured on these unscaled CLFs, so scaling one panel cannot
    // change the limit another source asks for.
    const std::vector<double> before = R[t];
    // Per panel the source whose limit is the tightest, -1 for none.
    std::vector<int> winner(static_cast<size_t>(P), -1);
    std::vector<double> factor(static_cast<size_t>(P), 0.0);
    for (size_t k = 0; k < sources.size(); ++k) {
      Source& s = sources[k];
      s.T = -*s.total;
      // The weight is the energy ratio of source and panel, which turns a CLF counted on the
      // panel's energy into one counted on the source's energy.
      for (size_t m = 0; m < s.panels.size(); ++m) s.S += -before[s.panels[m]] * s.weights[m];
      // True when the panels alone reach or exceed the measured total. The second test keeps the
      // division below away from zero.
      s.scales = s.T - s.S <= 0.0 && s.S > 0.0;
      if (!s.scales) continue;
      // For a total of 0.010, a rate of 0.1 and one panel of 0.02 with weight 1, S is 0.02 and the
      // factor 0.010 * 0.9 / 0.02 = 0.45; the panel drops to 0.009.
      const double f = s.T * keep / s.S;
      for (int p : s.panels)
        if (winner[p] < 0 || f < factor[p]) {
          winner[p] = static_cast<int>(k);
          factor[p] = f;
        }
    }
    for (int p = 0; p < P; ++p)
      if (winner[p] >= 0) {
        const Source& s = sources[winner[p]];
        // Panels without a winner are left as they were.
        R[t][p] = -(-before[p] * s.T * keep / s.S);
      }
    for (size_t k = 0; k < sources.size(); ++k) {
      Source& s = sources[k];
      bool untouched = true, ownFactor = true;
      double S = 0.0;
      for (size_t m = 0; m < s.panels.size(); ++m) {
        const int p = s.panels[m];
        untouched = untouched && winner[p] < 0;
        ownFactor = ownFactor && winner[p] == static_cast<int>(k);
        // Sums the panel share again from the final CLFs, because another source may have scaled a
        // shared panel further than this one asked.
        S += -R[t][p] * s.weights[m];
      }
      double direct;
      // An unscaled source with untouched panels keeps T - S. One whose panels all took its own
      // factor keeps rate * T, 0.001 in the example above, which with 0.009 gives back 0.010.
      // Where another source set a factor, the rest of the total is direct: a second source of
      // 0.03 on the same panel gets 0.03 - 0.009 = 0.021.
      if (!s.scales && untouched)
        direct = s.T - s.S > 0.0 ? s.T - s.S : rate * s.T;
      else if (s.scales && ownFactor)
        direct = rate * s.T;
      else
        direct = s.T - S;
      *s.total = -direct;
    }
  }
}

// ---- the global CLFs against the TDLFs ---------------------------------------------------

// The model adds the global CLFs to the loss matrix as further flows out of their source,
// while its diagonal (the TDLF) stays: a source whose CLFs take more than its TDLF gives
// negative energies. The limiters hold the loss-matrix part of a column within kClfShare of
// the TDLF and hand what they cut off to the global CLFs, so the two together can pass it.
// Where they would, only the global part of the column is scaled down to what the limit
// leaves (none when the loss-matrix part alone reaches it); other columns are not touched.
// A name the model does not know is left to the writer that meets it to report.
void CQELSOExportModelData::FitGlobalClfs(std::span<Write> writes, int band) {
  if (!OpenModel()) return;
  const auto eta = &CQELSOExportModelData::WriteEtaMatrix;
  const auto grouped = &CQELSOExportModelData::WriteGroupedGlobalClfs;
  // What the global writes leave in the model: one value per group, source and receiver.
  std::map<std::tuple<std::string, long, long>, double> globalClfs;
  std::map<long, const ModelName*> sources;
  for (const Write& w : writes) {
    if (!w.write || w.write == eta) continue;
    for (size_t j = 0; j < w.columns.size(); ++j) {
      const ModelName* c = Resolve(w.columns[j]);
      if (!c) continue;
      for (size_t i = 0; i < w.rows.size(); ++i) {
        const ModelName* r = Resolve(w.rows[i]);
        if (!r || c->wave == r->wave) continue;
        const double v = -w.plane[i][j];
        if (std::abs(v) <= kTinyClf) continue;
        globalClfs[{w.write == grouped ? w.columns[j] : kCommonGroup, c->index, r->index}] = v;
        sources.emplace(c->index, c);
      }
    }
  }
  if (globalClfs.empty()) return;

  // The loss-matrix entries in the columns of those sources as the writes leave them: an
  // entry with a CLF is kept against a later plane without one (see WriteEtaMatrix).
  std::map<std::pair<long, long>, double> entries;  // (source, receiver)
  for (const Write& w : writes) {
    if (w.write != eta) continue;
    for (size_t j = 0; j < w.columns.size(); ++j) {
      const ModelName* c = Resolve(w.columns[j]);
      if (!c || !sources.count(c->index)) continue;
      for (size_t i = 0; i < w.rows.size(); ++i) {
        const ModelName* r = Resolve(w.rows[i]);
        if (!r) continue;
        double& entry = entries.try_emplace({c->index, r->index}, kAbsentClf).first->second;
        if (std::abs(w.plane[i][j]) > kPresentClf) entry = w.plane[i][j];
      }
    }
  }

  struct Column {
    double tdlf = 0.0, direct = 0.0, global = 0.0;
    bool diagonal = false;
  };
  std::map<long, Column> columns;
  for (const auto& [key, v] : globalClfs) columns[std::get<1>(key)].global += v;
  for (const auto& [key, v] : entries) {
    Column& c = columns[key.first];
    if (key.first == key.second) {
      c.tdlf = v;
      c.diagonal = true;
    } else {
      c.direct += -v;
    }
  }
  std::map<long, double> factor;  // only where the limit is passed
  for (auto& [source, c] : columns) {
    if (!(c.global > 0.0)) continue;
    if (!c.diagonal) {
      // No plane of the band holds its TDLF: the model keeps the one it has.
      const ModelName* n = sources.at(source);
      if (!(n->density[band] > 0.0)) continue;
      c.tdlf = m_model.eta.GetValue(band, source, source) / n->density[band];
    }
    const double limit = static_cast<double>(kClfShare) * c.tdlf;
    if (c.direct + c.global > limit) factor[source] = std::max(0.0, limit - c.direct) / c.global;
  }
  if (factor.empty()) return;

  for (Write& w : writes) {
    if (!w.write || w.write == eta) continue;
    for (size_t j = 0; j < w.columns.size(); ++j) {
      const ModelName* c = Resolve(w.columns[j]);
      const auto f = c ? factor.find(c->index) : factor.end();
      if (f == factor.end()) continue;
      for (size_t i = 0; i < w.rows.size(); ++i) w.plane[i][j] *= f->second;
    }
  }
}

// ---- the step --------------------------------------------------------------------------

int CQELSOExportModelData::Calculate() {
  CQELSOProject& project = CurrentProject();
  CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSOExteriorIDCGClf& idcg = *project.GetExteriorIDCGClf();
  const CQELSOSip2PanelClfs& sip = *project.GetSip2PanelClfs();
  const CQELSOTrRadClf& tr = *project.GetTrRadClf();
  const std::vector<std::string>&aips = info.AIPList, &sips = info.SIPList,
        &targets = info.TargetList, &panels = info.PanelList;
  const int N = Size(aips), S = Size(sips), T = Size(targets), P = Size(panels);
  const int bands = Size(info.FreqList);
  {
    const size_t uN = aips.size(), uS = sips.size(), uT = targets.size(), uP = panels.size();
    const unsigned tr6 = res::IDS_BTN_TR_RAD_CLF, sip2 = res::IDS_BTN_SIP_PANEL_CLFS2;
    if (!CheckStepInputs(info.FreqList.size(),
                         {{&tr.tr_aip6, "tr_aip6", tr6, uT, uN},
                          {&tr.tr_tar6, "tr_tar6", tr6, uT, uT},
                          {&tr.eta_rad6, "eta_rad6", tr6, uT, uP},
                          {&tr.etad_aip6, "etad_aip6", tr6, uN, uN},
                          {&tr.etag_aip6, "etag_aip6", tr6, uN, uN},
                          {&tr.etad_panel6, "etad_panel6", tr6, uP, uP},
                          {&tr.etag_panel6, "etag_panel6", tr6, uP, uP},
                          {&tr.etad_aip2p6, "etad_aip2p6", tr6, uP, uN},
                          {&tr.etad_tar2p6, "etad_tar2p6", tr6, uP, uT},
                          {&idcg.etag0a, "etag0a", res::IDS_BTN_EXTERIOR_IDCG_CLF, uN, uN},
                          {&sip.etad3[1], "etad3_1", sip2, uS, uS},
                          {&sip.etag3[1], "etag3_1", sip2, uP, uS}}))
      return 0;
  }
  SizeArray3D(ml_aip7, bands, T, N);
  SizeArray3D(ml_tar7, bands, T, T);
  SizeArray3D(eta_rad7, bands, T, P);
  m_model = ModelParts();
  m_failure.clear();

  CStepRun run(bands + 2, 1);
  if (!run.Advance()) return 0;
  if (!PrepareModel()) AfxMessageBox(res::IDP_PREPARE_MODEL_FAILED, MB_OK);

  auto plane = [](const Array3D& array, int rows, int columns, int band) {
    Matrix m(static_cast<size_t>(rows), Vector(static_cast<size_t>(columns), 0.0));
    Get3DPlane(m, array, rows, columns, band);
    return m;
  };
  const char* writer = "";
  // A write that fails ends the step: a model with some of its bands or lists missing must
  // not be saved as if it were complete.
  auto failed = [&](int band) {
    MessageBoxFmt(res::IDP_EXPORT_WRITE_FAILED, MB_OK, writer,
                  band < 0 ? std::string() : info.FreqList[band], m_failure);
    return 0;
  };
  for (int k = 0; k < bands; ++k) {
    if (!run.Advance()) return 0;
    Matrix A = plane(tr.tr_aip6, T, N, k), B = plane(tr.tr_tar6, T, T, k),
           R = plane(tr.eta_rad6, T, P, k);
    m_written.clear();
    if (!ExportTransmissionClfs(A, targets, aips, T, N, k) ||
        !ExportTransmissionClfs(B, targets, targets, T, T, k)) {
      writer = "ExportTransmissionClfs";
      return failed(k);
    }
    SplitTransmissionByMassLaw(A, B, R, k);
    Set3DPlane(ml_aip7, A, T, N, k);
    Set3DPlane(ml_tar7, B, T, T, k);
    Set3DPlane(eta_rad7, R, T, P, k);

    const auto eta = &CQELSOExportModelData::WriteEtaMatrix;
    const auto common = &CQELSOExportModelData::WriteCommonGlobalClfs;
    const auto grouped = &CQELSOExportModelData::WriteGroupedGlobalClfs;
    // The order of the writes is the order in which later entries replace earlier ones.
    Write writes[] = {
        {"EtaMatrix etad_aip6", eta, plane(tr.etad_aip6, N, N, k), aips, aips},
        {"GlobalClfs etag_aip6", common, plane(tr.etag_aip6, N, N, k), aips, aips},
        {"GlobalClfs etag0a", grouped, plane(idcg.etag0a, N, N, k), aips, aips},
        {"EtaMatrix ml_aip7", eta, A, targets, aips},
        {"EtaMatrix ml_tar7", eta, B, targets, targets},
        {"EtaMatrix etad_panel6", eta, plane(tr.etad_panel6, P, P, k), panels, panels},
        {"GlobalClfs etag_panel6", common, plane(tr.etag_panel6, P, P, k), panels, panels},
        {"EtaMatrix etad3", eta, plane(sip.etad3[1], S, S, k), sips, sips},
        {"GlobalClfs etag3", grouped, plane(sip.etag3[1], P, S, k), panels, sips},
        {"EtaMatrix eta_rad7", eta, R, targets, panels},
        {"EtaMatrix etad_aip2p6", eta, plane(tr.etad_aip2p6, P, N, k), panels, aips},
        {"", nullptr, {}, aips, aips},  // the modified ERs
        {"EtaMatrix etad_tar2p6", eta, plane(tr.etad_tar2p6, P, T, k), panels, targets},
    };
    FitGlobalClfs(writes, k);
    for (const Write& w : writes) {
      writer = w.write ? w.name : "ExportModifiedAipEr";
      const BOOL ok =
          w.write ? (this->*w.write)(w.plane, w.rows, w.columns, Size(w.rows), Size(w.columns), k)
                  : ExportModifiedAipEr(k);
      if (!ok) return failed(k);
    }
  }
  DumpStepArrays(info.FreqList, {{&ml_aip7, "ml_aip7", &targets, &aips},
                                 {&ml_tar7, "ml_tar7", &targets, &targets},
                                 {&eta_rad7, "eta_rad7", &targets, &panels}});
  if (!run.Advance()) return 0;
  writer = "FinishModel";
  if (!FinishModel()) return failed(-1);
  return 1;
}

}  // namespace qelso

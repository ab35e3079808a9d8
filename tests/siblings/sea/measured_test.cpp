/*
 * Checks synthetic measurement campaigns against the models they were generated from. A truth
 * model with known loss factors goes through generateMeasuredData, and the result is either solved
 * back by power injection, compared with energy balances and the noise-free data, or written out
 * and read again. Indices run band first, then the excited subsystem, then the receiver, and
 * coupling matrices are flat with i * n + j meaning from i to j. Refusals are expected as
 * ModelError, often with part of the message checked so that the right rule is known to have
 * fired. Tests that touch the disk use a temporary directory of their own, emptied before use and
 * removed at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"

namespace {

using sea::MeasuredData;
using sea::Model;
using sea::ModelError;

// Dividing by the larger magnitude makes the result independent of the argument order: rel(2, 1)
// and rel(1, 2) are both 0.5. Two zeros would give 0/0, so absent couplings are compared in
// another way.
double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(a), std::abs(b)); }

// The power injection method on noiseless data gives back the loss factors that made them.
TEST(SeaMeasured, PowerInjectionRecoversTheTruthLossFactors) {
  for (const Model& truth : {sea::smallTruthModel(), sea::vehicleModel()}) {
    MeasuredData d = sea::generateMeasuredData(truth);
    sea::PowerInjectionResult pim = sea::powerInjection(d);
    const int n = truth.size();
    double worstClf = 0.0, worstDlf = 0.0;
    for (int b = 0; b < truth.bandCount; ++b)
      for (int i = 0; i < n; ++i) {
        // Only the worst error is kept, so a failure gives one line per model instead of one per
        // band and pair.
        worstDlf = std::max(worstDlf, rel(pim.dlf[b][i], truth.subsystems[i].dlf[b]));
        for (int j = 0; j < n; ++j) {
          if (i == j) continue;
          const double got = pim.clf[b][i * n + j];
          // A relative error says nothing when the true value is zero, so an absent coupling is
          // measured against the total loss factor of the sending subsystem.
          if (truth.isConnected(i, j))
            worstClf = std::max(worstClf, rel(got, truth.clf(i, j, b)));
          else  // an absent coupling comes out as zero against the subsystem's loss
            EXPECT_LT(std::abs(got), 1e-9 * truth.totalLossFactor(i, b));
        }
      }
    EXPECT_LT(worstClf, 1e-9) << n << " subsystems";
    EXPECT_LT(worstDlf, 1e-9) << n << " subsystems";

    // From the ratios and the TDLFs alone, over the whole model.
    std::vector<int> all(n);
    // With the identity as subset, position i in the result is subsystem i of the model, so both
    // can be indexed alike below.
    for (int i = 0; i < n; ++i) all[i] = i;
    worstClf = worstDlf = 0.0;
    for (int b = 0; b < truth.bandCount; ++b) {
      // This variant solves a single band, so its dlf and clf have no band index, unlike those of
      // powerInjection.
      sea::SubsetLossFactors r = sea::powerInjectionFromRatios(d, all, b);
      for (int i = 0; i < n; ++i) {
        worstDlf = std::max(worstDlf, rel(r.dlf[i], truth.subsystems[i].dlf[b]));
        for (int j = 0; j < n; ++j) {
          if (truth.isConnected(i, j))
            worstClf = std::max(worstClf, rel(r.clf[i * n + j], truth.clf(i, j, b)));
          else if (i != j) {
            // The diagonal is skipped because it holds no coupling.
            EXPECT_LT(std::abs(r.clf[i * n + j]), 1e-9 * truth.totalLossFactor(i, b));
          }
        }
      }
    }
    EXPECT_LT(worstClf, 1e-9) << n << " subsystems, from ratios";
    EXPECT_LT(worstDlf, 1e-9) << n << " subsystems, from ratios";
  }
}

// A subset is identified over its own pairs only, and every one of them must be measured.
TEST(SeaMeasured, PowerInjectionOnASubsetNeedsItsPairs) {
  Model truth = sea::smallTruthModel();
  MeasuredData d = sea::generateMeasuredData(truth);
  // Results follow the order of this list, not that of the model: Cabin is 0 and Trunk is 1.
  const std::vector<int> subset = {truth.require("Cabin"), truth.require("Trunk")};
  sea::SubsetLossFactors r = sea::powerInjectionFromRatios(d, subset, 5);
  EXPECT_EQ(r.subset, subset);
  ASSERT_EQ(r.clf.size(), 4u);
  // In the 2 by 2 matrix, index 1 is Cabin to Trunk and index 0 is the unused diagonal, which must
  // stay zero.
  EXPECT_GT(r.clf[0 * 2 + 1], 0.0);
  EXPECT_EQ(r.clf[0], 0.0);
  sea::GeneratorOptions o;
  // Only one direction is missing, with Trunk excited and Cabin receiving. That alone must make
  // the subset unsolvable.
  o.missingPairs = {{"Trunk", "Cabin"}};
  EXPECT_THROW(sea::powerInjectionFromRatios(sea::generateMeasuredData(truth, o), subset, 5),
               ModelError);
  // The subset is complete here; it is the band index that is refused.
  EXPECT_THROW(sea::powerInjectionFromRatios(d, subset, 21), ModelError);
}

// Energy balance of a receiver that is not excited: TDLF(r) ER(s, r) = sum_j eta_jr ER(s, j).
// It holds for the generated data without solving anything.
TEST(SeaMeasured, EnergyRatiosBalanceAtEveryReceiver) {
  Model truth = sea::smallTruthModel();
  MeasuredData d = sea::generateMeasuredData(truth);
  const int n = truth.size();
  for (int b = 0; b < truth.bandCount; ++b)
    for (int s = 0; s < n; ++s)
      for (int r = 0; r < n; ++r) {
        // The excited subsystem also takes in external power, so the balance without an input term
        // holds only for the others.
        if (r == s) continue;
        double in = 0.0;
        // The sum includes j == s, where the ratio is 1: that term is the power arriving straight
        // from the source.
        for (int j = 0; j < n; ++j)
          if (j != r) in += truth.clf(j, r, b) * d.er[b][s][j];
        EXPECT_LT(rel(d.tdlf[b][r] * d.er[b][s][r], in), 1e-11) << s << " -> " << r;
      }
}

TEST(SeaMeasured, TypesLimitsAndLoadCasesAreConsistent) {
  Model truth = sea::smallTruthModel();
  MeasuredData d = sea::generateMeasuredData(truth);
  const int n = truth.size();
  // Type 1 marks a measured pair, or a subsystem with itself, and -1 a pair without a connection.
  // The value 0 is kept for missing data, as the test of missing pairs shows.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_EQ(d.erType[i][j], i == j ? 1 : truth.isConnected(i, j) ? 1 : -1) << i << "," << j;
  ASSERT_EQ(d.maxClf.size(), truth.connections.size());
  for (const sea::MaxClfPair& m : d.maxClf)
    for (int b = 0; b < truth.bandCount; ++b) {
      // The maximum may equal the true factor, so the tiny slack lets rounding pass.
      EXPECT_GE(m.ab[b], truth.clf(m.a, m.b, b) * (1 - 1e-12));
      EXPECT_GE(m.ba[b], truth.clf(m.b, m.a, b) * (1 - 1e-12));
    }
  // A load case is the sum of the unit excitations scaled by its input powers.
  ASSERT_EQ(d.loadCases.size(), truth.loadCases.size());
  const sea::Subsystem& cabin = truth.subsystems[d.targets[0]];
  for (const sea::MeasuredLoadCase& lc : d.loadCases)
    for (int b = 0; b < truth.bandCount; ++b) {
      // Levels in dB cannot be added, so they are turned into energies, scaled by the input power,
      // summed and turned back. Two equal contributions raise the level by about 3 dB; they do not
      // double it.
      double e = 0.0;
      for (const auto& [i, p] : lc.inputPower)
        for (const sea::Excitation& x : d.excitations)
          if (x.source == i) e += p[b] * sea::splToEnergy(x.targetSpl[0][b], cabin.volume);
      EXPECT_NEAR(sea::energyToSpl(e, cabin.volume), lc.targetSpl[0][b], 1e-4) << lc.name;
    }
}

TEST(SeaMeasured, MissingPairsAreAbsentEverywhere) {
  Model truth = sea::smallTruthModel();
  sea::GeneratorOptions o;
  o.missingPairs = {{"Dash", "Cabin"}, {"Cabin", "Dash"}};
  MeasuredData d = sea::generateMeasuredData(truth, o);
  const int dash = truth.require("Dash"), cabin = truth.require("Cabin");
  // The value is 0 and not -1: the pair is connected but was not measured.
  EXPECT_EQ(d.erType[dash][cabin], 0);
  EXPECT_EQ(d.erType[cabin][dash], 0);
  EXPECT_EQ(d.er[3][dash][cabin], 0.0);
  // The pair may be listed with zero limits or not at all; either outcome passes.
  for (const sea::MaxClfPair& m : d.maxClf)
    if ((m.a == dash && m.b == cabin) || (m.a == cabin && m.b == dash)) {
      EXPECT_EQ(m.ab[0], 0.0);
      EXPECT_EQ(m.ba[0], 0.0);
    }
  // rfind with position 0 matches only at the start of the line, and the closing tab keeps a
  // longer name beginning with "Cabin" from matching.
  for (const std::string& line : sea::erDatabaseLines(truth, d))
    EXPECT_NE(line.rfind("Dash\tCabin\t", 0), 0u);
  EXPECT_THROW(sea::powerInjection(d), ModelError);

  // A subsystem that was not excited has no ratios of its own but still receives.
  Model quiet = truth;
  // This removes a whole row of ratios instead of single pairs. The count below relies on the
  // other subsystems of this model being sources.
  quiet.subsystems[dash].source = false;
  MeasuredData q = sea::generateMeasuredData(quiet);
  EXPECT_EQ(q.excitations.size(), static_cast<std::size_t>(truth.size() - 1));
  for (int j = 0; j < truth.size(); ++j) {
    EXPECT_EQ(q.erType[dash][j], j == dash ? 1 : 0);
    // The row of Cabin includes Dash as receiver, so this also shows that the quiet subsystem is
    // still measured there.
    EXPECT_NE(q.erType[cabin][j], 0);
  }
  // A subsystem's ratio with itself is 1 whether it was excited or not.
  for (int b = 0; b < truth.bandCount; ++b)
    for (int i = 0; i < truth.size(); ++i) EXPECT_EQ(q.er[b][i][i], 1.0) << i << " band " << b;
  EXPECT_THROW(sea::powerInjection(q), ModelError);

  // A pair naming an unknown subsystem is an error and is not skipped silently.
  o.missingPairs = {{"Dash", "Nowhere"}};
  EXPECT_THROW(sea::generateMeasuredData(truth, o), ModelError);

  // The unknown name must go first, or the next call would throw as well.
  o.missingPairs.clear();
  o.missingFraction = 0.3;
  d = sea::generateMeasuredData(truth, o);
  // The diagonal is never dropped, so the share is taken over the n * (n - 1) ordered pairs: with
  // 10 subsystems, 27 dropped of 90 would be exactly 0.3. The limits are wide because the pairs
  // are drawn at random.
  int dropped = 0;
  const int n = truth.size();
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(d.erType[i][i], 1);
    for (int j = 0; j < n; ++j) dropped += d.erType[i][j] == 0;
  }
  const double share = static_cast<double>(dropped) / (n * (n - 1));
  EXPECT_GT(share, 0.15);
  EXPECT_LT(share, 0.45);
}

// The noise is Gaussian in dB with the requested deviation, and a seed repeats it.
TEST(SeaMeasured, NoiseIsSeededAndHasTheRequestedSpread) {
  Model truth = sea::vehicleModel();
  const MeasuredData clean = sea::generateMeasuredData(truth);
  sea::GeneratorOptions o;
  o.noiseDb = 1.5;
  o.seed = 42;
  const MeasuredData a = sea::generateMeasuredData(truth, o);
  const MeasuredData again = sea::generateMeasuredData(truth, o);
  o.seed = 43;
  const MeasuredData other = sea::generateMeasuredData(truth, o);
  // Comparing the JSON text covers the whole data set at once; for a different seed, one differing
  // quantity is enough.
  EXPECT_EQ(sea::measuredToJson(a), sea::measuredToJson(again));
  EXPECT_NE(a.er, other.er);

  // Deviations in dB of each kind of quantity; the limits are some four standard errors.
  struct Spread {
    double sum = 0.0, sq = 0.0;
    long count = 0;
    // Keeps only sum, sum of squares and count, from which mean and deviation follow later without
    // storing the samples.
    void add(double db) { sum += db, sq += db * db, ++count; }
    // Turns a ratio into dB, so a noisy value twice the exact one counts as about 3.01.
    void addRatio(double noisy, double exact) { add(10.0 * std::log10(noisy / exact)); }
  };
  Spread er, tdlf, density, power, energy, spl;
  const int n = truth.size();
  for (int b = 0; b < truth.bandCount; ++b)
    for (int i = 0; i < n; ++i) {
      tdlf.addRatio(a.tdlf[b][i], clean.tdlf[b][i]);
      density.addRatio(a.modalDensity[b][i], clean.modalDensity[b][i]);
      // The ratio of a subsystem with itself is 1 by definition. Counting it would add zero
      // deviations and make the spread look smaller.
      for (int j = 0; j < n; ++j)
        if (i != j) er.addRatio(a.er[b][i][j], clean.er[b][i][j]);
    }
  for (size_t k = 0; k < a.excitations.size(); ++k) {
    // Noisy and clean excitations are paired by position, which works because both come from the
    // same model with the same sources.
    const auto &x = a.excitations[k], &c = clean.excitations[k];
    for (int b = 0; b < truth.bandCount; ++b) {
      power.addRatio(x.inputPower[b], c.inputPower[b]);
      energy.addRatio(x.sourceEnergy[b], c.sourceEnergy[b]);
      // Levels are already in dB, so the plain difference is the deviation and no logarithm is
      // taken.
      for (size_t t = 0; t < x.targetSpl.size(); ++t)
        spl.add(x.targetSpl[t][b] - c.targetSpl[t][b]);
    }
  }
  for (const auto& [what, s] :
       {std::pair{"energy ratios", er}, std::pair{"total DLFs", tdlf},
        std::pair{"modal densities", density}, std::pair{"input powers", power},
        std::pair{"source energies", energy}, std::pair{"target levels", spl}}) {
    // Guards the division by the count and makes sure there are enough samples for the limits
    // below to mean something.
    ASSERT_GT(s.count, 100) << what;
    const double mean = s.sum / s.count, sd = std::sqrt(s.sq / s.count - mean * mean);
    // The standard error of a mean is sigma / sqrt(n), that of a deviation about sigma / sqrt(2n).
    // With 900 samples the limits are 4 * 1.5 / 30 = 0.2 dB for the mean and about 0.14 dB for the
    // deviation.
    EXPECT_LT(std::abs(mean), 4.0 * 1.5 / std::sqrt(s.count)) << what;
    EXPECT_NEAR(sd, 1.5, 4.0 * 1.5 / std::sqrt(2.0 * s.count)) << what;
  }
  o.noiseDb = -1.0;
  EXPECT_THROW(sea::generateMeasuredData(truth, o), ModelError);
}

TEST(SeaMeasured, ProjectFileRoundTripsAndRejectsCorruptFiles) {
  const auto dir = std::filesystem::temp_directory_path() / "sea_measured_test";
  // Files left by an aborted run would satisfy the existence checks below, so the directory starts
  // empty.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  sea::GeneratorOptions o;
  o.noiseDb = 0.5;
  o.missingPairs = {{"Roof", "Trunk"}};
  const std::string path = (dir / "demo.json").string();
  sea::ProjectFile written = sea::writeMeasuredProject(sea::smallTruthModel(), o, path);
  EXPECT_TRUE(std::filesystem::exists(dir / "EXP_ER.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "BRIX_TDLF.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "IP_Idle.txt"));
  // The project is first written beside its final name; no such file may remain after success.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  sea::ProjectFile back = sea::readProjectFile(path);
  EXPECT_EQ(sea::modelToJson(back.model), sea::modelToJson(written.model));
  EXPECT_EQ(sea::measuredToJson(back.measured), sea::measuredToJson(written.measured));
  // The project stores the bare file name of a database, without the directory.
  EXPECT_EQ(back.erDatabase, "EXP_ER.txt");
  // One input power file per load case, in model order: Idle, then Road.
  ASSERT_EQ(back.inputPowerFiles.size(), 2u);
  EXPECT_EQ(back.inputPowerFiles[1].second, "IP_Road.txt");

  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The cuts leave an empty file, one broken off in the middle, and one that lacks just its end.
  // Two bytes are dropped so that the closing brace goes even if a newline follows it.
  for (std::size_t cut : {std::size_t{0}, text.size() / 3, text.size() - 2}) {
    std::ofstream(dir / "cut.json", std::ios::binary) << text.substr(0, cut);
    EXPECT_THROW(sea::readProjectFile((dir / "cut.json").string()), ModelError) << cut;
  }
  // Data of another model.
  nlohmann::json j = nlohmann::json::parse(text);
  // The file stays valid JSON; only the subsystem names of the two halves no longer agree.
  j["measured"]["subsystems"][0] = "Other";
  std::ofstream(dir / "other.json", std::ios::binary) << j.dump();
  EXPECT_THROW(sea::readProjectFile((dir / "other.json").string()), ModelError);
  j = nlohmann::json::parse(text);
  // Again valid JSON, but tdlf is one entry shorter than the model requires.
  j["measured"]["tdlf"].erase(0);
  std::ofstream(dir / "short.json", std::ios::binary) << j.dump();
  EXPECT_THROW(sea::readProjectFile((dir / "short.json").string()), ModelError);
  std::filesystem::remove_all(dir);
}

TEST(SeaMeasured, TextDatabasesFollowTheExperimentalLayout) {
  Model truth = sea::smallTruthModel();
  // Third-octave bands from 250 to 4000 Hz are 13. The vectors below must be cut to that length to
  // match bandCount. resize keeps the first 13 values, which belonged to lower bands, but only the
  // layout is tested here.
  truth.firstBand = sea::bandIndexOf(250);
  truth.bandCount = 13;  // 250 .. 4000 Hz
  for (auto& s : truth.subsystems) {
    s.modalDensity.resize(13);
    s.dlf.resize(13);
  }
  for (auto& c : truth.connections) {
    c.clfAB.resize(13);
    c.clfBA.resize(13);
  }
  for (auto& lc : truth.loadCases)
    for (auto& [i, p] : lc.powers) p.resize(13);
  MeasuredData d = sea::generateMeasuredData(truth);
  std::vector<std::string> er = sea::erDatabaseLines(truth, d);
  EXPECT_EQ(er[3], "#Energy Ratio Data");
  EXPECT_EQ(er[6], "250");
  EXPECT_EQ(er[7], "4000");
  EXPECT_EQ(er[8], "EngineBay");
  EXPECT_EQ(er[8 + truth.size()], "");
  const auto section = std::find(er.begin(), er.end(), "[Energy Ratio]");
  ASSERT_NE(section, er.end());
  // First item: EngineBay excited, WheelHouse-L receiving; the title names the receiver first.
  EXPECT_EQ(section[1], "[Energy Ratio [WheelHouse-L]/[EngineBay]]\t57");
  // The data line names the source first, the reverse of the title above it.
  EXPECT_EQ(section[2].rfind("EngineBay\tWheelHouse-L\t", 0), 0u);
  // Two names and 13 values are 15 fields, hence 14 tabs: one after each name and 12 between the
  // values.
  EXPECT_EQ(std::count(section[2].begin(), section[2].end(), '\t'), 2 + 13 - 1);

  std::vector<std::string> tdlf = sea::tdlfDatabaseLines(truth, d);
  EXPECT_EQ(tdlf[3], "#Total DLFs Data");
  // Unlike the energy ratio file, this one lists subsystems with a suffix after the name, a bare
  // "-" or "-F".
  EXPECT_EQ(tdlf[8], "EngineBay-");
  EXPECT_EQ(tdlf[8 + truth.require("Dash")], "Dash-F");
  std::vector<std::string> ip = sea::inputPowerLines(truth, d.loadCases[0], d.firstBand, 13);
  EXPECT_EQ(ip[3], "#Input Power Data");
  EXPECT_EQ(ip[4], "[Idle]");
  const auto pw = std::find(ip.begin(), ip.end(), "[Input powers]");
  ASSERT_NE(pw, ip.end());
  // Items are two lines apart, so the next title is at pw[3].
  EXPECT_EQ(pw[1], "[EngineBay-]\t5");
  EXPECT_EQ(pw[3], "[EngineMount-F]\t5");
}

// Ratios and levels are logarithms further on: a campaign in which some subsystem gets no
// energy, or no finite one, is refused before anything is written.
TEST(SeaMeasured, NoCampaignIsWrittenWithAnEnergyThatIsNotPositive) {
  // Zeroes the couplings that leave the named subsystem (out) or enter it, whichever end of a
  // connection it is on. The connections themselves stay, so the model keeps its structure and
  // only the energy flow stops.
  auto cutOff = [](Model& m, const char* name, bool out) {
    const int k = m.require(name);
    for (sea::Connection& c : m.connections) {
      if (c.a == k)
        std::fill((out ? c.clfAB : c.clfBA).begin(), (out ? c.clfAB : c.clfBA).end(), 0.0);
      if (c.b == k)
        std::fill((out ? c.clfBA : c.clfAB).begin(), (out ? c.clfBA : c.clfAB).end(), 0.0);
    }
  };
  struct Case {
    const char* what;
    std::function<void(Model&)> edit;
    const char* message;
  } cases[] = {
      {"no damping",
       [](Model& m) {
         // Without damping nothing takes the injected power out of the system, so the balance
         // equations have no solution.
         for (auto& s : m.subsystems) std::fill(s.dlf.begin(), s.dlf.end(), 0.0);
       },
       "the band 100 Hz cannot be solved"},
      {"a subsystem coupled to nothing",
       [](Model& m) {
         // The copy is appended, which leaves existing indices valid, and no connection refers to
         // it.
         sea::Subsystem s = m.subsystems[m.require("Roof")];
         s.name = "Spare";
         m.subsystems.push_back(s);
       },
       "subsystem \"Spare\" receives no energy with \"EngineBay\" excited at 100 Hz"},
      {"a subsystem nothing couples into", [&](Model& m) { cutOff(m, "Trunk", false); },
       "subsystem \"Trunk\" receives no energy with \"EngineBay\" excited at 100 Hz"},
      // Every unit excitation reaches the cabin, but the idle inputs give nothing away.
      {"a load case that cannot reach a target",
       [&](Model& m) {
         // Not being sources, the two get no unit excitation of their own. Otherwise that check
         // would fail first and the load case would not be reached.
         for (const char* n : {"EngineBay", "EngineMount"}) {
           m.subsystems[m.require(n)].source = false;
           cutOff(m, n, true);
         }
       },
       "subsystem \"Cabin\" receives no energy in load case \"Idle\" at 100 Hz"},
  };
  const auto dir = std::filesystem::temp_directory_path() / "sea_refused_campaign_test";
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Model m = sea::smallTruthModel();
    c.edit(m);
    // The edited model must still count as valid, so that the refusal comes from the energies and
    // not from the model check.
    m.validate();
    try {
      sea::writeMeasuredProject(m, {}, (dir / "p.json").string());
      ADD_FAILURE() << c.what << ": written";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    // An empty directory also rules out temporary files and databases written before the error was
    // noticed.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.what;
  }
  std::filesystem::remove_all(dir);
}

// Whole numbers of a project file are taken only when they fit; the format must be the
// string of the kind; a nesting beyond the limit is refused while reading.
TEST(SeaMeasured, ProjectReaderRefusesWhatItCannotHold) {
  const auto dir = std::filesystem::temp_directory_path() / "sea_reader_limits_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "p.json").string(), probe = (dir / "probe.json").string();
  sea::writeMeasuredProject(sea::smallTruthModel(), {}, path);
  std::ifstream in(path, std::ios::binary);
  const nlohmann::json good = nlohmann::json::parse(in);
  // The temporary stream is destroyed at the end of its statement, so the text is flushed and the
  // file closed before it is read.
  auto read = [&](const std::string& text) {
    std::ofstream(probe, std::ios::binary | std::ios::trunc) << text;
    return sea::readProjectFile(probe);
  };
  // The place is a JSON pointer into a good project. 4294967297 is 2^32 + 1, which would turn into
  // the valid type 1 if cut to 32 bits. 7.0 is accepted as a seed because its value is whole, even
  // though it is written as a floating-point number.
  struct Case {
    const char* place;
    nlohmann::json value;
    const char* message;  // "" when it is read
  } cases[] = {
      {"/measured/seed", -1, "\"seed\" must be a whole number from 0 to 18446744073709551615"},
      {"/measured/seed", 1e308, "\"seed\" must be a whole number"},
      {"/measured/seed", 2.5, "\"seed\" must be a whole number"},
      {"/measured/seed", 18446744073709551615ull, ""},
      {"/measured/seed", 7.0, ""},
      {"/measured/energyRatioType/0/1", 1e10,
       "an energy ratio type must be a whole number from -2147483648 to 2147483647"},
      {"/measured/energyRatioType/0/1", 4294967297ll,
       "an energy ratio type must be a whole number"},
      {"/measured/energyRatioType/0/1", 0.5, "an energy ratio type must be a whole number"},
      {"/format", 7, "is not a TEMBRA project file"},
      {"/format", nlohmann::json::object(), "is not a TEMBRA project file"},
      {"/model/format", nlohmann::json::array(), "not a SEA model file"},
      {"/measured/loadCases/0/inputPower/EngineBay-",
       good["measured"]["loadCases"][0]["inputPower"]["EngineBay"],
       "load case \"Idle\" powers subsystem \"EngineBay\" twice"},
  };
  for (const Case& c : cases) {
    nlohmann::json j = good;
    // Assigning through the pointer replaces a value or adds a missing key. The last case adds
    // "EngineBay-" beside "EngineBay", two spellings of one subsystem.
    j[nlohmann::json::json_pointer(c.place)] = c.value;
    try {
      const sea::ProjectFile p = read(j.dump());
      // Reaching this line is correct only for the cases with an empty message.
      EXPECT_STREQ(c.message, "") << c.place << " = " << c.value << ": read";
      if (std::string(c.place) == "/measured/seed")
        EXPECT_EQ(nlohmann::json(p.measured.seed), c.value);
    } catch (const ModelError& e) {
      // This check is needed on its own: an empty message would be found in any text, and the
      // search below would pass.
      EXPECT_NE(std::string(c.message), "") << c.place << " = " << c.value << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.place << ": " << e.what();
    }
  }
  // Nested arrays under a key nobody reads: the limit, one past it, and far past it.
  const std::string text = good.dump();
  // With kMaxJsonDepth - 1 arrays, the enclosing object makes the depth exactly the limit, which
  // is still read. The huge depth shows that the reader stops at the limit instead of recursing
  // until the stack is gone. substr(1) drops the opening brace of the good file, since the new
  // text brings its own.
  for (int depth : {sea::kMaxJsonDepth - 1, sea::kMaxJsonDepth, 100000}) {
    // With the file's own object, depth + 1 containers inside one another.
    const std::string deep =
        "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "," + text.substr(1);
    if (depth < sea::kMaxJsonDepth) {
      EXPECT_NO_THROW(read(deep)) << depth;
      continue;
    }
    try {
      read(deep);
      ADD_FAILURE() << depth << ": read";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find("nests deeper than 200 levels"), std::string::npos)
          << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(SeaMeasured, AJsonFileAboveTheSizeLimitIsRefusedBeforeItIsRead) {
  const auto dir = std::filesystem::temp_directory_path() / "sea_json_size_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "big.json").string();
  // A sparse file: at the limit it is read (and found no JSON), one byte more is refused.
  for (const std::uintmax_t size : {sea::kMaxJsonFileBytes, sea::kMaxJsonFileBytes + 1}) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "{"; }
    // Growing the file fills it with zero bytes after the "{", so it can never parse.
    std::filesystem::resize_file(path, size);
    try {
      sea::readJsonFile(path, "project");
      ADD_FAILURE() << size << ": read";
    } catch (const ModelError& e) {
      const bool refused =
          std::string(e.what()).find("is larger than 256 MiB") != std::string::npos;
      // Both sizes end in a ModelError, so only the message tells them apart. The comparison works
      // in both directions: at the limit the size must not be the reason given.
      EXPECT_EQ(refused, size > sea::kMaxJsonFileBytes) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(SeaMeasured, AFailedWriteLeavesTheOldFileWhole) {
  const auto dir = std::filesystem::temp_directory_path() / "sea_failed_write_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "out.txt").string();
  const std::vector<std::pair<const char*, std::function<void()>>> writers = {
      {"database lines",
       [&] {
         sea::writeLines(path, {"new", "text"});
       }},
      {"JSON file",
       [&] {
         sea::writeJsonFile(nlohmann::json{{"new", 1}}, path, "test");
       }},
  };
  for (const auto& [what, write] : writers) {
    // The carriage return and binary mode make the later comparison one of exact bytes.
    std::ofstream(path, std::ios::binary) << "old\r\n";
    // Something in the way of the file written beside makes the write fail.
    std::filesystem::create_directory(path + ".tmp");
    EXPECT_THROW(write(), ModelError) << what;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old\r\n") << what;
    // Removing the obstacle and running the same writer again shows that the obstacle alone caused
    // the failure.
    std::filesystem::remove(path + ".tmp");
    write();
    std::ifstream again(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(again)), {});
    EXPECT_NE(text.find("new"), std::string::npos) << what;
    // After success the file written beside has taken the final name, so nothing is left under the
    // temporary one.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << what;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

/*
 * Checks a solver that turns the power fed into coupled subsystems into an energy for each
 * subsystem and frequency band, along with the model files it loads and saves. The models come
 * from builders and fixture files, plus a two-subsystem model small enough for a hand formula. A
 * test builds or edits a Model, solves it for powers indexed by band and then subsystem, and
 * compares the energies with closed forms, power balances or symmetry worked out here. Bad models,
 * corrupt files and unsolvable bands must end in a ModelError. The tests share no changing state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "siblings/sea/fixtures.h"
#include "siblings/sea/sea.h"

namespace {

using sea::Model;
using sea::ModelError;
using sea::Subsystem;
using sea::SubsystemKind;

// Relative difference measured against the larger value, so the order of the arguments does not
// matter: 1 and 1.25 give 0.2. Two zeros give NaN, which fails every EXPECT_LT, so expected zeros
// are compared with EXPECT_EQ instead.
double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(a), std::abs(b)); }

// Two subsystems in the two bands 1000 and 1250 Hz with the given loss factors.
Model twoSubsystems(double eta1, double eta2, double eta12, double eta21) {
  Model m;
  // Bands are consecutive from firstBand, so two of them starting at 1000 Hz are 1000 and 1250 Hz.
  // Every per-band list below therefore needs exactly two values.
  m.firstBand = sea::bandIndexOf(1000);
  m.bandCount = 2;
  Subsystem a;
  a.name = "Plate";
  a.mass = 4.0;
  a.modalDensity = {0.2, 0.2};
  a.dlf = {eta1, eta1};
  Subsystem c;
  c.name = "Room";
  c.kind = SubsystemKind::Acoustic;
  c.wave = "-";
  c.volume = 2.0;
  // Chosen so that the pair is reciprocal, n_a eta_ab = n_b eta_ba: with 0.003 and 0.0007 the room
  // gets about 0.857, and 0.857 x 0.0007 equals 0.2 x 0.003. eta21 must not be zero.
  c.modalDensity = {0.2 * eta12 / eta21, 0.2 * eta12 / eta21};
  c.dlf = {eta2, eta2};
  m.subsystems = {a, c};
  // The order is end a, end b, the factors from a to b, then those from b to a; 0 and 1 index the
  // subsystems list just set.
  m.connections.push_back({0, 1, {eta12, eta12}, {eta21, eta21}});
  m.targets = {"Room"};
  m.mainTarget = "Room";
  m.validate();
  return m;
}

TEST(SeaEngine, TwoSubsystemsMatchTheClosedForm) {
  struct Case {
    double eta1, eta2, eta12, eta21, p1, p2;
  } cases[] = {
      {0.01, 0.02, 0.003, 0.0007, 1.0, 0.0},  // power into the plate only
      {0.01, 0.02, 0.003, 0.0007, 0.0, 2.5},  // power into the room only
      {0.05, 1e-4, 1e-6, 3e-5, 0.3, 0.7},     // weak coupling, both excited
      {0.0, 0.01, 0.02, 0.02, 1.0, 0.0},      // an undamped plate loses only by coupling
  };
  for (const Case& k : cases) {
    Model m = twoSubsystems(k.eta1, k.eta2, k.eta12, k.eta21);
    // The same powers in both bands, so the energies of the two differ only through the angular
    // frequency.
    sea::BandTable p(2, {k.p1, k.p2});
    sea::Solution s = sea::solve(m, p);
    const sea::Matrix loss = m.lossMatrix(0);  // row = receiver, column = source
    // The diagonal holds a subsystem's own damping plus what it passes on, and the other entries
    // are minus the coupling from column to row, all without the frequency factor. The first case
    // gives 0.013, -0.0007, -0.003, 0.0207.
    EXPECT_EQ(loss, (sea::Matrix{k.eta1 + k.eta12, -k.eta21, -k.eta12, k.eta2 + k.eta21}));
    for (int b = 0; b < 2; ++b) {
      const double w = 2.0 * std::numbers::pi * (b == 0 ? 1000.0 : 1250.0);
      const double a11 = k.eta1 + k.eta12, a22 = k.eta2 + k.eta21;
      // Cramer's rule for the 2 x 2 system, with one frequency factor already cancelled against
      // the numerators. The undamped plate stays solvable because the room dissipates: 0.02 x 0.03
      // - 0.02 x 0.02 = 0.0002, which is above zero.
      const double det = w * (a11 * a22 - k.eta12 * k.eta21);
      const double e1 = (a22 * k.p1 + k.eta21 * k.p2) / det;
      const double e2 = (k.eta12 * k.p1 + a11 * k.p2) / det;
      EXPECT_LT(rel(s.energy[b][0], e1), 1e-12) << "band " << b << " eta1 " << k.eta1;
      EXPECT_LT(rel(s.energy[b][1], e2), 1e-12) << "band " << b << " eta1 " << k.eta1;
    }
  }
}

TEST(SeaEngine, ClfsAreSetAndReadByDirection) {
  Model m = twoSubsystems(0.01, 0.02, 0.003, 0.0007);
  // The arguments are source, receiver, band and value. The room is end b of the connection, so
  // this writes clfBA; the other direction and the other band must keep their values.
  m.setClf(1, 0, 1, 0.5);  // from the room into the plate
  EXPECT_EQ(m.clf(1, 0, 1), 0.5);
  EXPECT_EQ(m.clf(0, 1, 1), 0.003);
  EXPECT_EQ(m.clf(1, 0, 0), 0.0007);
  EXPECT_EQ(m.connections[0].clfBA[1], 0.5);
  // A total loss factor is the subsystem's own damping plus the couplings leaving it, not those
  // arriving.
  EXPECT_EQ(m.totalLossFactor(1, 1), 0.02 + 0.5);
  // A subsystem has no coupling to itself, and with two bands the index 2 is already out of range.
  EXPECT_THROW(m.setClf(0, 0, 0, 1.0), ModelError);
  EXPECT_THROW(m.setClf(0, 1, 2, 1.0), ModelError);
}

TEST(SeaEngine, LevelConversionUsesTheProgramConstants) {
  // rho c^2 = 1.21 * 343^2 and p0 = 2e-5 Pa, both factors held in single precision.
  const double rhoc2 = static_cast<double>(1.21f) * 343.0 * 343.0;
  const double p0 = static_cast<double>(2e-5f);
  struct Case {
    double e, v;
  } cases[] = {{1.0, 1.0}, {1e-9, 10.0}, {3.7e-4, 0.45}};
  for (const Case& k : cases) {
    const double expect = 10.0 * std::log10(k.e * rhoc2 / k.v / (p0 * p0));
    EXPECT_NEAR(sea::energyToSpl(k.e, k.v), expect, 1e-9);
    EXPECT_LT(rel(sea::splToEnergy(sea::energyToSpl(k.e, k.v), k.v), k.e), 1e-5);
  }
  // Fixed numbers guard against the same slip in the formula above and in the engine. An energy of
  // 1e-9 in a volume of 10 has a density 1e-10 times the first, hence exactly 100 dB less.
  EXPECT_NEAR(sea::energyToSpl(1.0, 1.0), 145.5131, 5e-5);
  EXPECT_NEAR(sea::energyToSpl(1e-9, 10.0), 45.5131, 5e-5);
}

TEST(SeaEngine, LuPivotsAndRejectsSingularMatrices) {
  // A zero leading entry needs a row exchange; x = (1, 2, 3).
  sea::Matrix a = {0, 2, 1, 1, 1, 1, 4, 0, -1};
  // The products of the rows of a with (1, 2, 3), that is 7, 6 and 1; solve then overwrites b with
  // the solution.
  double b[] = {2 * 2 + 3, 1 + 2 + 3, 4 - 3};
  sea::LuFactor lu;
  lu.factor(a, 3);
  lu.solve(b);
  EXPECT_NEAR(b[0], 1.0, 1e-14);
  EXPECT_NEAR(b[1], 2.0, 1e-14);
  EXPECT_NEAR(b[2], 3.0, 1e-14);
  // The second row is twice the first, so the determinant is 4 - 4 = 0. The same object is used
  // again below, so a refused matrix must not spoil it for the next factor call.
  EXPECT_THROW(lu.factor({1, 2, 2, 4}, 2), ModelError);

  // Many right-hand sides at once give what each gives alone, and solve the system.
  const int n = 9, nrhs = 6;
  sea::Matrix m(n * n);
  // An index divisible by n + 1 lies on the diagonal (0, 10, 20 up to 80), which gets an extra
  // 0.1.
  for (int i = 0; i < n * n; ++i) m[i] = std::sin(1.0 + i * 0.7) + (i % (n + 1) == 0 ? 0.1 : 0.0);
  std::vector<double> rhs(n * nrhs);
  for (int i = 0; i < n * nrhs; ++i) rhs[i] = std::cos(0.3 * i);
  lu.factor(m, n);
  std::vector<double> together = rhs;
  // The right-hand sides lie one after another, n values each, so number r starts at r * n.
  lu.solve(together.data(), nrhs);
  for (int r = 0; r < nrhs; ++r) {
    std::vector<double> alone(rhs.begin() + r * n, rhs.begin() + (r + 1) * n);
    lu.solve(alone.data());
    for (int i = 0; i < n; ++i) {
      // Exact equality is meant: solving several sides together must do the same arithmetic as
      // solving one, not merely come close.
      EXPECT_EQ(alone[i], together[r * n + i]);
      // The residual is taken with the original matrix and right-hand side, which catches an error
      // that both ways of solving would share.
      double res = -rhs[r * n + i];
      for (int j = 0; j < n; ++j) res += m[i * n + j] * alone[j];
      EXPECT_NEAR(res, 0.0, 1e-12);
    }
  }
}

TEST(SeaEngine, ContributionsAddUpToTheSolvedTarget) {
  Model m = sea::smallTruthModel();
  const int cabin = m.require("Cabin");
  for (const sea::LoadCase& lc : m.loadCases) {
    sea::BandTable p = m.powersOf(lc);
    sea::Solution s = sea::solve(m, p);
    sea::InputContribution ic = sea::inputContribution(m, p, cabin);
    ASSERT_EQ(ic.inputs.size(), lc.powers.size()) << lc.name;
    sea::BandTable pc = sea::powerContribution(m, s, cabin);
    for (int b = 0; b < m.bandCount; ++b) {
      double sum = 0.0;
      for (std::size_t k = 0; k < ic.inputs.size(); ++k) {
        // Each input alone, solved on its own.
        sea::BandTable only(m.bandCount, std::vector<double>(m.size(), 0.0));
        // Power goes into one input in one band, with zeros everywhere else, so the energy solved
        // for that band is due to this input alone.
        only[b][ic.inputs[k]] = p[b][ic.inputs[k]];
        EXPECT_LT(rel(ic.energy[b][k], sea::solve(m, only).energy[b][cabin]), 1e-12);
        sum += ic.energy[b][k];
      }
      // The equations are linear, so the energies from the separate inputs must add up to the
      // energy with all of them present.
      EXPECT_LT(rel(sum, s.energy[b][cabin]), 1e-12) << lc.name << " band " << b;
      // The cabin has no input power: what flows in is what it loses.
      double in = 0.0;
      for (double v : pc[b]) in += v;
      // The inflow is gross: the total loss factor includes what the cabin passes back to its
      // neighbours, not just what it dissipates.
      EXPECT_LT(rel(in, m.omega(b) * m.totalLossFactor(cabin, b) * s.energy[b][cabin]), 1e-10);
      EXPECT_EQ(pc[b][cabin], 0.0);
      EXPECT_EQ(pc[b][m.require("EngineMount")], 0.0);  // not connected to the cabin
    }
  }
  // The roof is a panel and not an acoustic cavity, so it has no sound pressure level to ask for.
  EXPECT_THROW(sea::splOf(m, sea::solve(m, m.unitPower(0)), m.require("Roof")), ModelError);
}

TEST(SeaEngine, FixturesAreReciprocalAndShapedAsPromised) {
  const std::string dir = QELSO_FIXTURES_DIR;
  Model small = sea::loadModel(dir + "/sea/small.json");
  Model vehicle = sea::loadModel(dir + "/sea/vehicle.json");
  Model large = sea::largeModel(300, 7);
  // Reciprocity n_a eta_ab = n_b eta_ba, worked out here rather than by the measure under test.
  for (const Model* m : {&small, &vehicle, &large}) {
    for (const sea::Connection& c : m->connections)
      for (int b = 0; b < m->bandCount; ++b)
        EXPECT_LT(rel(m->subsystems[c.a].modalDensity[b] * c.clfAB[b],
                      m->subsystems[c.b].modalDensity[b] * c.clfBA[b]),
                  1e-12);
    EXPECT_LT(m->reciprocityError(), 1e-12);
  }
  // The measure sees one CLF made 25 % too large: |1.25 x - x| / (1.25 x) = 0.2.
  Model broken = small;
  // Changing one direction in one band is enough to break the balance, and the measure must report
  // this worst pair rather than average it away.
  broken.connections[1].clfAB[3] *= 1.25;
  EXPECT_NEAR(broken.reciprocityError(), 0.2, 1e-12);
  EXPECT_EQ(large.size(), 300);
  EXPECT_GE(vehicle.size(), 36);
  EXPECT_LE(vehicle.size(), 44);

  // Subsystems are sorted by two properties: acoustic with input (aip), not acoustic with input
  // (sip) and not acoustic without input (panels). Targets are counted separately, by name.
  int aip = 0, panels = 0, targets = 0, sip = 0;
  for (const Subsystem& s : small.subsystems) {
    const bool target = std::count(small.targets.begin(), small.targets.end(), s.name) > 0;
    if (s.isAcoustic() && s.input) ++aip;
    if (!s.isAcoustic() && s.input) ++sip;
    if (!s.isAcoustic() && !s.input) ++panels;
    if (target) ++targets;
  }
  EXPECT_GE(small.size(), 6);
  EXPECT_LE(small.size(), 15);
  EXPECT_TRUE(aip >= 2 && aip <= 3) << aip;
  EXPECT_TRUE(panels >= 4 && panels <= 6) << panels;
  EXPECT_TRUE(targets >= 1 && targets <= 2) << targets;
  EXPECT_TRUE(sip >= 1 && sip <= 2) << sip;
  for (const char* n : {"WheelHouse-L", "WheelHouse-R", "Door-L", "Door-R"})
    EXPECT_GE(small.indexOf(n), 0) << n;
}

// A mirrored body answers a mirrored excitation with mirrored energies.
TEST(SeaEngine, VehicleMirrorPairsRespondSymmetrically) {
  Model m = sea::vehicleModel();
  // Maps a name to the index of its mirror image by swapping the last two characters:
  // "WheelHouseF-L" gives the index of "WheelHouseF-R". A name without a side suffix maps to
  // itself.
  auto mirror = [&](const std::string& n) {
    if (n.ends_with("-L")) return m.require(n.substr(0, n.size() - 2) + "-R");
    if (n.ends_with("-R")) return m.require(n.substr(0, n.size() - 2) + "-L");
    return m.require(n);
  };
  const int src = m.require("WheelHouseF-L"), img = m.require("WheelHouseF-R");
  sea::Solution a = sea::solve(m, m.unitPower(src));
  sea::Solution b = sea::solve(m, m.unitPower(img));
  int pairs = 0;
  for (int i = 0; i < m.size(); ++i) {
    const int j = mirror(m.subsystems[i].name);
    // Both halves of a pair are counted, so the 20 asked for below means ten pairs. Without that
    // check a model with no sides would pass by comparing each subsystem with itself.
    if (j != i) ++pairs;
    // Energies are compared crosswise: subsystem i under the left source with its mirror image
    // under the right one.
    for (int k = 0; k < m.bandCount; ++k) EXPECT_LT(rel(a.energy[k][i], b.energy[k][j]), 1e-9);
  }
  EXPECT_GE(pairs, 20);
}

// Loading rejects what would break later stages, naming the culprit.
TEST(SeaEngine, LoadRejectsBadModelsWithAClearMessage) {
  const nlohmann::json good = sea::modelToJson(sea::smallTruthModel());
  // The unedited model must load, or the cases below could be refused for a reason other than
  // their own edit.
  EXPECT_NO_THROW(sea::modelFromJson(good));
  struct Case {
    const char* what;
    // Makes a single change to a copy of the good model; message is a fragment the error must
    // contain, usually the offending name or value.
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  } cases[] = {
      {"slash", [](auto& j) { j["subsystems"][3]["name"] = "Dash/Upper"; }, "Dash/Upper"},
      {"backslash", [](auto& j) { j["subsystems"][3]["name"] = "Dash\\Upper"; }, "Dash\\Upper"},
      {"dot dot", [](auto& j) { j["subsystems"][3]["name"] = "..Dash"; }, "..Dash"},
      {"tab", [](auto& j) { j["subsystems"][3]["name"] = "Da\tsh"; }, "Da\tsh"},
      {"empty", [](auto& j) { j["subsystems"][3]["name"] = ""; }, "empty name"},
      {"twice", [](auto& j) { j["subsystems"].push_back(j["subsystems"][4]); },
       "\"Floor\" is defined twice"},
      {"load case", [](auto& j) { j["loadCases"][0]["name"] = "../Idle"; }, "../Idle"},
      {"kind", [](auto& j) { j["subsystems"][0]["kind"] = "fluid"; }, "kind must be"},
      {"wave", [](auto& j) { j["subsystems"][3]["wave"] = "-Q"; }, "unknown wave suffix"},
      {"cavity wave", [](auto& j) { j["subsystems"][0]["wave"] = "-F"; }, "wave suffix is \"-\""},
      {"band", [](auto& j) { j["bands"]["first"] = 110; }, "110"},
      {"band order",
       [](auto& j) {
         // Both are valid band centres taken alone; only their order is wrong.
         j["bands"]["first"] = 200;
         j["bands"]["last"] = 100;
       },
       "below"},
      {"band count", [](auto& j) { j["subsystems"][1]["dlf"].erase(0); }, "20 values for 21 bands"},
      {"negative clf", [](auto& j) { j["connections"][0]["clfAB"][4] = -1e-3; },
       "must not be negative"},
      {"zero density", [](auto& j) { j["subsystems"][2]["modalDensity"][0] = 0; },
       "must be positive"},
      {"volume", [](auto& j) { j["subsystems"][0].erase("volume"); }, "missing \"volume\""},
      {"unknown end", [](auto& j) { j["connections"][0]["b"] = "Nowhere"; }, "Nowhere"},
      {"self", [](auto& j) { j["connections"][0]["b"] = j["connections"][0]["a"]; }, "to itself"},
      {"target kind", [](auto& j) { j["targets"][0] = "Roof"; }, "not an acoustic cavity"},
      {"power",
       [](auto& j) {
         // The value is a valid power list copied from a real input, so the only thing wrong is
         // that the roof takes no input.
         j["loadCases"][0]["powers"]["Roof"] = j["loadCases"][0]["powers"]["EngineBay"];
       },
       "no input subsystem"},
      {"not a number", [](auto& j) { j["subsystems"][1]["dlf"][2] = "x"; }, "array of numbers"},
      {"format", [](auto& j) { j["format"] = 7; }, "not a SEA model file"},
      {"main target", [](auto& j) { j["mainTarget"] = "EngineBay"; },
       "\"EngineBay\" is not one of the targets"},
      {"main target by full name", [](auto& j) { j["mainTarget"] = "Cabin-"; },
       "\"Cabin-\" is not one of the targets"},
      {"target by full name", [](auto& j) { j["targets"][0] = "Cabin-"; },
       "target \"Cabin-\" must be given by its plain name \"Cabin\""},
      // "Roof-F" with the suffix "-E" would be found for "Roof-F", the full name of "Roof".
      {"plain name is a full name",
       [](auto& j) {
         nlohmann::json s = j["subsystems"][7];
         s["name"] = "Roof-F";
         s["wave"] = "-E";
         j["subsystems"].push_back(s);
       },
       "subsystem \"Roof-F\" has the name of subsystem \"Roof\" with its wave suffix \"-F\""},
      {"power twice",
       [](auto& j) {
         // "EngineBay-" is the full name, with the wave suffix of a cavity, of the subsystem
         // already powered as "EngineBay". As JSON keys the two differ, so the repetition shows
         // only once both are resolved to a subsystem.
         j["loadCases"][0]["powers"]["EngineBay-"] = j["loadCases"][0]["powers"]["EngineBay"];
       },
       "load case \"Idle\" powers subsystem \"EngineBay\" twice"},
  };
  for (const Case& c : cases) {
    nlohmann::json j = good;
    c.edit(j);
    try {
      sea::modelFromJson(j);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

// A group of subsystems that neither dissipates energy nor passes it on to one that does makes
// the band matrix singular: the band is refused, naming the group.
TEST(SeaEngine, BandsWithAnUndampedGroupAreRefused) {
  // Removes the damping of one subsystem in every band but leaves its couplings, so it can still
  // lose energy to its neighbours.
  auto everyBand = [](Model& m, const char* name) {
    auto& dlf = m.subsystems[m.require(name)].dlf;
    std::fill(dlf.begin(), dlf.end(), 0.0);
  };
  struct Case {
    const char* what;
    std::function<void(Model&)> edit;
    int band;  // the lowest band refused; -1 when every band solves
    std::vector<std::string> named, notNamed;
  } cases[] = {
      {"no damping at all",
       [&](Model& m) {
         for (auto& s : m.subsystems) std::fill(s.dlf.begin(), s.dlf.end(), 0.0);
       },
       0,
       {"\"EngineBay\"", "\"Dash\"", "and 7 more"},
       {}},
      {"no damping in one band",
       [](Model& m) {
         // The other bands keep their damping, so the error must name 500 Hz, and the bands below
         // it must still give a matrix.
         for (auto& s : m.subsystems) s.dlf[7] = 0.0;
       },
       7,
       {"500 Hz"},
       {}},
      {"an isolated undamped subsystem",
       [](Model& m) {
         // A copy of the roof without any connection: it neither dissipates nor passes energy on.
         // Appending it leaves the subsystem indexes held by the connections valid.
         Subsystem s = m.subsystems[m.require("Roof")];
         s.name = "Spare";
         std::fill(s.dlf.begin(), s.dlf.end(), 0.0);
         m.subsystems.push_back(s);
       },
       0,
       {"\"Spare\" has no damping"},
       {"Roof", "Cabin"}},
      // The trunk receives but cannot give back.
      {"an undamped sink",
       [&](Model& m) {
         everyBand(m, "Trunk");
         const int t = m.require("Trunk");
         for (sea::Connection& c : m.connections) {
           // clfAB leads out of end a and clfBA out of end b, so the list to clear depends on
           // which end the trunk is. The factors into the trunk stay.
           if (c.a == t) std::fill(c.clfAB.begin(), c.clfAB.end(), 0.0);
           if (c.b == t) std::fill(c.clfBA.begin(), c.clfBA.end(), 0.0);
         }
       },
       0,
       {"\"Trunk\" has no damping"},
       {"Cabin", "Floor"}},
      {"undamped subsystems coupled to damped ones",
       [&](Model& m) {
         // Four undamped subsystems at once are still solvable, since their energy can reach
         // others that dissipate it.
         for (const char* n : {"Dash", "Floor", "Cabin", "Roof"}) everyBand(m, n);
       },
       -1,
       {},
       {}},
  };
  for (const Case& c : cases) {
    Model m = sea::smallTruthModel();
    c.edit(m);
    // Missing damping passes validation; it is refused only when a band is solved, because it
    // depends on how the whole group is coupled.
    m.validate();
    const sea::BandTable p = m.unitPower(m.require("EngineBay"));
    if (c.band < 0) {
      // Energies that balance every subsystem's power, worked out from the loss factors.
      const sea::Solution s = sea::solve(m, p);
      for (int b = 0; b < m.bandCount; ++b)
        for (int i = 0; i < m.size(); ++i) {
          EXPECT_TRUE(std::isfinite(s.energy[b][i]) && s.energy[b][i] > 0.0) << c.what;
          // Both sides are powers divided by the angular frequency: what subsystem i loses to
          // damping and neighbours against its input and what the neighbours send.
          double out = m.subsystems[i].dlf[b] * s.energy[b][i], in = p[b][i] / m.omega(b);
          // Runs over all pairs, unconnected ones and i itself included, so clf has to answer for
          // these instead of throwing as setClf does for a subsystem paired with itself.
          for (int j = 0; j < m.size(); ++j)
            out += m.clf(i, j, b) * s.energy[b][i], in += m.clf(j, i, b) * s.energy[b][j];
          EXPECT_LT(rel(out, in), 1e-10) << c.what << " band " << b << " " << m.subsystems[i].name;
        }
      continue;
    }
    // Bands below the first singular one must be built without complaint; when that band is 0 the
    // loop does nothing.
    for (int b = 0; b < c.band; ++b) EXPECT_NO_THROW(m.bandMatrix(b)) << c.what;
    // The contribution calculation must refuse the model as solve does, even though its target may
    // lie outside the undamped group.
    EXPECT_THROW(sea::inputContribution(m, p, m.require("Cabin")), ModelError) << c.what;
    try {
      sea::solve(m, p);
      ADD_FAILURE() << c.what << ": solved";
    } catch (const ModelError& e) {
      const std::string text = e.what();
      char band[40];
      std::snprintf(band, sizeof band, "the band %.0f Hz cannot be solved", m.frequency(c.band));
      EXPECT_NE(text.find(band), std::string::npos) << c.what << ": " << text;
      for (const std::string& n : c.named)
        EXPECT_NE(text.find(n), std::string::npos) << c.what << ": " << text;
      // Sound subsystems must stay out of the message, or it would send the user to the wrong
      // place.
      for (const std::string& n : c.notNamed)
        EXPECT_EQ(text.find(n), std::string::npos) << c.what << ": " << text;
    }
  }
}

TEST(SeaEngine, ModelFileRoundTripsAndCorruptFilesFailCleanly) {
  const auto dir = std::filesystem::temp_directory_path() / "sea_engine_test";
  std::filesystem::create_directories(dir);
  Model m = sea::vehicleModel();
  sea::saveModel(m, (dir / "m.json").string());
  Model back = sea::loadModel((dir / "m.json").string());
  EXPECT_EQ(sea::modelToJson(back), sea::modelToJson(m));
  ASSERT_EQ(back.size(), m.size());
  // Equality without tolerance: the numbers must survive the trip through text bit for bit.
  for (int b = 0; b < m.bandCount; ++b) EXPECT_EQ(back.bandMatrix(b), m.bandMatrix(b));

  const std::string text = sea::modelToJson(m).dump();
  // Cuts to an empty file, a lone opening brace, half the text, and the text without its closing
  // brace.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 1}) {
    std::ofstream(dir / "cut.json", std::ios::binary) << text.substr(0, cut);
    EXPECT_THROW(sea::loadModel((dir / "cut.json").string()), ModelError) << cut;
  }
  EXPECT_THROW(sea::loadModel((dir / "absent.json").string()), ModelError);
  // A write that cannot happen reports it and leaves nothing behind.
  EXPECT_THROW(sea::saveModel(m, (dir / "no" / "m.json").string()), ModelError);
  // The missing folder must not be created on the way to the failure.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  std::filesystem::remove_all(dir);
}

TEST(SeaEngine, PartialBandSetsUseTheirOwnCentres) {
  Model m = twoSubsystems(0.01, 0.02, 0.003, 0.0007);
  EXPECT_EQ(m.frequency(0), 1000.0);
  EXPECT_EQ(m.frequency(1), 1250.0);
  nlohmann::json j = sea::modelToJson(m);
  // The file stores the band limits as centre frequencies, not as band indexes.
  EXPECT_EQ(j["bands"]["first"], 1000.0);
  EXPECT_EQ(j["bands"]["last"], 1250.0);
  // Band numbers count from the model's own first band, so 2 is past the end here although further
  // bands exist in larger models.
  EXPECT_THROW(m.frequency(2), ModelError);
}

}  // namespace

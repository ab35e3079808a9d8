/*
 * Builds four statistical energy analysis models from plate and room formulas, two of them with
 * mirrored sides and one drawn at random. Each function adds its subsystems to a Builder first,
 * then joins them with radiation, joints and leaks, then names targets and load cases, and finally
 * takes the finished model. Couplings must come after the subsystems they join, because their loss
 * factors are computed on the spot from the stored areas, thicknesses, volumes and modal
 * densities. Subsystems are addressed by position, in the order they were added.
 */
#include "siblings/sea/fixtures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace sea {

namespace {

constexpr double kC0 = 343.0;   // speed of sound, m/s
constexpr double kRho0 = 1.21;  // air density, kg/m^3
constexpr double kCL = 5200.0;  // longitudinal wave speed of steel plates, m/s
constexpr double kRhoSteel = 7800.0;
constexpr double kPi = std::numbers::pi;

class Builder {
 public:
  // The band range has to be set before anything is added: the per-band vectors of subsystems,
  // connections and load cases are all filled by loops over bandCount.
  Builder() {
    m_.firstBand = 0;
    m_.bandCount = kAllBandCount;
  }

  // Returns the position of the new cavity. Only the volume is given, so the wall surface is taken
  // as that of a cube: 8 m^3 gives 6 * cbrt(64) = 24 m^2.
  int cavity(const std::string& name, double volume, double reverbTime, bool input) {
    Subsystem s;
    s.name = name;
    s.kind = SubsystemKind::Acoustic;
    s.wave = "-";
    s.input = input;
    s.volume = volume;
    const double surface = 6.0 * std::cbrt(volume * volume);
    for (int b = 0; b < m_.bandCount; ++b) {
      const double f = m_.frequency(b);
      // The volume term grows with f squared and the surface term with f, so the density rises
      // from band to band. For 0.8 m^3 at 1 kHz they are 0.249 and 0.069, together 0.318 modes per
      // Hz.
      s.modalDensity.push_back(4.0 * kPi * f * f * volume / (kC0 * kC0 * kC0) +
                               kPi * f * surface / (2.0 * kC0 * kC0));
      // A decay time turned into a loss factor: 0.25 s at 1 kHz gives 2.2 / 250 = 0.0088. A longer
      // reverberation time means less damping.
      s.dlf.push_back(2.2 / (f * reverbTime));
    }
    // A cavity has no thickness and stores 0, so it must not be passed as the plate of radiate(),
    // which divides by that value.
    return add(std::move(s), surface, 0.0);
  }

  // A steel plate of the given area (m^2) and thickness (m); damping adds to the base DLF.
  int plate(const std::string& name, double area, double thickness, double damping, bool input) {
    Subsystem s;
    s.name = name;
    s.kind = SubsystemKind::Structure;
    s.wave = "-F";
    s.input = input;
    s.mass = kRhoSteel * area * thickness;
    for (int b = 0; b < m_.bandCount; ++b) {
      const double f = m_.frequency(b);
      // Bending modes of a plate are evenly spread over frequency, so this is the same in every
      // band: 1.2 m^2 at 1.2 mm gives 0.333 modes per Hz.
      s.modalDensity.push_back(std::sqrt(3.0) * area / (thickness * kCL));
      // With damping 0.02 at 1 kHz this is 0.02 + 0.004 + 0.001 = 0.025. The last part makes low
      // bands more damped.
      s.dlf.push_back(damping + 0.004 + 1.0 / f);
    }
    return add(std::move(s), area, thickness);
  }

  // A plate whose damping loss factor is `dlf` in every band, without the added base damping
  // of plate(): a bare, lightly damped sheet.
  int barePlate(const std::string& name, double area, double thickness, double dlf) {
    // Modal density and mass still come from plate(); only the loss factors are replaced
    // afterwards. The plate is never an input, as the last argument is fixed to false.
    const int i = plate(name, area, thickness, 0.0, false);
    m_.subsystems[i].dlf.assign(static_cast<size_t>(m_.bandCount), dlf);
    return i;
  }

  // Radiation of a plate into a cavity (radiation efficiency below and above coincidence).
  void radiate(int p, int c) {
    const double h = thick_[p];
    // The coincidence frequency falls as the plate gets thicker: about 10.5 kHz at 1.2 mm but 1.6
    // kHz at 8 mm.
    const double fc = kC0 * kC0 / (1.8 * kCL * h);
    couple(p, c, [&](double f) {
      double sigma = f < fc ? std::sqrt(f / fc) * 0.5 : 1.0 / std::sqrt(1.0 - 0.9 * fc / f);
      // Above coincidence the formula peaks at 3.16 when f equals fc, so the upper limit holds
      // sigma at 2 until about 1.2 fc. The lower limit only matters below fc / 10000.
      sigma = std::clamp(sigma, 0.005, 2.0);
      // This is the loss factor from plate into cavity, hence p must be the plate and c the
      // cavity; couple() derives the way back.
      return kRho0 * kC0 * sigma / (2.0 * kPi * f * kRhoSteel * h);
    });
  }

  // Bending-wave transmission across a line joint of the given length.
  void joint(int a, int b, double length, double tau) {
    // Thickness and area are those of a, so swapping the two plates changes the result unless they
    // are alike. The bending wave speed cb grows with the root of f, which leaves a loss factor
    // that falls with the root of f. Dash to Floor in the small model at 1 kHz: cb = 106 m/s and
    // the factor is 0.0032.
    couple(a, b, [&](double f) {
      const double w = 2.0 * kPi * f;
      const double cb = std::sqrt(w * thick_[a] * kCL / std::sqrt(12.0));
      return 2.0 * cb * length * tau / (kPi * w * area_[a]);
    });
  }

  // Airborne transmission through an opening or seal of the given area.
  void leak(int a, int b, double area, double tau) {
    couple(a, b, [&](double f) {
      // Divides by the volume of a, so a must be a cavity. An opening of 0.05 m^2 with tau 0.3 out
      // of 0.8 m^3 gives 0.00026 at 1 kHz.
      return kC0 * area * tau / (4.0 * 2.0 * kPi * f * m_.subsystems[a].volume);
    });
  }

  // Targets are stored by name, not by position. A second call with main set replaces the earlier
  // main target but leaves it in the list.
  void target(int i, bool main) {
    m_.targets.push_back(m_.subsystems[i].name);
    if (main) m_.mainTarget = m_.subsystems[i].name;
  }

  // A spectrum p0 (f / 1 kHz)^slope at each listed input.
  void loadCase(const std::string& name, const std::vector<std::pair<int, double>>& inputs,
                double slope) {
    LoadCase lc;
    lc.name = name;
    for (const auto& [i, p0] : inputs) {
      // p0 is the power at 1 kHz. With slope -1 an input of 1e-3 W becomes 2e-3 at 500 Hz and 5e-4
      // at 2 kHz. A position listed twice keeps the last spectrum.
      std::vector<double> p;
      for (int b = 0; b < m_.bandCount; ++b)
        p.push_back(p0 * std::pow(m_.frequency(b) / 1000.0, slope));
      lc.powers[i] = std::move(p);
    }
    m_.loadCases.push_back(std::move(lc));
  }

  // Lets connections be written by name once the subsystems exist, so that callers need not keep
  // the position each add returned.
  int find(const std::string& name) const { return m_.require(name); }

  // Must be the last call on a builder: the model is checked and then moved out, leaving nothing
  // defined to build on.
  Model take() {
    m_.validate();
    return std::move(m_);
  }

 private:
  // The one place where subsystems, area_ and thick_ grow, which keeps the three in step so that
  // one position is valid in all of them.
  int add(Subsystem s, double area, double thickness) {
    m_.subsystems.push_back(std::move(s));
    area_.push_back(area);
    thick_.push_back(thickness);
    return m_.size() - 1;
  }

  // The CLF from a into b comes from the estimate; the way back follows from reciprocity.
  template <class F>
  void couple(int a, int b, F etaAB) {
    Connection c;
    c.a = a;
    c.b = b;
    for (int k = 0; k < m_.bandCount; ++k) {
      const double e = etaAB(m_.frequency(k));
      c.clfAB.push_back(e);
      // Uses the modal densities of both ends, band by band. If a has 0.5 modes per Hz, b has 2
      // and the factor from a into b is 0.004, the way back is 0.5 * 0.004 / 2 = 0.001.
      c.clfBA.push_back(m_.subsystems[a].modalDensity[k] * e / m_.subsystems[b].modalDensity[k]);
    }
    m_.connections.push_back(std::move(c));
  }

  Model m_;
  // By subsystem position, in m^2: the plate area, or the wall surface of a cavity.
  std::vector<double> area_;
  std::vector<double> thick_;
};

// The side suffixes of a mirror pair; both(stem, make) makes the -L one, then the -R one.
const char* const sides[] = {"-L", "-R"};
// Calls make at once for each suffix, so a mirror pair takes two neighbouring positions. The
// returned positions are not passed on; callers look the pair up by name.
template <class Make>
void both(const std::string& stem, Make&& make) {
  for (const char* side : sides) make(stem + side);
}

}  // namespace

// Small enough to keep every position in a variable, so no lookup by name is needed. Each
// subsystem that a load case drives is also added as an input.
Model smallTruthModel() {
  Builder b;
  const int bay = b.cavity("EngineBay", 0.8, 0.25, true);
  const int whl = b.cavity("WheelHouse-L", 0.3, 0.2, true);
  const int whr = b.cavity("WheelHouse-R", 0.3, 0.2, true);
  const int dash = b.plate("Dash", 1.2, 0.0012, 0.02, false);
  const int floor = b.plate("Floor", 2.5, 0.0009, 0.03, false);
  const int doorL = b.plate("Door-L", 1.0, 0.0008, 0.01, false);
  const int doorR = b.plate("Door-R", 1.0, 0.0008, 0.01, false);
  const int roof = b.plate("Roof", 2.0, 0.0007, 0.008, false);
  const int cabin = b.cavity("Cabin", 3.2, 0.12, false);
  const int trunk = b.cavity("Trunk", 0.5, 0.2, false);
  const int mount = b.plate("EngineMount", 0.08, 0.008, 0.002, true);
  const int strut = b.plate("Strut", 0.1, 0.006, 0.003, true);

  b.radiate(dash, bay);
  b.radiate(dash, cabin);
  b.radiate(floor, whl);
  b.radiate(floor, whr);
  b.radiate(floor, cabin);
  b.radiate(floor, trunk);
  b.radiate(doorL, whl);
  b.radiate(doorR, whr);
  b.radiate(doorL, cabin);
  b.radiate(doorR, cabin);
  b.radiate(roof, cabin);
  b.radiate(roof, trunk);
  b.joint(dash, floor, 1.2, 0.3);
  b.joint(floor, doorL, 1.0, 0.2);
  b.joint(floor, doorR, 1.0, 0.2);
  b.joint(doorL, roof, 1.0, 0.2);
  b.joint(doorR, roof, 1.0, 0.2);
  b.joint(dash, roof, 1.2, 0.15);
  b.joint(mount, dash, 0.3, 0.4);
  b.joint(strut, floor, 0.3, 0.4);
  b.leak(bay, whl, 0.05, 0.3);
  b.leak(bay, whr, 0.05, 0.3);
  b.leak(bay, cabin, 0.002, 0.05);
  b.leak(cabin, trunk, 0.3, 0.1);
  b.target(cabin, true);
  b.target(trunk, false);
  b.loadCase("Idle", {{bay, 2e-3}, {mount, 5e-4}}, -0.5);
  b.loadCase("Road", {{whl, 1e-3}, {whr, 1e-3}, {strut, 2e-3}}, -1.0);
  return b.take();
}

// Forty subsystems: nine exterior cavities, three interior ones, twenty-two panels and six
// structure inputs. Their order here fixes their positions in the model.
Model vehicleModel() {
  Builder b;
  // Exterior cavities, all excited in the campaign.
  b.cavity("EngineBay", 0.9, 0.25, true);
  both("WheelHouseF", [&](const std::string& n) { b.cavity(n, 0.25, 0.2, true); });
  both("WheelHouseR", [&](const std::string& n) { b.cavity(n, 0.22, 0.2, true); });
  // Marked as an input although none of the load cases below drives it.
  b.cavity("Underbody", 1.5, 0.4, true);
  both("Exterior", [&](const std::string& n) { b.cavity(n, 2.0, 0.5, true); });
  b.cavity("ExteriorRoof", 2.0, 0.5, true);
  // Interior.
  const int cabF = b.cavity("CabinFront", 1.8, 0.12, false);
  const int cabR = b.cavity("CabinRear", 1.5, 0.12, false);
  const int trunk = b.cavity("Trunk", 0.45, 0.2, false);
  // Panels.
  b.plate("Dash", 1.1, 0.0012, 0.02, false);
  b.plate("Windscreen", 1.2, 0.005, 0.003, false);
  b.plate("Roof", 2.0, 0.0007, 0.008, false);
  b.plate("Backlight", 0.9, 0.004, 0.003, false);
  b.plate("Tunnel", 0.6, 0.001, 0.01, false);
  both("FloorFront", [&](const std::string& n) { b.plate(n, 0.9, 0.0009, 0.03, false); });
  both("FloorRear", [&](const std::string& n) { b.plate(n, 0.7, 0.0009, 0.03, false); });
  both("DoorFront", [&](const std::string& n) { b.plate(n, 0.9, 0.0008, 0.01, false); });
  both("DoorRear", [&](const std::string& n) { b.plate(n, 0.8, 0.0008, 0.01, false); });
  both("WindowFront", [&](const std::string& n) { b.plate(n, 0.4, 0.004, 0.003, false); });
  both("WindowRear", [&](const std::string& n) { b.plate(n, 0.35, 0.004, 0.003, false); });
  both("Quarter", [&](const std::string& n) { b.plate(n, 0.6, 0.0008, 0.01, false); });
  b.plate("ParcelShelf", 0.5, 0.001, 0.02, false);
  b.plate("TrunkFloor", 0.8, 0.0008, 0.02, false);
  b.plate("Bulkhead", 0.7, 0.0008, 0.01, false);
  // Structure inputs.
  both("EngineMount", [&](const std::string& n) { b.plate(n, 0.06, 0.008, 0.002, true); });
  both("StrutF", [&](const std::string& n) { b.plate(n, 0.08, 0.006, 0.003, true); });
  both("StrutR", [&](const std::string& n) { b.plate(n, 0.08, 0.006, 0.003, true); });

  // The helpers below resolve names at the moment of each call, so they can only be used for
  // subsystems already added.
  auto f = [&](const std::string& n) { return b.find(n); };
  auto rad = [&](const std::string& p, const std::string& c) { b.radiate(f(p), f(c)); };
  auto jnt = [&](const std::string& p, const std::string& q, double len, double tau) {
    b.joint(f(p), f(q), len, tau);
  };
  auto lk = [&](const std::string& p, const std::string& q, double area, double tau) {
    b.leak(f(p), f(q), area, tau);
  };
  rad("Dash", "EngineBay");
  rad("Dash", "CabinFront");
  rad("Windscreen", "ExteriorRoof");
  rad("Windscreen", "CabinFront");
  rad("Roof", "ExteriorRoof");
  rad("Roof", "CabinFront");
  rad("Roof", "CabinRear");
  rad("Backlight", "ExteriorRoof");
  rad("Backlight", "CabinRear");
  rad("Tunnel", "Underbody");
  rad("Tunnel", "CabinFront");
  rad("ParcelShelf", "CabinRear");
  rad("ParcelShelf", "Trunk");
  rad("TrunkFloor", "Underbody");
  rad("TrunkFloor", "Trunk");
  rad("Bulkhead", "CabinRear");
  rad("Bulkhead", "Trunk");
  jnt("Dash", "Windscreen", 1.2, 0.1);
  jnt("Dash", "Tunnel", 0.5, 0.3);
  jnt("Windscreen", "Roof", 1.2, 0.1);
  jnt("Roof", "Backlight", 1.1, 0.1);
  jnt("Backlight", "ParcelShelf", 1.0, 0.2);
  jnt("ParcelShelf", "Bulkhead", 1.0, 0.3);
  jnt("Bulkhead", "TrunkFloor", 1.0, 0.3);
  // Each pass wires one side. No connection runs straight from an -L to an -R subsystem; the sides
  // meet only through shared panels and cavities such as Dash and CabinFront.
  for (const char* s : sides) {
    // Made a std::string because two C strings cannot be joined with +.
    const std::string x = s;
    rad("FloorFront" + x, "Underbody");
    rad("FloorFront" + x, "WheelHouseF" + x);
    rad("FloorFront" + x, "CabinFront");
    rad("FloorRear" + x, "Underbody");
    rad("FloorRear" + x, "WheelHouseR" + x);
    rad("FloorRear" + x, "CabinRear");
    rad("DoorFront" + x, "Exterior" + x);
    rad("DoorFront" + x, "CabinFront");
    rad("DoorRear" + x, "Exterior" + x);
    rad("DoorRear" + x, "CabinRear");
    rad("WindowFront" + x, "Exterior" + x);
    rad("WindowFront" + x, "CabinFront");
    rad("WindowRear" + x, "Exterior" + x);
    rad("WindowRear" + x, "CabinRear");
    rad("Quarter" + x, "WheelHouseR" + x);
    rad("Quarter" + x, "Exterior" + x);
    rad("Quarter" + x, "Trunk");
    jnt("Dash", "FloorFront" + x, 0.6, 0.3);
    jnt("Tunnel", "FloorFront" + x, 1.0, 0.3);
    jnt("FloorFront" + x, "FloorRear" + x, 0.7, 0.3);
    jnt("FloorFront" + x, "DoorFront" + x, 0.9, 0.1);
    jnt("FloorRear" + x, "DoorRear" + x, 0.8, 0.1);
    jnt("DoorFront" + x, "WindowFront" + x, 0.8, 0.1);
    jnt("DoorRear" + x, "WindowRear" + x, 0.7, 0.1);
    jnt("DoorFront" + x, "DoorRear" + x, 0.9, 0.05);
    jnt("FloorRear" + x, "Quarter" + x, 0.6, 0.2);
    jnt("Quarter" + x, "ParcelShelf", 0.4, 0.2);
    jnt("Quarter" + x, "TrunkFloor", 0.6, 0.2);
    jnt("EngineMount" + x, "Dash", 0.3, 0.4);
    jnt("StrutF" + x, "FloorFront" + x, 0.3, 0.4);
    jnt("StrutF" + x, "Dash", 0.2, 0.2);
    jnt("StrutR" + x, "FloorRear" + x, 0.3, 0.4);
    jnt("StrutR" + x, "Quarter" + x, 0.2, 0.2);
    lk("EngineBay", "WheelHouseF" + x, 0.05, 0.3);
    lk("Underbody", "WheelHouseF" + x, 0.1, 0.5);
    lk("Underbody", "WheelHouseR" + x, 0.1, 0.5);
    lk("Exterior" + x, "CabinFront", 0.001, 0.05);
  }
  lk("EngineBay", "CabinFront", 0.002, 0.05);
  // A wide opening ties the two cabin halves together: at 1 kHz the loss factor from front to rear
  // is 0.0045, a quarter of the front's own damping of 0.018.
  lk("CabinFront", "CabinRear", 1.2, 0.5);
  lk("CabinRear", "Trunk", 0.3, 0.05);
  b.target(cabF, true);
  b.target(cabR, false);
  (void)trunk;
  b.loadCase("Idle",
             {{f("EngineBay"), 3e-3}, {f("EngineMount-L"), 5e-4}, {f("EngineMount-R"), 5e-4}},
             -0.5);
  b.loadCase("Road",
             {{f("WheelHouseF-L"), 1e-3},
              {f("WheelHouseF-R"), 1e-3},
              {f("WheelHouseR-L"), 8e-4},
              {f("WheelHouseR-R"), 8e-4},
              {f("StrutF-L"), 2e-3},
              {f("StrutF-R"), 2e-3},
              {f("StrutR-L"), 1e-3},
              {f("StrutR-R"), 1e-3}},
             -1.0);
  // The positive slope makes this the one case whose power rises with frequency: 2e-3 W at 1 kHz
  // becomes 4e-3 at 4 kHz.
  b.loadCase("Wind", {{f("Exterior-L"), 2e-3}, {f("Exterior-R"), 2e-3}, {f("ExteriorRoof"), 1e-3}},
             0.5);
  return b.take();
}

// The couplings are meant to outweigh the damping, a property that rests on the panel thicknesses,
// loss factors and seam lengths together. Check the ratios given in the header after changing any
// of them.
Model stiffModel() {
  Builder b;
  // Reverberant cavities: what a panel radiates largely comes back to the panels.
  b.cavity("EngineBay", 0.9, 1.25, true);
  both("WheelHouse", [&](const std::string& n) { b.cavity(n, 0.25, 1.0, true); });
  both("Exterior", [&](const std::string& n) { b.cavity(n, 2.0, 2.5, true); });
  // Ten times the reverberation time of the vehicle's cabin, so a tenth of its loss factor: 0.0018
  // at 1 kHz instead of 0.018.
  const int cabin = b.cavity("Cabin", 2.5, 1.2, false);
  const int trunk = b.cavity("Trunk", 0.5, 1.6, false);
  // plate() would add at least 0.004 to the damping, which would swamp the 5e-4 to 9e-4 wanted for
  // these panels.
  b.barePlate("Dash", 1.1, 0.00084, 6e-4);
  b.barePlate("Tunnel", 0.6, 0.00084, 6e-4);
  b.barePlate("Roof", 1.8, 0.0007, 5e-4);
  b.barePlate("ParcelShelf", 0.5, 0.0007, 9e-4);
  b.barePlate("Bulkhead", 0.7, 0.0007, 7e-4);
  b.barePlate("TrunkFloor", 0.8, 0.0007, 8e-4);
  both("FloorFront", [&](const std::string& n) { b.barePlate(n, 0.9, 0.0007, 7e-4); });
  both("FloorRear", [&](const std::string& n) { b.barePlate(n, 0.7, 0.0007, 6e-4); });
  both("Sill", [&](const std::string& n) { b.barePlate(n, 0.4, 0.00105, 5e-4); });
  both("Pillar", [&](const std::string& n) { b.barePlate(n, 0.3, 0.00105, 6e-4); });
  both("DoorFront", [&](const std::string& n) { b.barePlate(n, 0.9, 0.0007, 5e-4); });
  both("DoorRear", [&](const std::string& n) { b.barePlate(n, 0.8, 0.0007, 5e-4); });
  both("Quarter", [&](const std::string& n) { b.barePlate(n, 0.6, 0.0007, 6e-4); });
  // These go through plate() because barePlate() cannot mark a subsystem as an input.
  both("EngineMount", [&](const std::string& n) { b.plate(n, 0.06, 0.008, 0.002, true); });

  auto f = [&](const std::string& n) { return b.find(n); };
  auto rad = [&](const std::string& p, const std::string& c) { b.radiate(f(p), f(c)); };
  // With tau fixed, the length alone sets how strong a seam is for given plates. Sill to DoorFront
  // at 1 kHz comes to 0.0027, over five times the sill's damping of 5e-4. That lead shrinks at
  // higher frequencies, since the coupling falls with the root of f while the damping stays
  // constant.
  auto seam = [&](const std::string& p, const std::string& q, double len) {
    b.joint(f(p), f(q), len, 0.12);
  };
  auto lk = [&](const std::string& p, const std::string& q, double area, double tau) {
    b.leak(f(p), f(q), area, tau);
  };
  rad("Dash", "EngineBay");
  rad("Dash", "Cabin");
  rad("Tunnel", "EngineBay");
  rad("Tunnel", "Cabin");
  rad("Roof", "Cabin");
  rad("ParcelShelf", "Cabin");
  rad("ParcelShelf", "Trunk");
  rad("Bulkhead", "Cabin");
  rad("Bulkhead", "Trunk");
  rad("TrunkFloor", "Trunk");
  seam("Dash", "Tunnel", 0.6);
  seam("Roof", "ParcelShelf", 1.2);
  seam("ParcelShelf", "Bulkhead", 1.0);
  seam("Bulkhead", "TrunkFloor", 1.0);
  for (const char* s : sides) {
    const std::string x = s;
    rad("FloorFront" + x, "WheelHouse" + x);
    rad("FloorFront" + x, "Cabin");
    rad("FloorRear" + x, "WheelHouse" + x);
    rad("FloorRear" + x, "Cabin");
    rad("Sill" + x, "Exterior" + x);
    rad("Sill" + x, "Cabin");
    rad("Pillar" + x, "Exterior" + x);
    rad("Pillar" + x, "Cabin");
    rad("DoorFront" + x, "Exterior" + x);
    rad("DoorFront" + x, "Cabin");
    rad("DoorRear" + x, "Exterior" + x);
    rad("DoorRear" + x, "Cabin");
    rad("Quarter" + x, "WheelHouse" + x);
    rad("Quarter" + x, "Exterior" + x);
    rad("Quarter" + x, "Trunk");
    seam("Dash", "FloorFront" + x, 0.7);
    seam("Dash", "Pillar" + x, 0.5);
    seam("Tunnel", "FloorFront" + x, 1.0);
    seam("FloorFront" + x, "FloorRear" + x, 0.8);
    seam("FloorFront" + x, "Sill" + x, 1.0);
    seam("FloorRear" + x, "Sill" + x, 0.8);
    seam("FloorRear" + x, "TrunkFloor", 0.6);
    seam("Sill" + x, "DoorFront" + x, 0.9);
    seam("Sill" + x, "DoorRear" + x, 0.8);
    seam("Sill" + x, "Pillar" + x, 0.3);
    seam("Pillar" + x, "Roof", 1.2);
    seam("Pillar" + x, "DoorFront" + x, 0.9);
    seam("DoorFront" + x, "DoorRear" + x, 0.675);
    seam("DoorRear" + x, "Quarter" + x, 0.8);
    seam("Roof", "Quarter" + x, 0.9);
    seam("Quarter" + x, "ParcelShelf", 0.5);
    seam("Quarter" + x, "TrunkFloor", 0.7);
    seam("Quarter" + x, "Bulkhead", 0.5);
    seam("EngineMount" + x, "Dash", 0.3);
    lk("EngineBay", "WheelHouse" + x, 0.05, 0.3);
    lk("WheelHouse" + x, "Exterior" + x, 0.2, 0.5);
    lk("Exterior" + x, "Cabin", 0.001, 0.05);
  }
  lk("EngineBay", "Cabin", 0.002, 0.05);
  lk("Cabin", "Trunk", 0.3, 0.1);
  b.target(cabin, true);
  b.target(trunk, false);
  b.loadCase("Idle",
             {{f("EngineBay"), 3e-3}, {f("EngineMount-L"), 5e-4}, {f("EngineMount-R"), 5e-4}},
             -0.5);
  b.loadCase("Road", {{f("WheelHouse-L"), 1e-3}, {f("WheelHouse-R"), 1e-3}}, -1.0);
  b.loadCase("Wind", {{f("Exterior-L"), 2e-3}, {f("Exterior-R"), 2e-3}}, 0.5);
  return b.take();
}

// Cavities take positions 0 to nc - 1 and panels the rest. The first of each kind is an input, and
// the load case drives exactly these two.
Model largeModel(int n, std::uint64_t seed) {
  if (n < 4) throw ModelError("a large model needs at least four subsystems");
  std::mt19937_64 rng(seed);
  // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor scales them
  // to a fraction from 0 up to but not including 1.
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
  };
  // hi must be above lo, or the remainder would be taken by zero.
  auto pick = [&](int lo, int hi) {  // [lo, hi)
    return lo + static_cast<int>(rng() % static_cast<std::uint64_t>(hi - lo));
  };
  Builder b;
  // At least two cavities, so that the driven one and the target differ: n = 4 gives two cavities
  // and two panels, n = 64 gives eight and fifty-six.
  const int nc = std::max(2, n / 8);
  for (int i = 0; i < nc; ++i)
    b.cavity("Cavity" + std::to_string(i), uniform(0.3, 4.0), uniform(0.1, 0.5), i == 0);
  for (int i = nc; i < n; ++i)
    b.plate("Panel" + std::to_string(i - nc), uniform(0.2, 2.0), uniform(0.0007, 0.003),
            uniform(0.002, 0.03), i == nc);
  // Chains the cavities one to the next. With the panel chain and the radiation below, every
  // subsystem is connected to every other by some path.
  for (int i = 1; i < nc; ++i) b.leak(i - 1, i, uniform(0.01, 0.5), uniform(0.01, 0.3));
  std::vector<std::vector<bool>> linked(n, std::vector<bool>(n, false));
  // Skips a panel paired with itself or joined before, in either direction, so no joint is added
  // twice. The test comes before the draws, so a skipped pair uses no random numbers for length
  // and tau.
  auto link = [&](int a, int c) {
    if (a == c || linked[a][c]) return;
    linked[a][c] = linked[c][a] = true;
    b.joint(a, c, uniform(0.2, 1.2), uniform(0.05, 0.4));
  };
  for (int i = nc; i < n; ++i) {
    b.radiate(i, pick(0, nc));
    if (i + 1 < n) link(i, i + 1);
    // Adds up to two extra joints per panel; a pick that hits the panel itself or an existing
    // neighbour is dropped, not drawn again.
    for (int k = 0; k < 2; ++k) link(i, pick(nc, n));
  }
  // The last cavity is the far end of the leak chain from the driven cavity 0.
  b.target(nc - 1, true);
  b.loadCase("Load", {{0, 1e-3}, {nc, 1e-3}}, -0.5);
  return b.take();
}

}  // namespace sea

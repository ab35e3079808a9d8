// wyx-generate: writes a measurement-analysis project file (members.md) for a campaign of
// the SEA generator.
//
//   wyx-generate --campaign TEMBRA_PROJECT.json --project OUT.twy|.mwy|.lwy
//                [--case NAME] [--rpm MIN:MAX:STEP] [--reference RPM] [--exponent E]
//
// The load case (the first unless named) is run through engine speeds MIN, MIN + STEP, ...,
// MAX. Its input powers scale with (rpm / reference)^E, so each target's level at speed r is
// the campaign's level plus 10 E log10(r / reference) dB; the DAQ project holds those levels
// as RMS pressures (Pa) per speed and band, one channel per target of the model.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "siblings/sea/measured.h"
#include "siblings/wyx/wyx.h"

namespace {

// Returns 2 for an unknown option or a missing --campaign or --project; an exception caught in
// main ends in status 1 instead.
int usage() {
  std::cerr << "usage: wyx-generate --campaign FILE --project OUT.twy|.mwy|.lwy [--case NAME]\n"
               "                    [--rpm MIN:MAX:STEP] [--reference RPM] [--exponent E]\n";
  return 2;
}

double number(const std::string& text, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod leaves end at the first character it cannot use, so "50x" stops at the x and is
  // refused. Empty text needs its own test because end then already points at the terminator.
  if (text.empty() || *end != '\0' || !std::isfinite(v))
    throw std::runtime_error(std::string("bad ") + what + ": " + text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string campaign, out, caseName;
  double rpmMin = 1000, rpmMax = 6000, rpmStep = 50, reference = 3000, exponent = 2;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return argv[++i];
      };
      if (a == "--campaign")
        campaign = next();
      else if (a == "--project")
        out = next();
      else if (a == "--case")
        caseName = next();
      else if (a == "--reference")
        reference = number(next(), "reference speed");
      else if (a == "--exponent")
        exponent = number(next(), "exponent");
      else if (a == "--rpm") {
        const std::string r = next();
        // With no first colon the search starts at npos and finds nothing, so c2 is npos too. For
        // "1000:6000:50" c1 is 4 and c2 is 9, which cuts out 1000, 6000 and 50.
        const size_t c1 = r.find(':'), c2 = r.find(':', c1 == std::string::npos ? c1 : c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos)
          throw std::runtime_error("--rpm takes MIN:MAX:STEP");
        rpmMin = number(r.substr(0, c1), "speed");
        rpmMax = number(r.substr(c1 + 1, c2 - c1 - 1), "speed");
        rpmStep = number(r.substr(c2 + 1), "step");
      } else
        return usage();
    }
    if (campaign.empty() || out.empty()) return usage();
    if (!(rpmMin > 0 && rpmMax >= rpmMin && rpmStep > 0 && reference > 0) ||
        (rpmMax - rpmMin) / rpmStep > 1e5)
      throw std::runtime_error(
          "speeds need 0 < MIN <= MAX, a positive STEP and a positive reference");
    const size_t dot = out.rfind('.');
    if (dot == std::string::npos || !wyx::KindOfExtension(out.substr(dot)))
      throw std::runtime_error("the project file must end in .twy, .mwy or .lwy");

    const sea::ProjectFile p = sea::readProjectFile(campaign);
    const sea::Model& m = p.model;
    const sea::MeasuredData& raw = p.measured;
    const sea::MeasuredLoadCase* lc = nullptr;
    for (const auto& c : raw.loadCases)
      if (caseName.empty() || c.name == caseName) {
        lc = &c;
        break;
      }
    if (!lc) throw std::runtime_error("the campaign has no load case " + caseName);

    wyx::ProjectFileData d;
    for (int b = 0; b < m.bandCount; ++b) d.bands.push_back(m.frequency(b));
    // Turns a band of the model into an index of the campaign's arrays, since the two may start at
    // different bands. With firstBand 5 in the model and 3 in the campaign, band 0 becomes 2; a
    // negative result lies below the measured range.
    auto measuredBand = [&](int b) { return m.firstBand + b - raw.firstBand; };

    wyx::DaqData daq;
    daq.name = "DAQ " + lc->name;
    // Both ends count: 1000 to 6000 in steps of 50 gives 100 + 1 = 101 rows. The 1e-9 keeps a
    // quotient that rounding left just under a whole number from losing the last row.
    const long rows = static_cast<long>(std::floor((rpmMax - rpmMin) / rpmStep + 1e-9)) + 1;
    for (long k = 0; k < rows; ++k) daq.rpm.push_back(rpmMin + static_cast<double>(k) * rpmStep);
    for (const std::string& target : m.targets) {
      const int ti = m.indexOf(target);
      // Position of the target in the campaign's own target list, which orders targetSpl. It stays
      // -1 for a target the campaign lacks, and that target gets no channel.
      int k = -1;
      for (size_t j = 0; j < raw.targets.size(); ++j)
        if (raw.targets[j] == ti) k = static_cast<int>(j);
      if (k < 0 || static_cast<size_t>(k) >= lc->targetSpl.size()) continue;
      wyx::Channel ch;
      for (double r : daq.rpm) {
        std::vector<double> row;
        for (int b = 0; b < m.bandCount; ++b) {
          const int rb = measuredBand(b);
          const double level = rb >= 0 && rb < static_cast<int>(lc->targetSpl[k].size())
                                   ? lc->targetSpl[k][rb]
                                   : 0.0;
          const double shifted = level + 10.0 * exponent * std::log10(r / reference);
          // Level 0 stands for no measurement and stays pressure 0, which the averaging skips.
          // Otherwise 94 dB at the reference speed gives 2e-5 * 10^4.7, about 1.0 Pa, and with
          // exponent 2 a doubled speed adds 6.02 dB, which doubles the pressure.
          row.push_back(level == 0.0 ? 0.0 : 2e-5 * std::pow(10.0, shifted / 20.0));
        }
        ch.rows.push_back(std::move(row));
      }
      daq.channels.emplace(target, std::move(ch));
    }

    wyx::AnalysisData runUp;
    runUp.name = lc->name + " run-up";
    runUp.daqProject = daq.name;
    runUp.option = {0, daq.rpm, rpmStep};
    runUp.referenceRpm = reference;
    runUp.exponent = exponent;
    // Powers are stored unscaled, as they hold at the reference speed; InputPowerLines applies the
    // speed factor on export.
    for (const auto& [i, w] : lc->inputPower) {
      std::vector<double> v;
      for (int b = 0; b < m.bandCount; ++b) {
        const int rb = measuredBand(b);
        v.push_back(rb >= 0 && rb < static_cast<int>(w.size()) ? w[rb] : 0.0);
      }
      runUp.inputPowers.emplace_back(m.subsystems.at(i).fullName(), std::move(v));
    }
    wyx::AnalysisData fixed = runUp;
    fixed.name = lc->name + " fixed speeds";
    // A width of 0 means none: ToJson leaves it out, and FromJson would refuse a written 0.
    fixed.option = {1, {rpmMin, reference, rpmMax}, 0.0};

    d.daqs.push_back(std::move(daq));
    d.analyses = {runUp, fixed};
    // The last two numbers are the entry's places in d.daqs and d.analyses, -1 for none. The DAQ
    // name comes from d.daqs[0] because daq itself has been moved from.
    d.projects = {{"CDaqProject", d.daqs[0].name, 0, -1},
                  {"CAnalysisProject", runUp.name, -1, 0},
                  {"CAnalysisProject", fixed.name, -1, 1},
                  {"CReportProject", "Notes", -1, -1}};
    wyx::WriteProjectFile(d, out);
  } catch (const std::exception& e) {
    std::cerr << "wyx-generate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// sea-generate: writes truth models and synthetic measured projects.
//
//   sea-generate (--model FILE | --fixture small|vehicle|stiff|large[:N[:SEED]])
//                [--write-model FILE] [--project FILE] [--noise DB] [--seed N]
//                [--missing FIRST/SECOND]... [--missing-fraction F]
//
// --write-model saves the truth model; --project writes the project file with the text
// databases beside it.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"

namespace {

// Returns 2, so a wrong command line can be told from a run that failed with a ModelError, which
// ends with 1.
int usage() {
  std::cerr
      << "usage: sea-generate (--model FILE | --fixture small|vehicle|stiff|large[:N[:SEED]])\n"
         "                    [--write-model FILE] [--project FILE] [--noise DB] [--seed N]\n"
         "                    [--missing FIRST/SECOND]... [--missing-fraction F]\n";
  return 2;
}

// Digits only: a sign, a fraction or an exponent is refused rather than rounded or wrapped.
template <class T>
T whole(const std::string& text, const char* what) {
  // from_chars reports overflow through ec and stops at the first character that is no digit, so
  // "12x" leaves end short of the text's end. It accepts a minus for signed types, hence the
  // separate test: "-5" is refused for an int as well.
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size())
    throw sea::ModelError(std::string("bad ") + what + ": " + text + " (a whole number from 0 to " +
                          std::to_string(std::numeric_limits<T>::max()) + " is needed)");
  return v;
}

double number(const std::string& text, const char* what) {
  // Accepts what strtod does, sign and exponent included, as long as no text is left over: "1.5"
  // passes, "1.5dB" stops at the d and is refused.
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw sea::ModelError(std::string("bad ") + what + ": " + text);
  return v;
}

sea::Model fixture(const std::string& spec) {
  if (spec == "small") return sea::smallTruthModel();
  if (spec == "vehicle") return sea::vehicleModel();
  if (spec == "stiff") return sea::stiffModel();
  // Plain "large" means 300 subsystems and seed 1; "large:50:7" gives n = 50 and seed = 7. The
  // prefix test also lets "larger" in, which the colon check below then refuses.
  if (spec.rfind("large", 0) == 0) {
    int n = 300;
    std::uint64_t seed = 1;
    std::string rest = spec.substr(5);
    if (!rest.empty()) {
      if (rest[0] != ':') throw sea::ModelError("unknown fixture " + spec);
      rest = rest.substr(1);
      std::size_t colon = rest.find(':');
      // Without a second colon substr(0, npos) takes the whole rest. "large:" leaves an empty
      // text, which whole() refuses.
      n = whole<int>(rest.substr(0, colon), "size");
      if (colon != std::string::npos) seed = whole<std::uint64_t>(rest.substr(colon + 1), "seed");
    }
    return sea::largeModel(n, seed);
  }
  throw sea::ModelError("unknown fixture " + spec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string modelPath, fixtureName, writeModel, project;
  sea::GeneratorOptions opt;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Captures i by reference and moves it onto the value, so the loop's own ++i then lands on
      // the next option.
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw sea::ModelError(a + " needs a value");
        return argv[++i];
      };
      if (a == "--model")
        modelPath = next();
      else if (a == "--fixture")
        fixtureName = next();
      else if (a == "--write-model")
        writeModel = next();
      else if (a == "--project")
        project = next();
      else if (a == "--noise")
        opt.noiseDb = number(next(), "noise");
      else if (a == "--seed")
        opt.seed = whole<std::uint64_t>(next(), "seed");
      else if (a == "--missing-fraction")
        opt.missingFraction = number(next(), "share");
      else if (a == "--missing") {
        std::string pair = next();
        std::size_t slash = pair.find('/');
        if (slash == std::string::npos) throw sea::ModelError("--missing takes FIRST/SECOND");
        // Splits at the first slash; any later slash stays in the second name.
        opt.missingPairs.emplace_back(pair.substr(0, slash), pair.substr(slash + 1));
      } else
        return usage();
    }
    // Exactly one model source is needed: the two empty() results are equal when both or neither
    // were given. At least one output is needed as well.
    if (modelPath.empty() == fixtureName.empty() || (writeModel.empty() && project.empty()))
      return usage();
    sea::Model m = modelPath.empty() ? fixture(fixtureName) : sea::loadModel(modelPath);
    // The truth model is written first, so it remains on disk if writing the project throws.
    if (!writeModel.empty()) sea::saveModel(m, writeModel);
    if (!project.empty()) sea::writeMeasuredProject(m, opt, project);
  } catch (const sea::ModelError& e) {
    std::cerr << "sea-generate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

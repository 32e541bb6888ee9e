// kora-normalise's work in one process, through the library calls the tool
// makes: the input imported, the continuum (CZ.txt's polynomial, Akima's
// spline through 7 anchors measured on the input, or through the anchors
// --auto places), the division, and the FITS output written to its temporary
// file and put in place. The inputs are written at start into a temporary
// folder. Run by hand:
//   build/bin/kora_normalise_bench
// The aims: a 4000-point image in 0.5 ms, a 300 000-point one in well under
// the 30 ms a whole run of the tool may take; --auto at most 30 ms more than
// CZ.txt's polynomial on 300 000 points.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fit/continuum.h"
#include "interchange/continuum/anchor_file.h"
#include "interchange/continuum/anchor_heights.h"
#include "interchange/continuum/auto_anchors.h"
#include "interchange/fits/fits_file.h"
#include "interchange/import/spectrum_import.h"
#include "interchange/normalising/normalise.h"
#include "interchange/normalising/run_continuum.h"
#include "interchange/output/output_file.h"

namespace {

namespace fs = std::filesystem;
namespace ix = kora::interchange;

constexpr double kFirst = 4000, kStep = 0.5;

const fs::path& folder() {
  static const fs::path root = [] {
    const fs::path p =
        fs::temp_directory_path() / ("kora-normalise-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// A 1-D float image of `points` pixels with a linear solution: a gently
// curved continuum with a little noise and a few absorption lines.
std::string imageOf(long points) {
  const fs::path path = folder() / ("in" + std::to_string(points) + ".fits");
  if (fs::exists(path))
    return path;
  const double step = kStep * 4000 / static_cast<double>(points);
  std::vector<double> flux(static_cast<std::size_t>(points));
  unsigned noise = 12345;
  for (long i = 0; i < points; ++i) {
    const double w = kFirst + step * static_cast<double>(i);
    noise = noise * 1103515245u + 12345u;
    const double jitter = (static_cast<double>(noise >> 16 & 0x7fff) / 32768.0 - 0.5) * 0.02;
    const double line = (i % 997 < 5) ? 0.4 : 0;
    flux[static_cast<std::size_t>(i)] = (3 + 0.2 * (w - kFirst) / 2000) * (1 - line + jitter);
  }
  ix::FitsFile file = ix::FitsFile::create(path);
  file.createImage(-32, {points});
  file.writePixels(1, flux);
  file.writeKey("CRVAL1", kFirst);
  file.writeKey("CDELT1", step);
  file.writeKey("CRPIX1", 1.0);
  file.writeKey("DC-FLAG", 0LL);
  file.close();
  return path;
}

std::string textFile(const std::string& name, const std::string& text) {
  const fs::path path = folder() / name;
  std::ofstream(path) << text;
  return path;
}

const std::string& coefficientFile() {
  static const std::string path = textFile("CZ.txt", "3\n1e-4\n-2e-8\n1e-12\n");
  return path;
}

// Seven anchors, their heights measured on the input.
const std::string& anchorFile() {
  static const std::string path =
      textFile("anchors.txt", "# wavelength\n4100\n4400\n4800\n5000\n5300\n5600\n5900\n");
  return path;
}

enum class Source { Coefficients, Anchors, Auto };

// One input normalised as kora-normalise does it, its FITS output put in
// place (and removed again outside the timing).
void normaliseOnce(benchmark::State& state, const std::string& input, Source source) {
  const std::string output = (folder() / "out.norm.fits").string();
  const ix::ImportOptions options;
  for (auto _ : state) {
    ix::RunContinuum rc;
    if (source == Source::Anchors)
      rc.anchors = ix::readAnchorFile(anchorFile());
    else if (source == Source::Coefficients)
      ix::useCoefficients(rc, kora::fit::ReadCoefficientFile(coefficientFile()));
    ix::ImportedSpectrum spectrum = ix::importSpectrum(input, options, ix::KeptPoints::Read);
    if (source == Source::Auto) {
      rc.anchors = ix::placeAnchors(spectrum.read, {});
      rc.placedBy = "AUTO";
    }
    if (source != Source::Coefficients)
      ix::passThroughAnchors(rc, spectrum.read, ix::kDefaultAnchorPoints);
    const ix::ContinuumRecord record = ix::continuumRecord(rc);
    const ix::NormalisedSpectrum n =
        ix::normaliseSpectrum(std::move(spectrum.read), options, rc.model);
    ix::RunOutputs outputs(false);
    outputs.write(output, [&](ix::OutputWriter& out) {
      ix::writeNormalisedFitsTo(out.descriptor(), output, n, spectrum, record);
    });
    outputs.putAllInPlace();
    benchmark::DoNotOptimize(n.setAside.total());
    state.PauseTiming();
    std::remove(output.c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(state.range(0)));
}

void BM_NormaliseCoefficients(benchmark::State& state) {
  normaliseOnce(state, imageOf(state.range(0)), Source::Coefficients);
}
BENCHMARK(BM_NormaliseCoefficients)->Arg(4000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_NormaliseAnchors(benchmark::State& state) {
  normaliseOnce(state, imageOf(state.range(0)), Source::Anchors);
}
BENCHMARK(BM_NormaliseAnchors)->Arg(4000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_NormaliseAuto(benchmark::State& state) {
  normaliseOnce(state, imageOf(state.range(0)), Source::Auto);
}
BENCHMARK(BM_NormaliseAuto)->Arg(4000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
  return 0;
}

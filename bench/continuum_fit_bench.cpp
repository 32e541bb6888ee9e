// The iterative rejection fit of a continuum on a long spectrum: 300 000
// points, a slow wave with absorption lines every 2000 points and S/N 100,
// fitted with the default rejection (2 sigma below, ten passes, grow 1). The
// passes made and the points kept are shown as counters. Run by hand:
//   build/bin/kora_ix_fit_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "interchange/continuum/iterative_fit.h"

namespace {

using kora::interchange::IterativeOptions;

const std::vector<double>& longSpectrum() {
  static const std::vector<double> flux = [] {
    constexpr std::size_t kPoints = 300'000;
    std::mt19937_64 engine(20240611);
    std::normal_distribution<double> noise(0, 0.01);
    std::vector<double> f(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
      const double x = static_cast<double>(i);
      const double line = std::fmod(x, 2000) - 1000;
      f[i] = (1 + 0.3 * std::sin(x / 40'000)) * (1 - 0.5 * std::exp(-line * line / 200)) +
             noise(engine);
    }
    return f;
  }();
  return flux;
}

void fit(benchmark::State& state, IterativeOptions::Function function, int order) {
  const std::vector<double>& flux = longSpectrum();
  IterativeOptions options;
  options.function = function;
  options.order = order;
  kora::interchange::IterativeFit result;
  for (auto _ : state) {
    result = kora::interchange::fitIterative(flux, options);
    benchmark::DoNotOptimize(result.continuum.data());
  }
  state.counters["passes"] = result.passes;
  state.counters["kept"] = static_cast<double>(result.used);
}

void Spline3Order16(benchmark::State& state) {
  fit(state, IterativeOptions::Function::Spline3, 16);
}
void Legendre32(benchmark::State& state) {
  fit(state, IterativeOptions::Function::Legendre, 32);
}
void Spline3Order2000(benchmark::State& state) {
  fit(state, IterativeOptions::Function::Spline3, 2000);
}
BENCHMARK(Spline3Order16)->Unit(benchmark::kMillisecond);
BENCHMARK(Legendre32)->Unit(benchmark::kMillisecond);
BENCHMARK(Spline3Order2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

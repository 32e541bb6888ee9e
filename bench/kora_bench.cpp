// The costs users feel: opening a spectrum, answering a press, fitting. Each
// runs on generated spectra of 100, 1000 and 10000 lines in a temporary fixed
// folder, so the growth with the point count shows. Run by hand, with
// repetitions for medians (docs/performance.md):
//   build/bin/kora_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fit/fit.h"
#include "fit/output.h"
#include "platform/fixed_folder.h"
#include "plot/render.h"
#include "pointer/anchors.h"
#include "pointer/pointer.h"
#include "spectrum/spectrum.h"
#include "textio/number_text.h"
#include "textio/text_file.h"

namespace {

namespace fs = std::filesystem;
using namespace kora;

// The temporary fixed folder, removed when the run ends.
const fs::path& benchFolder() {
  static const fs::path root =
      fs::temp_directory_path() / ("kora-bench-" + std::to_string(::getpid()));
  return root;
}

// A fixed folder with a background bitmap and a spectrum of `lines` points:
// wavelengths 4000..7000 A, a sloping continuum with a few absorption lines,
// about 20 characters a line, CR LF.
void prepareFolder(int lines) {
  const fs::path& root = benchFolder();
  fs::create_directories(root);
  ::setenv("KORA_DIR", root.c_str(), 1);
  const fs::path background = root / "initialBMP.bmp";
  if (!fs::exists(background)) {
    QImage image(800, 480, QImage::Format_RGB888);
    image.fill(QColor(236, 240, 246));
    image.save(QString::fromStdString(background.string()), "BMP");
  }
  std::ofstream out(root / "F.txt", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < lines; ++i) {
    const double w = 4000.0 + 3000.0 * i / lines;
    double f = 1.0 + 0.25 * (w - 4000.0) / 3000.0;
    for (double line : {4340.5, 4861.3, 5890.0, 6562.8})
      f -= 0.4 * std::exp(-std::pow((w - line) / 6.0, 2));
    char text[64];
    std::snprintf(text, sizeof text, "%.4f %.6f\r\n", w, f);
    out << text;
  }
}

struct Session {
  spectrum::SpectrumTable Spectrum;
  spectrum::CropRange Crop;
  textio::TextFile DataFile;
  plot::PlotScale Scale;
  plot::PlotTables Tables;
  platform::Picture Image;
  pointer::PointerState Pointer;
  pointer::AnchorSlots Anchors;
  fit::FitCoefficients Fit;
  plot::RenderContext context{Spectrum, Crop, DataFile, Scale, Tables, Image};

  Session() { spectrum::ReserveLineBuffer(Spectrum); }
  // The work of AUTO_OPEN: LineBuffer reserved, the load that finds MaxFlux,
  // then the render, which loads again and saves the snapshot.
  void startUp() {
    spectrum::ReserveLineBuffer(Spectrum);
    spectrum::LoadSpectrum(Spectrum, Crop, DataFile, std::nullopt);
    plot::AbsoluteScale(context, Spectrum.MaxFlux);
  }
};

void BM_LoadSpectrum(benchmark::State& state) {
  prepareFolder(static_cast<int>(state.range(0)));
  Session s;
  for (auto _ : state)
    spectrum::LoadSpectrum(s.Spectrum, s.Crop, s.DataFile, std::nullopt);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadSpectrum)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

void BM_RenderAbsoluteScale(benchmark::State& state) {
  prepareFolder(static_cast<int>(state.range(0)));
  Session s;
  s.startUp();
  for (auto _ : state)
    plot::AbsoluteScale(s.context, s.Spectrum.MaxFlux);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderAbsoluteScale)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

void BM_AutoOpen(benchmark::State& state) {
  prepareFolder(static_cast<int>(state.range(0)));
  Session s;
  for (auto _ : state)
    s.startUp();
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AutoOpen)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// The render's two bitmap files: the background read and decoded, the
// snapshot encoded and written.
void BM_LoadBackground(benchmark::State& state) {
  prepareFolder(100);
  platform::Picture picture;
  for (auto _ : state)
    picture.loadFromFile(plot::kBackgroundImage);
}
BENCHMARK(BM_LoadBackground);

void BM_SaveSnapshot(benchmark::State& state) {
  prepareFolder(100);
  platform::Picture picture;
  picture.loadFromFile(plot::kBackgroundImage);
  for (auto _ : state)
    picture.saveToFile(plot::kPlotSnapshot);
}
BENCHMARK(BM_SaveSnapshot);

// CL, a press: record, read, readouts, snapshot reload and the cross.
void BM_CL(benchmark::State& state) {
  prepareFolder(static_cast<int>(state.range(0)));
  Session s;
  s.startUp();
  int x = 100;
  for (auto _ : state) {
    pointer::RecordPress(s.Pointer, x, 200);
    pointer::ReadCursor(s.Pointer, s.Scale, s.Tables);
    benchmark::DoNotOptimize(pointer::WavelengthReadout(s.Pointer));
    benchmark::DoNotOptimize(pointer::LineReadout(s.Pointer));
    pointer::DrawCross(s.Image, x, 200);
    x = x == 700 ? 100 : x + 1;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CL)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// "4 points": the cubic, the labels and CZ.txt.
void BM_FitFourPointsWithFile(benchmark::State& state) {
  prepareFolder(100);
  Session s;
  s.startUp();
  const int columns[] = {100, 300, 500, 700};
  for (int k = 1; k <= 4; ++k) {
    pointer::RecordPress(s.Pointer, columns[k - 1], 150 + 10 * k);
    pointer::CaptureAnchor(s.Anchors[k], s.Pointer, s.Scale);
  }
  std::string captions[4];
  const fit::ShowLabel show = [&](int i, const std::string& text) { captions[i] = text; };
  for (auto _ : state) {
    const auto& a = s.Anchors;
    fit::FitCubic(a[1].AnchorX, a[1].AnchorY, a[2].AnchorX, a[2].AnchorY, a[3].AnchorX,
                  a[3].AnchorY, a[4].AnchorX, a[4].AnchorY, s.Fit.D, s.Fit.C, s.Fit.B, s.Fit.A);
    fit::OutputCoefficients(s.Fit, show);
  }
}
BENCHMARK(BM_FitFourPointsWithFile);

void BM_FileNumber(benchmark::State& state) {
  double v = 4861.3274;
  for (auto _ : state)
    benchmark::DoNotOptimize(textio::FileNumber(v));
}
BENCHMARK(BM_FileNumber);

void BM_DisplayNumber(benchmark::State& state) {
  double v = 4861.3274;
  for (auto _ : state)
    benchmark::DoNotOptimize(textio::DisplayNumber(v));
}
BENCHMARK(BM_DisplayNumber);

// One real read from a file of many: the cost per number of the load's first pass.
void BM_ReadReal(benchmark::State& state) {
  prepareFolder(10000);
  textio::TextFile file;
  file.bind("C:\\KORA\\F.txt");
  file.openRead();
  for (auto _ : state) {
    if (file.eof()) {
      state.PauseTiming();
      file.openRead();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(file.readReal());
  }
  file.close();
  textio::clearIoResult();
}
BENCHMARK(BM_ReadReal);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(benchFolder(), ignored);
  return 0;
}

// The tools under unlucky input: the time to pass a gzip file of empty members,
// and the peak resident memory of kora-import and kora-normalise on a small
// .fits.gz that holds 19 999 999 equal pixels (each run a child process, its
// peak reported as counters). Run by hand:
//   build/bin/kora_ix_bench
// The bound for the memory runs is 48 bytes a point + 100 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interchange/errors/errors.h"
#include "interchange/import/spectrum_import.h"

namespace {

namespace fs = std::filesystem;
constexpr long kPoints = 19'999'999;

const fs::path& folder() {
  static const fs::path root = [] {
    const fs::path p = fs::temp_directory_path() / ("kora-ix-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

std::string card(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

// A 1-D image of 19 999 999 equal pixels (BITPIX 8) with a linear solution,
// gzip-compressed to about 80 KB: small in, huge out. The pixels are 1, not 0,
// and the span 1e5 Angstrom, so that kora-import takes the file (the window
// can neither scale a largest flux of 0 nor draw a wider axis).
fs::path flatImage() {
  const fs::path path = folder() / "flat.fits.gz";
  if (fs::exists(path))
    return path;
  std::string header =
      card("SIMPLE  =                    T") + card("BITPIX  =                    8") +
      card("NAXIS   =                    1") +
      card("NAXIS1  =             " + std::to_string(kPoints)) +
      card("CRVAL1  =               4000.0") + card("CDELT1  =                0.005") +
      card("CRPIX1  =                  1.0") + card("END");
  header.resize(2880, ' ');
  gzFile out = gzopen(path.c_str(), "wb9");
  gzwrite(out, header.data(), static_cast<unsigned>(header.size()));
  const std::vector<char> ones(1 << 20, '\1');
  long left = kPoints;
  while (left > 0) {
    const long n = std::min<long>(left, static_cast<long>(ones.size()));
    gzwrite(out, ones.data(), static_cast<unsigned>(n));
    left -= n;
  }
  const std::vector<char> padding((2880 - kPoints % 2880) % 2880, '\0');
  gzwrite(out, padding.data(), static_cast<unsigned>(padding.size()));
  gzclose(out);
  std::ofstream(folder() / "CZ.txt") << "1\n0\n0\n0\n";
  return path;
}

fs::path toolPath(const char* name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// Runs the tool and returns its peak resident memory in bytes (0 on failure).
double peakOfChild(std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return 0;
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

void PeakMemory(benchmark::State& state, const char* tool, std::vector<std::string> extra) {
  const fs::path input = flatImage();
  std::vector<std::string> args{toolPath(tool).string()};
  if (std::string(tool) == "kora-normalise")
    args.insert(args.end(), {"--coefficients", (folder() / "CZ.txt").string()});
  args.insert(args.end(), extra.begin(), extra.end());
  for (std::string& a : args) {
    if (a.rfind("OUT/", 0) == 0)
      a = (folder() / a.substr(4)).string();
  }
  args.insert(args.end(), {"--force", input.string()});
  double peak = 0;
  for (auto _ : state)
    peak = peakOfChild(args);
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["bytes_a_point_over_100MB"] = (peak - 100e6) / kPoints;
  if (peak == 0)
    state.SkipWithError("the tool failed");
}

BENCHMARK_CAPTURE(PeakMemory, import, "kora-import",
                  {"--dir", "OUT/folder", "--max-points", "10000"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PeakMemory, normalise_text, "kora-normalise",
                  {"--format", "text", "--output", "OUT/n.txt"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PeakMemory, normalise_fits, "kora-normalise",
                  {"--format", "fits", "--output", "OUT/n.fits"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PeakMemory, normalise_text_plot, "kora-normalise",
                  {"--format", "text", "--output", "OUT/n.txt", "--plot", "OUT/n.png"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PeakMemory, normalise_fits_plot, "kora-normalise",
                  {"--format", "fits", "--output", "OUT/n.fits", "--plot", "OUT/n.png"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A file of empty gzip members as large as a compressed input may be.
void GzipEmptyMembers(benchmark::State& state) {
  const fs::path path = folder() / "empty-members.gz";
  if (!fs::exists(path)) {
    std::string member(64, '\0');
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    zs.next_out = reinterpret_cast<Bytef*>(member.data());
    zs.avail_out = static_cast<uInt>(member.size());
    deflate(&zs, Z_FINISH);
    member.resize(zs.total_out);
    deflateEnd(&zs);
    std::string block;
    for (int i = 0; i < (1 << 20) / static_cast<int>(member.size()); ++i)
      block += member;
    std::ofstream out(path, std::ios::binary);
    for (int mb = 0; mb < 255; ++mb)
      out << block;
  }
  for (auto _ : state) {
    try {
      kora::interchange::importSpectrum(path.string(), {});
    } catch (const kora::interchange::ToolError&) {
      // nothing in it: refused, as it should be
    }
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(GzipEmptyMembers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}

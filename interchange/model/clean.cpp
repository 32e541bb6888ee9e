#include "interchange/model/clean.h"

#include <algorithm>
#include <cmath>

namespace kora::interchange {

std::string describeDrops(const DropCounts& dropped) {
  std::string text;
  const auto add = [&](std::int64_t n, const char* one, const char* many) {
    if (n == 0)
      return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(dropped.blank, "blank pixel or null value", "blank pixels or null values");
  add(dropped.nonFinite, "not finite", "not finite");
  add(dropped.outOfRange, "outside the range", "outside the range");
  add(dropped.duplicate, "repeated wavelength", "repeated wavelengths");
  return text.empty() ? "none" : text;
}

void cleanSpectrum(ImportedSpectrum& spectrum, const ImportOptions& options) {
  const auto& read = spectrum.read;
  const bool fits = spectrum.hdu >= 0;
  const bool hasError = read.error.size() == read.size();
  const bool hasPixel = read.pixel.size() == read.size();
  spectrum.dropped = DropCounts{};
  std::vector<std::size_t> keep;
  keep.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const double w = read.wavelength[i], f = read.flux[i];
    if (!std::isfinite(w) || !std::isfinite(f)) {
      // In FITS a NaN flux is a blank pixel or a null cell.
      ++(fits && std::isnan(f) && std::isfinite(w) ? spectrum.dropped.blank
                                                   : spectrum.dropped.nonFinite);
      continue;
    }
    if ((options.rangeLow && w < *options.rangeLow) ||
        (options.rangeHigh && w > *options.rangeHigh)) {
      ++spectrum.dropped.outOfRange;
      continue;
    }
    keep.push_back(i);
  }
  const auto waveOf = [&](std::size_t i) { return read.wavelength[i]; };
  spectrum.reversed = spectrum.sorted = false;
  const bool ascending =
      std::is_sorted(keep.begin(), keep.end(),
                     [&](std::size_t a, std::size_t b) { return waveOf(a) < waveOf(b); });
  if (!ascending) {
    const bool descending =
        std::is_sorted(keep.begin(), keep.end(),
                       [&](std::size_t a, std::size_t b) { return waveOf(a) > waveOf(b); });
    (descending ? spectrum.reversed : spectrum.sorted) = true;
    // Stable: of equal wavelengths the one first in the file stays first.
    std::stable_sort(keep.begin(), keep.end(),
                     [&](std::size_t a, std::size_t b) { return waveOf(a) < waveOf(b); });
  }
  auto& clean = spectrum.clean;
  clean = SpectrumPoints{};
  for (std::size_t k = 0; k < keep.size(); ++k) {
    const std::size_t i = keep[k];
    if (!clean.wavelength.empty() && clean.wavelength.back() == read.wavelength[i]) {
      ++spectrum.dropped.duplicate;
      continue;
    }
    clean.wavelength.push_back(read.wavelength[i]);
    clean.flux.push_back(read.flux[i]);
    if (hasError)
      clean.error.push_back(read.error[i]);
    if (hasPixel)
      clean.pixel.push_back(read.pixel[i]);
  }
}

}  // namespace kora::interchange

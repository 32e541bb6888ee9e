/*
 * Reduces the points as read to finite ones inside the range, strictly ascending, and counts why
 * the others left. countDrops runs first: it resets the counts and finds out whether the staying
 * points already ascend. That answer and the caller's choice of point sets decide between
 * squeezing the columns in place and sorting a list of indices to build a second set. Repeated
 * wavelengths are counted only while the clean set is built.
 */
#include "interchange/model/clean.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kora::interchange {

std::string describeDrops(const DropCounts& dropped) {
  std::string text;
  // Zero counts add nothing, and the comma depends on the text so far, so 2 infinite and 1
  // duplicate give "2 infinite values, 1 repeated wavelength".
  const auto add = [&](std::int64_t n, const char* one, const char* many) {
    if (n == 0)
      return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(dropped.blank, "blank pixel or null value", "blank pixels or null values");
  add(dropped.infinite, "infinite value", "infinite values");
  add(dropped.nonFinite, "not finite", "not finite");
  add(dropped.outOfRange, "outside the range", "outside the range");
  add(dropped.duplicate, "repeated wavelength", "repeated wavelengths");
  return text.empty() ? "none" : text;
}

namespace {

// Both ends are inclusive and an unset end does not limit. A NaN would pass as inside, so callers
// test for finite values first.
bool outside(double w, const ImportOptions& options) {
  return (options.rangeLow && w < *options.rangeLow) ||
         (options.rangeHigh && w > *options.rangeHigh);
}

// Counts what leaves before ordering (not finite, outside the range) and
// returns how many points stay and whether they already ascend.
std::pair<std::size_t, bool> countDrops(ImportedSpectrum& spectrum, const ImportOptions& options) {
  const auto& read = spectrum.read;
  const bool fits = spectrum.hdu >= 0;
  spectrum.dropped = DropCounts{};
  std::size_t staying = 0;
  bool ascending = true;
  double previous = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const double w = read.wavelength[i], f = read.flux[i];
    if (!std::isfinite(w) || !std::isfinite(f)) {
      // In FITS a flux at a finite wavelength is a blank pixel or a null
      // cell when NaN, and told apart when infinite.
      DropCounts& d = spectrum.dropped;
      if (!fits || !std::isfinite(w))
        ++d.nonFinite;
      else
        ++(std::isnan(f) ? d.blank : d.infinite);
      continue;
    }
    if (outside(w, options)) {
      ++spectrum.dropped.outOfRange;
      continue;
    }
    // Equal neighbours still count as ascending, because the in-place pass can drop them. Only
    // staying points are compared, so a NaN or an out-of-range wavelength in between does not
    // spoil the order.
    ascending = ascending && (staying == 0 || !(w < previous));
    previous = w;
    ++staying;
  }
  return {staying, ascending};
}

// The ascending case in place: `read` becomes `clean`, what leaves squeezed
// out, without a second copy.
void cleanInPlace(ImportedSpectrum& spectrum, const ImportOptions& options) {
  SpectrumPoints& p = spectrum.read;
  // Both flags must be settled before the columns are resized, since size() follows the wavelength
  // column.
  const bool hasError = p.error.size() == p.size();
  const bool hasPixel = p.pixel.size() == p.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double w = p.wavelength[i], f = p.flux[i];
    if (!std::isfinite(w) || !std::isfinite(f) || outside(w, options))
      continue;
    // n never passes i, so a write at n cannot destroy an entry still to be read. Comparing with
    // the last kept point is enough because the order ascends: equal wavelengths follow one
    // another and the first stays.
    if (n > 0 && p.wavelength[n - 1] == w) {
      ++spectrum.dropped.duplicate;
      continue;
    }
    p.wavelength[n] = w;
    p.flux[n] = f;
    if (hasError)
      p.error[n] = p.error[i];
    if (hasPixel)
      p.pixel[n] = p.pixel[i];
    ++n;
  }
  p.wavelength.resize(n);
  p.flux.resize(n);
  if (hasError)
    p.error.resize(n);
  if (hasPixel)
    p.pixel.resize(n);
  spectrum.clean = std::move(p);
  spectrum.read = SpectrumPoints{};
}

}  // namespace

std::size_t cleanSpectrum(ImportedSpectrum& spectrum, const ImportOptions& options,
                          KeptPoints kept) {
  const auto [staying, ascendingAlready] = countDrops(spectrum, options);
  spectrum.reversed = spectrum.sorted = false;
  // Repeats are still in this number, but it is zero exactly when the clean set would be empty, as
  // the first of equal wavelengths is always kept.
  if (kept == KeptPoints::Read) {
    spectrum.clean = SpectrumPoints{};
    return staying;
  }
  // KeptPoints::Both takes the longer path even when the points ascend, because the in-place pass
  // uses up `read`.
  if (kept == KeptPoints::Clean && ascendingAlready) {
    cleanInPlace(spectrum, options);
    return spectrum.clean.size();
  }
  const auto& read = spectrum.read;
  const bool hasError = read.error.size() == read.size();
  const bool hasPixel = read.pixel.size() == read.size();
  // Sorting indices instead of points leaves `read` in file order and lets all columns follow one
  // ordering.
  std::vector<std::size_t> keep;
  keep.reserve(staying);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const double w = read.wavelength[i], f = read.flux[i];
    if (std::isfinite(w) && std::isfinite(f) && !outside(w, options))
      keep.push_back(i);
  }
  const auto waveOf = [&](std::size_t i) { return read.wavelength[i]; };
  const bool ascending =
      std::is_sorted(keep.begin(), keep.end(),
                     [&](std::size_t a, std::size_t b) { return waveOf(a) < waveOf(b); });
  if (!ascending) {
    // Equal neighbours pass this test too: 5, 5, 4 counts as reversed, while 5, 4, 6 fails both
    // tests and counts as sorted.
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
    // Repeats are adjacent after the sort, so looking at the last kept point finds them all.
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
  if (kept == KeptPoints::Clean)
    spectrum.read = SpectrumPoints{};
  return clean.size();
}

}  // namespace kora::interchange

#include "interchange/continuum/auto_anchors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "interchange/continuum/akima.h"
#include "interchange/continuum/anchor_curve.h"
#include "interchange/continuum/anchor_file.h"
#include "interchange/continuum/anchor_heights.h"
#include "interchange/continuum/band_matrix.h"
#include "interchange/continuum/smoothing_spline.h"
#include "interchange/errors/errors.h"

namespace kora::interchange {

namespace {

constexpr int kDefaultSteps = 12;
constexpr double kMaxDefaultWidth = 0.05;  // in ln(wavelength)
constexpr std::size_t kMinWindowPoints = 16;
constexpr int kPasses = 4;
constexpr int kShiftRounds = 30;
// The band kept around the offset, in sigma, and what noise alone gives in it.
constexpr double kBelow = 1;
constexpr double kAbove = 3;
constexpr double kNoiseMean = 0.2830;      // E[z | -1 <= z < 3], z standard normal
constexpr double kKept = 0.8400;           // P(-1 <= z < 3)
constexpr double kSpread = 1.42;           // sqrt(n) SD of the offset on normal noise
constexpr std::size_t kParts = 4;          // of a window, each judged on its own
constexpr std::size_t kMinPartPoints = 8;  // else the window is judged whole
constexpr double kPartsAgree = 2;          // in errors
constexpr double kStandOut = 3;            // in errors, to take an anchor out

struct Window {
  double x = 0, wavelength = 0;
  std::size_t first = 0, last = 0;  // its points in the sorted arrays
  double sigma = 0;                 // 0: no noise known
  double height = 0, error = 0;
  bool active = true;
  bool standsOut = false;  // taken out for standing out from its neighbours
};

// The curve through the active windows' anchors during the passes: Akima's
// spline from five, else straight lines (flat beyond the ends).
class PassCurve {
 public:
  explicit PassCurve(const std::vector<const Window*>& anchors) {
    for (const Window* w : anchors) {
      x_.push_back(w->wavelength);
      y_.push_back(w->height);
    }
    if (x_.size() >= 5)
      spline_.emplace(x_, y_);
  }
  double operator()(double w) const {
    if (spline_)
      return (*spline_)(w);
    if (x_.size() == 1 || w <= x_.front())
      return y_.front();
    if (w >= x_.back())
      return y_.back();
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), w) - x_.begin());
    const double t = (w - x_[k - 1]) / (x_[k] - x_[k - 1]);
    return y_[k - 1] + t * (y_[k] - y_[k - 1]);
  }

  // flux - curve at points first..last-1 (wavelengths increasing) into
  // `out`. Many points: the curve on a grid of kGrid steps over them, linear
  // between, a millionth of the continuum's own bending over a step.
  void residuals(const double* wave, const double* flux, std::size_t first, std::size_t last,
                 std::vector<double>& out) const {
    constexpr std::size_t kGrid = 64;
    out.resize(last - first);
    if (last - first <= 4 * kGrid) {
      for (std::size_t k = first; k < last; ++k)
        out[k - first] = flux[k] - (*this)(wave[k]);
      return;
    }
    const double lo = wave[first], step = (wave[last - 1] - lo) / kGrid;
    double node[kGrid + 1];
    for (std::size_t g = 0; g <= kGrid; ++g)
      node[g] = (*this)(g == kGrid ? wave[last - 1] : lo + static_cast<double>(g) * step);
    for (std::size_t k = first; k < last; ++k) {
      const double u = (wave[k] - lo) / step;
      const auto g = std::min(static_cast<std::size_t>(u), kGrid - 1);
      const double t = u - static_cast<double>(g);
      out[k - first] = flux[k] - (node[g] + t * (node[g + 1] - node[g]));
    }
  }

 private:
  std::vector<double> x_, y_;
  std::optional<AkimaSpline> spline_;
};

double quantile(std::vector<double>& v, double q) {
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

// The window's offset from the curve, from the residuals `r`: the mean
// shift toward the upper mode. `kept` gets the points it rests on.
// The sums of the residuals in a band [low, high): exactly, by a scan, or
// from a fine histogram built once around where the band starts (bins of
// sigma / 16, a bin's points taken as spread evenly across it at the band's
// edges), which the mean shift's rounds then read in a few steps each.
class BandSums {
 public:
  BandSums(const std::vector<double>& r, double scale) : r_(r), width_(scale / 16) {}

  // Points and their sum in [low, high); exact when `exact`.
  std::pair<double, double> operator()(double low, double high, bool exact) {
    if (exact || !(width_ > 0))
      return scan(low, high);
    if (count_.empty() || low < lo_ || high > lo_ + width_ * kBins)
      build(low);
    if (low < lo_ || high > lo_ + width_ * kBins)
      return scan(low, high);
    const auto [n1, s1] = below(high);
    const auto [n0, s0] = below(low);
    return {n1 - n0, s1 - s0};
  }

 private:
  static constexpr std::size_t kBins = 16 * 48;

  std::pair<double, double> scan(double low, double high) const {
    double sum = 0;
    std::size_t n = 0;
    for (const double v : r_) {
      if (v >= low && v < high) {
        sum += v;
        ++n;
      }
    }
    return {static_cast<double>(n), sum};
  }

  // A histogram from 16 sigma below `low` to 32 above.
  void build(double low) {
    lo_ = low - 16 * 16 * width_;
    count_.assign(kBins + 1, 0);
    sum_.assign(kBins + 1, 0);
    const double perBin = 1 / width_;
    for (const double v : r_) {
      const double u = (v - lo_) * perBin;
      if (u >= 0 && u < static_cast<double>(kBins)) {
        const auto b = static_cast<std::size_t>(u);
        count_[b + 1] += 1;
        sum_[b + 1] += v;
      }
    }
    for (std::size_t b = 1; b <= kBins; ++b) {
      count_[b] += count_[b - 1];
      sum_[b] += sum_[b - 1];
    }
  }

  // Points and sum below `v`, the bin it falls in taken in part.
  std::pair<double, double> below(double v) const {
    const double u = std::clamp((v - lo_) / width_, 0.0, static_cast<double>(kBins));
    const auto b = std::min(static_cast<std::size_t>(u), kBins - 1);
    const double part = u - static_cast<double>(b);
    return {count_[b] + part * (count_[b + 1] - count_[b]),
            sum_[b] + part * (sum_[b + 1] - sum_[b])};
  }

  const std::vector<double>& r_;
  double width_, lo_ = 0;
  std::vector<double> count_, sum_;
};

// The mean shift from `start`: rounds on the histogram until the offset
// settles well within its own error, then one exact round.
double shiftFrom(std::vector<double>& r, double sigma, double start, std::size_t& kept) {
  // Without a noise level the band is the rounding's width and nothing is
  // taken out for the cut.
  const bool noise = sigma > 0;
  double scale = sigma;
  if (!noise) {
    double largest = 0;
    for (const double v : r)
      largest = std::max(largest, std::fabs(v));
    scale = std::max(largest * 1e-12, std::numeric_limits<double>::min());
  }
  BandSums band(r, noise ? scale : 0);
  double d = start;
  kept = 0;
  bool restarted = false;
  for (int round = 0; round <= kShiftRounds; ++round) {
    const bool exact = round == kShiftRounds;
    const auto [n, sum] = band(d - kBelow * scale, d + kAbove * scale, exact);
    if (!(n >= 0.5)) {
      // The band holds no point: start again from the residuals' median.
      if (restarted)
        break;
      restarted = true;
      d = quantile(r, 0.5);
      continue;
    }
    const double next = sum / n - (noise ? kNoiseMean * scale : 0);
    if (exact) {
      kept = static_cast<std::size_t>(n);
      d = next;
      break;
    }
    const bool settled = std::fabs(next - d) <= 0.02 * kSpread * scale / std::sqrt(n);
    d = next;
    if (settled)
      round = kShiftRounds - 1;
  }
  return d;
}

// The window's offset, on the first pass from two starts: from the curve
// (near the top of the flux at first) and from the residuals' median. The
// one from above can settle on an emission line that fills part of the
// window; the continuum beside it holds many more points in its band. So
// the lower one is taken when it rests on more than twice the points. Later
// passes start from the curve, already at the mode chosen.
double offset(std::vector<double>& r, double sigma, bool first, std::size_t& kept) {
  std::size_t keptHigh = 0, keptLow = 0;
  const double high = shiftFrom(r, sigma, 0, keptHigh);
  if (!first) {
    kept = keptHigh;
    return high;
  }
  // The residuals' order does not matter to the shift: the median in place.
  const double median = quantile(r, 0.5);
  const double low = shiftFrom(r, sigma, median, keptLow);
  if (low < high && keptLow > 2 * keptHigh) {
    kept = keptLow;
    return low;
  }
  kept = keptHigh;
  return high;
}

// The window's offset from the parts of it that reach the continuum. The
// window is cut into kParts runs of points (when each has kMinPartPoints),
// each part's offset found on its own; the parts within kPartsAgree of their errors of the second
// highest (one part on an emission line does not set it) are averaged by their points, so a part in
// a line's wing, below, or on an emission line, above, is left out. `kept` gets the points the
// average rests on.
double windowOffset(const std::vector<double>& r, double sigma, bool first, std::size_t& kept,
                    std::vector<double>& part) {
  struct Part {
    double d, error;
    std::size_t kept;
  };
  const std::size_t parts = r.size() >= kParts * kMinPartPoints ? kParts : 1;
  std::vector<Part> found;
  for (std::size_t k = 0; k < parts; ++k) {
    part.assign(r.begin() + static_cast<std::ptrdiff_t>(k * r.size() / parts),
                r.begin() + static_cast<std::ptrdiff_t>((k + 1) * r.size() / parts));
    std::size_t n = 0;
    const double d = offset(part, sigma, first, n);
    if (n > 0 && std::isfinite(d))
      found.push_back({d, kSpread * sigma * std::sqrt(kKept / static_cast<double>(n)), n});
  }
  kept = 0;
  if (found.empty())
    return 0;
  std::vector<Part> byHeight = found;
  std::sort(byHeight.begin(), byHeight.end(),
            [](const Part& a, const Part& b) { return a.d > b.d; });
  const Part reference = byHeight[std::min<std::size_t>(1, byHeight.size() - 1)];
  double sum = 0;
  for (const Part& p : found) {
    if (std::fabs(p.d - reference.d) <= kPartsAgree * std::hypot(p.error, reference.error)) {
      sum += static_cast<double>(p.kept) * p.d;
      kept += p.kept;
    }
  }
  return sum / static_cast<double>(kept);
}

// An end anchor stands at the edge of its window, not in its middle, where
// the window's offset `d` belongs: a straight line through the residuals in
// the band around d carries it to the anchor. Returns how much that widens
// the offset's error.
double carryToTheEnd(const double* wave, const Window& w, const std::vector<double>& r, double& d) {
  double n = 0, su = 0, sr = 0, suu = 0, sur = 0;
  for (std::size_t k = w.first; k < w.last; ++k) {
    const double v = r[k - w.first];
    if (v >= d - kBelow * w.sigma && v < d + kAbove * w.sigma) {
      const double u = wave[k] - w.wavelength;
      n += 1;
      su += u;
      sr += v;
      suu += u * u;
      sur += u * v;
    }
  }
  if (n < 8)
    return 1;
  const double mean = su / n, spread = suu / n - mean * mean;
  if (!(spread > 0))
    return 1;
  d -= (sur / n - mean * sr / n) / spread * mean;
  return std::sqrt(1 + mean * mean / spread);
}

double tricube(double u) {
  if (u >= 1)
    return 0;
  const double t = 1 - u * u * u;
  return t * t * t;
}

double bisquare(double u) {
  if (std::fabs(u) >= 1)
    return 0;
  const double t = 1 - u * u;
  return t * t;
}

double medianOf(std::vector<double> v) {
  return v.empty() ? 0 : quantile(v, 0.5);
}

// The robust cubic through the anchors' heights over the whole range
// (bisquare weights, a few rounds): the continuum's large shape, taken out
// before each anchor is set against its neighbours, so that what is left to
// judge is local.
constexpr int kTrendTerms = 4;
constexpr int kRobustRounds = 6;
std::vector<double> trend(const std::vector<Window*>& on) {
  const std::size_t m = on.size();
  const double lo = on.front()->x, hi = on.back()->x;
  const auto u = [&](std::size_t j) { return hi > lo ? 2 * (on[j]->x - lo) / (hi - lo) - 1 : 0.0; };
  std::vector<double> weight(m, 1), fitted(m, 0);
  for (int round = 0; round < kRobustRounds; ++round) {
    // The normal equations, dense; a shape the anchors cannot fix (fewer
    // than four places, a pivot at rounding level) leaves none to take out.
    Band a(kTrendTerms, kTrendTerms - 1);
    std::vector<double> b(kTrendTerms, 0);
    for (std::size_t j = 0; j < m; ++j) {
      double p[kTrendTerms];
      p[0] = 1;
      for (int k = 1; k < kTrendTerms; ++k)
        p[k] = p[k - 1] * u(j);
      for (int r = 0; r < kTrendTerms; ++r) {
        for (int c = 0; c <= r; ++c)
          a.at(r, c) += weight[j] * p[r] * p[c];
        b[static_cast<std::size_t>(r)] += weight[j] * p[r] * on[j]->height;
      }
    }
    std::vector<double> floor(kTrendTerms);
    for (int k = 0; k < kTrendTerms; ++k)
      floor[static_cast<std::size_t>(k)] = 1e-12 * a.at(k, k);
    if (!factor(a, floor))
      return std::vector<double>(m, 0);
    const std::vector<double> c = solve(a, std::move(b));
    std::vector<double> size(m);
    for (std::size_t j = 0; j < m; ++j) {
      double v = 0;
      for (int k = kTrendTerms - 1; k >= 0; --k)
        v = v * u(j) + c[static_cast<std::size_t>(k)];
      fitted[j] = v;
      size[j] = std::fabs(on[j]->height - v);
    }
    const double spread = 1.4826 * medianOf(size);
    for (std::size_t j = 0; j < m; ++j)
      weight[j] = spread > 0 ? bisquare((on[j]->height - fitted[j]) / (4 * spread)) : 1;
  }
  return fitted;
}

// Takes out the anchors that stand out from their neighbours: each set
// against a robust local line through the kNeighbours nearest others
// (tricube weights by distance, bisquare weights by residual, a few rounds,
// as in Cleveland's LOWESS), out when it misses by more than 3 of its and
// their errors and 3 of the residuals' robust spread (what the line cannot
// follow of the continuum's own curvature). Keeps at least five. Whether it
// took any out.
constexpr std::size_t kNeighbours = 8;
bool takeOutStandouts(std::vector<Window>& windows) {
  std::vector<Window*> on;
  for (Window& w : windows) {
    if (w.active)
      on.push_back(&w);
  }
  const std::size_t m = on.size();
  if (m <= 5)
    return false;
  const std::vector<double> shape = trend(on);
  std::vector<double> level(m);
  for (std::size_t j = 0; j < m; ++j)
    level[j] = on[j]->height - shape[j];
  std::vector<double> robust(m, 1), residual(m, 0), spreadOf(m, 0);
  double spread = 0;
  for (int round = 0; round < kRobustRounds; ++round) {
    for (std::size_t j = 0; j < m; ++j) {
      // The nearest others: as many on each side as there are, up to half.
      std::size_t before = std::min(j, kNeighbours / 2);
      std::size_t after = std::min(m - 1 - j, kNeighbours / 2);
      if (before < kNeighbours / 2)
        after = std::min(m - 1 - j, kNeighbours - before);
      if (after < kNeighbours / 2)
        before = std::min(j, kNeighbours - after);
      const std::size_t from = j - before, to = j + after;
      double reach = 0;
      for (std::size_t i = from; i <= to; ++i)
        reach = std::max(reach, std::fabs(on[i]->x - on[j]->x));
      reach *= 1.2;
      double sw = 0, swx = 0, swy = 0, swxx = 0, swxy = 0, swe = 0;
      for (std::size_t i = from; i <= to; ++i) {
        if (i == j)
          continue;
        const double x = on[i]->x - on[j]->x;
        const double w = robust[i] * tricube(std::fabs(x) / reach);
        sw += w;
        swx += w * x;
        swy += w * level[i];
        swxx += w * x * x;
        swxy += w * x * level[i];
        swe += w * on[i]->error * on[i]->error;
      }
      double predicted = level[j];
      const double det = sw * swxx - swx * swx;
      if (sw > 0 && det > 1e-12 * sw * swxx)
        predicted = (swxx * swy - swx * swxy) / det;
      else if (sw > 0)
        predicted = swy / sw;
      residual[j] = level[j] - predicted;
      spreadOf[j] = sw > 0 ? std::sqrt(swe / sw) : 0;
    }
    std::vector<double> size(m);
    for (std::size_t j = 0; j < m; ++j)
      size[j] = std::fabs(residual[j]);
    spread = 1.4826 * medianOf(size);
    for (std::size_t j = 0; j < m; ++j)
      robust[j] = spread > 0 ? bisquare(residual[j] / (4 * spread)) : 1;
  }
  // The worst first, while more than five are left.
  std::vector<std::pair<double, std::size_t>> out;
  for (std::size_t j = 0; j < m; ++j) {
    const double noise =
        kStandOut * std::sqrt(on[j]->error * on[j]->error + 2 * spreadOf[j] * spreadOf[j]);
    const double tolerance = std::max(noise, 3 * spread);
    if (std::fabs(residual[j]) > tolerance)
      out.emplace_back(std::fabs(residual[j]) / std::max(tolerance, 1e-300), j);
  }
  std::sort(out.rbegin(), out.rend());
  std::size_t left = m;
  for (const auto& [excess, j] : out) {
    if (left <= 5)
      break;
    on[j]->active = false;
    on[j]->standsOut = true;
    --left;
  }
  return !out.empty();
}

// The heights as the smoothing spline through the windows' own estimates,
// in ln(wavelength), their misfit in errors squared summed to the number of
// anchors: what the heights show beyond their errors stays, their noise is
// smoothed. Each anchor keeps its window's error, an upper bound for the
// smoothed height's own. Without an error for every anchor (no noise known),
// the heights stay as measured.
void smoothHeights(Anchors& anchors) {
  std::vector<double> x, y, e;
  for (const Anchor& a : anchors) {
    if (!(std::isfinite(a.error) && a.error > 0))
      return;
    x.push_back(std::log(a.wavelength));
    y.push_back(a.height);
    e.push_back(a.error);
  }
  const std::vector<double> g = smoothingSpline(x, y, e, static_cast<double>(anchors.size()));
  for (std::size_t j = 0; j < anchors.size(); ++j) {
    if (std::isfinite(g[j]))
      anchors[j].height = g[j];
  }
}

// The anchors of the windows kept, their heights smoothed.
Anchors anchorsOf(const std::vector<Window>& windows) {
  Anchors anchors;
  for (const Window& w : windows) {
    if (!w.active || !std::isfinite(w.height))
      continue;
    if (!anchors.empty() && anchorX(w.wavelength) <= anchorX(anchors.back().wavelength))
      continue;
    Anchor a;
    a.wavelength = w.wavelength;
    a.height = w.height;
    a.error = w.error;
    anchors.push_back(a);
  }
  if (anchors.empty()) {
    throw ToolError(ErrorKind::Content,
                    "no anchor can be placed: the flux is beyond the range of a double");
  }
  smoothHeights(anchors);
  return anchors;
}

}  // namespace

Anchors placeAnchors(const SpectrumPoints& s, const AutoAnchorOptions& options) {
  // The finite points by wavelength: the spectrum's own arrays when they are
  // that already, as most are, else copies.
  const std::size_t size = s.size();
  const bool plain = [&s, size] {
    for (std::size_t i = 0; i < size; ++i) {
      if (!(std::isfinite(s.wavelength[i]) && s.wavelength[i] > 0 && std::isfinite(s.flux[i])))
        return false;
      if (i > 0 && !(s.wavelength[i] > s.wavelength[i - 1]))
        return false;
    }
    return true;
  }();
  std::vector<double> waveCopy, fluxCopy, errorCopy;
  if (!plain) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < size; ++i) {
      if (std::isfinite(s.wavelength[i]) && s.wavelength[i] > 0 && std::isfinite(s.flux[i]))
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&s](std::size_t a, std::size_t b) {
      return s.wavelength[a] < s.wavelength[b];
    });
    for (const std::size_t i : order) {
      waveCopy.push_back(s.wavelength[i]);
      fluxCopy.push_back(s.flux[i]);
      if (!s.error.empty())
        errorCopy.push_back(s.error[i]);
    }
  }
  const std::size_t n = plain ? size : waveCopy.size();
  if (n == 0) {
    throw ToolError(ErrorKind::Content,
                    "no anchor can be placed: the spectrum has no point with a finite "
                    "wavelength and flux");
  }
  const double* wave = plain ? s.wavelength.data() : waveCopy.data();
  const double* flux = plain ? s.flux.data() : fluxCopy.data();
  const double* error = s.error.empty() ? nullptr : plain ? s.error.data() : errorCopy.data();

  // The steps.
  const double x0 = std::log(wave[0]), x1 = std::log(wave[n - 1]);
  const double span = x1 - x0;
  double width = std::min(span / kDefaultSteps, kMaxDefaultWidth);
  if (options.scale > 0)
    width = options.scale / std::exp((x0 + x1) / 2);
  double steps = span > 0 && width > 0 ? std::round(span / width) : 0;
  steps = std::min(steps, static_cast<double>(kMaxAnchors - 1));
  steps = std::min(steps, std::floor(static_cast<double>(n) / kMinWindowPoints));
  const auto count = static_cast<std::size_t>(std::max(steps, 0.0));

  std::vector<Window> windows;
  if (count == 0) {
    Window w;
    w.x = (x0 + x1) / 2;
    w.wavelength = std::exp(w.x);
    w.last = n;
    windows.push_back(w);
  } else {
    const double step = span / static_cast<double>(count);
    std::size_t at = 0;
    for (std::size_t k = 0; k <= count; ++k) {
      Window w;
      w.x = k == count ? x1 : x0 + static_cast<double>(k) * step;
      w.wavelength = k == 0 ? wave[0] : k == count ? wave[n - 1] : std::exp(w.x);
      w.first = at;
      const double edge = k == count ? INFINITY : std::exp(w.x + step / 2);
      while (at < n && wave[at] < edge)
        ++at;
      w.last = at;
      windows.push_back(w);
    }
  }

  // Each window's noise and starting height.
  std::vector<double> scratch;
  for (Window& w : windows) {
    const std::size_t m = w.last - w.first;
    if (m == 0 || (m < 3 && windows.size() > 1)) {
      w.active = false;
      continue;
    }
    long double squares = 0;
    std::size_t errors = 0;
    for (std::size_t k = w.first; k < w.last && error != nullptr; ++k) {
      if (std::isfinite(error[k]) && error[k] > 0) {
        squares += static_cast<long double>(error[k]) * error[k];
        ++errors;
      }
    }
    if (errors > 0)
      w.sigma = static_cast<double>(std::sqrt(squares / errors));
    else
      w.sigma = derSnrNoise(flux + w.first, m);
    if (!(std::isfinite(w.sigma) && w.sigma > 0))
      w.sigma = 0;
    scratch.clear();
    for (std::size_t k = w.first; k < w.last; ++k) {
      const double before = flux[k > w.first ? k - 1 : k];
      const double after = flux[k + 1 < w.last ? k + 1 : k];
      scratch.push_back(before / 3 + flux[k] / 3 + after / 3);
    }
    w.height = quantile(scratch, 0.9);
  }

  std::vector<double> residual, part;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::vector<const Window*> on;
    for (const Window& w : windows) {
      if (w.active && std::isfinite(w.height))
        on.push_back(&w);
    }
    if (on.empty())
      break;
    const PassCurve curve(on);
    for (Window& w : windows) {
      if (!w.active)
        continue;
      curve.residuals(wave, flux, w.first, w.last, residual);
      std::size_t kept = 0;
      double d = windowOffset(residual, w.sigma, pass == 0, kept, part);
      double widen = 1;
      if (windows.size() > 1 && w.sigma > 0 && (&w == &windows.front() || &w == &windows.back()))
        widen = carryToTheEnd(wave, w, residual, d);
      w.height = curve(w.wavelength) + d;
      w.error =
          kept > 0 ? widen * kSpread * w.sigma * std::sqrt(kKept / static_cast<double>(kept)) : 0;
      if (!std::isfinite(w.height))
        w.active = false;
    }
    if (pass + 1 < kPasses)
      takeOutStandouts(windows);
  }

  // The anchors from the windows kept, smoothed. Windows taken out at an end
  // leave the curve beyond the last anchor kept to its end polynomial, which
  // on a steep spectrum can fall to zero or below before the spectrum ends; a
  // continuum is positive, so then the windows taken out at that end come
  // back.
  Anchors anchors = anchorsOf(windows);
  const AnchorCurve curve(anchors);
  const auto positive = [&curve](const double* from, const double* to) {
    return std::all_of(from, to, [&curve](double w) { return curve(w) > 0; });
  };
  const double* blueEnd = std::lower_bound(wave, wave + n, anchors.front().wavelength);
  const double* redStart = std::upper_bound(wave, wave + n, anchors.back().wavelength);
  bool changed = false;
  for (const bool blue : {true, false}) {
    if (blue ? positive(wave, blueEnd) : positive(redStart, wave + n))
      continue;
    const double end = blue ? anchors.front().wavelength : anchors.back().wavelength;
    for (Window& w : windows) {
      if (w.standsOut && (blue ? w.wavelength < end : w.wavelength > end)) {
        w.active = true;
        changed = true;
      }
    }
  }
  return changed ? anchorsOf(windows) : anchors;
}

}  // namespace kora::interchange

#include "interchange/picture/normalised_picture.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/picture.h"

namespace kora::interchange {

namespace {

const QColor kSetAsideColour(255, 222, 222);
const QColor kSpectrumColour(30, 30, 30);
const QColor kContinuumColour(220, 0, 0);
// The continuum's error band: its colour, light, so the curves read over it.
const QColor kBandColour(220, 0, 0, 48);
const QColor kAnchorColour(0, 90, 220);
constexpr double kAnchorRadius = 4;
// The flux of the points the continuum's fit rejected, drawn over the spectrum.
const QColor kRejectedColour(240, 140, 0);
constexpr double kRejectedRadius = 1.5;

// An anchor's mark: a circle, filled for a height measured, with the paper
// inside for a height given.
void drawAnchorMark(QPainter& p, QPointF at, bool measured) {
  p.setPen(QPen(kAnchorColour, 2));
  p.setBrush(measured ? kAnchorColour : QColor(Qt::white));
  p.drawEllipse(at, kAnchorRadius, kAnchorRadius);
}

struct Range {
  double low = 0, high = 1;
};

// A tick step of 1, 2 or 5 times a power of ten, the smallest that leaves
// `minSpacing` pixels between ticks on an axis of `pixels` over `span`.
double tickStep(double span, double pixels, double minSpacing) {
  const double rough = span * minSpacing / pixels;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= rough)
      return m * power;
  }
  return 10 * power;
}

// The multiples of `step` inside the range, counted in whole steps so that a
// step below the values' resolution cannot stall; none when there would be
// more than a picture can show.
std::vector<double> ticks(Range r, double step) {
  constexpr double kMostTicks = 100;
  std::vector<double> result;
  const double first = std::ceil(r.low / step), last = std::floor(r.high / step);
  if (!std::isfinite(first) || !std::isfinite(last) || !(last - first <= kMostTicks))
    return result;
  const int count = static_cast<int>(last - first) + 1;
  for (int k = 0; k < count; ++k)
    result.push_back((first + k) * step);
  return result;
}

QString tickLabel(double value, double step) {
  const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  if (std::abs(value) < step * 1e-6)
    value = 0;  // no "-0"
  return QString::number(value, 'f', decimals);
}

// A span at least a billionth of its values' size (and at least `least`):
// one of a few ulps cannot be divided into ticks that read apart, so it is
// widened around its middle.
Range widenedIfDegenerate(Range r, double least) {
  const double middle = r.low / 2 + r.high / 2;
  const double half = std::max(least / 2, std::abs(middle) * 1e-9);
  if (r.high - r.low >= 2 * half)
    return r;
  return {middle - half, middle + half};
}

// The lowest and highest of a set of values, none when `low > high`.
struct Extent {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  bool any() const { return low <= high; }
};

// Where `v` lies between `low` and `high` (< high), as a fraction of
// `parts` whole parts: 0 to parts - 1. Halved so that no difference
// overflows.
std::size_t partOf(double v, double low, double high, std::size_t parts) {
  const double t = (v / 2 - low / 2) / (high / 2 - low / 2);
  if (!(t > 0))
    return 0;
  if (t >= 1)
    return parts - 1;
  return std::min(parts - 1, static_cast<std::size_t>(t * static_cast<double>(parts)));
}

// The value of rank `rank` (0 for the lowest) among the values `visit` hands
// out, in memory that does not grow with their number: a histogram of a fixed
// number of bins over [low, high] (the values' extent) finds the bin that
// holds the rank, and the next pass looks only between that bin's own lowest
// and highest values; once the bin holds one value, or few enough to keep,
// the value is exact. Each pass drops at least the values at one end, so the
// passes end; a cap stops a pathological set at a value within the last bin.
template <class Visit>
double valueOfRank(const Visit& visit, std::uint64_t rank, double low, double high) {
  constexpr std::size_t kBins = 1024, kFew = 4096;
  for (int pass = 0; pass < 64 && low < high; ++pass) {
    std::vector<std::uint64_t> count(kBins, 0);
    std::vector<Extent> extent(kBins);
    std::uint64_t below = 0;
    visit([&](double v) {
      if (v < low) {
        ++below;
      } else if (v <= high) {
        const std::size_t b = partOf(v, low, high, kBins);
        ++count[b];
        extent[b].add(v);
      }
    });
    std::size_t b = 0;
    for (; b + 1 < kBins && below + count[b] <= rank; ++b)
      below += count[b];
    low = extent[b].low;
    high = extent[b].high;
    if (count[b] <= kFew && low < high) {
      std::vector<double> few;
      visit([&](double v) {
        if (v >= low && v <= high)
          few.push_back(v);
      });
      const auto at = few.begin() + static_cast<std::ptrdiff_t>(rank - below);
      std::nth_element(few.begin(), at, few.end());
      return *at;
    }
  }
  return low;
}

// From low to high of a set of values, widened by a margin; a flat set gets
// a unit span around its value (wider for a large value), an empty one 0 to 1.
Range paddedRange(Extent e) {
  if (!e.any())
    return {0, 1};
  const Range r{e.low, e.high};
  if (!(r.high > r.low))
    return widenedIfDegenerate({r.low, r.low}, 1);
  const double span = r.high - r.low;
  const double margin = std::isfinite(span) ? span * 0.06 : 0;
  return widenedIfDegenerate({r.low - margin, r.high + margin}, 0);
}

// A point of a curve: wavelength and value.
struct Sample {
  double w = 0, v = 0;
  bool operator==(const Sample&) const = default;
};

// What a curve needs of the points that fall in one pixel column: the first
// and last by wavelength, the lowest and highest, and where the points whose
// value is not finite (which break the line) lie.
struct ColumnOfCurve {
  std::uint64_t count = 0;
  Sample first, last, lowest, highest;
  Extent gaps;  // wavelengths

  void add(double w, double v) {
    if (!std::isfinite(v)) {
      gaps.add(w);
      return;
    }
    const Sample s{w, v};
    if (count++ == 0) {
      first = last = lowest = highest = s;
      return;
    }
    if (w < first.w)
      first = s;
    if (w >= last.w)
      last = s;
    if (v < lowest.v)
      lowest = s;
    if (v > highest.v)
      highest = s;
  }

  // The points to join, in wavelength order: every point when there are at
  // most two, else the first, the extremes and the last.
  std::vector<Sample> samples() const {
    std::vector<Sample> result{first};
    if (count >= 3) {
      for (const Sample& s :
           lowest.w <= highest.w ? std::array{lowest, highest} : std::array{highest, lowest}) {
        if (s != first && s != last)
          result.push_back(s);
      }
    }
    if (count >= 2)
      result.push_back(last);
    return result;
  }
};

// What the continuum's error band needs of the points in one pixel column:
// where they lie, the lowest c - ec and highest c + ec, and where the points
// whose band is not finite (which break it) lie.
struct ColumnOfBand {
  Extent at, value, gaps;  // wavelengths, values, wavelengths

  void add(double w, double c, double ec) {
    if (!std::isfinite(c - ec) || !std::isfinite(c + ec)) {
      gaps.add(w);
      return;
    }
    at.add(w);
    value.add(c - ec);
    value.add(c + ec);
  }
};

// One pixel column of the plots: the three curves, the continuum's error
// band, the wavelengths of the points set aside and of those kept, and where
// the points the continuum's fit rejected lie (wavelengths, fluxes).
struct Column {
  ColumnOfCurve flux, continuum, normalised;
  ColumnOfBand band;
  Extent setAside, kept;
  Extent rejectedAt, rejectedFlux;
};

class Panel {
 public:
  Panel(QPainter& p, QRect frame, Range x, Range y) : p_(p), frame_(frame), x_(x), y_(y) {}

  double px(double w) const {
    return frame_.left() + (w - x_.low) / (x_.high - x_.low) * frame_.width();
  }
  double py(double v) const {
    return frame_.bottom() - (v - y_.low) / (y_.high - y_.low) * frame_.height();
  }

  // Axes, ticks with labels that never overlap, the flux axis label.
  void axes(const QString& yLabel, bool xLabels) {
    const QFontMetrics fm(p_.font());
    // Wavelength ticks: the step grows until the widest label and a gap fit
    // between two ticks.
    double spacing = 60, xs = 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
      xs = tickStep(x_.high - x_.low, frame_.width(), spacing);
      int widest = 0;
      for (const double t : ticks(x_, xs)) {
        widest = std::max(widest, fm.horizontalAdvance(tickLabel(t, xs)));
      }
      if (widest + 20 <= xs / (x_.high - x_.low) * frame_.width())
        break;
      spacing = widest + 20;
    }
    for (const double t : ticks(x_, xs)) {
      const double x = px(t);
      p_.setPen(QPen(QColor(225, 225, 225), 1));
      p_.drawLine(QPointF(x, frame_.top()), QPointF(x, frame_.bottom()));
      p_.setPen(QPen(Qt::black, 1));
      p_.drawLine(QPointF(x, frame_.bottom()), QPointF(x, frame_.bottom() + 6));
      if (xLabels) {
        const QString label = tickLabel(t, xs);
        const int w = fm.horizontalAdvance(label);
        p_.drawText(QPointF(x - w / 2.0, frame_.bottom() + 8 + fm.ascent()), label);
      }
    }
    const double ys = tickStep(y_.high - y_.low, frame_.height(), fm.height() * 2.0);
    for (const double t : ticks(y_, ys)) {
      const double y = py(t);
      p_.setPen(QPen(QColor(225, 225, 225), 1));
      p_.drawLine(QPointF(frame_.left(), y), QPointF(frame_.right(), y));
      p_.setPen(QPen(Qt::black, 1));
      p_.drawLine(QPointF(frame_.left() - 6, y), QPointF(frame_.left(), y));
      const QString label = tickLabel(t, ys);
      const int w = fm.horizontalAdvance(label);
      p_.drawText(QPointF(frame_.left() - 10 - w, y + fm.ascent() / 2.0 - 1), label);
    }
    p_.save();
    p_.translate(18, frame_.center().y());
    p_.rotate(-90);
    p_.drawText(QPointF(-fm.horizontalAdvance(yLabel) / 2.0, fm.ascent()), yLabel);
    p_.restore();
  }

  // A value as a height in the panel, one far outside held at ten panels'
  // height so that the painter's coordinates stay sound.
  double pyHeld(double v) const {
    const double far = 10 * (y_.high - y_.low);
    return py(std::clamp(v, y_.low - far, y_.high + far));
  }

  // A line through each column's points in wavelength order, broken where a
  // value is not finite; with at most a point a column, through every point.
  void curve(const std::vector<Column>& columns, ColumnOfCurve Column::*which, const QPen& pen) {
    p_.save();
    p_.setClipRect(frame_.adjusted(1, 1, -1, -1));
    p_.setPen(pen);
    QPainterPath path;
    bool open = false;
    for (const Column& column : columns) {
      const ColumnOfCurve& c = column.*which;
      if (c.gaps.any() && (c.count == 0 || c.gaps.low < c.first.w))
        open = false;
      if (c.count == 0)
        continue;
      for (const Sample& s : c.samples()) {
        const QPointF point(px(s.w), pyHeld(s.v));
        if (open)
          path.lineTo(point);
        else
          path.moveTo(point);
        open = true;
      }
      if (c.gaps.any() && c.gaps.high > c.last.w)
        open = false;
    }
    p_.drawPath(path);
    p_.restore();
  }

  // The continuum's error band: a shape from each column's lowest to its
  // highest value, at least a pixel wide, joined across columns and broken
  // where a value is not finite, as a curve is. False when there is none.
  bool band(const std::vector<Column>& columns) {
    p_.save();
    p_.setClipRect(frame_.adjusted(1, 1, -1, -1));
    p_.setPen(Qt::NoPen);
    p_.setBrush(kBandColour);
    std::vector<QPointF> upper, lower;
    bool any = false;
    const auto close = [&] {
      if (!upper.empty()) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(upper.front());
        for (auto at = upper.begin() + 1; at != upper.end(); ++at)
          path.lineTo(*at);
        for (auto at = lower.rbegin(); at != lower.rend(); ++at)
          path.lineTo(*at);
        path.closeSubpath();
        p_.drawPath(path);
        any = true;
      }
      upper.clear();
      lower.clear();
    };
    for (const Column& column : columns) {
      const ColumnOfBand& b = column.band;
      if (b.gaps.any() && (!b.at.any() || b.gaps.low < b.at.low))
        close();
      if (!b.at.any())
        continue;
      for (const double x : {px(b.at.low) - 0.5, px(b.at.high) + 0.5}) {
        upper.emplace_back(x, pyHeld(b.value.high));
        lower.emplace_back(x, pyHeld(b.value.low));
      }
      if (b.gaps.any() && b.gaps.high > b.at.high)
        close();
    }
    close();
    p_.restore();
    return any;
  }

  // The anchors inside the wavelength span whose height is known, marked.
  // Which kinds were marked: {given, measured}.
  std::pair<bool, bool> anchors(std::span<const Anchor> anchors) {
    p_.save();
    p_.setClipRect(frame_.adjusted(1, 1, -1, -1));
    std::pair<bool, bool> marked;
    for (const Anchor& a : anchors) {
      if (!(a.wavelength >= x_.low && a.wavelength <= x_.high) || !std::isfinite(a.height))
        continue;
      drawAnchorMark(p_, QPointF(px(a.wavelength), pyHeld(a.height)), a.measured);
      (a.measured ? marked.second : marked.first) = true;
    }
    p_.restore();
    return marked;
  }

  // The flux of the points rejected from the continuum's fit: in each column,
  // a dot for one value or a bar from the lowest to the highest. False when
  // there is none.
  bool rejected(const std::vector<Column>& columns) {
    p_.save();
    p_.setClipRect(frame_.adjusted(1, 1, -1, -1));
    bool any = false;
    for (const Column& c : columns) {
      if (!c.rejectedFlux.any())
        continue;
      any = true;
      const double x = px(c.rejectedAt.low / 2 + c.rejectedAt.high / 2);
      const double top = pyHeld(c.rejectedFlux.high), bottom = pyHeld(c.rejectedFlux.low);
      if (bottom - top < 2 * kRejectedRadius) {
        p_.setPen(Qt::NoPen);
        p_.setBrush(kRejectedColour);
        p_.drawEllipse(QPointF(x, (top + bottom) / 2), kRejectedRadius, kRejectedRadius);
      } else {
        p_.setPen(QPen(kRejectedColour, 2 * kRejectedRadius, Qt::SolidLine, Qt::RoundCap));
        p_.drawLine(QPointF(x, top), QPointF(x, bottom));
      }
    }
    p_.restore();
    return any;
  }

  // A band over each run of consecutive points (in wavelength order) that
  // were set aside, at least a pixel wide. Runs are joined across columns
  // when no kept point lies between them.
  void setAside(const std::vector<Column>& columns) {
    p_.save();
    p_.setClipRect(frame_);
    bool open = false;
    double first = 0, last = 0;
    const auto close = [&] {
      if (open) {
        p_.fillRect(
            QRectF(first - 0.5, frame_.top(), std::max(last - first, 0.0) + 1, frame_.height()),
            kSetAsideColour);
      }
      open = false;
    };
    for (const Column& c : columns) {
      if (c.kept.any() && (!c.setAside.any() || c.kept.low < c.setAside.low))
        close();
      if (c.setAside.any()) {
        if (!open)
          first = px(c.setAside.low);
        open = true;
        last = px(c.setAside.high);
        if (c.kept.any() && c.kept.high > c.setAside.high)
          close();
      }
    }
    close();
    p_.restore();
  }

  // The frame, last, so that no grid line or curve covers it.
  void frame() {
    p_.setPen(QPen(Qt::black, 1));
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(QRectF(frame_).adjusted(0.5, 0.5, -0.5, -0.5));
  }

  void horizontal(double v, const QPen& pen) {
    p_.save();
    p_.setClipRect(frame_);
    p_.setPen(pen);
    p_.drawLine(QPointF(frame_.left(), py(v)), QPointF(frame_.right(), py(v)));
    p_.restore();
  }

 private:
  QPainter& p_;
  QRect frame_;
  Range x_, y_;
};

bool drawn(const NormalisedSpectrum& s, std::size_t i) {
  return std::isfinite(s.wavelength[i]) && std::isfinite(s.flux[i]);
}

struct Ranges {
  Range x, yTop, yBottom;
};

// The panels' ranges, from a few passes over the points. The whole spectrum
// shows, emission lines too; the continuum widens the upper panel by at most
// the spectrum's own span, so that a continuum far off does not flatten the
// spectrum. Near a zero of the continuum the quotient grows without bound:
// the lower panel shows the normalised values (and 1) between the ranks 0.2 %
// and 99.8 % of the way up, so that the outermost few in a thousand may leave
// it.
Ranges rangesOf(const NormalisedSpectrum& s) {
  Extent x, flux, continuum, lower;
  lower.add(1);
  std::uint64_t lowerCount = 1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (drawn(s, i))
      x.add(s.wavelength[i]);
    if (std::isfinite(s.flux[i]))
      flux.add(s.flux[i]);
    if (std::isfinite(s.continuum[i]))
      continuum.add(s.continuum[i]);
    if (std::isfinite(s.normalised[i])) {
      lower.add(s.normalised[i]);
      ++lowerCount;
    }
  }
  if (!x.any()) {
    throw ToolError(ErrorKind::Content,
                    "nothing to draw: no point has a finite wavelength and flux");
  }
  Ranges r;
  r.x = widenedIfDegenerate({x.low, x.high}, x.high > x.low ? 0 : 2);
  const Range fluxRange = paddedRange(flux);
  const double span = fluxRange.high - fluxRange.low;
  Extent upper = flux;
  if (continuum.any()) {
    upper.add(std::clamp(continuum.low, fluxRange.low - span, fluxRange.high + span));
    upper.add(std::clamp(continuum.high, fluxRange.low - span, fluxRange.high + span));
  }
  r.yTop = paddedRange(upper);
  const auto visitLower = [&s](const auto& take) {
    take(1.0);
    for (const double v : s.normalised) {
      if (std::isfinite(v))
        take(v);
    }
  };
  const auto rankOf = [&](double q) {
    return static_cast<std::uint64_t>(q * static_cast<double>(lowerCount - 1));
  };
  r.yBottom = paddedRange({valueOfRank(visitLower, rankOf(0.002), lower.low, lower.high),
                           valueOfRank(visitLower, rankOf(0.998), lower.low, lower.high)});
  r.yBottom.low = std::min(r.yBottom.low, 0.9);
  r.yBottom.high = std::max(r.yBottom.high, 1.1);
  return r;
}

// The points gathered into `count` columns across the wavelength range, in
// one pass in the order the points come.
std::vector<Column> columnsOf(const NormalisedSpectrum& s, std::span<const char> rejected, Range x,
                              std::size_t count) {
  std::vector<Column> columns(count);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!drawn(s, i))
      continue;
    const double w = s.wavelength[i];
    Column& c = columns[partOf(w, x.low, x.high, count)];
    c.flux.add(w, s.flux[i]);
    c.continuum.add(w, s.continuum[i]);
    c.normalised.add(w, s.normalised[i]);
    if (!s.continuumError.empty())
      c.band.add(w, s.continuum[i], s.continuumError[i]);
    (s.isSetAside(i) ? c.setAside : c.kept).add(w);
    if (i < rejected.size() && rejected[i] != 0) {
      c.rejectedAt.add(w);
      c.rejectedFlux.add(s.flux[i]);
    }
  }
  return columns;
}

void drawTitles(QPainter& p, const QFont& font, const std::string& title,
                const std::string& subtitle) {
  QFont titleFont = font;
  titleFont.setPixelSize(18);
  titleFont.setBold(true);
  p.setFont(titleFont);
  const QString titleText = QFontMetrics(titleFont).elidedText(QString::fromStdString(title),
                                                               Qt::ElideMiddle, kPictureWidth - 40);
  p.setPen(Qt::black);
  p.drawText(QRect(20, 12, kPictureWidth - 40, 30), Qt::AlignHCenter | Qt::AlignVCenter, titleText);
  p.setFont(font);
  p.drawText(QRect(20, 40, kPictureWidth - 40, 22), Qt::AlignHCenter | Qt::AlignVCenter,
             QFontMetrics(font).elidedText(QString::fromStdString(subtitle), Qt::ElideRight,
                                           kPictureWidth - 40));
}

// What the picture shows beyond the curves, for the legend.
struct Shown {
  bool setAside = false, band = false, givenAnchor = false, measuredAnchor = false,
       rejected = false;
};

// The legend's row: entries, each a key `key` pixels wide, its label, then
// `gap` pixels, placed from `x` on.
struct LegendRow {
  QPainter& p;
  QFontMetrics fm;
  double x, y;

  int width(const QString& label, int key, int gap) const {
    return key + fm.horizontalAdvance(label) + gap;
  }
  template <class DrawKey>
  void entry(const QString& label, const DrawKey& drawKey, int key = 30, int gap = 24) {
    drawKey(x, y);
    p.setPen(Qt::black);
    p.drawText(QPointF(x + key, y + fm.ascent() / 2.0 - 1), label);
    x += width(label, key, gap);
  }
  auto line(const QPen& pen) {
    return [this, pen](double x, double y) {
      p.setPen(pen);
      p.drawLine(QPointF(x, y), QPointF(x + 24, y));
    };
  }
};

// The continuum's error band, the rejected points' and the anchors' marks, as
// entries that end at `right`, packed closer than the curves' so that they
// stay clear of the wavelength label.
void drawAnchorLegend(LegendRow& row, double right, const Shown& shown) {
  const QString band = QString::fromUtf8("continuum \u00b1 1\u03c3"), given = "anchor, given",
                measured = "anchor, measured", rejected = "rejected";
  constexpr int kMarkKey = 16, kGap = 16;
  row.x = right + kGap;
  if (shown.rejected)
    row.x -= row.width(rejected, kMarkKey, kGap);
  if (shown.band)
    row.x -= row.width(band, 30, kGap);
  if (shown.givenAnchor)
    row.x -= row.width(given, kMarkKey, kGap);
  if (shown.measuredAnchor)
    row.x -= row.width(measured, kMarkKey, kGap);
  if (shown.band) {
    const auto bandKey = [&row](double x, double y) {
      row.p.fillRect(QRectF(x, y - 6, 24, 12), kBandColour);
      row.line(QPen(kContinuumColour, 2))(x, y);
    };
    row.entry(band, bandKey, 30, kGap);
  }
  if (shown.rejected) {
    const auto rejectedKey = [&row](double x, double y) {
      row.p.setPen(QPen(kRejectedColour, 2 * kRejectedRadius, Qt::SolidLine, Qt::RoundCap));
      row.p.drawLine(QPointF(x + kAnchorRadius + 1, y - 5), QPointF(x + kAnchorRadius + 1, y + 5));
    };
    row.entry(rejected, rejectedKey, kMarkKey, kGap);
  }
  const auto mark = [&row](bool measured) {
    return [&row, measured](double x, double y) {
      row.p.save();
      drawAnchorMark(row.p, QPointF(x + kAnchorRadius + 1, y), measured);
      row.p.restore();
    };
  };
  if (shown.givenAnchor)
    row.entry(given, mark(false), kMarkKey, kGap);
  if (shown.measuredAnchor)
    row.entry(measured, mark(true), kMarkKey, kGap);
}

// The wavelength label and, beside it below the plots where it covers no
// data, the legend: the curves from the left, the anchors' marks and the
// continuum's error band from the right.
void drawLegend(QPainter& p, const QFont& font, const QRect& bottomFrame, const Shown& shown,
                const QPen& dashed) {
  const QString xLabel = QString::fromUtf8("wavelength (\u00c5)");
  const QFontMetrics fm(font);
  const int left = bottomFrame.left(), right = bottomFrame.left() + bottomFrame.width();
  p.setPen(Qt::black);
  p.drawText(QPointF(left + (right - left - fm.horizontalAdvance(xLabel)) / 2.0,
                     bottomFrame.bottom() + 30 + fm.ascent()),
             xLabel);
  LegendRow row{p, fm, static_cast<double>(left), bottomFrame.bottom() + 30 + fm.ascent() / 2.0};
  row.entry("spectrum", row.line(QPen(kSpectrumColour, 1)));
  row.entry("continuum", row.line(QPen(kContinuumColour, 2)));
  row.entry("level 1", row.line(dashed));
  if (shown.setAside) {
    row.entry("set aside",
              [&](double x, double y) { p.fillRect(QRectF(x, y - 6, 24, 12), kSetAsideColour); });
  }
  drawAnchorLegend(row, right, shown);
}

std::string pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoding into memory fails only for want of memory.
  if (!image.save(&buffer, "PNG"))
    throw std::bad_alloc();
  return bytes.toStdString();
}

}  // namespace

std::string drawNormalisedPicture(const NormalisedSpectrum& s, const std::string& title,
                                  const std::string& subtitle, std::span<const Anchor> anchors,
                                  std::span<const char> rejected) {
  // A picture needs fonts, not a display.
  platform::startHeadlessGui("kora-normalise");
  const Ranges r = rangesOf(s);

  QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
  if (image.isNull())
    throw std::bad_alloc();
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(14);
  p.setFont(font);

  const int left = 100, right = kPictureWidth - 30, top = 74;
  const int panelHeight = 350, gap = 64;
  const QRect topFrame(left, top, right - left, panelHeight);
  const QRect bottomFrame(left, top + panelHeight + gap, right - left, panelHeight);
  drawTitles(p, font, title, subtitle);
  const std::vector<Column> columns =
      columnsOf(s, rejected, r.x, static_cast<std::size_t>(topFrame.width()));

  Panel upperPanel(p, topFrame, r.x, r.yTop);
  upperPanel.axes("flux", true);
  Shown shown;
  shown.band = upperPanel.band(columns);
  upperPanel.curve(columns, &Column::flux, QPen(kSpectrumColour, 1));
  upperPanel.curve(columns, &Column::continuum, QPen(kContinuumColour, 2));
  shown.rejected = upperPanel.rejected(columns);
  std::tie(shown.givenAnchor, shown.measuredAnchor) = upperPanel.anchors(anchors);

  Panel lowerPanel(p, bottomFrame, r.x, r.yBottom);
  lowerPanel.axes("normalised flux", true);
  lowerPanel.setAside(columns);
  const QPen dashed(QColor(40, 90, 200), 1.5, Qt::DashLine);
  lowerPanel.horizontal(1, dashed);
  lowerPanel.curve(columns, &Column::normalised, QPen(kSpectrumColour, 1));

  shown.setAside = s.written() < static_cast<std::int64_t>(s.size());
  drawLegend(p, font, bottomFrame, shown, dashed);
  upperPanel.frame();
  lowerPanel.frame();
  p.end();
  return pngBytes(image);
}

}  // namespace kora::interchange

#include "interchange/picture/normalised_picture.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "platform/picture.h"

namespace kora::interchange {

namespace {

const QColor kSetAsideColour(255, 222, 222);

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

// Low and high of the finite values, widened by a margin; a flat or empty set
// gets a unit span around its value (wider for a large value).
Range rangeOf(std::vector<double> values, double lowQuantile, double highQuantile) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty())
    return {0, 1};
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
  };
  Range r{at(lowQuantile), at(highQuantile)};
  if (!(r.high > r.low))
    return widenedIfDegenerate({r.low, r.low}, 1);
  const double span = r.high - r.low;
  const double margin = std::isfinite(span) ? span * 0.06 : 0;
  return widenedIfDegenerate({r.low - margin, r.high + margin}, 0);
}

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

  // A line through the points in wavelength order, broken where a value is
  // not finite.
  void curve(const std::vector<std::size_t>& order, const std::vector<double>& w,
             const std::vector<double>& v, const QPen& pen) {
    p_.save();
    p_.setClipRect(frame_.adjusted(1, 1, -1, -1));
    p_.setPen(pen);
    QPainterPath path;
    bool open = false;
    for (const std::size_t i : order) {
      if (!std::isfinite(w[i]) || !std::isfinite(v[i])) {
        open = false;
        continue;
      }
      const QPointF point(px(w[i]), py(std::clamp(v[i], y_.low - 10 * (y_.high - y_.low),
                                                  y_.high + 10 * (y_.high - y_.low))));
      if (open) {
        path.lineTo(point);
      } else {
        path.moveTo(point);
        open = true;
      }
    }
    p_.drawPath(path);
    p_.restore();
  }

  // A band over each run of consecutive points (in wavelength order) that
  // were set aside, at least a pixel wide.
  void setAside(const std::vector<std::size_t>& order, const NormalisedSpectrum& s) {
    p_.save();
    p_.setClipRect(frame_);
    for (std::size_t k = 0; k < order.size();) {
      if (!s.isSetAside(order[k])) {
        ++k;
        continue;
      }
      const double first = px(s.wavelength[order[k]]);
      while (k + 1 < order.size() && s.isSetAside(order[k + 1]))
        ++k;
      const double last = px(s.wavelength[order[k]]);
      p_.fillRect(
          QRectF(first - 0.5, frame_.top(), std::max(last - first, 0.0) + 1, frame_.height()),
          kSetAsideColour);
      ++k;
    }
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

// The points with a finite wavelength and flux, in wavelength order.
std::vector<std::size_t> drawnOrder(const NormalisedSpectrum& s) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::isfinite(s.wavelength[i]) && std::isfinite(s.flux[i]))
      order.push_back(i);
  }
  if (order.empty()) {
    throw ToolError(ErrorKind::Content,
                    "nothing to draw: no point has a finite wavelength and flux");
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return s.wavelength[a] < s.wavelength[b]; });
  return order;
}

struct Ranges {
  Range x, yTop, yBottom;
};

Ranges rangesOf(const NormalisedSpectrum& s, const std::vector<std::size_t>& order) {
  Ranges r;
  r.x = {s.wavelength[order.front()], s.wavelength[order.back()]};
  r.x = widenedIfDegenerate(r.x, r.x.high > r.x.low ? 0 : 2);
  // The whole spectrum shows, emission lines too; the continuum widens the
  // panel by at most the spectrum's own span, so that a continuum far off
  // does not flatten the spectrum.
  const Range fluxRange = rangeOf(s.flux, 0, 1);
  const double span = fluxRange.high - fluxRange.low;
  std::vector<double> upper = s.flux;
  for (const double c : s.continuum) {
    if (std::isfinite(c))
      upper.push_back(std::clamp(c, fluxRange.low - span, fluxRange.high + span));
  }
  r.yTop = rangeOf(upper, 0, 1);
  // Near a zero of the continuum the quotient grows without bound: the
  // outermost few points in a thousand may leave the lower panel.
  std::vector<double> lower = s.normalised;
  lower.push_back(1);
  r.yBottom = rangeOf(lower, 0.002, 0.998);
  r.yBottom.low = std::min(r.yBottom.low, 0.9);
  r.yBottom.high = std::max(r.yBottom.high, 1.1);
  return r;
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

// The wavelength label and, beside it below the plots where it covers no
// data, the legend.
void drawLegend(QPainter& p, const QFont& font, const QRect& bottomFrame, bool anySetAside,
                const QPen& dashed) {
  const QString xLabel = QString::fromUtf8("wavelength (\u00c5)");
  const QFontMetrics fm(font);
  const int left = bottomFrame.left(), right = bottomFrame.left() + bottomFrame.width();
  p.setPen(Qt::black);
  p.drawText(QPointF(left + (right - left - fm.horizontalAdvance(xLabel)) / 2.0,
                     bottomFrame.bottom() + 30 + fm.ascent()),
             xLabel);
  const double ly = bottomFrame.bottom() + 30 + fm.ascent() / 2.0;
  double lx = left;
  const auto entry = [&](const QString& label, const auto& drawKey) {
    drawKey(lx, ly);
    p.setPen(Qt::black);
    p.drawText(QPointF(lx + 30, ly + fm.ascent() / 2.0 - 1), label);
    lx += 30 + fm.horizontalAdvance(label) + 24;
  };
  const auto line = [&](const QPen& pen) {
    return [&p, pen](double x, double y) {
      p.setPen(pen);
      p.drawLine(QPointF(x, y), QPointF(x + 24, y));
    };
  };
  entry("spectrum", line(QPen(QColor(30, 30, 30), 1)));
  entry("continuum", line(QPen(QColor(220, 0, 0), 2)));
  entry("level 1", line(dashed));
  if (anySetAside) {
    entry("set aside",
          [&](double x, double y) { p.fillRect(QRectF(x, y - 6, 24, 12), kSetAsideColour); });
  }
}

std::string pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw ToolError(ErrorKind::Output, "the picture could not be encoded as PNG");
  return bytes.toStdString();
}

}  // namespace

std::string drawNormalisedPicture(const NormalisedSpectrum& s, const std::string& title,
                                  const std::string& subtitle) {
  // A picture needs fonts, not a display.
  platform::startHeadlessGui("kora-normalise");
  const std::vector<std::size_t> order = drawnOrder(s);
  const Ranges r = rangesOf(s, order);

  QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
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

  Panel upperPanel(p, topFrame, r.x, r.yTop);
  upperPanel.axes("flux", true);
  upperPanel.curve(order, s.wavelength, s.flux, QPen(QColor(30, 30, 30), 1));
  upperPanel.curve(order, s.wavelength, s.continuum, QPen(QColor(220, 0, 0), 2));

  Panel lowerPanel(p, bottomFrame, r.x, r.yBottom);
  lowerPanel.axes("normalised flux", true);
  lowerPanel.setAside(order, s);
  const QPen dashed(QColor(40, 90, 200), 1.5, Qt::DashLine);
  lowerPanel.horizontal(1, dashed);
  lowerPanel.curve(order, s.wavelength, s.normalised, QPen(QColor(30, 30, 30), 1));

  drawLegend(p, font, bottomFrame, s.written() < static_cast<std::int64_t>(s.size()), dashed);
  upperPanel.frame();
  lowerPanel.frame();
  p.end();
  return pngBytes(image);
}

}  // namespace kora::interchange

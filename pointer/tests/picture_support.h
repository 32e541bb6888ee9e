#pragma once
// Helpers for the tests that draw: a white bitmap file (the plot snapshot a
// press reloads, or a plain picture for an overlay), and the pixels of a
// picture in one colour.
#include <QColor>
#include <QImage>
#include <set>
#include <string>
#include <utility>

#include "platform/picture.h"

namespace kora::testing {

using Pixels = std::set<std::pair<int, int>>;

inline void writeWhiteBitmap(const std::string& hostPath, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(QColor(255, 255, 255));
  image.save(QString::fromStdString(hostPath), "BMP");
}

inline Pixels pixelsIn(const platform::Picture& picture, platform::TColor color) {
  Pixels found;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (picture.pixel(x, y) == color)
        found.insert({x, y});
    }
  }
  return found;
}

}  // namespace kora::testing

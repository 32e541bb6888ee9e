#pragma once
// Inside the platform only: the pixels of a picture as a Qt image, so the image
// control can copy them to the screen in its paint event. Layers above never
// include this header; they draw through picture.h.
#include <QFont>
#include <QImage>

#include "platform/picture.h"

namespace kora::platform {

struct Picture::Impl {
  // Format_RGB32 (0xffRRGGBB), or a null image while the picture has no bitmap.
  // Read it, never write it: drawing goes through the canvas, which counts
  // every change in Picture::generation(). Paint straight from it rather than
  // keeping a copy: while a copy shares the pixels, the next drawing has to
  // copy them all first.
  QImage image;
};

// The desktop's font: "MS Sans Serif" at 8 points on a 96-dpi screen, 11
// pixels high, unantialiased as that bitmap font is; any sans font where it is
// missing (DejaVu Sans on Debian). The plot's labels are drawn in it. Needs a
// GUI application object: the program's own, or else a headless one made here
// for the rest of the process.
const QFont& desktopFont();

// The controls' font: DejaVu Sans Condensed (Debian's fonts-dejavu-extra) at
// 11 pixels, unantialiased. Its advances are near those of MS Sans Serif at
// 8 points, digits 6 pixels wide where DejaVu Sans has 7, so that the longest
// readouts and coefficients the window shows lie inside the window and the
// panel that the layout gives them.
const QFont& controlFont();

// One row of pixels between a bitmap file's 24 bits (blue, green, red) and the
// image's 32. With `shuffle` eight pixels at a time by a word move and a byte
// shuffle where the processor has AVX2; without it, or on any other processor
// or compiler, one pixel at a time. Both give the same bytes.
void rowTo32(const uchar* source, QRgb* target, std::size_t width, bool shuffle = true);
void rowTo24(const QRgb* source, uchar* target, std::size_t width, bool shuffle = true);

}  // namespace kora::platform

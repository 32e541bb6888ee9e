#pragma once
// The picture of an image control and the canvas drawn on it. Plain C++ over
// the platform: the layers above draw through this header alone, and the
// image control only copies the picture to the screen.
//
// Drawing follows the classic desktop conventions: line-to leaves its end
// pixel undrawn and makes the end the current point; a rectangle's right
// column and bottom row lie outside it; text is drawn with its top-left corner
// at the point, on a cell painted in the brush colour. Everything is clipped
// to the picture; on a picture without a bitmap nothing is drawn.
//
// Text needs Qt's font system, which lives in the application object: the
// program makes its own first; a process without one (a test, a tool) gets a
// headless one with the first text drawn, kept until the process ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kora::platform {

// Colours as the form library stores them: $00BBGGRR.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;

class Picture;

// Makes a headless GUI application object, on Qt's offscreen platform, when
// the process has none, so that fonts can be measured and text drawn (a test,
// a tool); it lives until the process ends. Qt's notes about the session are
// not shown then; its critical messages go to standard error after
// "PROGRAM: Qt: ". A program's own application object is used as it is.
void startHeadlessGui(const char* program);

// The canvas of a picture. A freshly loaded picture has a fresh canvas: pen
// solid black 1 pixel in copy mode, brush solid white, the label font
// (11 pixels high, unantialiased), current point (0, 0).
class Canvas {
 public:
  void setPenColor(TColor color);
  TColor penColor() const { return penColor_; }
  TColor brushColor() const { return brushColor_; }
  int penX() const { return penX_; }
  int penY() const { return penY_; }

  void moveTo(int x, int y);
  void lineTo(int x, int y);
  // lineTo(xs[k], ys[k]) for k = 0..count-1 in turn: the same pixels, with
  // the picture's pixels looked up once for the whole curve.
  void polylineTo(const std::int32_t* xs, const std::int32_t* ys, std::size_t count);
  // Outline with the pen, interior with the brush; covers x1..x2-1, y1..y2-1.
  void rectangle(int x1, int y1, int x2, int y2);
  // The text cell is painted in the brush colour, then the glyphs in black;
  // the current point stays where it was. The text is UTF-8.
  void textOut(int x, int y, std::string_view text);
  // The text cell in pixels: the font's advance of the text, and the font's
  // ascent plus descent.
  int textWidth(std::string_view text) const;
  int textHeight() const;

 private:
  friend class Picture;
  explicit Canvas(Picture& picture) : picture_(&picture) {}
  void reset();

  Picture* picture_;
  TColor penColor_ = clBlack;
  TColor brushColor_ = clWhite;
  int penX_ = 0;
  int penY_ = 0;
};

class Picture {
 public:
  Picture();  // no bitmap
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool empty() const;
  int width() const;
  int height() const;
  // The colour of a pixel; clBlack outside the bitmap.
  TColor pixel(int x, int y) const;
  void setPixel(int x, int y, TColor color);  // clipped

  Canvas& canvas() { return canvas_; }

  // Replaces the bitmap by the Windows bitmap file of a system file name (the
  // fixed-folder mapping applies; the file is opened by its bytes) and gives
  // the picture a fresh canvas. Fails with "Cannot open file %s" (the host
  // path) when the file cannot be opened, "%s is not a regular file" for a
  // pipe or a device in the fixed folder, "Bitmap image is not valid" when
  // its content is not a bitmap, and naming its size when it declares more
  // than 4096 pixels a side or 1048576 in all; the picture is then unchanged.
  void loadFromFile(std::string_view systemName);
  // Writes the bitmap as a 24-bit Windows bitmap file that replaces the file
  // only once complete (a failure keeps the previous file whole), or over it
  // in place where the folder takes no new file. Fails with "Cannot create
  // file %s" (the host path), also for a picture without a bitmap, so no older
  // file passes for this picture; "%s is not a regular file" for a pipe or a
  // device.
  void saveToFile(std::string_view systemName) const;

  // Counts every change of the pixels, so a view knows when to repaint.
  std::uint64_t generation() const { return generation_; }

  // For the platform's own image control and the bitmap code.
  struct Impl;
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  friend class Canvas;
  std::unique_ptr<Impl> impl_;
  Canvas canvas_;
  std::uint64_t generation_ = 0;
};

}  // namespace kora::platform

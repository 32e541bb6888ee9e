#include "platform/picture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/failure.h"
#include "platform/fixed_folder.h"
#include "platform/host_file.h"
#include "platform/large_memory.h"
#include "platform/picture_qt.h"

namespace kora::platform {

namespace {

QRgb toRgb(TColor color) {
  return 0xff000000u | ((color & 0xffu) << 16) | (color & 0xff00u) | ((color >> 16) & 0xffu);
}

TColor toColor(QRgb rgb) {
  return static_cast<TColor>(qRed(rgb)) | (static_cast<TColor>(qGreen(rgb)) << 8) |
         (static_cast<TColor>(qBlue(rgb)) << 16);
}

// A bitmap file's bytes as Qt's reader sees them. A read that runs past the
// end is told so, and the bytes it asked for beyond the end are given as
// `missing` all the same: where the reader goes on with them, what it makes
// of them can be told apart from what the file holds.
class BitmapBytes : public QBuffer {
 public:
  BitmapBytes(QByteArray* bytes, char missing) : QBuffer(bytes), missing_(missing) {
    // Unbuffered, so every read the reader makes arrives here as it asked it,
    // into the reader's own variable or row.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool ranShort() const { return ranShort_; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 count = QBuffer::readData(data, maxSize);
    if (count < maxSize) {
      ranShort_ = true;
      const qint64 came = std::max<qint64>(count, 0);
      std::memset(data + came, missing_, static_cast<std::size_t>(maxSize - came));
    }
    return count;
  }

 private:
  char missing_;
  bool ranShort_ = false;
};

// Qt's reader refuses images beyond 256 MB, so no larger file can be a bitmap
// it reads; the bound keeps a huge file from being read into memory.
constexpr qint64 kLargestBitmapFile = qint64{512} << 20;

// The largest bitmap drawn on: every render saves the picture and every press
// reloads it, which at this size still takes a few milliseconds. A few hundred
// bytes of compressed pixels can declare far more.
constexpr std::int64_t kLargestSide = 4096;
constexpr std::int64_t kLargestPixelCount = std::int64_t{1} << 20;

std::uint32_t littleEndian(const uchar* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// The width and height a bitmap file's header declares (the height's sign only
// tells the row order), or nothing when there is no header to tell them.
std::optional<std::pair<std::int64_t, std::int64_t>> declaredSize(const uchar* bytes,
                                                                  std::int64_t count) {
  if (count < 26 || bytes[0] != 'B' || bytes[1] != 'M')
    return std::nullopt;
  // The headers of 40, 64, 108 and 124 bytes have signed 32-bit sizes. Qt's
  // reader takes a header of any other size for the oldest, 12-byte one, with
  // signed 16-bit sizes, so that is how its size is read here too.
  switch (littleEndian(bytes + 14, 4)) {
    case 40:
    case 64:
    case 108:
    case 124:
      return std::pair{
          std::int64_t{static_cast<std::int32_t>(littleEndian(bytes + 18, 4))},
          std::abs(std::int64_t{static_cast<std::int32_t>(littleEndian(bytes + 22, 4))})};
    default:
      return std::pair{
          std::int64_t{static_cast<std::int16_t>(littleEndian(bytes + 18, 2))},
          std::abs(std::int64_t{static_cast<std::int16_t>(littleEndian(bytes + 20, 2))})};
  }
}

// The layout this system writes itself (and ships its background in): a
// 40-byte header, 24 bits a pixel, uncompressed, all rows present. Qt's
// general reader takes several times longer for it, and every press reloads
// the snapshot.
constexpr std::int64_t kPlainHeaderSize = 14 + 40;

struct PlainLayout {
  std::int64_t dataOffset;
  std::int64_t width;
  std::int64_t height;  // negative when the rows are stored top-down
  std::int64_t rows;
  std::int64_t stride;         // each row padded to a multiple of four bytes
  std::int32_t dotsPerMeterX;  // 0 where the file gives no resolution
  std::int32_t dotsPerMeterY;
  QSize size() const { return {static_cast<int>(width), static_cast<int>(rows)}; }
  // The file's row that holds image row y.
  std::int64_t fileRow(std::int64_t y) const { return height > 0 ? rows - 1 - y : y; }
};

// The layout of a file of `fileSize` bytes that begins with `header`
// (kPlainHeaderSize bytes, or the whole file when it is shorter), when it is
// the plain one.
std::optional<PlainLayout> plainLayout(const uchar* header, std::int64_t fileSize) {
  if (fileSize < kPlainHeaderSize)
    return std::nullopt;
  PlainLayout layout{};
  layout.dataOffset = littleEndian(header + 10, 4);
  layout.width = static_cast<std::int32_t>(littleEndian(header + 18, 4));
  layout.height = static_cast<std::int32_t>(littleEndian(header + 22, 4));
  if (header[0] != 'B' || header[1] != 'M' || littleEndian(header + 14, 4) != 40 ||
      littleEndian(header + 26, 2) != 1 || littleEndian(header + 28, 2) != 24 ||
      littleEndian(header + 30, 4) != 0 || layout.dataOffset < kPlainHeaderSize ||
      layout.width <= 0 || layout.height == 0 ||
      layout.width * std::abs(layout.height) > std::int64_t{16384} * 16384)
    return std::nullopt;
  layout.rows = std::abs(layout.height);
  layout.stride = (layout.width * 3 + 3) / 4 * 4;
  layout.dotsPerMeterX = static_cast<std::int32_t>(littleEndian(header + 38, 4));
  layout.dotsPerMeterY = static_cast<std::int32_t>(littleEndian(header + 42, 4));
  if (fileSize < layout.dataOffset + layout.stride * layout.rows)
    return std::nullopt;
  return layout;
}

// A new RGB32 image of the given size, its pixels in memory for large buffers
// (given back when the last copy of the image goes); only a lack of memory
// refuses one within the bound on bitmaps here.
QImage newImage(QSize size) {
  struct Pixels {
    void* memory;
    std::size_t size;
  };
  const qsizetype bytesPerLine = qsizetype{4} * size.width();
  const auto bytes = static_cast<std::size_t>(bytesPerLine * size.height());
  auto pixels = std::make_unique<Pixels>(Pixels{reserveLarge(bytes), bytes});
  if (pixels->memory == nullptr)
    raiseFailure(kOutOfMemory);
  QImage image(
      static_cast<uchar*>(pixels->memory), size.width(), size.height(), bytesPerLine,
      QImage::Format_RGB32,
      [](void* info) {
        const std::unique_ptr<Pixels> given(static_cast<Pixels*>(info));
        releaseLarge(given->memory, given->size);
      },
      pixels.get());
  if (image.isNull()) {
    releaseLarge(pixels->memory, pixels->size);
    raiseFailure(kOutOfMemory);
  }
  pixels.release();
  return image;
}

// The file's resolution on its picture, as Qt's reader sets it: a field of 0
// leaves the resolution the image has, so it is set on new images only.
void setResolution(QImage& image, const PlainLayout& layout) {
  image.setDotsPerMeterX(layout.dotsPerMeterX);
  image.setDotsPerMeterY(layout.dotsPerMeterY);
}

// Decodes a whole file of the plain layout into `image`; false, with `image`
// untouched, for anything else, which goes to Qt's reader. Nothing can fail
// once decoding starts, so an image of the same size is decoded into in place,
// where the file gives a resolution to replace the image's.
bool readPlainBitmap(const QByteArray& content, QImage& image) {
  const auto* bytes = reinterpret_cast<const uchar*>(content.constData());
  const auto layout = plainLayout(bytes, content.size());
  if (!layout)
    return false;
  if (image.size() != layout->size() || image.format() != QImage::Format_RGB32 ||
      layout->dotsPerMeterX == 0 || layout->dotsPerMeterY == 0)
    image = newImage(layout->size());
  setResolution(image, *layout);
  for (std::int64_t y = 0; y < layout->rows; ++y) {
    rowTo32(bytes + layout->dataOffset + layout->stride * layout->fileRow(y),
            reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y))),
            static_cast<std::size_t>(layout->width));
  }
  return true;
}

// Decodes `content` with Qt's BMP reader into `image`; false when the reader
// refuses it. The format is forced: content that is not a Windows bitmap is
// invalid, whatever else it may be.
bool readWithQt(QByteArray& content, QImage& image, char missing, bool& ranShort) {
  BitmapBytes bytes(&content, missing);
  QImageReader reader(&bytes, "bmp");
  reader.setAutoDetectImageFormat(false);
  const bool read = reader.read(&image) && !image.isNull();
  ranShort = bytes.ranShort();
  return read;
}

// Whether two images have the same pixels, the bits that pad their rows aside
// (a 1-bit image keeps its leftmost pixel in a byte's highest bit).
bool samePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format())
    return false;
  const qsizetype bits = qsizetype{a.width()} * a.depth();
  const auto whole = static_cast<std::size_t>(bits / 8);
  const auto lastByte = static_cast<uchar>(0xff00u >> (bits % 8));
  for (int y = 0; y < a.height(); ++y) {
    const uchar* rowA = a.constScanLine(y);
    const uchar* rowB = b.constScanLine(y);
    if (std::memcmp(rowA, rowB, whole) != 0 ||
        (lastByte != 0 && ((rowA[whole] ^ rowB[whole]) & lastByte) != 0))
      return false;
  }
  return true;
}

// Decodes any bitmap but the plain layout with Qt's reader; null where the
// reader refuses it or leaves pixels of the picture unset.
//
// Qt's reader takes a file whose data ends early for a good one: it stops at
// the end, leaving the pixels it did not reach as the new image's memory had
// them (it clears only 4-bit uncompressed pictures first), and in a run-length
// run cut short it goes on with whatever its variable held. Yet a file missing
// no more than the last row's padding, or the marks after the last pixel, is
// complete. So a file where a read ran past the end is decoded twice more, over
// pixels all 0 and then all 1 with the bytes past the end read as the same: it
// is complete where the two pictures agree.
//
// Two differences from Qt's reader given the file by name stay. A bitmap whose
// pixel data offset lies beyond the end of the file: Qt reports success with
// no pixel set, while here, from the file's bytes in memory (as Qt reads them
// when given those bytes), the rows that follow the header and palette are
// read. And a valid bitmap followed by hundreds of megabytes, which the bound
// on a bitmap file's size refuses before anything is read.
QImage readOtherBitmap(QByteArray& content) {
  QImage image;
  bool ranShort = false;
  if (!readWithQt(content, image, '\0', ranShort))
    return {};
  if (!ranShort)
    return image;
  QImage low(image.size(), image.format());
  QImage high(image.size(), image.format());
  if (low.isNull() || high.isNull())
    raiseFailure(kOutOfMemory);
  std::memset(low.bits(), 0, static_cast<std::size_t>(low.sizeInBytes()));
  std::memset(high.bits(), 0xff, static_cast<std::size_t>(high.sizeInBytes()));
  // The reader decodes into an image of its size and format as it is; should it
  // make a new one, what it left unset cannot be told, and the file is refused.
  const uchar* const lowPixels = low.constBits();
  const uchar* const highPixels = high.constBits();
  if (!readWithQt(content, low, '\0', ranShort) || !readWithQt(content, high, '\xff', ranShort) ||
      low.constBits() != lowPixels || high.constBits() != highPixels || !samePixels(low, high))
    return {};
  return low;
}

// Files are read and written through a buffer of this size: large enough that
// a plot's bitmap takes three calls of the system, small enough that no copy
// of a whole bitmap is held (mapping its pages costs more than copying them).
constexpr std::size_t kBitmapChunk = 512 * 1024;

// A buffer of at least `size` bytes for a bitmap file's bytes: one kept from
// the first file to the next (the program has one thread, and a load or save
// never runs inside another), or for a row larger than that a buffer of its
// own, in `own`.
char* bitmapChunk(std::size_t size, std::unique_ptr<char[]>& own) {
  static const auto kept = std::make_unique_for_overwrite<char[]>(kBitmapChunk);
  if (size <= kBitmapChunk)
    return kept.get();
  own = std::make_unique_for_overwrite<char[]>(size);
  return own.get();
}

// Decodes the rest of a file of the plain layout with its pixels right after
// the header, as it is read, into a new image; null when the file ends early.
QImage streamPlainBitmap(HostFile& file, const PlainLayout& layout) {
  QImage image = newImage(layout.size());
  setResolution(image, layout);
  const auto stride = static_cast<std::size_t>(layout.stride);
  const std::size_t rowsAChunk = std::max<std::size_t>(1, kBitmapChunk / stride);
  std::unique_ptr<char[]> own;
  char* const chunk = bitmapChunk(rowsAChunk * stride, own);
  for (std::int64_t row = 0; row < layout.rows;) {
    const auto count = static_cast<std::int64_t>(
        std::min<std::size_t>(rowsAChunk, static_cast<std::size_t>(layout.rows - row)));
    const std::size_t bytes = static_cast<std::size_t>(count) * stride;
    if (file.readFully(chunk, bytes) != static_cast<long long>(bytes))
      return {};
    for (std::int64_t k = 0; k < count; ++k, ++row) {
      // File row `row` is image row fileRow(row): the mapping is its own inverse.
      rowTo32(reinterpret_cast<const uchar*>(chunk) + stride * static_cast<std::size_t>(k),
              reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(layout.fileRow(row)))),
              static_cast<std::size_t>(layout.width));
    }
  }
  return image;
}

// Writes the layout Qt's writer gives an RGB32 image, byte for byte (file
// header, 40-byte info header with the image's resolution, 72 dpi when it has
// none, no palette, 24-bit rows bottom-up, each padded with zeros to four
// bytes), through `write` a chunk at a time; the first failure's code, or 0.
template <class Write>
int writePlainBitmap(const QImage& image, Write write) {
  const std::size_t width = static_cast<std::size_t>(image.width());
  const std::size_t rows = static_cast<std::size_t>(image.height());
  const std::size_t stride = (width * 3 + 3) / 4 * 4;
  const std::size_t room = std::max(kBitmapChunk, kPlainHeaderSize + stride);
  std::unique_ptr<char[]> own;
  auto* const bytes = reinterpret_cast<uchar*>(bitmapChunk(room, own));
  auto field = [bytes](int at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
      bytes[at + i] = static_cast<uchar>(value >> (8 * i));
  };
  std::fill(bytes, bytes + kPlainHeaderSize, uchar{0});
  bytes[0] = 'B';
  bytes[1] = 'M';
  field(2, static_cast<std::uint32_t>(kPlainHeaderSize + stride * rows), 4);
  field(10, kPlainHeaderSize, 4);
  field(14, 40, 4);
  field(18, static_cast<std::uint32_t>(width), 4);
  field(22, static_cast<std::uint32_t>(rows), 4);
  field(26, 1, 2);
  field(28, 24, 2);
  field(34, static_cast<std::uint32_t>(stride * rows), 4);
  constexpr int k72Dpi = 2834;
  field(38, static_cast<std::uint32_t>(image.dotsPerMeterX() ? image.dotsPerMeterX() : k72Dpi), 4);
  field(42, static_cast<std::uint32_t>(image.dotsPerMeterY() ? image.dotsPerMeterY() : k72Dpi), 4);
  std::size_t filled = kPlainHeaderSize;
  for (std::size_t y = rows; y-- > 0;) {
    if (filled + stride > room) {
      if (const int code = write(bytes, filled); code != 0)
        return code;
      filled = 0;
    }
    uchar* target = bytes + filled;
    rowTo24(reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y))), target, width);
    std::fill(target + 3 * width, target + stride, uchar{0});
    filled += stride;
  }
  return write(bytes, filled);
}

// Direct writes into the RGB32 pixels, each clipped to the image. Coordinates
// are 64-bit so that arithmetic on 32-bit drawing coordinates cannot overflow.
class Raster {
 public:
  explicit Raster(QImage& image)
      : bits_(image.bits()),
        bytesPerLine_(image.bytesPerLine()),
        width_(image.width()),
        height_(image.height()) {}

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  bool touched() const { return touched_; }

  void put(std::int64_t x, std::int64_t y, QRgb rgb) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
      return;
    row(y)[x] = rgb;
    touched_ = true;
  }

  // Columns x1..x2-1 of row y.
  void span(std::int64_t y, std::int64_t x1, std::int64_t x2, QRgb rgb) {
    x1 = std::max<std::int64_t>(x1, 0);
    x2 = std::min(x2, width_);
    if (y < 0 || y >= height_ || x1 >= x2)
      return;
    std::fill(row(y) + x1, row(y) + x2, rgb);
    touched_ = true;
  }

  // Columns x1..x2-1 of rows y1..y2-1: the first row is filled, the others
  // copied from it.
  void fill(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, QRgb rgb) {
    x1 = std::max<std::int64_t>(x1, 0);
    x2 = std::min(x2, width_);
    y1 = std::max<std::int64_t>(y1, 0);
    y2 = std::min(y2, height_);
    if (x1 >= x2 || y1 >= y2)
      return;
    span(y1, x1, x2, rgb);
    for (std::int64_t y = y1 + 1; y < y2; ++y)
      std::memcpy(row(y) + x1, row(y1) + x1, static_cast<std::size_t>(x2 - x1) * sizeof(QRgb));
  }

 private:
  QRgb* row(std::int64_t y) { return reinterpret_cast<QRgb*>(bits_ + y * bytesPerLine_); }

  uchar* bits_;
  qsizetype bytesPerLine_;
  std::int64_t width_;
  std::int64_t height_;
  bool touched_ = false;
};

// Rounds num/den (den > 0) up.
template <class Int>
Int ceilDiv(Int num, Int den) {
  Int q = num / den;
  if (q * den < num)
    ++q;
  return q;
}

// The line from (x1, y1) to (x2, y2) without its end pixel, by the diamond
// rule of the classic desktop: one pixel per step along the major axis (x when
// |dx| >= |dy|), on the minor coordinate nearest the ideal line; a tie, where
// the line passes midway between two pixels, takes the smaller coordinate
// (the upper pixel of an x-major line, the left one of a y-major line). The
// rule depends only on the ideal line, so a line and its reverse draw the same
// pixels apart from their excluded ends. Only the steps whose major coordinate
// lies inside the picture are walked.
void drawLine(Raster& raster, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2,
              QRgb rgb) {
  const std::int64_t dx = x2 - x1;
  const std::int64_t dy = y2 - y1;
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const std::int64_t major0 = xMajor ? x1 : y1;
  const std::int64_t minor0 = xMajor ? y1 : x1;
  const std::int64_t majorDelta = xMajor ? dx : dy;
  const std::int64_t minorDelta = xMajor ? dy : dx;
  const std::int64_t majorLimit = xMajor ? raster.width() : raster.height();
  const std::int64_t length = std::abs(majorDelta);
  if (length == 0)
    return;
  const std::int64_t step = majorDelta > 0 ? 1 : -1;

  // Step k (0 <= k < length) sits on major0 + step*k; keep it inside 0..majorLimit-1.
  std::int64_t first = 0;
  std::int64_t last = length - 1;
  if (step > 0) {
    first = std::max(first, -major0);
    last = std::min(last, majorLimit - 1 - major0);
  } else {
    first = std::max(first, major0 - (majorLimit - 1));
    last = std::min(last, major0);
  }
  if (first > last)
    return;

  // The minor offset at step k is round(k*minorDelta/length) with ties down,
  // i.e. ceil((2*k*minorDelta - length) / (2*length)). `rest` is the numerator
  // minus offset*den, kept in (-den, 0] as k advances.
  const std::int64_t den = 2 * length;
  std::int64_t offset;
  std::int64_t rest;
  constexpr std::int64_t kShort = std::int64_t{1} << 30;
  if (length < kShort && std::abs(minorDelta) < kShort) {
    const std::int64_t num = 2 * first * minorDelta - length;
    offset = ceilDiv(num, den);
    rest = num - offset * den;
  } else {
    // A start far outside the picture makes the product of two 33-bit
    // differences, which needs 128 bits.
    const __int128 num = static_cast<__int128>(2 * first) * minorDelta - length;
    const __int128 offset128 = ceilDiv<__int128>(num, den);
    offset = static_cast<std::int64_t>(offset128);
    rest = static_cast<std::int64_t>(num - offset128 * den);
  }
  for (std::int64_t k = first; k <= last; ++k) {
    const std::int64_t major = major0 + step * k;
    const std::int64_t minor = minor0 + offset;
    if (xMajor)
      raster.put(major, minor, rgb);
    else
      raster.put(minor, major, rgb);
    rest += 2 * minorDelta;
    if (rest > 0) {
      ++offset;
      rest -= den;
    } else if (rest <= -den) {
      --offset;
      rest += den;
    }
  }
}

// Qt's fonts live in the GUI application object. The program makes its own
// before anything is drawn; elsewhere a headless one is made here and lives
// until the process exits.
void ensureFontSystem() {
  startHeadlessGui("kora");
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
    raiseFailure("Text cannot be drawn without a GUI application object");
}

QString textString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void startHeadlessGui(const char* program) {
  if (QCoreApplication::instance() != nullptr)
    return;
  // Qt's own notes about the session (no runtime folder, ...) are not the
  // user's business in a process without a window; its critical messages
  // still show.
  static const char* name = nullptr;
  name = program;
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "%s: Qt: %s\n", name, text.toLocal8Bit().constData());
  });
  static int argc = 3;
  static char programName[] = "kora";
  static char platformOption[] = "-platform";
  static char platformName[] = "offscreen";
  static char* argv[] = {programName, platformOption, platformName, nullptr};
  static const std::unique_ptr<QGuiApplication> application =
      std::make_unique<QGuiApplication>(argc, argv);
}

// One row of pixels between the bitmap file's 24 bits (blue, green, red) and
// the image's 32 (0xffRRGGBB, the same three bytes in a little-endian word and
// an opaque alpha byte). Eight pixels are 24 bytes in the file and 32 in the
// image: with AVX2 a move of words and a byte shuffle turn one into the
// other, which every x86-64 processor of the last ten years has; the plain
// loop does the rest of the row, and all of it without AVX2.
#if defined(__x86_64__)
namespace {

// Eight pixels, one way and the other. To 32 bits: 32 bytes read for 24, the
// file's second twelve moved to the upper half, each half's four pixels
// spread to four words. To 24: each half's four pixels packed to twelve
// bytes, the upper twelve moved next to the lower, 32 bytes written for 24.
__attribute__((target("avx2"), always_inline)) inline void eightTo32(const uchar* from, QRgb* to) {
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i pixels = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, halves), spread);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_or_si256(pixels, opaque));
}

__attribute__((target("avx2"), always_inline)) inline void eightTo24(const QRgb* from, uchar* to) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, pack), together));
}

// Both leave at least the last three pixels to the plain loop, as the eight
// before them read or write eight bytes past their 24, which must still lie in
// the row. Sixteen pixels a turn of the loop, then eight.
__attribute__((target("avx2"))) std::size_t rowTo32Avx2(const uchar* source, QRgb* target,
                                                        std::size_t width) {
  std::size_t x = 0;
  for (; x + 19 <= width; x += 16, source += 48, target += 16) {
    eightTo32(source, target);
    eightTo32(source + 24, target + 8);
  }
  for (; x + 11 <= width; x += 8, source += 24, target += 8)
    eightTo32(source, target);
  return x;
}

__attribute__((target("avx2"))) std::size_t rowTo24Avx2(const QRgb* source, uchar* target,
                                                        std::size_t width) {
  std::size_t x = 0;
  for (; x + 19 <= width; x += 16, source += 16, target += 48) {
    eightTo24(source, target);
    eightTo24(source + 8, target + 24);
  }
  for (; x + 11 <= width; x += 8, source += 8, target += 24)
    eightTo24(source, target);
  return x;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace
#endif

void rowTo32(const uchar* source, QRgb* target, std::size_t width, bool shuffle) {
  std::size_t x = 0;
#if defined(__x86_64__)
  if (shuffle && kHasAvx2)
    x = rowTo32Avx2(source, target, width);
#endif
  for (source += 3 * x; x < width; ++x, source += 3)
    target[x] = qRgb(source[2], source[1], source[0]);
}

void rowTo24(const QRgb* source, uchar* target, std::size_t width, bool shuffle) {
  std::size_t x = 0;
#if defined(__x86_64__)
  if (shuffle && kHasAvx2)
    x = rowTo24Avx2(source, target, width);
#endif
  for (target += 3 * x; x < width; ++x, target += 3) {
    target[0] = static_cast<uchar>(qBlue(source[x]));
    target[1] = static_cast<uchar>(qGreen(source[x]));
    target[2] = static_cast<uchar>(qRed(source[x]));
  }
}

namespace {

// An 11-pixel font of the family, unantialiased as the desktop's bitmap fonts
// are, or the nearest sans font where the family is missing.
QFont elevenPixelFont(const QString& family) {
  QFont made(family);
  made.setPixelSize(11);
  made.setStyleHint(QFont::SansSerif, QFont::NoAntialias);
  // Full hinting: whole-pixel advances, so that unantialiased glyphs stand
  // apart evenly and each is drawn once, not once for every fraction of a
  // pixel it falls on.
  made.setHintingPreference(QFont::PreferFullHinting);
  return made;
}

}  // namespace

// A font keeps the engine it has resolved, so one made once saves looking the
// engine up again for every label.
const QFont& desktopFont() {
  ensureFontSystem();
  static const QFont font = elevenPixelFont(QStringLiteral("MS Sans Serif"));
  return font;
}

const QFont& controlFont() {
  ensureFontSystem();
  static const QFont font = elevenPixelFont(QStringLiteral("DejaVu Sans Condensed"));
  return font;
}

// ---------------------------------------------------------------------------
// Canvas

void Canvas::reset() {
  penColor_ = clBlack;
  brushColor_ = clWhite;
  penX_ = 0;
  penY_ = 0;
}

void Canvas::setPenColor(TColor color) {
  penColor_ = color;
}

void Canvas::moveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void Canvas::lineTo(int x, int y) {
  Raster raster(picture_->impl_->image);
  drawLine(raster, penX_, penY_, x, y, toRgb(penColor_));
  picture_->generation_ += raster.touched() ? 1 : 0;
  moveTo(x, y);
}

void Canvas::polylineTo(const std::int32_t* xs, const std::int32_t* ys, std::size_t count) {
  Raster raster(picture_->impl_->image);
  const QRgb rgb = toRgb(penColor_);
  for (std::size_t k = 0; k < count; ++k) {
    drawLine(raster, penX_, penY_, xs[k], ys[k], rgb);
    moveTo(xs[k], ys[k]);
  }
  picture_->generation_ += raster.touched() ? 1 : 0;
}

void Canvas::rectangle(int x1, int y1, int x2, int y2) {
  // Corners may come in any order, as on the classic desktop.
  const std::int64_t left = std::min(x1, x2);
  const std::int64_t right = std::max(x1, x2);
  const std::int64_t top = std::min(y1, y2);
  const std::int64_t bottom = std::max(y1, y2);
  if (left == right || top == bottom)
    return;
  Raster raster(picture_->impl_->image);
  const QRgb pen = toRgb(penColor_);
  raster.fill(left + 1, top + 1, right - 1, bottom - 1, toRgb(brushColor_));
  raster.span(top, left, right, pen);
  raster.span(bottom - 1, left, right, pen);
  raster.fill(left, top, left + 1, bottom, pen);
  raster.fill(right - 1, top, right, bottom, pen);
  picture_->generation_ += raster.touched() ? 1 : 0;
}

int Canvas::textWidth(std::string_view text) const {
  return QFontMetrics(desktopFont()).horizontalAdvance(textString(text));
}

int Canvas::textHeight() const {
  const QFontMetrics metrics(desktopFont());
  return metrics.ascent() + metrics.descent();
}

void Canvas::textOut(int x, int y, std::string_view text) {
  QImage& image = picture_->impl_->image;
  if (image.isNull() || text.empty())
    return;
  const QFont& font = desktopFont();
  const QFontMetrics metrics(font);
  const QString string = textString(text);
  const std::int64_t right = std::int64_t{x} + metrics.horizontalAdvance(string);
  const std::int64_t bottom = std::int64_t{y} + metrics.ascent() + metrics.descent();
  if (right <= 0 || bottom <= 0 || x >= image.width() || y >= image.height())
    return;
  Raster raster(image);
  raster.fill(x, y, right, bottom, toRgb(brushColor_));
  // From here the cell overlaps the picture, so its corner is a small number.
  QPainter painter(&image);
  painter.setClipRect(x, y, static_cast<int>(right - x), static_cast<int>(bottom - y));
  painter.setFont(font);
  painter.setPen(QColor(Qt::black));
  painter.drawText(x, y + metrics.ascent(), string);
  painter.end();
  ++picture_->generation_;
}

// ---------------------------------------------------------------------------
// Picture

Picture::Picture() : impl_(std::make_unique<Impl>()), canvas_(*this) {}

Picture::~Picture() = default;

bool Picture::empty() const {
  return impl_->image.isNull();
}

int Picture::width() const {
  return impl_->image.width();
}

int Picture::height() const {
  return impl_->image.height();
}

TColor Picture::pixel(int x, int y) const {
  const QImage& image = impl_->image;
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
    return clBlack;
  return toColor(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]);
}

void Picture::setPixel(int x, int y, TColor color) {
  Raster raster(impl_->image);
  raster.put(x, y, toRgb(color));
  generation_ += raster.touched() ? 1 : 0;
}

namespace {

// Opens a file of the system by its bytes: no file-name conversion of Qt's
// could carry a folder name that is not UTF-8.
int openBitmap(HostFile& file, std::string_view systemName, const std::string& path) {
  return file.openRead(path, inFixedFolder(systemName) ? FileKinds::RegularOnly : FileKinds::Any);
}

}  // namespace

void Picture::loadFromFile(std::string_view systemName) {
  const std::string path = hostPath(systemName);
  HostFile file;
  if (const int code = openBitmap(file, systemName, path); code != 0)
    raiseFailure(code == kNotRegularFile ? notRegularFileMessage(path)
                                         : "Cannot open file " + path);
  const char* notValid = "Bitmap image is not valid";
  const std::int64_t size = file.identity()->size;
  if (size > kLargestBitmapFile)
    raiseFailure(notValid);
  // The header first, to learn the size declared.
  uchar header[kPlainHeaderSize];
  const std::int64_t headerCount = std::min(size, kPlainHeaderSize);
  if (file.readFully(reinterpret_cast<char*>(header), static_cast<std::size_t>(headerCount)) !=
      headerCount)
    raiseFailure(notValid);
  // A width below 1 Qt's reader refuses, whatever the height: not valid, not
  // too large.
  if (const auto declared = declaredSize(header, headerCount);
      declared && declared->first > 0 &&
      (declared->first > kLargestSide || declared->second > kLargestSide ||
       declared->first * declared->second > kLargestPixelCount))
    raiseFailure(path + " is " + std::to_string(declared->first) + " x " +
                 std::to_string(declared->second) + " pixels, larger than kora draws on (" +
                 std::to_string(kLargestSide) + " pixels a side, " +
                 std::to_string(kLargestPixelCount) + " pixels in all)");
  // A plain bitmap that needs a new image (the first load, a new size) is
  // decoded as it is read; the picture changes only once every row came.
  if (const auto layout = plainLayout(header, size);
      layout && layout->dataOffset == kPlainHeaderSize &&
      (impl_->image.size() != layout->size() || impl_->image.format() != QImage::Format_RGB32)) {
    QImage image = streamPlainBitmap(file, *layout);
    if (image.isNull())
      raiseFailure(notValid);
    impl_->image = std::move(image);
    canvas_.reset();
    ++generation_;
    return;
  }
  // Else the whole file, read at its known size (reading to the end would
  // grow a buffer to about twice that).
  QByteArray content(static_cast<qsizetype>(size), Qt::Uninitialized);
  std::memcpy(content.data(), header, static_cast<std::size_t>(headerCount));
  const std::int64_t rest = size - headerCount;
  if (file.readFully(content.data() + headerCount, static_cast<std::size_t>(rest)) != rest)
    raiseFailure(notValid);
  file.close();
  if (!readPlainBitmap(content, impl_->image)) {
    QImage image = readOtherBitmap(content);
    if (image.isNull())
      raiseFailure(notValid);
    if (image.format() != QImage::Format_RGB32)
      image.convertTo(QImage::Format_RGB32);
    // Qt tells a failed allocation only by a null image.
    if (image.isNull())
      raiseFailure(kOutOfMemory);
    impl_->image = std::move(image);
  }
  canvas_.reset();
  ++generation_;
}

void Picture::saveToFile(std::string_view systemName) const {
  const std::string path = hostPath(systemName);
  const std::string cannotCreate = "Cannot create file " + path;
  if (impl_->image.isNull())
    raiseFailure(cannotCreate);
  // A new file renamed over the old one: a save that fails part-way keeps the
  // previous picture whole. A folder that takes no new file still lets an
  // existing one be written over in place. Never synced: the snapshot is
  // rewritten at every render, and a sync costs milliseconds.
  HostFile file;
  int code = file.openReplace(path, Sync::Never);
  if (code == kAccessDenied)
    code = file.openWrite(path, FileKinds::RegularOnly) == 0 ? 0 : code;
  if (code == 0) {
    code = writePlainBitmap(impl_->image, [&file](const uchar* bytes, std::size_t count) {
      return file.write(reinterpret_cast<const char*>(bytes), count);
    });
  }
  if (code == 0)
    code = file.close();
  if (code == kNotRegularFile)
    raiseFailure(notRegularFileMessage(path));
  if (code != 0)
    raiseFailure(cannotCreate);
}

}  // namespace kora::platform

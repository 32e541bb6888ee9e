// Makes the background bitmap that every render draws on: 800 x 480, a very
// light grey-blue with a one-pixel border a shade darker, written as a 24-bit
// Windows bitmap. The render paints the frame's inside white, so the colour
// shows only around the plot.
//
// Usage: kora-make-background OUTPUT.bmp
#include <QImage>
#include <QImageWriter>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kora-make-background OUTPUT.bmp\n");
    return 2;
  }
  QImage image(800, 480, QImage::Format_RGB32);
  image.fill(QColor(214, 222, 234));
  for (int y = 1; y < image.height() - 1; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 1; x < image.width() - 1; ++x)
      row[x] = qRgb(238, 242, 248);
  }
  QImageWriter writer(QString::fromLocal8Bit(argv[1]), "bmp");
  if (!writer.write(image)) {
    std::fprintf(stderr, "kora-make-background: %s: %s\n", argv[1],
                 writer.errorString().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}

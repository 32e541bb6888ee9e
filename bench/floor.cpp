// The floor of the whole-process comparison (bench/compare.sh): the least a Qt
// Widgets program does that kora's start-up also does (a window of the main
// form's size with a label and a button, shown and painted, one line of text
// painted into an image of the plot's size), then its end. Kept as written,
// so that figures taken at different times compare.
// clang-format off
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
int main(int argc, char** argv) {
  QApplication a(argc, argv);
  QWidget w; w.setGeometry(2, 49, 1006, 575);
  QLabel l("WAVE LENGTH", &w); l.move(816, 456);
  QPushButton b("HELP", &w); b.move(864, 64);
  QImage img(800, 480, QImage::Format_RGB32); img.fill(Qt::white);
  { QPainter p(&img); p.drawText(10, 10, "15.26049"); }
  w.show(); w.repaint();
  return 0;
}

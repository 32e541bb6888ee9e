#pragma once
// Inside the form library only: the conversions between the system's texts and
// colours and Qt's, and the widget classes behind the controls.
#include <QColor>
#include <QString>
#include <string>
#include <string_view>

#include "platform/forms.h"

namespace kora::platform {

// The system's texts are single bytes; on screen they are Latin-1.
inline QString toQt(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string fromQt(const QString& text) {
  return text.toLatin1().toStdString();
}

// A system colour from the desktop's palette, any other from its $00BBGGRR.
QColor toQColor(TColor color);

// The observer set by the scenario driver, or null.
Observer* observer();

// Repaints every image whose picture changed; run after every event.
void refreshImages();

}  // namespace kora::platform

#pragma once

#include "logview/log_view.h"

#include <QApplication>
#include <QFont>

namespace porttool::bench {

// The log box in the font and at the size the window gives it, shown.
inline void showAsInTheWindow(logview::LogView& box) {
  QFont font(QStringLiteral("Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  box.setFont(font);
  box.resize(497, 201);
  box.show();
}

}  // namespace porttool::bench

#pragma once

// What the chooser's windows of both systems share: the texts they give the widgets, how long
// they let a device's arrival settle, what they say of a speed they can't take.
#include <QString>

#include <string>

namespace porttool::chooser {

inline QString text(const std::string& s) {
  return QString::fromStdString(s);
}

// A device comes in steps (a node, then its links; several broadcasts for one adapter): the list
// is made again once they have settled.
inline constexpr int kSettleMs = 300;

inline QString badSpeedText() {
  return QStringLiteral(
      "The speed must be a whole number of bits per second, from 1 to 2147483647.");
}

}  // namespace porttool::chooser

#pragma once

#include <string>
#include <string_view>
#include <utility>

class QFont;
class QMessageBox;
class QString;
class QWidget;

namespace porttool::window {

// The error box: caption the application title, the message with the full-stop rule, a stop
// icon, one OK button. Modal. A long message wraps within a sensible width (errorBoxLines).
void showErrorBox(const std::string& title, std::string_view message, QWidget* parent = nullptr);

// The same box made now and shown later (exec()), as often as needed: the one for running out
// of memory is made while there is memory to make it.
QMessageBox* makeErrorBox(const std::string& title, std::string_view message, QWidget* parent);

// The error box's text for a message, in lines no wider than `width` pixels in `font`. A
// message whose words all fit is left as it is, for the box to wrap at its blanks; otherwise it
// is broken into lines at blanks where it can be and anywhere else where it must. A message of
// more than some 1500 characters shows its start and its end only.
QString errorBoxLines(const QString& text, const QFont& font, int width);

// The program's own message: "bad digit", no icon, one OK, centred on the screen. Modal.
void showBadDigit(const std::string& title);

// Runs a handler at the event boundary (runGuarded): whatever it throws ends up in the error box
// and goes no further, so none crosses Qt's own code.
template <typename F>
void guarded(const std::string& title, F&& handler);

}  // namespace porttool::window

#include "base/boundary.h"

template <typename F>
void porttool::window::guarded(const std::string& title, F&& handler) {
  runGuarded(std::forward<F>(handler), [&](const char* what) { showErrorBox(title, what); });
}

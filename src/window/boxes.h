#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace porttool::window {

// The error box: caption the application title, the message with the full-stop rule, a stop
// icon, one OK button. Modal.
void showErrorBox(const std::string& title, std::string_view message, QWidget* parent = nullptr);

// The program's own message: "bad digit", no icon, one OK, centred on the screen. Modal.
void showBadDigit(const std::string& title);

// Runs a handler at the event boundary: any exception it throws ends up in the error box and
// goes no further, so none crosses Qt's own code.
template <typename F>
void guarded(const std::string& title, F&& handler);

}  // namespace porttool::window

#include <exception>

template <typename F>
void porttool::window::guarded(const std::string& title, F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    showErrorBox(title, e.what());
  }
}

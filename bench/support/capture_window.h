#pragma once

// The real window on a fresh pseudo-terminal as COM3 at 4 Mbit/s, recording into a folder or not
// at all, as the capture benchmarks run it; and the event loop turned meanwhile. Header only:
// the benchmarks that use it link the window, the rest of the support library does not.
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "window/form.h"
#include "window/globals.h"

#include "support/raw_pty.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace porttool::bench {

// Turns the window's event loop for `d`.
inline void spin(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct CaptureWindow {
  porttool::testing::RawPty pty;
  QTemporaryDir folder;
  std::unique_ptr<TForm1> form;

  // Recording into `captures` (a folder of its own beside the window's when empty) or, with
  // `record` off, not at all; reception on unless `receiving` says otherwise.
  explicit CaptureWindow(bool record, std::string captures = {}, bool receiving = true) {
    pty = porttool::testing::openRawPty();
    const std::string ports = folder.filePath("ports").toStdString();
    std::filesystem::create_directories(ports);
    std::filesystem::create_symlink(pty.slavePath, ports + "/COM3");
    setenv("PORTTOOL_PORTS", ports.c_str(), 1);
    if (captures.empty()) captures = folder.filePath("captures").toStdString();
    setenv("PORTTOOL_CAPTURE", record ? captures.c_str() : "off", 1);
    StartupOptions options;
    options.arguments = {"3", "4000000"};
    options.executablePath = folder.filePath("porttool").toStdString();
    form = std::make_unique<TForm1>(std::move(options));
    form->Priem->setChecked(receiving);
    spin(std::chrono::milliseconds(100));
  }
  CaptureWindow(const CaptureWindow&) = delete;
  CaptureWindow& operator=(const CaptureWindow&) = delete;
  ~CaptureWindow() {
    form.reset();
    PortStream.reset();
    ::close(pty.master);
    ::close(pty.slave);
  }

  const porttool::log::ReceiveLog& log() const { return form->InBuf->log(); }
};

}  // namespace porttool::bench

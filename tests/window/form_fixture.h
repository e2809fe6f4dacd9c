#pragma once

#include "logview/log_view.h"
#include "port/port_stream.h"
#include "reception/worker.h"
#include "support/modal_watcher.h"
#include "support/pseudo_terminal.h"
#include "window/form.h"
#include "window/globals.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace porttool::testing {

// A window started on a pseudo-terminal mapped as COM3, with its executable (and so its
// settings file) in a fresh folder, modal boxes answered and modem-line commands recorded.
class FormTest : public ::testing::Test {
 protected:
  FormTest() { pty.mapAs("COM3"); }

  ~FormTest() override { form.reset(); }

  std::string executable() const { return folder.filePath("porttool").toStdString(); }
  std::string settingsFile() const { return folder.filePath("porttool.cfg").toStdString(); }

  // `modemCalls`: the modem lines' calls; none: into `modem`.
  void start(std::vector<std::string> arguments, port::ModemCalls modemCalls = {}) {
    StartupOptions options;
    options.arguments = std::move(arguments);
    options.executablePath = executable();
    options.modemCalls = modemCalls.set
                             ? std::move(modemCalls)
                             : port::ModemCalls{[this](port::NativeHandle, port::ModemCommand c) {
                                 modem.push_back(c);
                               }};
    options.diagnostics = &diagnostics;
    form = std::make_unique<TForm1>(std::move(options));
  }

  void startOnPort() { start({"3", "9600"}); }

  // Chooses the entry called `text` in the log's context menu as the operator does (the menu
  // goes, then the entry acts); false when the menu has no such entry or it is disabled.
  bool chooseFromLogMenu(const QString& text) {
    bool chosen = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      QAction* entry = nullptr;
      for (QAction* action : menu->actions())
        if (action->text() == text && action->isEnabled()) entry = action;
      menu->close();
      if (!entry) return;
      chosen = true;
      entry->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, {10, 10},
                            form->InBuf->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(form->InBuf->viewport(), &event);
    return chosen;
  }

  PseudoTerminal pty;
  QTemporaryDir folder;
  ModalWatcher watcher;
  // Modem-line commands; after the device came back, read them only once the window has seen it
  // back (the worker's thread sends them).
  std::vector<port::ModemCommand> modem;
  std::ostringstream diagnostics;  // what the program would print on standard error
  std::unique_ptr<TForm1> form;
};

}  // namespace porttool::testing

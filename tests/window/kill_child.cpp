// The window as the kill test runs it: on COM3 (PORTTOOL_PORTS), reception on, recording where
// PORTTOOL_CAPTURE says. It writes the log's text to its standard output as the log takes it,
// so that the test knows what the window had shown when it was killed. The log's last line
// break stays behind the newest items, so only the text ahead of it is settled.
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "window/form.h"
#include "window/globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <unistd.h>

#include <string>
#include <string_view>

int main(int argc, char** argv) {
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  StartupOptions options;
  options.arguments = {"3", "4000000"};
  options.executablePath = argc > 1 ? argv[1] : "porttool";
  TForm1 form(std::move(options));
  form.Priem->setChecked(true);
  porttool::log::ReceiveLog::Pos told = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const porttool::log::LogStore& store = form.InBuf->log().store();
    const porttool::log::ReceiveLog::Pos settled = store.size() >= 2 ? store.size() - 2 : 0;
    if (settled <= told) return;
    store.bytes(told, settled, [](std::string_view piece) {
      for (std::size_t at = 0; at < piece.size();) {
        const ssize_t n = ::write(1, piece.data() + at, piece.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
    told = settled;
  });
  tick.start(2);
  ::write(1, "", 0);
  return app.exec();
}

// The window as the memory-limit test runs it: on COM3 (PORTTOOL_PORTS), reception on,
// recording where PORTTOOL_CAPTURE says. On its standard output it tells of each box that comes
// up ("box: " and its text; the box is then closed); on its standard input it takes "save" (the
// log into the file named by its second argument, "saved" once it is written) and "quit" ("log"
// and the log's size in characters, then the end).
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "window/form.h"
#include "window/globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <string>
#include <string_view>

namespace {

void say(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(1, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  StartupOptions options;
  options.arguments = {"3", "4000000"};
  options.executablePath = argc > 1 ? argv[1] : "porttool";
  const std::string savePath = argc > 2 ? argv[2] : "saved.txt";
  TForm1 form(std::move(options));
  form.show();
  form.Priem->setChecked(true);
  QObject::connect(&form, &TForm1::logSaveEnded, [] { say("saved"); });

  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      say("box: " + box->text().toStdString());
      box->done(QMessageBox::Ok);
    }
  });
  boxes.start(20);

  QSocketNotifier input(0, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "save") {
        form.saveLogTo(savePath);
      } else if (command == "quit") {
        say("log " + std::to_string(form.InBuf->log().store().size()));
        app.quit();
      }
    }
  });
  say("ready");
  return app.exec();
}

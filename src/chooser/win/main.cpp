// porttool-chooser.exe: what the Start menu starts. Lists the serial ports Windows knows and
// starts porttool.exe beside it on the one the user picks, at the speed the user picks.
#include "app/executable_path.h"
#include "chooser/win/port_chooser.h"
#include "chooser/windows_ports.h"
#include "settings/settings_path.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  porttool::chooser::PortChooser::Options options;
  options.lister = porttool::chooser::systemPortLister();
  options.program =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("porttool.exe"));
  options.memory =
      porttool::settings::settingsLocation(porttool::app::executablePath(), "chooser.cfg");
  porttool::chooser::PortChooser chooser(std::move(options));
  return chooser.exec() == QDialog::Accepted ? 0 : 1;
}

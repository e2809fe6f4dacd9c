// porttool-chooser: what the application menu starts. Lists the serial devices present, and
// starts porttool on the one the user picks, at the speed the user picks.
#include "app/executable_path.h"
#include "app/runtime_folder.h"
#include "chooser/chooser_dialog.h"
#include "chooser/launch.h"
#include "port/posix/ports_folder.h"
#include "settings/settings_path.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(
          "Usage: porttool-chooser\n"
          "Lists the serial devices present and starts porttool on the one picked, at the\n"
          "speed picked. See porttool-chooser(1).\n",
          stdout);
      return 0;
    }
  }
  porttool::app::provideRuntimeFolder();
  QApplication app(argc, argv);
  // Ties the window to the desktop entry (its icon in docks and task bars).
  QGuiApplication::setDesktopFileName(QStringLiteral(PORTTOOL_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(PORTTOOL_APP_ID),
                                               QIcon(QStringLiteral(":/chooser/porttool.svg"))));

  const std::string self = porttool::app::executablePath();
  porttool::chooser::ChooserDialog::Options options;
  options.roots.ports = porttool::port::portsFolder();
  options.program = porttool::chooser::programBeside(self);
  options.memory = porttool::settings::settingsLocation(self, "chooser.cfg");

  porttool::chooser::ChooserDialog dialog(std::move(options));
  return dialog.exec() == QDialog::Accepted ? 0 : 1;
}

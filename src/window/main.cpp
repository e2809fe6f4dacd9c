#include "app/executable_path.h"
#include "app/process.h"
#include "text/code_page.h"
#include "window/form.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
  porttool::app::prepareProcess();

  // The arguments are ours alone: Qt sees only the program's name, so nothing on the command
  // line is taken for a Qt option. Qt is configured through its environment.
  StartupOptions options;
  options.arguments = porttool::app::programArguments(argc, argv);
  options.executablePath = porttool::app::executablePath();
  options.codePage = porttool::CodePage::fromEnvironment(std::cerr);

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  // Desktops that match windows to menu entries by this name (Wayland) then show its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(PORTTOOL_APP_ID));

  TForm1 form(std::move(options));
  form.show();
  return app.exec();
}

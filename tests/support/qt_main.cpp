// The main of every test binary: GoogleTest with a QApplication, offscreen unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef _WIN32
  // Offscreen, Qt on Windows reads its fonts from files: give it the system's. (Under Wine,
  // which keeps the QT_ variables of Linux from Windows programs, this is the only way.)
  if (!qEnvironmentVariableIsSet("QT_QPA_FONTDIR"))
    qputenv("QT_QPA_FONTDIR", QDir(qEnvironmentVariable("WINDIR")).filePath("Fonts").toUtf8());
#endif
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

#include "window/boxes.h"

#include "text/title.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace porttool::window {

void showErrorBox(const std::string& title, std::string_view message, QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                  QString::fromUtf8(errorBoxText(message)), QMessageBox::Ok, parent);
  box.exec();
}

void showBadDigit(const std::string& title) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QStringLiteral("bad digit"),
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = box.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    box.move(frame.topLeft());
  }
  box.exec();
}

}  // namespace porttool::window

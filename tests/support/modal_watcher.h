#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace porttool::testing {

// A message box as the operator saw it.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QStringList buttonTexts;
  QPoint centre;  // of the box's frame, in screen coordinates
  QSize size;     // of the box, without the frame
};

// Answers modal boxes and dialogs from a timer while it lives: every message box is recorded and
// dismissed with its first button; any other modal widget goes to `onDialog`, which must close
// it (the default rejects it).
class ModalWatcher : public QObject {
 public:
  ModalWatcher();

  const std::vector<SeenBox>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); }
  // Stops looking, and starts again: a test that counts the window's wake-ups must not count the
  // watcher's own.
  void pause() { timer_.stop(); }
  void resume() { timer_.start(5); }

  std::function<void(QWidget*)> onDialog;
  // Runs while a message box is still up, just before it is dismissed.
  std::function<void(const SeenBox&)> beforeDismiss;

 private:
  void poll();

  QTimer timer_;
  std::vector<SeenBox> boxes_;
};

}  // namespace porttool::testing

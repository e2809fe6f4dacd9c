/*
 * Polls every 5 ms from the event loop, so it also runs inside the nested loop of a blocking
 * exec(). A message box is recorded, passed to beforeDismiss and then dismissed; another modal
 * goes to onDialog or is rejected.
 */
#include "support/modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace porttool::testing {

ModalWatcher::ModalWatcher() {
  connect(&timer_, &QTimer::timeout, this, &ModalWatcher::poll);
  timer_.start(5);
}

void ModalWatcher::poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible()) return;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    for (QAbstractButton* b : box->buttons()) seen.buttonTexts << b->text();
    seen.centre = box->frameGeometry().center();
    seen.size = box->size();
    // Recorded before the click, so boxes() already includes it when the code behind the box
    // resumes.
    boxes_.push_back(seen);
    if (beforeDismiss) beforeDismiss(seen);
    const auto buttons = box->buttons();
    if (!buttons.isEmpty())
      buttons.front()->click();
    else
      box->reject();
    return;
  }
  if (onDialog) {
    onDialog(modal);
  } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  }
}

}  // namespace porttool::testing

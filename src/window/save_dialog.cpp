#include "window/save_dialog.h"

#include "text/file_name.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QStandardPaths>

namespace porttool::window {

namespace {

// A completion list is a window of its own: the dialog's closing does not take it along, so one
// that was open when a name was accepted from it would stay over the main window and take the
// next click.
void hideCompletionLists(const QFileDialog& dialog) {
  for (QCompleter* completer : dialog.findChildren<QCompleter*>())
    if (QAbstractItemView* list = completer->popup(); list && list->isVisible()) list->hide();
}

// A dialog kept between saves would go on watching the folders it showed, and wake the window at
// every change there (in /dev/pts that is every terminal another program opens): it watches
// only while it is shown.
void watchFolders(const QFileDialog& dialog, bool on) {
  for (auto* model : dialog.findChildren<QFileSystemModel*>())
    model->setOption(QFileSystemModel::DontWatchForChanges, !on);
}

}  // namespace

void configureSaveDialog(QFileDialog& dialog) {
  dialog.setWindowTitle(QStringLiteral("Сохранить прием в..."));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("TXT file (*.txt)"));
  dialog.setDefaultSuffix(QStringLiteral("TXT"));
  dialog.setSizeGripEnabled(true);
}

QFileDialog* makeSaveDialog(QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  configureSaveDialog(*dialog);
  return dialog;
}

std::string runSaveDialog(QFileDialog& dialog, const std::string& lastPath) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  dialog.setDirectory(folder);
  if (!lastPath.empty()) {
    // A full path also shows its own folder, as the offered name belongs there.
    dialog.selectFile(pathToText(lastPath));
  } else if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    // selectFile() ignores an empty name, so a name typed at a cancelled showing would stay.
    name->clear();
  }
  watchFolders(dialog, true);
  const int result = dialog.exec();
  hideCompletionLists(dialog);
  watchFolders(dialog, false);
  if (result != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  return pathFromText(files.front());
}

}  // namespace porttool::window

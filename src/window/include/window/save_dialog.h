#pragma once

#include <string>

class QFileDialog;
class QWidget;

namespace porttool::window {

// A save dialog set up for the log: title, the one "TXT file" filter, default suffix "TXT",
// save mode, no overwrite question, Qt's own (non-native) dialog, resizable.
QFileDialog* makeSaveDialog(QWidget* parent);
void configureSaveDialog(QFileDialog& dialog);

// Shows the dialog modally in the documents folder (the home folder when there is none) at
// every showing, offering lastPath (none when it is empty); returns the confirmed path, empty
// when cancelled. Nothing of the dialog stays on screen afterwards, not even a completion list
// that was open when it closed. Paths are in the file system's encoding.
std::string runSaveDialog(QFileDialog& dialog, const std::string& lastPath);

}  // namespace porttool::window

#pragma once

#include "chooser/access.h"
#include "chooser/choice.h"
#include "chooser/discovery.h"
#include "settings/settings_path.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QListWidget;
class QPushButton;

namespace porttool::chooser {

// Lists the serial devices present, lets the user pick one and a speed, and starts porttool on
// it. The list follows devices as they come and go.
class ChooserDialog : public QDialog {
  Q_OBJECT

 public:
  struct Options {
    DiscoveryRoots roots;
    std::string program;                // porttool
    settings::SettingsLocation memory;  // where the last choice is kept
    std::function<AccessFacts(const std::string&)> access = accessFacts;
  };

  explicit ChooserDialog(Options options, QWidget* parent = nullptr);

  QListWidget* devices;
  QComboBox* speed;
  QLabel* note;
  QPushButton* openButton;
  QPushButton* refreshButton;

  const std::vector<Candidate>& candidates() const { return candidates_; }
  // Looks for devices again, keeping the selected one selected when it is still there.
  void refresh();
  // Starts porttool on the selected device at the typed speed and closes; on a problem, says
  // what it is and stays open. Returns whether porttool was started.
  bool openSelected();

 private:
  void fill(const LastChoice& keep);
  void showNote();
  QString noteFor(const Candidate& c) const;
  void watchFolders();
  const Candidate* selected() const;
  void warn(const QString& text);

  Options options_;
  std::vector<Candidate> candidates_;
  QFileSystemWatcher* watcher_;
  QTimer settle_;  // devices appear in steps (node, then links): look once they have settled
};

}  // namespace porttool::chooser

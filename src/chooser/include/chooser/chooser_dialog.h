#pragma once

#include "chooser/access.h"
#include "chooser/choice.h"
#include "chooser/discovery.h"
#include "settings/settings_path.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QListWidget;
class QPushButton;

namespace porttool::chooser {

// Lists the serial devices present, lets the user pick one and a speed, and starts porttool on
// it. The list follows devices as they come and go; the chosen one stays chosen while it is gone
// (listed as absent, Open disabled), so that no other device is ever opened in its place.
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
  // Looks for devices again, keeping the selected one selected, as absent when it went.
  void refresh();
  // Starts porttool on the selected device at the typed speed and closes; on a problem, says
  // what it is and stays open. Returns whether porttool was started.
  bool openSelected();

 private:
  // Lists the devices present; `chosen` stays selected, listed as absent when it is not there;
  // without one, the row preselectedRow gives for `last`.
  void fill(const LastChoice& last, std::optional<Candidate> chosen);
  void selectionChanged();
  void showNote();
  QString noteFor(const Candidate& c) const;
  QString absentNote(const Candidate& c) const;
  void watchFolders();
  const Candidate* selected() const;
  void warn(const QString& text);

  Options options_;
  std::vector<Candidate> candidates_;
  std::optional<Candidate> absent_;  // the chosen device while it is gone, listed after the others
  QFileSystemWatcher* watcher_;
  QTimer settle_;  // devices appear in steps (node, then links): look once they have settled
};

}  // namespace porttool::chooser

#pragma once

// The chooser's window on Windows: the ports Windows lists, a speed, Open. It follows ports that
// come and go (as Windows tells of them, and with a slow look of its own for drivers that tell
// nothing), offers the port and speed opened last, and says in its own window why a port can't
// be opened before it starts anything.
#include "chooser/choice.h"
#include "chooser/windows_ports.h"
#include "settings/settings_path.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace porttool::port::win {
class PortChanges;
}

namespace porttool::chooser {

class PortChooser : public QDialog {
 public:
  struct Options {
    std::unique_ptr<PortLister> lister;
    QString program;                    // porttool.exe
    settings::SettingsLocation memory;  // where the last choice is kept; none: not kept
    // How often the list is looked at again besides what Windows tells.
    int lookEveryMs = 2000;
    // Tests see the start instead of making it; empty: a detached porttool.exe.
    std::function<bool(const QString& program, const QStringList& arguments)> start;
  };
  explicit PortChooser(Options options, QWidget* parent = nullptr);
  ~PortChooser() override;

  // Lists the ports again, keeping the selection where the port is still there.
  void refresh();
  // Opens the selected port: its problem in a box, or porttool started and the window closed.
  void openSelected();

  QListWidget* ports = nullptr;
  QComboBox* speed = nullptr;
  QLabel* note = nullptr;
  QPushButton* openButton = nullptr;

 private:
  void fill(std::vector<WindowsPort> listed, const std::string& selected);
  void warn(const QString& message);

  Options options_;
  std::vector<WindowsPort> listed_;
  QTimer* settle_ = nullptr;
  QTimer* look_ = nullptr;
  std::unique_ptr<port::win::PortChanges> changes_;
};

}  // namespace porttool::chooser

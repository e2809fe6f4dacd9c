#pragma once

// The chooser's window on Windows: the ports Windows lists, a speed, Open. It follows ports that
// come and go (the device-change broadcast every top-level window gets) and says in its own
// window why a port can't be opened before it starts anything.
#include "chooser/windows_ports.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace porttool::chooser {

class PortChooser : public QDialog {
 public:
  struct Options {
    std::unique_ptr<PortLister> lister;
    QString program;  // porttool.exe
    // Tests see the start instead of making it; empty: a detached porttool.exe.
    std::function<bool(const QString& program, const QStringList& arguments)> start;
  };
  explicit PortChooser(Options options, QWidget* parent = nullptr);

  // Lists the ports again, keeping the selection where the port is still there.
  void refresh();
  // Opens the selected port: its problem in a box, or porttool started and the window closed.
  void openSelected();

  QListWidget* ports = nullptr;
  QComboBox* speed = nullptr;
  QLabel* note = nullptr;
  QPushButton* openButton = nullptr;

 protected:
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  Options options_;
  std::vector<WindowsPort> listed_;
  QTimer* settle_ = nullptr;
};

}  // namespace porttool::chooser

#pragma once

#include "log/log_item.h"
#include "log/receive_log.h"
#include "port/port_stream.h"
#include "settings/settings_path.h"
#include "text/code_page.h"

#include <QWidget>

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMessageBox;
class QPushButton;

namespace porttool::capture {
class CaptureFiles;
class Recorder;
}  // namespace porttool::capture
namespace porttool::port {
class PortWriter;
}
namespace porttool::log {
class LogSaver;
class ReceiveLog;
}  // namespace porttool::log
namespace porttool::logview {
class LogView;
}
namespace porttool::reception {
class LogFeed;
class LogSink;
}  // namespace porttool::reception
namespace porttool::transmit {
class ComboSlots;
}

// What start-up works from: the command line, the executable's path (title, settings file) and
// the code page.
struct StartupOptions {
  std::vector<std::string> arguments;  // without the program's name
  std::string executablePath;
  porttool::CodePage codePage;
  // Where a port that would not open says why (the device and the system's reason), one line.
  std::ostream* diagnostics = nullptr;  // nullptr: standard error
  // How the port sets its modem lines, from the moment it opens; empty: the system's call.
  porttool::port::ModemCalls modemCalls;
};

// The main window. Start-up runs inside its construction (FormCreate); errors it meets are shown
// in the error box and the window opens all the same.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(StartupOptions options, QWidget* parent = nullptr);
  ~TForm1() override;

  QPushButton* SendC;
  QPushButton* SendN;
  porttool::logview::LogView* InBuf;  // shows the log and lets the operator edit it
  QPushButton* InClear;
  QFrame* Bevel1;
  QCheckBox* Hexed;
  QCheckBox* Priem;
  QLabel* Label1;
  QLabel* Label2;
  QFileDialog* SaveDialog = nullptr;  // made at the first Save
  QPushButton* SaveBTN;
  QCheckBox* DTRbox;
  QCheckBox* RTSBox;
  QCheckBox* AKSbox;
  QComboBox* InpNum;
  QCheckBox* AutoLF;
  QComboBox* InpChar;

  void FormCreate();
  void PriemClick();
  void InClearClick();
  void SendCClick();
  void SendNClick();
  void SaveBTNClick();
  void FormClose();
  void DTRboxClick();
  void RTSBoxClick();
  void InpNumChange();

  void ApplyModemLines();
  void LoadSettings();
  void SaveSettings();

  // Saves the log's text as it is now into `path`: the file is created here (its errors are
  // thrown), the text written on the saver's thread; logSaveEnded tells when it is done.
  void saveLogTo(const std::string& path);
  // The same text, each line behind its arrival time ("Save with times…"), on the same thread.
  void saveWithTimesClick();

  porttool::transmit::ComboSlots& characterList() { return *characterSlots_; }

 signals:
  // A save has ended, whole or (after its error box) cut short.
  void logSaveEnded(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Settings;

  void createControls();
  void connectHandlers();
  void takeReceived();
  void savesEnded();
  void writePort(const std::string& bytes);
  QString sentText(const std::string& bytes) const;
  void updateCaption();
  void receptionFailed(const std::string& message);
  // The log's "Record capture" switch: recording starts or ends at once.
  void setRecordCapture(bool on);
  void startRecording();
  void stopRecording();
  void openCaptureFolder();
  template <typename F>
  void handler(F&& body);
  // No memory: one box, made beforehand; none again until reception is taken up again.
  void outOfMemory();
  void showError(const std::string& message);
  void resumeReception();
  // The one place that undoes what start-up made for the port: the writer and the worker, each
  // before what it uses, and with `closePort` the port itself (the program keeps it to the end).
  void releasePort(bool closePort);

  StartupOptions options_;
  std::string title_;
  porttool::settings::SettingsLocation settingsLocation_;
  std::unique_ptr<porttool::transmit::ComboSlots> numberSlots_;
  std::unique_ptr<porttool::transmit::ComboSlots> characterSlots_;
  std::unique_ptr<porttool::log::ReceiveLog> log_;
  std::unique_ptr<porttool::reception::LogSink> viewSink_;
  std::unique_ptr<porttool::reception::LogFeed> feed_;
  std::string lastSavePath_;
  // Saved logs are written on its thread, so that a long one never holds the window.
  std::unique_ptr<porttool::log::LogSaver> saver_;
  // Only a run whose settings load went through may write the file on close: otherwise the
  // stored lists would be replaced by empty or half-loaded ones.
  bool settingsLoaded_ = false;
  // The port is open and configured: only then do sends and the modem lines reach it.
  bool portConfigured_ = false;
  // The caption's port part: the name once the port is open, the speed once it is configured.
  std::string captionPort_;
  // Sends go out on its thread, so that a long one never holds the window.
  std::unique_ptr<porttool::port::PortWriter> writer_;
  // What the port gave, on disk, from the moment it opened; shared with the worker, which
  // writes into it.
  std::shared_ptr<porttool::capture::Recorder> recorder_;
  // Where the recordings put each received byte, which the log reads there.
  std::shared_ptr<porttool::capture::CaptureFiles> captureFiles_;
  bool recordCapture_ = true;
  // What the captures folder keeps, as the settings file says (none: the recorder's own rule).
  std::optional<std::uint64_t> captureKeep_;
  bool captureOff_ = false;  // PORTTOOL_CAPTURE=off: nothing recorded this run
  std::string captureFolder_;
  std::string portName_;
  std::uint32_t portSpeed_ = 0;
  QMessageBox* noMemoryBox_ = nullptr;
  bool noMemoryShown_ = false;
  // Memory kept aside (never touched: address space, no resident pages) and given back when
  // memory runs out.
  static constexpr std::size_t kReserve = std::size_t{256} << 20;
  std::unique_ptr<char[]> reserve_;
};

#include "window/form.h"

#include "base/byte_size.h"
#include "base/integer_text.h"
#include "base/postable.h"
#include "capture/capture_files.h"
#include "capture/capture_folder.h"
#include "capture/recorder.h"
#include "log/log_file.h"
#include "log/log_saver.h"
#include "log/receive_log.h"
#include "logview/log_view.h"
#ifndef _WIN32
#include "port/posix/ports_folder.h"
#endif
#include "port/port_stream.h"
#include "port/port_writer.h"
#include "reception/log_feed.h"
#include "reception/worker.h"
#include "settings/settings_file.h"
#include "text/line_text.h"
#include "text/title.h"
#include "transmit/char_line.h"
#include "transmit/combo_slots.h"
#include "transmit/number_line.h"
#include "transmit/recent_list.h"
#include "window/boxes.h"
#include "window/globals.h"
#include "window/save_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <system_error>

namespace {

using namespace porttool;

// The log box as the feed's sink: the feed knows nothing of widgets.
class ViewSink final : public reception::LogSink {
 public:
  explicit ViewSink(logview::LogView& view) : view_(view) {}
  void appendBatch(std::span<const log::LogItem> items, bool followNow) override {
    view_.appendBatch(items, followNow);
  }
  void followEnd() override { view_.followEnd(); }
  void setPainting(bool on) override { view_.setPainting(on); }
  bool turnedOver() const override { return view_.turnedOver(); }

 private:
  logview::LogView& view_;
};

// Where the lines for the operator's terminal go.
std::ostream& diagnosticsOf(const StartupOptions& options) {
  return options.diagnostics ? *options.diagnostics : std::cerr;
}

}  // namespace

// The check boxes and recent lists as the settings file sees them.
class TForm1::Settings final : public settings::SettingsView {
 public:
  explicit Settings(TForm1& form) : form_(form) {}

  bool switchOn(settings::Switch which) const override { return box(which)->isChecked(); }
  void setSwitch(settings::Switch which, bool on) override { box(which)->setChecked(on); }
  int slotCount(settings::List list) const override { return listOf(list).count(); }
  std::string slot(settings::List list, int row) const override {
    return lineBytes(form_.options_.codePage, listOf(list).slot(row));
  }
  void replaceSlot(settings::List list, int row, const std::string& text) override {
    listOf(list).replaceSlot(row, lineText(form_.options_.codePage, text));
  }
  int selected(settings::List list) const override { return listOf(list).selected(); }
  void setSelected(settings::List list, int row) override { listOf(list).setSelected(row); }
  std::string displayText(const std::string& bytes) const override {
    return lineText(form_.options_.codePage, bytes).toStdString();
  }
  bool recordCapture() const override { return form_.recordCapture_; }
  // The file is read before recording starts: only the switch is taken here.
  void setRecordCapture(bool on) override { form_.recordCapture_ = on; }
  std::optional<std::uint64_t> captureKeep() const override { return form_.captureKeep_; }
  void setCaptureKeep(std::optional<std::uint64_t> keep) override { form_.captureKeep_ = keep; }
  bool showTimes() const override { return form_.InBuf->showsTimes(); }
  void setShowTimes(bool on) override { form_.InBuf->setShowTimes(on); }

 private:
  QCheckBox* box(settings::Switch which) const {
    switch (which) {
      case settings::Switch::Hexed:
        return form_.Hexed;
      case settings::Switch::AKSbox:
        return form_.AKSbox;
      case settings::Switch::RTSBox:
        return form_.RTSBox;
      case settings::Switch::DTRbox:
        return form_.DTRbox;
    }
    return form_.Hexed;
  }
  transmit::ComboSlots& listOf(settings::List list) const {
    return list == settings::List::Number ? *form_.numberSlots_ : *form_.characterSlots_;
  }

  TForm1& form_;
};

TForm1::TForm1(StartupOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  Form1 = this;
  title_ = applicationTitle(options_.executablePath);
  settingsLocation_ = settings::settingsLocation(options_.executablePath);
  const capture::CaptureChoice choice = capture::captureChoice(std::getenv("PORTTOOL_CAPTURE"));
  captureOff_ = choice.off;
  captureFolder_ = choice.folder;
  // Beside a copy that keeps its settings beside itself, per user for an installed one.
  if (captureFolder_.empty())
    captureFolder_ = capture::ownCaptureFolder(settingsLocation_.perUser, options_.executablePath);
  createControls();
  connectHandlers();
  FormCreate();
}

TForm1::~TForm1() {
  // What the operator asked to save is written out whole before the window goes; an error that
  // no box can show any more goes to the terminal.
  saver_->finish();
  for (const auto& outcome : saver_->takeEnded())
    if (!outcome.error.empty()) diagnosticsOf(options_) << "porttool: " << outcome.error << '\n';
  releasePort(true);
  // The log's box before the log it shows, which goes with the members, ahead of the children.
  feed_.reset();
  delete InBuf;
  InBuf = nullptr;
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::releasePort(bool closePort) {
  // The writer and the worker first: nothing they do may reach a port or a window that is going;
  // the recording ends with the worker that wrote into it.
  writer_.reset();
  InRs.reset();
  recorder_.reset();
  if (closePort) {
    portConfigured_ = false;
    PortStream.reset();
  }
}

void TForm1::createControls() {
  setWindowTitle(QString::fromStdString(title_));
  setWindowIcon(QIcon(QStringLiteral(PORTTOOL_WINDOW_ICON)));
  QFont font = this->font();
  font.setFamily(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  setFont(font);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  // 524 x 411 outside, with a sizeable window's frame.
  move(159, 96);
  resize(516, 384);

  auto button = [this](const QString& caption, QRect geometry) {
    auto* b = new QPushButton(caption, this);
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
  };
  auto checkBox = [this](const QString& caption, QRect geometry) {
    auto* c = new QCheckBox(caption, this);
    c->setGeometry(geometry);
    return c;
  };
  auto comboBox = [this](QRect geometry) {
    auto* c = new QComboBox(this);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMaxVisibleItems(8);
    // What is sent is what the operator typed: no completion from earlier entries.
    c->setCompleter(nullptr);
    c->setGeometry(geometry);
    return c;
  };
  auto label = [this](const QString& caption, QRect geometry) {
    auto* l = new QLabel(caption, this);
    l->setGeometry(geometry);
    l->setAlignment(Qt::AlignCenter);
    return l;
  };

  SendC = button(QStringLiteral("Send"), {456, 24, 49, 25});
  SendN = button(QStringLiteral("Send"), {456, 64, 49, 25});

  log_ = std::make_unique<log::ReceiveLog>();
  // Received bytes that a recording holds are read from its files instead of kept in memory.
  captureFiles_ = std::make_shared<capture::CaptureFiles>();
  log_->setReceivedFiles(captureFiles_);
  InBuf = new logview::LogView(*log_, options_.codePage, this);
  InBuf->setGeometry(8, 120, 497, 201);
  InBuf->setMenuExtras([this](QMenu& menu) {
    QAction* record = menu.addAction(QStringLiteral("Record captur&e"));
    record->setCheckable(true);
    record->setChecked(recordCapture_);
    connect(record, &QAction::toggled, this,
            [this](bool on) { handler([this, on] { setRecordCapture(on); }); });
    menu.addAction(QStringLiteral("&Open capture folder"), this,
                   [this] { handler([this] { openCaptureFolder(); }); });
  });
  connect(InBuf, &logview::LogView::saveWithTimesRequested, this,
          [this] { handler([this] { saveWithTimesClick(); }); });
  // What the box meets while the operator works in it (no memory for a paste, say) ends in the
  // error box too; the box reports it after the event it came in.
  InBuf->setErrorReport([this](const std::string& message) { showError(message); });
  // Made now: when memory runs out there is none for a new box.
  noMemoryBox_ = window::makeErrorBox(title_, std::strerror(ENOMEM), this);
  reserve_.reset(new (std::nothrow) char[kReserve]);

  InClear = button(QStringLiteral("Clear"), {8, 336, 73, 25});

  Bevel1 = new QFrame(this);
  Bevel1->setGeometry(8, 104, 497, 9);
  Bevel1->setFrameShape(QFrame::NoFrame);
  auto* etched = new QFrame(Bevel1);  // the etched line runs along the top edge of the box
  etched->setFrameShape(QFrame::HLine);
  etched->setFrameShadow(QFrame::Sunken);
  etched->setGeometry(0, 0, 497, 2);

  Hexed = checkBox(QStringLiteral("HEX"), {400, 336, 49, 25});
  Priem = checkBox(QStringLiteral("Прием"), {456, 336, 57, 25});
  Label1 = label(QStringLiteral("Числа:"), {8, 64, 65, 25});
  Label2 = label(QStringLiteral("Символы:"), {8, 24, 65, 25});

  SaveBTN = button(QStringLiteral("Save to"), {88, 336, 65, 25});
  DTRbox = checkBox(QStringLiteral("DTR"), {296, 328, 49, 17});
  RTSBox = checkBox(QStringLiteral("RTS"), {296, 352, 57, 17});
  AKSbox = checkBox(QStringLiteral("Auto KS"), {181, 347, 81, 17});
  InpNum = comboBox({80, 64, 369, 21});
  AutoLF = checkBox(QStringLiteral("AutoLF"), {440, 0, 73, 17});
  AutoLF->setToolTip(QStringLiteral("Относится к символьной!"));
  InpChar = comboBox({80, 24, 369, 21});

  // What a screen reader says of the controls: each send line by the caption beside it, and
  // which line each Send button sends, since both are called "Send".
  Label2->setBuddy(InpChar);
  Label1->setBuddy(InpNum);
  for (auto [box, name] : {std::pair{InpChar, QStringLiteral("Символы")},
                           std::pair{InpNum, QStringLiteral("Числа")}}) {
    box->setAccessibleName(name);
    box->lineEdit()->setAccessibleName(name);  // where the keyboard is while typing
  }
  SendC->setAccessibleDescription(QStringLiteral("Sends the Символы line"));
  SendN->setAccessibleDescription(QStringLiteral("Sends the Числа line"));

  numberSlots_ = std::make_unique<transmit::ComboSlots>(*InpNum, kNumberSlots);
  characterSlots_ = std::make_unique<transmit::ComboSlots>(*InpChar, kCharacterSlots);
  log_->SetText("\r\n");  // the log starts as one empty line
  saver_ = std::make_unique<log::LogSaver>([this] {
    QMetaObject::invokeMethod(this, base::postable([this] { savesEnded(); }), Qt::QueuedConnection);
  });
  viewSink_ = std::make_unique<ViewSink>(*InBuf);
  feed_ = std::make_unique<reception::LogFeed>(
      *viewSink_,
      [](std::vector<log::LogItem>& out, std::size_t max) {
        return InRs ? InRs->takeItems(out, max) : 0;
      },
      [this](const std::function<void()>& step) { handler(step); });

  QWidget* order[] = {SendC,  SendN,  InBuf,  InClear, Hexed,  Priem,  SaveBTN,
                      DTRbox, RTSBox, AKSbox, InpNum,  AutoLF, InpChar};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

template <typename F>
void TForm1::handler(F&& body) {
  porttool::window::guarded(title_, [this, &body] {
    try {
      body();
    } catch (const std::bad_alloc&) {
      outOfMemory();
    }
  });
}

void TForm1::outOfMemory() {
  // What was kept aside goes, so that the box, the log and a save have room to go on.
  reserve_.reset();
  const bool stalled = feed_ && feed_->stalled();
  if (stalled) {
    // Reception takes nothing more into memory: the bytes wait in the recording, or the port.
    // One box until it is taken up again.
    if (InRs) InRs->setHoldLimit(0);
    if (noMemoryShown_) return;
    noMemoryShown_ = true;
  }
  noMemoryBox_->exec();
  // Anything else that met no memory was one step; reception goes on, with its reserve again.
  if (!stalled && !reserve_) reserve_.reset(new (std::nothrow) char[kReserve]);
}

void TForm1::showError(const std::string& message) {
  if (message == std::strerror(ENOMEM))
    outOfMemory();
  else
    porttool::window::showErrorBox(title_, message);
}

void TForm1::resumeReception() {
  noMemoryShown_ = false;
  if (!reserve_) reserve_.reset(new (std::nothrow) char[kReserve]);
  if (InRs) InRs->setHoldLimit(reception::TInRs::kDefaultHoldLimit);
  feed_->resume();
}

void TForm1::connectHandlers() {
  connect(SendC, &QPushButton::clicked, this, [this] { handler([this] { SendCClick(); }); });
  connect(SendN, &QPushButton::clicked, this, [this] { handler([this] { SendNClick(); }); });
  connect(InClear, &QPushButton::clicked, this, [this] { handler([this] { InClearClick(); }); });
  connect(SaveBTN, &QPushButton::clicked, this, [this] { handler([this] { SaveBTNClick(); }); });
  connect(Priem, &QCheckBox::toggled, this, [this] { handler([this] { PriemClick(); }); });
  connect(DTRbox, &QCheckBox::toggled, this, [this] { handler([this] { DTRboxClick(); }); });
  connect(RTSBox, &QCheckBox::toggled, this, [this] { handler([this] { RTSBoxClick(); }); });
  connect(Hexed, &QCheckBox::toggled, this, [](bool on) {
    if (InRs) InRs->setHex(on);
  });
  connect(InpNum, &QComboBox::editTextChanged, this, [this] { InpNumChange(); });
}

void TForm1::FormCreate() {
  try {
    const auto argument = [this](std::size_t n) {
      return n < options_.arguments.size() ? options_.arguments[n] : std::string();
    };
    const std::string name = "COM" + argument(0);
    // A worker and a writer use the port they were made for, never a later one.
    releasePort(false);
    // The box keeps to the operator's message; the terminal gets the device and the reason.
    const auto diagnose = [&](const port::OpenError& e) {
      std::ostream& out = diagnosticsOf(options_);
      out << "porttool: " << name;
      if (!e.device().empty()) out << " (" << e.device() << ")";
      out << ": " << e.reason() << '\n';
    };
    try {
      PortStream = port::PortStream::open(name, options_.modemCalls);
    } catch (const port::OpenError& e) {
      diagnose(e);
      throw;
    }
    captionPort_ = name;
    updateCaption();

    const std::int32_t speed = integerFromText(argument(1));
    try {
      // A port on another machine can still refuse here: its server answers the line settings.
      port::ConfigurePort(*PortStream, speed);
    } catch (const port::OpenError& e) {
      diagnose(e);
      PortStream.reset();
      captionPort_.clear();
      updateCaption();
      throw;
    }
    if (const std::string address = PortStream->address(); !address.empty())
      diagnosticsOf(options_) << "porttool: " << name << " (" << address << "): connected\n";
    portConfigured_ = true;
    portName_ = name;
    portSpeed_ = static_cast<std::uint32_t>(speed);
    // The speed the line is at: a driver that refused the one given left the one before.
    captionPort_ = name + " " + std::to_string(PortStream->lineSpeed());
    updateCaption();
    writer_ = std::make_unique<port::PortWriter>(*PortStream);

    reception::TInRs::Events events;
    events.itemsWaiting = [this] {
      QMetaObject::invokeMethod(this, base::postable([this] { takeReceived(); }),
                                Qt::QueuedConnection);
    };
    events.lineChanged = [this] {
      QMetaObject::invokeMethod(this, base::postable([this] { updateCaption(); }),
                                Qt::QueuedConnection);
    };
    events.failed = [this](const std::string& message) {
      QMetaObject::invokeMethod(this, base::postable([this, message] { receptionFailed(message); }),
                                Qt::QueuedConnection);
    };
    InRs = std::make_unique<reception::TInRs>(*PortStream, std::move(events));
    InRs->setHex(Hexed->isChecked());

    // Until it is told, the worker leaves the bytes in the port: the recording, when there is
    // one, begins with the very first.
    const auto decideRecording = [this] {
      if (recordCapture_ && !captureOff_)
        startRecording();
      else if (InRs)
        InRs->setRecorder(nullptr);
    };
    try {
      LoadSettings();
    } catch (...) {
      decideRecording();
      throw;
    }
    settingsLoaded_ = true;

    ApplyModemLines();
    decideRecording();
  } catch (const std::exception& e) {
    porttool::window::showErrorBox(title_, e.what());
  }
}

void TForm1::startRecording() {
  if (!InRs || recorder_) return;
  capture::RecorderOptions options;
  options.folder = captureFolder_;
  options.port = portName_;
  options.keepTotal = captureKeep_;
  // For one run, over what the settings file says.
  if (const char* keep = std::getenv("PORTTOOL_CAPTURE_KEEP"))
    if (const std::optional<std::uint64_t> bytes = parseByteSize(keep)) options.keepTotal = bytes;
  options.files = captureFiles_;
  options.failed = [this](const std::string& message) {
    QMetaObject::invokeMethod(
        this, base::postable([this, message] { porttool::window::showErrorBox(title_, message); }),
        Qt::QueuedConnection);
  };
  recorder_ = std::make_shared<capture::Recorder>(std::move(options));
  // The device itself, not the ports folder's link to it.
#ifdef _WIN32
  const std::string device = portName_;
#else
  const std::optional<port::PortPath> path = port::resolvePort(portName_);
  std::string device = path ? path->path : std::string();
  std::error_code ec;
  // A port on another machine is recorded by its URL.
  if (PortStream && !PortStream->address().empty()) {
    device = PortStream->address();
  } else if (!device.empty()) {
    const std::filesystem::path real = std::filesystem::canonical(device, ec);
    if (!ec) device = real.string();
  }
#endif
  recorder_->portOpened(portName_, device, portSpeed_, "8N1");
  // Where the switches stand as recording begins.
  recorder_->modemLine("dtr", DTRbox->isChecked());
  recorder_->modemLine("rts", RTSBox->isChecked());
  recorder_->reception(Priem->isChecked());
  InRs->setRecorder(recorder_);
  // Sends are recorded as they go out on the line, by the writer.
  if (writer_)
    writer_->setWritten([recorder = recorder_](std::string_view bytes) { recorder->sent(bytes); });
}

void TForm1::stopRecording() {
  if (writer_) writer_->setWritten(nullptr);
  if (InRs) InRs->setRecorder(nullptr);
  recorder_.reset();
}

void TForm1::setRecordCapture(bool on) {
  recordCapture_ = on;
  if (on && !captureOff_)
    startRecording();
  else
    stopRecording();
}

void TForm1::openCaptureFolder() {
  std::error_code ec;
  const std::filesystem::path folder(captureFolder_);
  // Made as the recorder would make it, so there is something to open even before a recording.
  if (!std::filesystem::exists(folder, ec) && std::filesystem::create_directories(folder, ec))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(captureFolder_)));
}

void TForm1::updateCaption() {
  std::string caption = title_;
  if (!captionPort_.empty()) caption += " - " + captionPort_;
  // Only a configured port is watched, so only its state is worth showing.
  if (portConfigured_ && PortStream && !PortStream->present()) caption += " - disconnected";
  setWindowTitle(QString::fromStdString(caption));
}

void TForm1::receptionFailed(const std::string& message) {
  showError(message);
}

void TForm1::ApplyModemLines() {
  if (portConfigured_) port::ApplyModemLines(*PortStream, DTRbox->isChecked(), RTSBox->isChecked());
}

void TForm1::DTRboxClick() {
  ApplyModemLines();
  if (recorder_) recorder_->modemLine("dtr", DTRbox->isChecked());
}
void TForm1::RTSBoxClick() {
  ApplyModemLines();
  if (recorder_) recorder_->modemLine("rts", RTSBox->isChecked());
}
void TForm1::InpNumChange() {}

void TForm1::PriemClick() {
  if (recorder_) recorder_->reception(Priem->isChecked());
  if (InRs) InRs->setReceiving(Priem->isChecked());
  if (Priem->isChecked()) resumeReception();
}

void TForm1::writePort(const std::string& bytes) {
  // Without a usable port a send writes nothing; the rest of it still runs. A port whose speed
  // was refused at start-up is open but still in whatever mode the driver had (echo, newline
  // translation), which would not put the bytes on the wire as they are; it has no writer.
  // While the device is gone the writer drops what it is given.
  if (!writer_) return;
  writer_->send(bytes);
}

// A recent list holds a line as it went out, the text of its bytes: lines that send the same
// bytes ("ü" and "?" both go out as "?" in Windows-1251) are one entry.
QString TForm1::sentText(const std::string& bytes) const {
  return lineText(options_.codePage, bytes);
}

void TForm1::SendCClick() {
  const QString line = characterSlots_->editText();
  if (line.isEmpty()) return;
  const std::string bytes = lineBytes(options_.codePage, line);
  for (const std::string& write :
       transmit::characterLineWrites(bytes, AutoLF->isChecked(), AKSbox->isChecked()))
    writePort(write);
  transmit::AddRecentChar(*characterSlots_, sentText(bytes));
}

void TForm1::SendNClick() {
  const QString line = numberSlots_->editText();
  if (line.isEmpty()) return;
  const std::string bytes = lineBytes(options_.codePage, line);
  for (const transmit::NumberStep& step : transmit::numberLineSteps(bytes, AKSbox->isChecked())) {
    if (step.kind == transmit::NumberStep::Kind::BadDigit)
      porttool::window::showBadDigit(title_);
    else
      writePort(std::string(1, static_cast<char>(step.value)));
  }
  transmit::AddRecentNum(*numberSlots_, sentText(bytes));
}

void TForm1::takeReceived() {
  feed_->drain();
}

void TForm1::InClearClick() {
  // A Clear can be taken back until the next edit, its step holding the log; when memory ran
  // out, the Clear is there to give it back, so it cannot be.
  const bool noMemory = feed_ && feed_->stalled();
  log_->Clear();
  if (noMemory) log_->forgetEdits();
  resumeReception();
}

void TForm1::SaveBTNClick() {
  if (!SaveDialog) SaveDialog = window::makeSaveDialog(this);
  const std::string path = window::runSaveDialog(*SaveDialog, lastSavePath_);
  if (path.empty()) return;
  lastSavePath_ = path;
  saveLogTo(path);
}

void TForm1::saveWithTimesClick() {
  if (!SaveDialog) SaveDialog = window::makeSaveDialog(this);
  const std::string path = window::runSaveDialog(*SaveDialog, lastSavePath_);
  if (path.empty()) return;
  lastSavePath_ = path;
  // The text and times of this moment, written on the saver's thread as Save to's text is.
  saver_->save(path, [snapshot = log_->timedSnapshot()](const log::LogSaver::Out& out) {
    // Each line behind its first received byte's local time; lines of typed text only behind as
    // many blanks, so that the text stands in one column.
    const auto prefix = [](std::optional<std::int64_t> time) -> std::string {
      if (!time) return std::string(24, ' ');
      return QDateTime::fromMSecsSinceEpoch(*time)
          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
          .toStdString();
    };
    snapshot.save(prefix, out);
  });
}

void TForm1::saveLogTo(const std::string& path) {
  // The text of this moment: what arrives, is cleared or typed from now on is not in the file.
  saver_->save(path, log_->snapshot());
}

void TForm1::savesEnded() {
  for (const auto& outcome : saver_->takeEnded()) {
    if (!outcome.error.empty()) porttool::window::showErrorBox(title_, outcome.error);
    emit logSaveEnded(QString::fromStdString(outcome.path));
  }
}

void TForm1::LoadSettings() {
  Settings view(*this);
  try {
    settings::LoadSettings(view, settingsLocation_.path);
  } catch (const settings::SelectionLineError& e) {
    // The box has the value alone; closing then leaves the file as it is, so the terminal says
    // which file and line to mend.
    diagnosticsOf(options_) << "porttool: " << settingsLocation_.path << ": line " << e.line()
                            << ": " << e.what()
                            << "; the settings will not be saved until the line is mended\n";
    throw;
  }
}

void TForm1::SaveSettings() {
  Settings view(*this);
  // A per-user folder may not exist yet; the folder beside the executable always does.
  settings::makeSettingsFolder(settingsLocation_);
  // No box: the window is going. The terminal hears of it, or the change would be lost unseen.
  std::string reason;
  if (!settings::SaveSettings(view, settingsLocation_.path, &reason))
    diagnosticsOf(options_) << "porttool: the settings were not saved to " << settingsLocation_.path
                            << ": " << reason << '\n';
}

void TForm1::FormClose() {
  if (settingsLoaded_) SaveSettings();
}

void TForm1::closeEvent(QCloseEvent* event) {
  porttool::window::guarded(title_, [this] { FormClose(); });
  // A send still going out is cut short: closing never waits for a slow line.
  releasePort(false);
  event->accept();
}

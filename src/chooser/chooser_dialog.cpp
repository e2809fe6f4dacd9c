#include "chooser/chooser_dialog.h"

#include "chooser/launch.h"
#include "dialog_common.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <stdexcept>

namespace porttool::chooser {

ChooserDialog::ChooserDialog(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
  setWindowTitle(QStringLiteral("Porttool \u2014 open a serial port"));

  devices = new QListWidget(this);
  devices->setSelectionMode(QAbstractItemView::SingleSelection);
  devices->setMinimumSize(520, 180);
  auto* devicesLabel = new QLabel(QStringLiteral("&Device:"), this);
  devicesLabel->setBuddy(devices);
  // A list takes no name from its label for a screen reader: it is given one.
  devices->setAccessibleName(QStringLiteral("Device"));

  // The advice can be reached with Tab, selected and copied from the keyboard (the command it
  // names is meant to be pasted into a terminal).
  note = new QLabel(this);
  note->setWordWrap(true);
  note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  note->setFocusPolicy(Qt::TabFocus);

  speed = new QComboBox(this);
  speed->setEditable(true);
  speed->setInsertPolicy(QComboBox::NoInsert);
  speed->setCompleter(nullptr);
  speed->lineEdit()->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral(" *[0-9]{0,10} *")), speed));
  auto* speedLabel = new QLabel(QStringLiteral("&Speed (bits per second):"), this);
  speedLabel->setBuddy(speed);

  openButton = new QPushButton(QStringLiteral("&Open"), this);
  openButton->setDefault(true);
  refreshButton = new QPushButton(QStringLiteral("&Refresh"), this);
  refreshButton->setShortcut(QKeySequence::Refresh);
  refreshButton->setToolTip(QStringLiteral("Look for devices again (F5)"));
  auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);

  auto* speedRow = new QHBoxLayout;
  speedRow->addWidget(speedLabel);
  speedRow->addWidget(speed, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(refreshButton);
  buttons->addStretch(1);
  buttons->addWidget(openButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(devicesLabel);
  layout->addWidget(devices, 1);
  layout->addWidget(note);
  layout->addLayout(speedRow);
  layout->addLayout(buttons);

  // Enter in the list or the speed box goes to the default button, Open; a double click opens
  // too. (The list's "activated" would fire on Enter as well, and open twice.)
  connect(openButton, &QPushButton::clicked, this, [this] { openSelected(); });
  connect(devices, &QListWidget::itemDoubleClicked, this, [this] { openSelected(); });
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(refreshButton, &QPushButton::clicked, this, &ChooserDialog::refresh);
  connect(devices, &QListWidget::currentRowChanged, this, &ChooserDialog::selectionChanged);

  watcher_ = new QFileSystemWatcher(this);
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
  connect(&settle_, &QTimer::timeout, this, &ChooserDialog::refresh);

  const LastChoice last = loadChoice(options_.memory.path);
  for (const std::string& rate : speedChoices(last.speed)) speed->addItem(text(rate));
  speed->setCurrentText(text(last.speed.empty() ? std::string(kDefaultSpeed) : last.speed));
  fill(last, std::nullopt);
  devices->setFocus();
}

// The pointer goes into candidates_ and is dead after the next fill. It is null when no row is
// current or the row lies outside the vector.
const Candidate* ChooserDialog::selected() const {
  const int row = devices->currentRow();
  if (row < 0 || row >= static_cast<int>(candidates_.size())) return nullptr;
  return &candidates_[static_cast<std::size_t>(row)];
}

void ChooserDialog::fill(const LastChoice& last, std::optional<Candidate> chosen) {
  candidates_ = discoverPorts(options_.roots);
  absent_.reset();
  const QSignalBlocker quiet(devices);
  devices->clear();
  for (const Candidate& c : candidates_) {
    // Each device's note is read with it as the user arrows through the list.
    auto* item = new QListWidgetItem(text(candidateLabel(c)), devices);
    item->setData(Qt::AccessibleDescriptionRole, noteFor(c));
  }
  int row = -1;
  if (chosen) {
    // A device with a by-id name is that device alone; another one under its port name is not it.
    row = rowOf(candidates_, {chosen->byId.empty() ? chosen->portName : "", chosen->byId, {}});
    if (row < 0) {
      absent_ = std::move(chosen);
      auto* item = new QListWidgetItem(text(candidateLabel(*absent_) + "  (absent)"), devices);
      item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
      item->setData(Qt::AccessibleDescriptionRole, absentNote(*absent_));
      row = devices->count() - 1;
    }
  } else {
    row = preselectedRow(candidates_, last);
  }
  devices->setEnabled(devices->count() > 0);
  if (row >= 0) devices->setCurrentRow(row);
  selectionChanged();
  watchFolders();
}

void ChooserDialog::refresh() {
  std::optional<Candidate> chosen;
  if (const Candidate* c = selected())
    chosen = *c;
  else if (absent_ && devices->currentRow() == static_cast<int>(candidates_.size()))
    chosen = absent_;
  const bool hadFocus = devices->hasFocus();
  fill({}, std::move(chosen));
  // Refilling the list keeps the keyboard where it was; a device that turns up while the user
  // types a speed takes nothing away (Enter opens it from there too).
  if (hadFocus && devices->isEnabled()) devices->setFocus();
}

void ChooserDialog::selectionChanged() {
  openButton->setEnabled(selected() != nullptr);
  showNote();
}

// Runs at the end of each fill because only folders that exist are added: one that was missing, as
// serial/by-id may be before an adapter is plugged in, is picked up by the next scan.
void ChooserDialog::watchFolders() {
  QStringList folders;
  for (const std::string& folder :
       {options_.roots.dev, options_.roots.dev + "/serial/by-id", options_.roots.ports})
    if (!folder.empty() && QFileInfo(text(folder)).isDir()) folders << text(folder);
  // Both calls are guarded because the watcher prints a warning when it is given an empty list.
  if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
  if (!folders.isEmpty()) watcher_->addPaths(folders);
}

QString ChooserDialog::absentNote(const Candidate& c) const {
  return text(c.portName +
              " is not there now. It stays chosen: plug it back in and it can be opened again, "
              "or choose another device.");
}

QString ChooserDialog::noteFor(const Candidate& c) const {
  if (c.reach == Reach::Remote)
    return text("Opens " + c.portName + " on another machine (" + c.node + ").");
  const std::string advice = accessAdvice(options_.access(c.node));
  if (!advice.empty()) return text(advice);
  if (c.reach == Reach::NeedsLink)
    return text(
        "This device has no short name. Opening it links it into the ports "
        "folder as " +
        c.portName + " (" + options_.roots.ports + "), so the window calls it " + c.portName + ".");
  return text("Opens " + c.portName + " (" + c.device + ").");
}

void ChooserDialog::showNote() {
  QString says;
  if (const Candidate* c = selected())
    says = noteFor(*c);
  else if (absent_ && devices->currentRow() == static_cast<int>(candidates_.size()))
    says = absentNote(*absent_);
  else if (candidates_.empty())
    says = QStringLiteral(
        "No serial device found. Plug in an adapter: the list follows by itself. To try "
        "Porttool without hardware, run \"porttool-vdev --name COM1\" in a terminal.");
  if (says == note->text()) return;
  note->setText(says);
  // A screen reader is on the list while the user arrows through it, not on the note: the list
  // carries the note as its description, and a change of that is announced.
  devices->setAccessibleDescription(says);
}

void ChooserDialog::warn(const QString& message) {
  QMessageBox::warning(this, windowTitle(), message);
}

bool ChooserDialog::openSelected() {
  const Candidate* c = selected();
  if (!c) return false;
  const auto rate = parseSpeed(speed->currentText().toStdString());
  if (!rate) {
    warn(badSpeedText());
    speed->setFocus();
    return false;
  }
  // A port on another machine is no file here: the server decides who may have it.
  if (const std::string advice =
          c->reach == Reach::Remote ? std::string() : accessAdvice(options_.access(c->node));
      !advice.empty()) {
    warn(text(advice));
    return false;
  }
  try {
    makePortLink(*c, options_.roots.ports);
  } catch (const std::runtime_error& e) {
    warn(QString::fromLocal8Bit(e.what()));
    return false;
  }
  QStringList arguments;
  for (const std::string& a : porttoolArguments(*c, *rate)) arguments << text(a);
  if (!QProcess::startDetached(text(options_.program), arguments, QDir::homePath())) {
    warn(text("Cannot start " + options_.program + "."));
    refresh();
    return false;
  }
  saveChoice(options_.memory, {c->portName, c->byId, *rate});
  accept();
  return true;
}

}  // namespace porttool::chooser

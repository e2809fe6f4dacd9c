/*
 * Offers the listed serial ports beside a speed box and starts the chosen program on the one
 * picked. fill() keeps listed_ and the rows of the list widget parallel, so a row number indexes
 * both. The Refresh button, the settle timer and the periodic look lead to refresh(), while Open
 * and a double click lead to openSelected(). The remembered choice is read once, at construction,
 * and written only after a successful start, just before the dialog closes.
 */
#include "chooser/win/port_chooser.h"

#include "dialog_common.h"
#include "port/win/port_changes.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWinEventNotifier>

namespace porttool::chooser {

PortChooser::PortChooser(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
  setWindowTitle(QStringLiteral("Porttool \u2014 open a serial port"));
  ports = new QListWidget(this);
  ports->setSelectionMode(QAbstractItemView::SingleSelection);
  ports->setMinimumSize(460, 160);
  ports->setAccessibleName(QStringLiteral("Port"));
  auto* portsLabel = new QLabel(QStringLiteral("&Port:"), this);
  portsLabel->setBuddy(ports);

  note = new QLabel(this);
  note->setWordWrap(true);
  note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  speed = new QComboBox(this);
  speed->setEditable(true);
  speed->setInsertPolicy(QComboBox::NoInsert);
  // Without this the box would complete inline: typing 1152 could turn into 115200 if the list has
  // that rate, and a speed nobody typed would be used.
  speed->setCompleter(nullptr);
  // This only limits typing: empty text passes, and so does 9999999999, which is beyond 32 bits,
  // so openSelected() still has to ask parseSpeed().
  speed->lineEdit()->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral(" *[0-9]{0,10} *")), speed));
  auto* speedLabel = new QLabel(QStringLiteral("&Speed:"), this);
  speedLabel->setBuddy(speed);

  auto* refreshButton = new QPushButton(QStringLiteral("&Refresh"), this);
  refreshButton->setShortcut(QKeySequence(Qt::Key_F5));
  openButton = new QPushButton(QStringLiteral("&Open"), this);
  openButton->setDefault(true);
  auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);

  auto* row = new QHBoxLayout;
  row->addWidget(speedLabel);
  row->addWidget(speed, 1);
  row->addWidget(refreshButton);
  row->addWidget(openButton);
  row->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(portsLabel);
  layout->addWidget(ports, 1);
  layout->addWidget(note);
  layout->addLayout(row);

  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, [this] { refresh(); });
  connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
  connect(openButton, &QPushButton::clicked, this, [this] { openSelected(); });
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ports, &QListWidget::itemDoubleClicked, this, [this] { openSelected(); });

  // What Windows tells of ports that come and go, on the listener's thread, reaches this one
  // through its event.
  changes_ = std::make_unique<port::win::PortChanges>();
  if (changes_->event()) {
    auto* told = new QWinEventNotifier(changes_->event(), this);
    // Starting a running timer restarts it, so a burst of changes ends in one refresh, kSettleMs
    // after the last of them.
    connect(told, &QWinEventNotifier::activated, this, [this] { settle_->start(); });
  }
  // Drivers that tell nothing: a look now and then, which changes the list only when the ports
  // have changed.
  look_ = new QTimer(this);
  look_->setInterval(options_.lookEveryMs);
  connect(look_, &QTimer::timeout, this, [this] {
    if (std::vector<WindowsPort> now = listPorts(*options_.lister); now != listed_) refresh();
  });
  // Zero or less turns the look off; a QTimer with interval 0 would fire on every pass of the
  // event loop.
  if (options_.lookEveryMs > 0) look_->start();

  const LastChoice last = loadChoice(options_.memory.path);
  for (const std::string& rate : speedChoices(last.speed)) speed->addItem(text(rate));
  // Set after the items, because the first item added to an empty box becomes the current one.
  speed->setCurrentText(text(last.speed.empty() ? std::string(kDefaultSpeed) : last.speed));
  fill(listPorts(*options_.lister), last.portName);
  ports->setFocus();
}

PortChooser::~PortChooser() = default;

void PortChooser::refresh() {
  // The selection is carried over by name, since rows shift: with COM1 and COM3 listed and COM3
  // selected at row 1, losing COM1 leaves COM3 selected at row 0.
  const int was = ports->currentRow();
  const std::string selected =
      was >= 0 && was < static_cast<int>(listed_.size()) ? listed_[was].portName : std::string();
  fill(listPorts(*options_.lister), selected);
}

void PortChooser::fill(std::vector<WindowsPort> listed, const std::string& selected) {
  listed_ = std::move(listed);
  // Clearing and refilling would otherwise signal selections that nobody made.
  const QSignalBlocker quiet(ports);
  ports->clear();
  // Falls back to the first row when the wanted port is absent, and to -1, no selection, when the
  // list is empty.
  int row = listed_.empty() ? -1 : 0;
  for (std::size_t i = 0; i < listed_.size(); ++i) {
    ports->addItem(text(portLabel(listed_[i])));
    if (listed_[i].portName == selected) row = static_cast<int>(i);
  }
  ports->setEnabled(!listed_.empty());
  openButton->setEnabled(!listed_.empty());
  if (row >= 0) ports->setCurrentRow(row);
  note->setText(listed_.empty()
                    ? QStringLiteral("No serial port found. Plug in an adapter: the list follows "
                                     "by itself.")
                    : QString());
}

void PortChooser::warn(const QString& message) {
  QMessageBox::warning(this, windowTitle(), message);
}

void PortChooser::openSelected() {
  const int row = ports->currentRow();
  if (row < 0 || row >= static_cast<int>(listed_.size())) return;
  // A copy, because fill() replaces listed_, and the timers can trigger that while a message box
  // runs its own event loop.
  const WindowsPort port = listed_[static_cast<std::size_t>(row)];
  const auto rate = parseSpeed(speed->currentText().toStdString());
  if (!rate) {
    warn(badSpeedText());
    speed->setFocus();
    return;
  }
  if (const std::string problem = openProblem(port.portName); !problem.empty()) {
    warn(text(problem));
    // The refused port may have gone since it was listed, so the list is read again.
    refresh();
    return;
  }
  const QStringList arguments{text(portArgument(port)), text(*rate)};
  // True means that the process was started, not that it has opened the port.
  const bool started = options_.start ? options_.start(options_.program, arguments)
                                      : QProcess::startDetached(options_.program, arguments);
  if (!started) {
    warn(QStringLiteral("Cannot start %1.").arg(options_.program));
    return;
  }
  saveChoice(options_.memory, {port.portName, {}, *rate});
  accept();
}

}  // namespace porttool::chooser

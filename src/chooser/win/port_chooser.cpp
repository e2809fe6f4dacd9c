#include "win/port_chooser.h"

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

#include <windows.h>

namespace porttool::chooser {

namespace {

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

// Several broadcasts come for one adapter plugged in: the list is made once they have settled.
constexpr int kSettleMs = 300;

}  // namespace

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
  speed->lineEdit()->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral(" *[0-9]{0,10} *")), speed));
  for (const char* s : {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                        "230400", "460800", "921600"})
    speed->addItem(QString::fromLatin1(s));
  speed->setCurrentText(QStringLiteral("9600"));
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
  refresh();
  ports->setFocus();
}

void PortChooser::refresh() {
  const int was = ports->currentRow();
  const std::string selected =
      was >= 0 && was < static_cast<int>(listed_.size()) ? listed_[was].portName : std::string();
  listed_ = listPorts(*options_.lister);
  const QSignalBlocker quiet(ports);
  ports->clear();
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

void PortChooser::openSelected() {
  const int row = ports->currentRow();
  if (row < 0 || row >= static_cast<int>(listed_.size())) return;
  const WindowsPort port = listed_[static_cast<std::size_t>(row)];
  if (const std::string problem = openProblem(port.portName); !problem.empty()) {
    QMessageBox::warning(this, windowTitle(), text(problem));
    refresh();
    return;
  }
  const QStringList arguments{text(portArgument(port)), speed->currentText().trimmed()};
  const bool started = options_.start ? options_.start(options_.program, arguments)
                                      : QProcess::startDetached(options_.program, arguments);
  if (!started) {
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("Cannot start %1.").arg(options_.program));
    return;
  }
  accept();
}

bool PortChooser::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  const auto* msg = static_cast<const MSG*>(message);
  if (msg && msg->message == WM_DEVICECHANGE) settle_->start();
  return QDialog::nativeEvent(eventType, message, result);
}

}  // namespace porttool::chooser

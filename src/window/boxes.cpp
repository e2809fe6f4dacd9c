#include "window/boxes.h"

#include "text/title.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>

namespace porttool::window {

namespace {

// A message longer than this shows its start and its end, so that the box fits on the screen.
constexpr qsizetype kShownHead = 1200;
constexpr qsizetype kShownTail = 200;
// A message box keeps to half the screen, at most 500 pixels, as long as its text can be broken
// to fit; the icon and the margins take some 70 of them. Lines of the text are kept narrower,
// so that the box never breaks them again.
constexpr int kMaxBoxWidth = 500;
constexpr int kBesideTheText = 100;
// A window manager puts an icon and three buttons beside the caption; a box as narrow as its
// two words would leave no room for the caption at all.
constexpr int kBesideTheCaption = 160;

// The first `n` characters, one fewer when a surrogate pair would be cut.
qsizetype headLength(const QString& text, qsizetype n) {
  return n > 0 && text[n - 1].isHighSurrogate() ? n - 1 : n;
}

QString shortened(const QString& text) {
  if (text.size() <= kShownHead + kShownTail + 100) return text;
  const qsizetype head = headLength(text, kShownHead);
  qsizetype tailStart = text.size() - kShownTail;
  if (text[tailStart].isLowSurrogate()) ++tailStart;
  return text.left(head) +
         QStringLiteral(" \u2026 [%1 characters not shown] \u2026 ").arg(tailStart - head) +
         text.mid(tailStart);
}

// Whether every word fits in the width, so that the box's own word wrap can do.
bool wrapsAtBlanks(const QString& text, const QFontMetrics& metrics, int width) {
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (metrics.horizontalAdvance(word) > width) return false;
  return true;
}

}  // namespace

QString errorBoxLines(const QString& text, const QFont& font, int width) {
  const QString shown = shortened(text);
  if (shown.size() == text.size() && wrapsAtBlanks(text, QFontMetrics(font), width)) return text;
  QStringList lines;
  for (const QString& paragraph : shown.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      QString part = paragraph.mid(line.textStart(), line.textLength());
      // A line broken at a blank keeps it at its end, where it shows as nothing.
      while (part.endsWith(QLatin1Char(' '))) part.chop(1);
      lines << part;
    }
    layout.endLayout();
  }
  return lines.join(QLatin1Char('\n'));
}

namespace {

void fillErrorBox(QMessageBox& box, std::string_view message) {
  // The message is the system's text, never markup.
  box.setTextFormat(Qt::PlainText);
  int width = kMaxBoxWidth;
  if (const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen())
    width = std::min(width, screen->availableGeometry().width() / 2);
  box.setText(
      errorBoxLines(QString::fromUtf8(errorBoxText(message)), box.font(), width - kBesideTheText));
}

}  // namespace

void showErrorBox(const std::string& title, std::string_view message, QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString(), QMessageBox::Ok,
                  parent);
  fillErrorBox(box, message);
  box.exec();
}

QMessageBox* makeErrorBox(const std::string& title, std::string_view message, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(title), QString(),
                              QMessageBox::Ok, parent);
  fillErrorBox(*box, message);
  // Laid out and its icon drawn now, while there is memory for them.
  box->ensurePolished();
  box->adjustSize();
  return box;
}

void showBadDigit(const std::string& title) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QStringLiteral("bad digit"),
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  // The message box sizes itself to its text and only some 50 pixels past its caption: a spacer
  // across its grid keeps it wide enough for the title bar to show the caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int wide = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kBesideTheCaption;
    grid->addItem(new QSpacerItem(wide, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = box.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    box.move(frame.topLeft());
  }
  box.exec();
}

}  // namespace porttool::window

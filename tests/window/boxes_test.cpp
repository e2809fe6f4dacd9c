// The error box with long messages: within a sensible width, readable, on the screen.
#include "window/boxes.h"
#include "window/form_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace porttool::testing {
namespace {

const QFont& boxFont() {
  static const QFont font = QApplication::font("QMessageBox");
  return font;
}

int widestLine(const QString& text, const QFont& font) {
  const QFontMetrics metrics(font);
  int widest = 0;
  for (const QString& line : text.split('\n'))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

TEST(ErrorBoxLines, MessagesWhoseWordsFitAreLeftToTheBox) {
  for (const QString& text :
       {QStringLiteral("Cannot open file COM3."),
        QStringLiteral("'3 ' is not a valid integer value."), QString("word ").repeated(200)}) {
    EXPECT_EQ(window::errorBoxLines(text, boxFont(), 400), text);
  }
}

TEST(ErrorBoxLines, AWordTooWideIsBrokenAnywhereAndTheRestAtBlanks) {
  const QString text = "Cannot open file COM" + QString(1300, 'A') + ".";
  const QString lines = window::errorBoxLines(text, boxFont(), 400);
  EXPECT_LE(widestLine(lines, boxFont()), 400);
  EXPECT_TRUE(lines.startsWith("Cannot open file\nCOMAAA"));
  // Nothing is lost but the blank a line was broken at.
  EXPECT_EQ(QString(lines).remove('\n'), QString(text).remove(16, 1));
}

TEST(ErrorBoxLines, AVeryLongMessageShowsItsStartAndItsEnd) {
  QString text = "'";
  for (int i = 0; i < 30000; ++i) text += QChar(u'a' + i % 26);
  text += "\U0001F600' is not a valid integer value.";
  const QString lines = window::errorBoxLines(text, boxFont(), 400);
  EXPECT_LE(widestLine(lines, boxFont()), 400);
  // Lines broken at blanks lose the blank: compare without them.
  const auto squeezed = [](QString s) { return s.remove('\n').remove(' '); };
  const QString shown = squeezed(lines);
  EXPECT_LT(shown.size(), 1600);
  EXPECT_TRUE(shown.startsWith(text.left(1200)));
  EXPECT_TRUE(shown.endsWith(squeezed(text.right(199))));
  EXPECT_TRUE(lines.contains(QStringLiteral("characters not shown")));
  EXPECT_TRUE(shown.contains(QString::fromUtf8("\U0001F600")));
}

TEST(ErrorBoxLines, AShortenedMessageCutsNoCharacterInTwo) {
  // Characters beyond 16 bits right where the start ends and where the end begins.
  const QString wide = QString::fromUtf8("\U0001F600");
  const QString text = QString(1199, 'a') + wide + QString(5000, 'b') + wide + QString(199, 'c');
  const QString lines = window::errorBoxLines(text, boxFont(), 400);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].isHighSurrogate()) {
      ASSERT_TRUE(i + 1 < lines.size() && lines[i + 1].isLowSurrogate()) << i;
      ++i;
    } else {
      ASSERT_FALSE(lines[i].isLowSurrogate()) << i;
    }
  }
}

class ErrorBoxTest : public FormTest {};

// A 100 KB argument: the start-up's box stays on the screen and shows its whole text area.
TEST_F(ErrorBoxTest, ForAHugeArgumentFitsTheScreenAndShowsItsText) {
  QRect frame, screen;
  int labelWidth = 0, textWidth = 0;
  QString text;
  watcher.beforeDismiss = [&](const SeenBox&) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    frame = box->frameGeometry();
    screen = box->screen()->availableGeometry();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    labelWidth = label->width();
    text = label->text();
    textWidth = widestLine(text, label->font());
  };
  start({std::string(100000, 'A'), "9600"});
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_TRUE(text.startsWith("Cannot open file\nCOMAAAA"));
  EXPECT_TRUE(text.endsWith("AAA."));
  EXPECT_LE(frame.width(), 520);
  EXPECT_TRUE(screen.contains(frame)) << "box " << frame.width() << "x" << frame.height();
  EXPECT_LE(textWidth, labelWidth);
}

// The "bad digit" box is two words wide by itself; the title bar must still have room for the
// caption beside a window manager's icon and buttons.
TEST_F(ErrorBoxTest, BadDigitBoxLeavesRoomForItsCaption) {
  startOnPort();
  form->InpNum->setEditText("10,a");
  form->SendN->click();
  ASSERT_EQ(watcher.boxes().size(), 1u);
  const SeenBox& box = watcher.boxes()[0];
  EXPECT_EQ(box.text, "bad digit");
  const int caption = QFontMetrics(QApplication::font("QMessageBox")).horizontalAdvance(box.title);
  EXPECT_GE(box.size.width(), caption + 150) << "caption " << box.title.toStdString();
}

}  // namespace
}  // namespace porttool::testing

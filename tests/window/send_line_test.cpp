// What a send line makes of pasted line breaks and control pictures, how the recent lists tell
// lines apart, and that no line they hold can spoil the settings file for the next start.
#include "support/bytes.h"
#include "support/files.h"
#include "window/form_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGlyphRun>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;

class SendLineTest : public FormTest {
 protected:
  void SetUp() override { startOnPort(); }

  // The operator pastes `text` into the box's line, as Ctrl+V does.
  void paste(QComboBox* box, const QString& text) {
    QApplication::clipboard()->setText(text);
    box->lineEdit()->clear();
    box->lineEdit()->setFocus();
    QTest::keySequence(box->lineEdit(), QKeySequence::Paste);
  }

  std::string sent() { return pty.readUntilQuiet(150ms); }

  void restart() {
    form->close();
    form.reset();
    watcher.clear();
    startOnPort();
  }
};

TEST_F(SendLineTest, PastedLineBreakGoesOutAndTheNextStartLoadsTheLineWhole) {
  form->AutoLF->setChecked(true);
  paste(form->InpChar, QStringLiteral("ATZ\r\nATI"));
  // The line shows the line break as the log would, one picture per byte.
  const QString shown = QString::fromUtf8("ATZ\u240D\u240AATI");
  EXPECT_EQ(form->InpChar->currentText(), shown);
  form->SendC->click();
  EXPECT_EQ(hexBytes(sent()), "41 54 5A 0D 0A 41 54 49 0D");
  EXPECT_EQ(form->InpChar->itemText(0), shown);

  restart();
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(form->InpChar->itemText(0), shown);
  EXPECT_TRUE(form->InpChar->itemText(1).isEmpty());
  EXPECT_EQ(form->InpNum->currentIndex(), 0);
  form->InpChar->setCurrentIndex(0);
  form->SendC->click();
  EXPECT_EQ(hexBytes(sent()), "41 54 5A 0D 0A 41 54 49");  // AutoLF is not kept
  // A run that changes nothing leaves the file as it was.
  restart();
  const std::string before = readFile(settingsFile());
  restart();
  EXPECT_TRUE(watcher.boxes().empty());
  form->close();
  EXPECT_EQ(hexBytes(readFile(settingsFile())), hexBytes(before));
}

TEST_F(SendLineTest, PastedLineBreakInTheNumberLineSeparatesAndTheNextStartLoads) {
  paste(form->InpNum, QStringLiteral("1\r\n2"));
  form->SendN->click();
  EXPECT_EQ(hexBytes(sent()), "01 02");
  const QString shown = QString::fromUtf8("1\u240D\u240A2");
  EXPECT_EQ(form->InpNum->itemText(0), shown);

  restart();
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(form->InpNum->currentIndex(), 0);
  EXPECT_EQ(form->InpNum->currentText(), shown);
  form->SendN->click();
  EXPECT_EQ(hexBytes(sent()), "01 02");
}

TEST_F(SendLineTest, LineCopiedFromTheLogGoesBackOutAsTheBytesItShows) {
  // The log's copy puts control bytes on the clipboard as their pictures.
  paste(form->InpChar, QString::fromUtf8("\u2402AB\u2403\u2400\u2421\u241A\u240D"));
  form->SendC->click();
  EXPECT_EQ(hexBytes(sent()), "02 41 42 03 00 7F 1A 0D");
  restart();
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(form->InpChar->itemText(0),
            QString::fromUtf8("\u2402AB\u2403\u2400\u2421\u241A\u240D"));
}

TEST_F(SendLineTest, LinesThatSendTheSameBytesAreOneEntry) {
  // Under Windows-1251 neither letter exists: both go out as "?".
  for (const char* line : {"\u00FC", "\u00F6", "?"}) {
    form->InpChar->setEditText(QString::fromUtf8(line));
    form->SendC->click();
    EXPECT_EQ(hexBytes(sent()), "3F") << line;
  }
  EXPECT_EQ(form->InpChar->itemText(0), QStringLiteral("?"));
  EXPECT_TRUE(form->InpChar->itemText(1).isEmpty());

  for (const char* line : {"1\u00FC2", "1?2", "1\u00F62"}) {
    form->InpNum->setEditText(QString::fromUtf8(line));
    form->SendN->click();
    EXPECT_EQ(hexBytes(sent()), "01 02") << line;
  }
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("1?2"));
  EXPECT_TRUE(form->InpNum->itemText(1).isEmpty());
  // The number box shows the line as it went out.
  EXPECT_EQ(form->InpNum->currentText(), QStringLiteral("1?2"));

  // Letters of the code page stay as they are, and differ from one another.
  for (const char* line : {"\u0410", "\u0430"}) {
    form->InpChar->setEditText(QString::fromUtf8(line));
    form->SendC->click();
  }
  EXPECT_EQ(hexBytes(sent()), "C0 E0");
  EXPECT_EQ(form->InpChar->itemText(0), QString::fromUtf8("\u0430"));
  EXPECT_EQ(form->InpChar->itemText(1), QString::fromUtf8("\u0410"));
  EXPECT_EQ(form->InpChar->itemText(2), QStringLiteral("?"));
}

TEST_F(SendLineTest, SelectionLineWithANulShowsWholeInTheErrorBox) {
  form->close();
  form.reset();
  std::string file;
  for (int i = 0; i < 4; ++i) file += "FALSE\r\n";
  for (int i = 0; i < 20; ++i) file += "\r\n";
  file += std::string(
              "\0"
              "1\x7F",
              3) +
          "\r\n";
  writeFile(settingsFile(), file);
  startOnPort();
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text,
            QString::fromUtf8("'\u24001\u2421' is not a valid integer value."));
}

// The pictures stand for bytes the operator must tell apart (CR from LF, NUL from a space): in a
// send line and in the error box each must be drawn by some installed font, not as the empty box
// a missing glyph gives.
TEST_F(SendLineTest, ControlPicturesHaveGlyphsInTheLinesAndTheErrorBox) {
  QString pictures;
  for (int byte = 0; byte < 0x20; ++byte) pictures += QChar(char16_t(0x2400 + byte));
  pictures += QChar(char16_t(0x2421));
  const std::pair<const char*, QFont> fonts[] = {
      {"character line", form->InpChar->lineEdit()->font()},
      {"number line", form->InpNum->lineEdit()->font()},
      {"error box", QApplication::font("QMessageBox")},
  };
  for (const auto& [where, font] : fonts) {
    QTextLayout layout(pictures, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      for (const quint32 glyph : run.glyphIndexes()) {
        EXPECT_NE(glyph, 0u) << where << ": a picture has no glyph in "
                             << run.rawFont().familyName().toStdString();
        ++glyphs;
      }
    }
    EXPECT_EQ(glyphs, pictures.size()) << where;
  }
}

}  // namespace
}  // namespace porttool::testing

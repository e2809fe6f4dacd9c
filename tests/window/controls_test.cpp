// The main window's controls: their places, captions, initial states, tab order, and the modem
// lines that the DTR and RTS switches drive.
#include "window/form_fixture.h"

#include "logview/log_view.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace porttool::testing {
namespace {

using port::ModemCommand;
using ControlsTest = FormTest;

TEST_F(ControlsTest, EveryControlAtItsPlaceWithItsCaption) {
  startOnPort();
  struct Row {
    QWidget* widget;
    QString caption;
    QRect geometry;
  };
  const Row rows[] = {
      {form->SendC, "Send", {456, 24, 49, 25}},      {form->SendN, "Send", {456, 64, 49, 25}},
      {form->InBuf, "", {8, 120, 497, 201}},         {form->InClear, "Clear", {8, 336, 73, 25}},
      {form->Hexed, "HEX", {400, 336, 49, 25}},      {form->Priem, "Прием", {456, 336, 57, 25}},
      {form->SaveBTN, "Save to", {88, 336, 65, 25}}, {form->DTRbox, "DTR", {296, 328, 49, 17}},
      {form->RTSBox, "RTS", {296, 352, 57, 17}},     {form->AKSbox, "Auto KS", {181, 347, 81, 17}},
      {form->InpNum, "", {80, 64, 369, 21}},         {form->AutoLF, "AutoLF", {440, 0, 73, 17}},
      {form->InpChar, "", {80, 24, 369, 21}},        {form->Label2, "Символы:", {8, 24, 65, 25}},
      {form->Label1, "Числа:", {8, 64, 65, 25}},     {form->Bevel1, "", {8, 104, 497, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.widget->metaObject()->className() + (" " + row.caption.toStdString()));
    EXPECT_EQ(row.widget->geometry(), row.geometry);
    EXPECT_EQ(row.widget->parentWidget(), form.get());
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(row.widget)) caption = b->text();
    if (auto* l = qobject_cast<QLabel*>(row.widget)) caption = l->text();
    EXPECT_EQ(caption, row.caption);
    EXPECT_EQ(row.widget->font().pointSize(), 8);
  }
  EXPECT_EQ(form->Label1->alignment(), Qt::AlignCenter);
  EXPECT_EQ(form->Label2->alignment(), Qt::AlignCenter);
  EXPECT_EQ(form->pos(), QPoint(159, 96));
}

// The icon comes with the window's library, wherever the window is made.
TEST_F(ControlsTest, WindowHasItsIcon) {
  startOnPort();
  EXPECT_FALSE(form->windowIcon().pixmap(32).isNull());
}

TEST_F(ControlsTest, InitialStates) {
  startOnPort();
  for (QCheckBox* box :
       {form->Hexed, form->Priem, form->DTRbox, form->RTSBox, form->AKSbox, form->AutoLF})
    EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(form->AutoLF->toolTip(), QStringLiteral("Относится к символьной!"));
  for (QWidget* w : std::initializer_list<QWidget*>{
           form->SendC, form->SendN, form->InClear, form->SaveBTN, form->Hexed, form->Priem,
           form->DTRbox, form->RTSBox, form->AKSbox, form->InpNum, form->InpChar, form->InBuf})
    EXPECT_TRUE(w->toolTip().isEmpty());

  for (auto [box, n] : {std::pair{form->InpNum, 20}, std::pair{form->InpChar, 30}}) {
    EXPECT_TRUE(box->isEditable());
    EXPECT_EQ(box->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(box->count(), n);
    EXPECT_EQ(box->maxVisibleItems(), 8);
    EXPECT_TRUE(box->currentText().isEmpty());
  }
  // No settings file: the load still selects the number list's slot 0.
  EXPECT_EQ(form->InpNum->currentIndex(), 0);
  EXPECT_EQ(form->InpChar->currentIndex(), -1);

  EXPECT_EQ(form->InBuf->toPlainText(), QStringLiteral("\n"));
  // Editable and wrapped at its width: the receive view tests.
  EXPECT_EQ(form->InBuf->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form->InBuf->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  for (QPushButton* b : {form->SendC, form->SendN, form->InClear, form->SaveBTN}) {
    EXPECT_FALSE(b->isDefault());
    EXPECT_FALSE(b->autoDefault());
  }
  // The save dialog comes at the first Save (its settings: the receive tests).
  EXPECT_EQ(form->SaveDialog, nullptr);
}

TEST_F(ControlsTest, TabOrder) {
  startOnPort();
  const QWidget* expected[] = {form->SendC,  form->SendN,  form->InBuf,   form->InClear,
                               form->Hexed,  form->Priem,  form->SaveBTN, form->DTRbox,
                               form->RTSBox, form->AKSbox, form->InpNum,  form->AutoLF,
                               form->InpChar};
  for (std::size_t i = 1; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    QWidget* w = const_cast<QWidget*>(expected[i - 1]);
    QWidget* n = w->nextInFocusChain();
    // The parts of a control (a combo box's line edit, a text box's viewport and scroll bars)
    // and widgets that take no focus are not stops of their own.
    while (n && (w->isAncestorOf(n) || n->focusPolicy() == Qt::NoFocus)) n = n->nextInFocusChain();
    EXPECT_EQ(n, expected[i]);
  }
}

TEST_F(ControlsTest, TabLeavesTheReceiveLog) {
  startOnPort();
  form->show();
  QApplication::setActiveWindow(form.get());
  form->InBuf->setFocus();
  QTest::keyClick(form->InBuf, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->InClear);
  EXPECT_EQ(form->InBuf->toPlainText(), QStringLiteral("\n"));
}

// What a screen reader is told of each control: the send lines are named by their captions
// (which are linked to them), and the two Send buttons say which line they send.
TEST_F(ControlsTest, ScreenReadersTellTheControlsApart) {
  startOnPort();
  struct Row {
    QObject* object;
    QAccessible::Role role;
    QString name;
    QString description;
  };
  const Row rows[] = {
      {form->SendC, QAccessible::Button, "Send", "Sends the Символы line"},
      {form->SendN, QAccessible::Button, "Send", "Sends the Числа line"},
      {form->InpChar, QAccessible::ComboBox, "Символы", ""},
      {form->InpChar->lineEdit(), QAccessible::EditableText, "Символы", ""},
      {form->InpNum, QAccessible::ComboBox, "Числа", ""},
      {form->InpNum->lineEdit(), QAccessible::EditableText, "Числа", ""},
      {form->Label2, QAccessible::StaticText, "Символы:", ""},
      {form->Label1, QAccessible::StaticText, "Числа:", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row.object);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), row.role);
    EXPECT_EQ(a->text(QAccessible::Name), row.name);
    EXPECT_EQ(a->text(QAccessible::Description), row.description);
  }
  // Each caption labels its line, as the relation a screen reader follows.
  for (auto [label, box] : {std::pair{form->Label2, form->InpChar}, {form->Label1, form->InpNum}}) {
    EXPECT_EQ(label->buddy(), box);
    const auto labels = QAccessible::queryAccessibleInterface(box)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->object(), label);
  }
}

// The log's context menu as the window has it, its own entries with the window's: each with a
// mnemonic of its own.
TEST_F(ControlsTest, EveryEntryOfTheLogsMenuHasItsOwnMnemonic) {
  startOnPort();
  form->show();
  QStringList entries;
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text();
      menu->close();
    }
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10),
                              form->InBuf->viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(form->InBuf->viewport(), &menuEvent);
  ASSERT_GE(entries.size(), 5);
  QSet<QChar> mnemonics;
  for (const QString& entry : entries) {
    SCOPED_TRACE(entry.toStdString());
    const qsizetype amp = entry.indexOf(u'&');
    ASSERT_GE(amp, 0);
    ASSERT_LT(amp + 1, entry.size());
    EXPECT_FALSE(mnemonics.contains(entry[amp + 1].toLower()));
    mnemonics.insert(entry[amp + 1].toLower());
  }
}

TEST_F(ControlsTest, ModemSwitchesSetBothLinesDtrFirst) {
  startOnPort();
  modem.clear();
  form->DTRbox->click();
  EXPECT_EQ(modem, (std::vector{ModemCommand::SetDtr, ModemCommand::ClrRts}));
  modem.clear();
  form->RTSBox->click();
  EXPECT_EQ(modem, (std::vector{ModemCommand::SetDtr, ModemCommand::SetRts}));
  modem.clear();
  form->DTRbox->click();
  EXPECT_EQ(modem, (std::vector{ModemCommand::ClrDtr, ModemCommand::SetRts}));
  modem.clear();
  // Setting a box to the state it has is no click.
  form->DTRbox->setChecked(false);
  EXPECT_TRUE(modem.empty());
  // The other switches send nothing.
  form->Hexed->click();
  form->AKSbox->click();
  form->AutoLF->click();
  EXPECT_TRUE(modem.empty());
  EXPECT_EQ(pty.readUntilQuiet(std::chrono::milliseconds(100)), "");
}

TEST_F(ControlsTest, ModemSwitchesWithoutAUsablePortDoNothing) {
  // No port at all, and a port that opened but whose speed was refused (never configured).
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"3", "fast"}}) {
    start(args);
    form->DTRbox->click();
    form->RTSBox->click();
    EXPECT_TRUE(modem.empty());
    EXPECT_EQ(watcher.boxes().size(), 1u);  // only start-up's own error
    form.reset();
    watcher.clear();
  }
}

TEST_F(ControlsTest, EnterInAnInputBoxSendsNothing) {
  startOnPort();
  form->show();
  for (QComboBox* box : {form->InpChar, form->InpNum}) {
    const int rows = box->count();
    box->lineEdit()->setFocus();
    QTest::keyClicks(box->lineEdit(), "12");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(box->count(), rows);
    EXPECT_EQ(box->currentText(), QStringLiteral("12"));
  }
  EXPECT_EQ(pty.readUntilQuiet(std::chrono::milliseconds(100)), "");
}

TEST_F(ControlsTest, ResizingLeavesEveryControlInPlace) {
  startOnPort();
  form->show();
  const QRect before = form->SendC->geometry();
  const QRect log = form->InBuf->geometry();
  form->resize(900, 700);
  QApplication::processEvents();
  EXPECT_EQ(form->SendC->geometry(), before);
  EXPECT_EQ(form->InBuf->geometry(), log);
}

}  // namespace
}  // namespace porttool::testing

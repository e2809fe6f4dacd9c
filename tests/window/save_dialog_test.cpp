#include "window/save_dialog.h"

#include "support/files.h"
#include "support/modal_watcher.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace porttool::window {
namespace {

using porttool::testing::ModalWatcher;
using porttool::testing::ScopedEnv;
using porttool::testing::writeFile;

// A home folder of the test's own, so the documents folder is one it controls.
class ReceiveSaveDialog : public ::testing::Test {
 protected:
  ReceiveSaveDialog() { configureSaveDialog(dialog); }

  // What the dialog showed when it came up, then how it was answered.
  struct Showing {
    QString folder;
    QString offeredName;
  };

  // Answers the next showings in turn: a file name to type and accept, or empty to cancel.
  std::vector<Showing> answer(std::vector<QString> names, const std::vector<std::string>& lasts,
                              std::vector<std::string>* results) {
    std::vector<Showing> seen;
    std::size_t turn = 0;
    watcher.onDialog = [&](QWidget* modal) {
      auto* d = qobject_cast<QFileDialog*>(modal);
      if (!d) return;
      auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      seen.push_back({d->directory().absolutePath(), name ? name->text() : QString()});
      const QString typed = names.at(turn);
      if (typed.isEmpty()) {
        d->reject();
      } else {
        if (name) name->setText(typed);
        static_cast<QDialog*>(d)->accept();  // QFileDialog hides it
      }
    };
    for (; turn < lasts.size(); ++turn) results->push_back(runSaveDialog(dialog, lasts[turn]));
    watcher.onDialog = nullptr;
    return seen;
  }

  QTemporaryDir home;
  QFileDialog dialog;
  ModalWatcher watcher;

 private:
  ScopedEnv home_{"HOME", home.path().toStdString()};
  ScopedEnv config_{"XDG_CONFIG_HOME", home.filePath(".config").toStdString()};
};

TEST_F(ReceiveSaveDialog, Settings) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Сохранить прием в..."));
  EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("TXT file (*.txt)")});
  EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("TXT"));
  EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
  EXPECT_TRUE(dialog.isSizeGripEnabled());
}

TEST_F(ReceiveSaveDialog, StartsInTheDocumentsFolderAndOffersTheLastPath) {
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
  const QString documents = QDir(home.filePath(QStringLiteral("Documents"))).absolutePath();
  const QString chosen = QDir(documents).filePath(QStringLiteral("first.txt"));

  std::vector<std::string> results;
  const auto seen = answer({chosen, QString()}, {"", chosen.toStdString()}, &results);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].folder, documents);
  EXPECT_EQ(seen[0].offeredName, QString());
  EXPECT_EQ(results[0], chosen.toStdString());
  // The second showing offers the path confirmed at the first; cancelled, it gives nothing.
  EXPECT_EQ(seen[1].folder, documents);
  EXPECT_EQ(seen[1].offeredName, QStringLiteral("first.txt"));
  EXPECT_EQ(results[1], "");
}

TEST_F(ReceiveSaveDialog, HomeFolderWhenThereIsNoDocumentsFolder) {
  std::vector<std::string> results;
  const auto seen = answer({QString()}, {""}, &results);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].folder, QDir(home.path()).absolutePath());
  EXPECT_EQ(results[0], "");
}

TEST_F(ReceiveSaveDialog, EveryShowingStartsInTheDocumentsFolderAgain) {
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("elsewhere")));
  const QString documents = QDir(home.filePath(QStringLiteral("Documents"))).absolutePath();
  dialog.setDirectory(home.filePath(QStringLiteral("elsewhere")));
  std::vector<std::string> results;
  // Cancelled after typing a name: the next showing offers no name.
  const auto seen = answer({QString(), QString()}, {"", ""}, &results);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].folder, documents);
  EXPECT_EQ(seen[1].folder, documents);
  EXPECT_EQ(seen[1].offeredName, QString());
}

TEST_F(ReceiveSaveDialog, TypedNameWithoutExtensionGetsTxt) {
  std::vector<std::string> results;
  answer({QStringLiteral("capture")}, {""}, &results);
  EXPECT_EQ(results.at(0),
            QDir(home.path()).absoluteFilePath(QStringLiteral("capture.TXT")).toStdString());
}

TEST_F(ReceiveSaveDialog, ExistingFileIsTakenWithoutAQuestion) {
  const QString existing = home.filePath(QStringLiteral("old.txt"));
  writeFile(existing.toStdString(), "old");
  std::vector<std::string> results;
  answer({existing}, {""}, &results);
  EXPECT_EQ(results.at(0), existing.toStdString());
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(ReceiveSaveDialog, SecondShowingOffersTheFirstPathInItsOwnFolder) {
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("logs")));
  const QString chosen =
      QDir(home.filePath(QStringLiteral("logs"))).absoluteFilePath(QStringLiteral("a.txt"));
  std::vector<std::string> results;
  const auto seen = answer({chosen, QStringLiteral("b.txt")}, {"", chosen.toStdString()}, &results);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].folder, QFileInfo(chosen).absolutePath());
  EXPECT_EQ(seen[1].offeredName, QStringLiteral("a.txt"));
  EXPECT_EQ(results.at(1),
            QFileInfo(chosen).dir().absoluteFilePath(QStringLiteral("b.txt")).toStdString());
}

TEST_F(ReceiveSaveDialog, NothingStaysOnScreenAfterANameTakenFromTheCompletionList) {
  // Two names in the folder the dialog starts in, both offered for "ca".
  writeFile(home.filePath(QStringLiteral("capture.txt")).toStdString(), "old");
  writeFile(home.filePath(QStringLiteral("cabbage.txt")).toStdString(), "old");
  bool listShown = false;
  watcher.onDialog = [&](QWidget* modal) {
    auto* d = qobject_cast<QFileDialog*>(modal);
    if (!d) return;
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name && name->completer());
    QAbstractItemView* list = name->completer()->popup();
    name->setFocus();
    // Qt reads the folder on a thread of its own: the list is whole when it has. Typed before
    // that, the name finds nothing to offer and no list comes up (seen on a loaded machine), so
    // the name is typed again until one does.
    QElapsedTimer clock, sinceTyped;
    clock.start();
    QTest::keyClicks(name, QStringLiteral("ca"));
    sinceTyped.start();
    while (!(list->isVisible() && list->model()->rowCount() == 2) && clock.elapsed() < 10000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (!list->isVisible() && sinceTyped.elapsed() > 500) {
        name->clear();
        QTest::keyClicks(name, QStringLiteral("ca"));
        sinceTyped.restart();
      }
    }
    listShown = list->isVisible();
    if (!listShown) return d->reject();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);  // takes the name and accepts the dialog
    if (d->isVisible()) QTest::keyClick(name, Qt::Key_Return);
  };
  const std::string result = runSaveDialog(dialog, "");
  watcher.onDialog = nullptr;
  ASSERT_TRUE(listShown) << "the completion list never came up";
  EXPECT_EQ(QFileInfo(QString::fromStdString(result)).path(), QDir(home.path()).absolutePath());
  // Whatever the dialog left would show by now.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " still on screen";
}

}  // namespace
}  // namespace porttool::window

// The icon set, the prompt service and the GUI test fixture itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "guikit/Icons.h"
#include "guikit/UserPrompt.h"
#include "testsupport/gui/GuiTest.h"

namespace {

// Checks the kit's icons against its built-in resources, then the replaceable prompt service, then
// the helpers that drive widgets in GUI tests. Two prompt cases put a ScriptedPrompt in scope:
// calls made through guikit::Prompt() take its queued answers in turn and are recorded in asked().
// The third answers a real message box from a timer. The last case builds a small window and works
// its menu, line edit and button through testsupport, ending with a signal and a call that need
// the event loop.
TEST(KitIcons, EveryIconOfTheSetDraws) {
    ASSERT_EQ(guikit::KitIconNames().size(), 17);
    // The set named in the code is the set built in, no more and no less.
    guikit::KitIcon(QStringLiteral("run"));
    QStringList built = QDir(QStringLiteral(":/guikit/icons")).entryList();
    // "run.svg" becomes "run", the form in which the names are given; both lists are then sorted,
    // as their order is not under test.
    built.replaceInStrings(QStringLiteral(".svg"), QString());
    QStringList named = guikit::KitIconNames();
    built.sort();
    named.sort();
    EXPECT_EQ(built, named);
    for (const QString& name : guikit::KitIconNames()) {
        SCOPED_TRACE(name.toStdString());
        const QIcon icon = guikit::KitIcon(name);
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(24, 24).toImage();
        ASSERT_EQ(image.size(), QSize(24, 24));
        // Drawn, not blank: a good part of the square is covered.
        int covered = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) > 128;
        }
        // Each pixel more than half opaque has added 1. 576 / 10 is 57 in whole numbers, so an
        // icon needs at least 58 such pixels.
        EXPECT_GT(covered, 24 * 24 / 10);
    }
    EXPECT_TRUE(guikit::KitIcon(QStringLiteral("no-such-icon")).isNull());
}

TEST(UserPrompt, AScriptedPromptAnswersInOrderAndIsRemovedAfterwards) {
    guikit::UserPrompt* const before = &guikit::Prompt();
    {
        testsupport::ScriptedPrompt script;
        // The default button passed below is Yes, so getting Cancel shows that the answer came
        // from the script.
        script.Then(QMessageBox::Cancel).Then(QStringLiteral("/p/a.vqp"));
        EXPECT_EQ(&guikit::Prompt(), &script);
        EXPECT_EQ(guikit::Prompt().Message(guikit::PromptKind::question, nullptr,
                                           QStringLiteral("Save Project File"),
                                           QStringLiteral("Project has been modified."),
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                           QMessageBox::Yes),
                  QMessageBox::Cancel);
        EXPECT_EQ(guikit::Prompt().OpenFileName(nullptr, QStringLiteral("Open"), {}, {}),
                  QStringLiteral("/p/a.vqp"));
        ASSERT_EQ(script.asked().size(), 2u);
        EXPECT_EQ(script.asked()[0].what, "question");
        EXPECT_EQ(script.asked()[0].title, QStringLiteral("Save Project File"));
        EXPECT_EQ(script.asked()[1].what, "open");
    }
    EXPECT_EQ(&guikit::Prompt(), before);
}

// Message texts carry paths and compiler output: a text that looks like markup is shown as it is.
TEST(UserPrompt, TheQtPromptShowsItsTextAsPlainText) {
    // Starts as something other than the expected value, so the check below fails if the timer's
    // function did not get to the box.
    Qt::TextFormat format = Qt::RichText;
    QString shown;
    // Message blocks until the box is closed, so the function is queued first and runs inside the
    // box's own event loop; its click on Ok lets Message return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        format = box->textFormat();
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    const QString text = QStringLiteral("Error: /p/<b>bold</b>.bas line 3:");
    EXPECT_EQ(guikit::Prompt().Message(guikit::PromptKind::warning, nullptr, QStringLiteral("Compilation Warning"), text),
              QMessageBox::Ok);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, text);
}

// A dialog script may ask further prompts while it runs (a dialog that opens a message box).
TEST(UserPrompt, AScriptedDialogMayAskFurtherPrompts) {
    testsupport::ScriptedPrompt script;
    QString inner;
    // Answers are taken from the front: RunDialog uses up the dialog script, so the Message call
    // inside it finds Ok next. The 7 returned here becomes RunDialog's result.
    script.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog&) {
              const QMessageBox::StandardButton b = guikit::Prompt().Message(
                  guikit::PromptKind::information, nullptr, QStringLiteral("Inner"), QStringLiteral("text"));
              inner = b == QMessageBox::Ok ? QStringLiteral("ok") : QStringLiteral("other");
              return 7;
          }))
        .Then(QMessageBox::Ok);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Outer"));
    EXPECT_EQ(guikit::Prompt().RunDialog(dialog), 7);
    EXPECT_EQ(inner, QStringLiteral("ok"));
    // The outer dialog is recorded before its script runs, which puts the inner prompt at index 1.
    ASSERT_EQ(script.asked().size(), 2u);
    EXPECT_EQ(script.asked()[1].title, QStringLiteral("Inner"));
}

TEST(GuiFixture, MenusKeysMouseAndQueuedSignals) {
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    int shown = 0;
    QObject::connect(file, &QMenu::aboutToShow, [&] { ++shown; });
    QAction* open = file->addAction(QStringLiteral("&Open..."));
    int opened = 0;
    QObject::connect(open, &QAction::triggered, [&] { ++opened; });
    auto* edit = new QLineEdit;
    auto* button = new QPushButton(QStringLiteral("Go"));
    // Declared after window, so it is destroyed first and leaves its parent; the other way round
    // the window would delete an object on the stack.
    QWidget central;
    window.setCentralWidget(&central);
    edit->setParent(&central);
    button->setParent(&central);
    button->move(0, 40);
    window.show();

    EXPECT_EQ(testsupport::MenuAction(window.menuBar(), {"File", "Open..."}), open);
    EXPECT_TRUE(testsupport::TriggerMenu(&window, {"File", "Open..."}));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(opened, 1);
    open->setEnabled(false);
    EXPECT_FALSE(testsupport::TriggerMenu(&window, {"File", "Open..."}));
    EXPECT_FALSE(testsupport::TriggerMenu(&window, {"File", "Close"}));

    edit->setFocus();
    testsupport::TypeText(edit, QStringLiteral("abc"));
    testsupport::PressKey(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));

    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    testsupport::Click(button);
    EXPECT_EQ(clicks, 1);

    // A signal that arrives through the event loop later.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    // The timer fires from the event loop, which runs inside this wait, so the signal cannot slip
    // by between start and here.
    EXPECT_TRUE(testsupport::WaitForSignal(&timer, &QTimer::timeout));
    bool later = false;
    QMetaObject::invokeMethod(&window, [&] { later = true; }, Qt::QueuedConnection);
    EXPECT_FALSE(later);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return later; }));
}

}  // namespace

// The fixture of the GUI tests: one QApplication per test program on the offscreen platform
// (made before the first test, deleted after the last), helpers for keys, mouse, menus and for
// waiting on queued signals, and a scripted UserPrompt that answers without a modal loop.
// Every wait has a deadline.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <sys/wait.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "guikit/UserPrompt.h"

namespace testsupport {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // CTest sets the offscreen platform; a test program started by hand gets it too.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app_.reset();
    }

private:
    int argc_ = 1;
    char name_[16] = "gui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

inline const bool kGuiEnvironmentRegistered =
    (::testing::AddGlobalTestEnvironment(new GuiEnvironment), true);

// Runs queued events, deferred deletions included.
inline void ProcessEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until the condition holds or the deadline passes; whether it holds.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        ProcessEvents();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs the event loop until the child process ends (this process serves it meanwhile); its exit
// code, or -1 when it was ended by a signal or still ran at the deadline.
inline int WaitChildServing(pid_t child, int milliseconds = 10000) {
    int status = -1;
    WaitUntil([&] {
        int s = 0;
        if (waitpid(child, &s, WNOHANG) != child) return false;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        return true;
    }, milliseconds);
    return status;
}

// Waits for the next emission of the signal (queued connections included).
template <typename Object, typename Signal>
bool WaitForSignal(Object* object, Signal signal, int milliseconds = 5000) {
    QSignalSpy spy(object, signal);
    return spy.wait(milliseconds);
}

inline void Click(QWidget* widget, QPoint position = QPoint(),
                  Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(widget, button, Qt::NoModifier, position);
}
inline void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, key, modifiers);
}
inline void TypeText(QWidget* widget, const QString& text) { QTest::keyClicks(widget, text); }

// The action of a menu path such as {"File", "Open"} (texts compared without their '&'); with
// showMenus each menu on the way sends aboutToShow first, as when the user opens it.
inline QAction* MenuAction(QMenuBar* bar, const QStringList& path, bool showMenus = false) {
    QList<QAction*> actions = bar->actions();
    QAction* found = nullptr;
    for (const QString& step : path) {
        found = nullptr;
        for (QAction* a : actions) {
            if (a->text().remove(QLatin1Char('&')) == step) {
                found = a;
                break;
            }
        }
        if (!found) return nullptr;
        actions.clear();
        if (QMenu* menu = found->menu()) {
            if (showMenus) emit menu->aboutToShow();
            actions = menu->actions();
        }
    }
    return found;
}

// Triggers a menu entry as a click would; false when it is missing or disabled.
inline bool TriggerMenu(QMainWindow* window, const QStringList& path) {
    QAction* action = MenuAction(window->menuBar(), path, true);
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    return true;
}

// A prompt that answers from a script in order and records every question. A prompt that the
// script does not expect fails the test and is answered as cancelled.
class ScriptedPrompt : public guikit::UserPrompt {
public:
    struct Asked {
        std::string what;  // "information", "warning", "critical", "question", "open", "save",
                           // "folder" or "dialog"
        QString title;
        QString text;
    };
    using DialogScript = std::function<int(QDialog&)>;
    using Answer = std::variant<QMessageBox::StandardButton, QString, DialogScript>;

    ScriptedPrompt() : installed_(*this) {}
    ~ScriptedPrompt() override {
        EXPECT_TRUE(answers_.empty()) << answers_.size() << " scripted answers were never asked for";
    }

    ScriptedPrompt& Then(Answer answer) {
        answers_.push_back(std::move(answer));
        return *this;
    }
    const std::vector<Asked>& asked() const { return asked_; }

    QMessageBox::StandardButton Message(guikit::PromptKind kind, QWidget*, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons,
                                        QMessageBox::StandardButton) override {
        static const char* const names[] = {"information", "warning", "critical", "question"};
        const auto* button = Next<QMessageBox::StandardButton>(names[static_cast<int>(kind)], title, text);
        return button ? *button : QMessageBox::Cancel;
    }
    QString OpenFileName(QWidget*, const QString& caption, const QString&, const QString&) override {
        const auto* path = Next<QString>("open", caption, {});
        return path ? *path : QString();
    }
    QString SaveFileName(QWidget*, const QString& caption, const QString&, const QString&) override {
        const auto* path = Next<QString>("save", caption, {});
        return path ? *path : QString();
    }
    QString ExistingFolder(QWidget*, const QString& caption, const QString&) override {
        const auto* path = Next<QString>("folder", caption, {});
        return path ? *path : QString();
    }
    int RunDialog(QDialog& dialog) override {
        const auto* script = Next<DialogScript>("dialog", dialog.windowTitle(), {});
        return script ? (*script)(dialog) : QDialog::Rejected;
    }

private:
    template <typename T>
    const T* Next(const char* what, const QString& title, const QString& text) {
        asked_.push_back({what, title, text});
        if (answers_.empty()) {
            ADD_FAILURE() << "unscripted " << what << " prompt: " << title.toStdString() << " / "
                          << text.toStdString();
            return nullptr;
        }
        // Each answer stays alive until the prompt ends: a dialog script may ask further prompts
        // while it runs (a deque keeps references to its elements when it grows at the end).
        used_.push_back(std::move(answers_.front()));
        answers_.pop_front();
        const T* answer = std::get_if<T>(&used_.back());
        if (!answer) ADD_FAILURE() << "the scripted answer does not fit the " << what << " prompt " << title.toStdString();
        return answer;
    }

    std::deque<Answer> answers_;
    std::deque<Answer> used_;
    std::vector<Asked> asked_;
    guikit::ScopedPrompt installed_;
};

}  // namespace testsupport

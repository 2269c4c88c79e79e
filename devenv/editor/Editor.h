// The editor window of Caldrith: one tab per buffer, each a QScintilla view of a file (or of an
// untitled text). There is always at least one buffer, as in SciTE.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "devenv/editor/Caldrith.h"

class QEventLoop;
class QTabWidget;
class QsciScintilla;

namespace guikit {
class DirectorServer;
}

namespace caldrith {

class Editor : public QWidget {
public:
    Editor(QWidget* host, ReportCallback callback);
    ~Editor() override;

    // Serves the director channel; false when another program serves it already.
    bool ServeDirector();

    int BufferCount() const;
    int CurrentIndex() const;
    QsciScintilla* Buffer(int index) const;
    QsciScintilla* Current() const { return Buffer(CurrentIndex()); }
    // The buffer's file (absolute), empty for an untitled one.
    QString FilePath(int index) const;
    bool Modified(int index) const;

    // Opens the file in a buffer of its own, or makes its buffer current; a file that does not
    // exist yet opens empty and is created by its first save. False when it cannot be read.
    bool Open(const QString& path);
    // Puts the cursor on a line of the current buffer (counted from 1) and the column (from 0;
    // negative: the line's start); lines beyond the end go to the last line.
    void GoTo(int line, int column = -1);
    // Saves the buffer (an untitled one asks for a name); false when not saved.
    bool Save(int index);
    bool SaveAs(int index, const QString& path);
    bool SaveAll();
    // Closes the buffer, asking first whether to save it when modified; false when cancelled.
    bool CloseBuffer(int index);
    bool CloseAll();
    // The search of Find, Find Next and Find Previous; false when the text is not found.
    bool Find(const QString& text, bool forward);
    // The editor's Exit: closes every buffer (with its question), reports "closing:" and leaves
    // its event loop. False when the user cancelled.
    bool Quit();
    // The loop that EventLoop runs, ended by Quit.
    void SetLoop(QEventLoop* loop) { loop_ = loop; }
    // Whether Quit closed every buffer (it may run before the loop starts).
    bool HasQuit() const { return quitting_; }

    void Command(int id);
    bool Director(const QString& command, const QString& argument);

private:
    int NewBuffer(const QString& path, const QString& text, bool latin1);
    void Report(const QString& text);
    void ReportState();
    void SetLanguage(QsciScintilla* buffer, int language);
    void UpdateTitle(int index);
    bool AskFindText();
    bool AskGoTo();
    void NotImplemented(int id);

    ReportCallback callback_;
    QTabWidget* tabs_;
    std::unique_ptr<guikit::DirectorServer> director_;
    QString findText_;
    bool findCase_ = false;
    bool quitting_ = false;
    QEventLoop* loop_ = nullptr;
};

}  // namespace caldrith

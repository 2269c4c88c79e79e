// Caldrith, the editor component that halvery hosts (libcaldrith.so): tabbed buffers of source
// files on QScintilla, with VQ-Basic colouring, inside a widget of the host.
//
// The host talks to it in three ways:
// - menu commands by number (Command, the host's WM_COMMAND): the numbers of the editor's menus
//   that the host mirrors (caldrith::commands below);
// - director texts (Director, and from other programs over the director channel
//   "SciTEHostedExtension" that the editor serves): "open:%1", "goto:%1", "goto:%1,%2",
//   "menucommand:%1" and "director:%1" (handed back to the host unchanged); other commands are
//   ignored (answered false);
// - reports to the host through its callback, texts of the form command, colon, argument:
//   "identity:%1" (the process whose director channel takes texts for the editor),
//   "setmenuitem:%1,%2,%3,%4", "checkmenuitem:T|F,%1", "enablemenuitem:T|F,%1",
//   "checkmenuradioitem:%1,%2,%3", "destroymenuitem:%1,%2", "director:%1" and "closing:" when
//   the editor has quit.
//
// Everything the editor asks the user goes through guikit::Prompt().
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>

namespace caldrith {

// A report's bytes, as a copied-data message carries them (the text need not end in a zero).
struct CopyData {
    const char* data;
    std::size_t size;
};
using ReportCallback = void (*)(const CopyData* report);

// The command numbers of the editor's menus.
namespace commands {
enum : int {
    fileNew = 101, fileOpen = 102, openSelected = 103, revert = 104, close = 105, save = 106,
    saveAs = 110, saveCopy = 116, copyPath = 118, exit = 140,
    undo = 201, redo = 202, cut = 203, copy = 204, paste = 205, clear = 206, selectAll = 207,
    find = 210, findNext = 211, findPrevious = 212, goTo = 220, matchBrace = 230,
    selectToBrace = 231, upperCase = 240, lowerCase = 241, duplicate = 250,
    whitespace = 402, endOfLine = 403, indentationGuides = 404, lineNumbers = 407, wrap = 414,
    readOnly = 416, eolCrLf = 430, eolCr = 431, eolLf = 432, convertEols = 433,
    previousBuffer = 501, nextBuffer = 502, closeAll = 503, saveAll = 504,
    about = 902, help = 903,
    languageVQBasic = 1400, languageText = 1401,
};
}  // namespace commands

// The editor's own menu numbers, as its reports name them.
inline constexpr int kOptionsMenu = 5;
inline constexpr int kLanguageMenu = 6;

class Editor;

class SciTEDllInterface {
public:
    // Starts the editor inside host. commandLine: the editor's own name, then
    // "-director.hwnd=%1" (the host's window) and the files to open, each in double quotes.
    // The editor serves the director channel when no other program does. Never null.
    static SciTEDllInterface* InitSciTE(QWidget* mainWindow, QWidget* host, const QString& commandLine,
                                        ReportCallback callback);
    // Runs the GUI thread's event loop until the editor has quit.
    void EventLoop();
    // Gives the keyboard focus to the current buffer.
    void SetEditorFocus();
    // Deletes the editor and this object.
    void FreeResources();

    // The editor's top-level window inside the host (moved and sized with the host).
    QWidget* EditorWindow() const;
    // A menu command; unknown numbers are reported to the user as not implemented.
    void Command(int id);
    // A director text; the editor's answer.
    bool Director(const QString& text);
    Editor& editor() const;
    // The director window named on the command line (0 when none).
    unsigned long DirectorWindow() const { return directorWindow_; }

private:
    SciTEDllInterface() = default;
    ~SciTEDllInterface();

    // A child of the host: gone already when the host was deleted first.
    QPointer<Editor> editor_;
    unsigned long directorWindow_ = 0;
};

// Splits an editor command line into its words: blanks separate them, double quotes hold blanks.
QStringList SplitCommandLine(const QString& commandLine);

}  // namespace caldrith

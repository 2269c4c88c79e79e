// The "Compiler Output" view of halvery: the kit's output browser (debugwindows/OutputBrowser) that
// the build driver appends coloured lines and message links to, with the environment's text size.
//
// Everything the output shows comes from outside (compiler messages, file names), so every text
// is HTML-escaped, and a message link is the kit's source link, which carries its file and line in
// fields of its own that no file name or message text can confuse.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "debugwindows/OutputBrowser.h"

namespace projects {
class SciTEInterface;
}

namespace devenv {

// A source position that a compiler message link names.
struct SourcePosition {
    QString file;
    int line = -1;  // -1: the file alone
};

// The link of a compiler message at the file and line.
QUrl CompilerMessageLink(const QString& file, int line);
// The position a link names; nothing for a link that is not a compiler message link.
std::optional<SourcePosition> ParseCompilerMessageLink(const QUrl& link);
// Opens the position a link names in the editor (the file, then the line); false when the link
// is not a compiler message link or the editor could not be reached.
bool OpenCompilerMessageLink(const QUrl& link, projects::SciTEInterface& editor);

class CompilerOutputBrowser : public debugwindows::OutputBrowser {
    Q_OBJECT
public:
    explicit CompilerOutputBrowser(QWidget* parent = nullptr);

    // The output operations, all at the insertion cursor. Texts are shown as they are (escaped).
    void AddText(const QString& text, const QString& colour);
    // An anchor in the colour showing the text and leading to the link.
    void AddLink(const QString& text, const QUrl& link, const QString& colour);
};

}  // namespace devenv

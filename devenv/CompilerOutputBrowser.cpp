/*
 * Writes compiler messages as HTML and leads their links back to the source: CompilerMessageLink
 * packs file and line into a URL, AddLink shows it, and OpenCompilerMessageLink unpacks it for the
 * editor.
 */
#include "devenv/CompilerOutputBrowser.h"

#include "projects/EditorLink.h"

namespace devenv {

QUrl CompilerMessageLink(const QString& file, int line) { return debugwindows::SourceLink({file, line}); }

std::optional<SourcePosition> ParseCompilerMessageLink(const QUrl& link) {
    debugwindows::SourcePlace place;
    if (!debugwindows::ParseSourceLink(link, place) || place.file.isEmpty()) return std::nullopt;
    // Line -1 stays, meaning the file alone; lower values become 0, so -7 gives 0.
    return SourcePosition{place.file, place.line < -1 ? 0 : place.line};
}

bool OpenCompilerMessageLink(const QUrl& link, projects::SciTEInterface& editor) {
    const std::optional<SourcePosition> position = ParseCompilerMessageLink(link);
    return position && editor.ShowSourcePosition(position->file, position->line, -1);
}

CompilerOutputBrowser::CompilerOutputBrowser(QWidget* parent) : debugwindows::OutputBrowser(parent) {}

void CompilerOutputBrowser::AddText(const QString& text, const QString& colour) {
    // Both values are filled in by one arg() call, so a "%2" within the colour or text is not
    // replaced in turn.
    AddHtml(QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour.toHtmlEscaped(), text.toHtmlEscaped()));
}

void CompilerOutputBrowser::AddLink(const QString& text, const QUrl& link, const QString& colour) {
    AddHtml(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                .arg(link.toString(QUrl::FullyEncoded).toHtmlEscaped(), colour.toHtmlEscaped(), text.toHtmlEscaped()));
}

}  // namespace devenv

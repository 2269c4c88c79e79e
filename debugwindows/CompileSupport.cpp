/*
 * Reads source positions out of compiler messages, reports a compilation error and places the
 * compile dialog on the screen. ShowCompilationError passes the output to FindCompilationError,
 * which picks the first error header and has SplitSourcePlace separate file and line. The
 * placement arithmetic in CompileDialogPosition is free of widgets; PlaceCompileDialog supplies it
 * with the measured frame size.
 */
#include "debugwindows/CompileSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "guikit/UserPrompt.h"

namespace debugwindows {

namespace {

const QString kLineWord = QStringLiteral(" line ");

// Stricter than toInt, which would also accept a sign or surrounding blanks.
bool IsDecimal(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

SourcePlace SplitSourcePlace(const QString& text, int noLine) {
    for (qsizetype at = text.lastIndexOf(kLineWord); at >= 0; at = at > 0 ? text.lastIndexOf(kLineWord, at - 1) : -1) {
        const QString number = text.mid(at + kLineWord.size());
        bool ok = false;
        const int line = number.toInt(&ok);
        if (IsDecimal(number) && ok) return {text.left(at), line};
    }
    const qsizetype first = text.indexOf(kLineWord);
    if (first >= 0) return {text.left(first), 0};
    return {text, noLine};
}

CompilationError FindCompilationError(const QString& output) {
    CompilationError error;
    for (const QString& text : output.split(QLatin1Char('\n'))) {
        const QString line = text.endsWith(QLatin1Char('\r')) ? text.chopped(1) : text;
        error.file = line;
        if (!line.startsWith(QLatin1String("Error: ")) || !line.endsWith(QLatin1Char(':'))) continue;
        error.found = true;
        const SourcePlace place = SplitSourcePlace(line.mid(7).chopped(1), 0);
        error.file = place.file;
        error.line = place.line;
        break;
    }
    return error;
}

int ShowCompilationError(QWidget* parent, const QString& output, QString& file, int& line) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Compilation Error"), output, QMessageBox::NoButton, parent);
    box.setSizeGripEnabled(false);
    // Keeps Qt from interpreting compiler output that looks like markup.
    box.setTextFormat(Qt::PlainText);
    const CompilationError error = FindCompilationError(output);
    file = error.file;
    line = error.line;
    QAbstractButton* edit = error.found ? box.addButton(QStringLiteral("&Edit Source"), QMessageBox::AcceptRole) : nullptr;
    QAbstractButton* options = box.addButton(QStringLiteral("Compiler &Options"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    guikit::Prompt().RunDialog(box);
    // Without an error line edit is null, and so is clickedButton when no button was used; the
    // first test keeps these two from matching.
    if (edit && box.clickedButton() == edit) return 0;
    return box.clickedButton() == options ? 1 : 2;
}

QString CompilerOutputText(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    // A single invalid UTF-8 sequence switches the whole text to Latin-1, not just the bytes
    // concerned.
    return text.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : text;
}

QPoint CompileDialogPosition(const QRect& available, const QPoint& mainWindow, const QSize& frame) {
    int x = mainWindow.x() + 50, y = mainWindow.y() + 50;
    const int right = available.x() + available.width(), bottom = available.y() + available.height();
    // With an area of 1920 x 1080 at the origin, a main window at (1600, 100) and a 400 x 300
    // frame, x = 1650 would reach 2050 and becomes 1520, while y stays 150.
    if (x + frame.width() >= right) x = right - frame.width();
    if (y + frame.height() >= bottom) y = bottom - frame.height();
    // Applied last, so a frame larger than the area keeps its top left corner visible.
    return {std::max(x, available.x()), std::max(y, available.y())};
}

void PlaceCompileDialog(QDialog& dialog) {
    dialog.setAttribute(Qt::WA_DontShowOnScreen, true);
    dialog.show();
    // The window system may report the frame margins only through events, so some rounds are
    // processed before frameGeometry is read.
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    dialog.hide();
    dialog.setAttribute(Qt::WA_DontShowOnScreen, false);
    QWidget* main = dialog.parentWidget();
    QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QPoint mainPosition = main ? main->pos() : QPoint();
    dialog.move(CompileDialogPosition(screen->availableGeometry(), mainPosition, dialog.frameGeometry().size()));
}

}  // namespace debugwindows

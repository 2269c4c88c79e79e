// The compile dialog's results for tools/screenshots: "output" compiles two applications, the
// counter example of examples/card/ and a copy with an error, into the Compile All window (the
// error's place a link); "bar" compiles the example and shows the EEPROM-usage dialog. drevlin is
// taken from this program's own folder.
//
//   carddebugger_compile_showcase output|bar EXAMPLES_CARD_FOLDER [--screenshot FILE.png]
#include <cstdio>
#include <cstring>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "carddebugger/CompileDialog.h"
#include "carddebugger/CompilerOutput.h"
#include "carddebugger/showcase/ShotSupport.h"
#include "guikit/UserPrompt.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"

// Copies an example source into a temporary folder, compiles it through the compile dialog and
// then either saves a picture of the resulting window or keeps that window open in the event loop.
// The prompt has to be installed before the compile starts, because it answers messages and shows
// dialogs without blocking, so control returns here for the picture. The exit code is 2 for bad
// arguments, 1 when the example cannot be read or the picture cannot be written, and 0 once a
// picture is saved.
int main(int argc, char** argv) {
    const bool shot = argc == 5 && std::strcmp(argv[3], "--screenshot") == 0;
    const bool output = argc >= 3 && std::strcmp(argv[1], "output") == 0;
    const bool bar = argc >= 3 && std::strcmp(argv[1], "bar") == 0;
    if ((argc != 3 && !shot) || (!output && !bar)) {
        std::fprintf(stderr, "usage: carddebugger_compile_showcase output|bar EXAMPLES_CARD_FOLDER [--screenshot FILE.png]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    carddbg::showcase::ShowOnlyPrompt prompt;
    guikit::ScopedPrompt installed(prompt);

    QTemporaryDir folder;
    const QString example = QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("counter.bas"));
    const QString good = folder.filePath(QStringLiteral("counter.bas"));
    const QString bad = folder.filePath(QStringLiteral("counter-typo.bas"));
    QFile source(example);
    if (!folder.isValid() || !source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "carddebugger_compile_showcase: cannot read %s\n", qPrintable(example));
        return 1;
    }
    const QByteArray text = source.readAll();
    {
        // The inner block destroys both QFile objects, which flushes and closes them, before the
        // compiler reads the sources.
        QFile out(good);
        out.open(QIODevice::WriteOnly);
        out.write(text);
        QFile typo(bad);
        typo.open(QIODevice::WriteOnly);
        // The replacement works on a copy, so text stays intact. If the example no longer contains
        // this exact statement, nothing is replaced and both sources are the same.
        typo.write(QByteArray(text).replace("Count = Count + 1", "Count = Count +"));
    }

    projects::CardProject project;
    project.Application(0)->SetSourceFile(QFileInfo(good));
    if (output) project.AddApplication()->SetSourceFile(QFileInfo(bad));
    // Declared after the project and the temporary folder, so it is destroyed before the project
    // it points to and before the folder is deleted.
    carddbg::SelvandorCompileDialog dialog(nullptr, {});
    dialog.SetProject(&project);
    if (output) {
        dialog.CompileAll();
        carddbg::CompilerOutputDialog& window = *dialog.OutputDialog();
        window.resize(720, 260);
        // Shoot runs only with --screenshot; without it the result is that of the event loop.
        return shot && !carddbg::showcase::Shoot(window, argv[4], "carddebugger_compile_showcase")
                   ? 1
                   : (shot ? 0 : QApplication::exec());
    }
    dialog.Compile();
    carddbg::SelvandorBarDialog& usage = *dialog.BarDialog();
    return shot && !carddbg::showcase::Shoot(usage, argv[4], "carddebugger_compile_showcase")
               ? 1
               : (shot ? 0 : QApplication::exec());
}

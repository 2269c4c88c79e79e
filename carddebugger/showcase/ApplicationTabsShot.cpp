// Brolwick's main window over a multi-application project for tools/screenshots: two
// applications compiled by drevlin -CM lie as application files on a scripted multi-application
// card (testsupport/ScriptedPluvaneCard.h), one tab each above the source view; the card has
// stopped in the second application at a breakpoint, so that its tab is on show with the
// execution point.
//
//   carddebugger_tabs_showcase [--screenshot FILE.png]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "DbgLib/PluvaneDebugger.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SelvandorForm.h"
#include "carddebugger/showcase/ShotSupport.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/SourceView.h"
#include "machine/DebugFileReader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"
#include "testsupport/MultiApplicationCardMemory.h"
#include "testsupport/ScriptedPluvaneCard.h"

namespace {

// Compiled first and so the first tab; the stop never falls in it, so its line numbers matter to
// nothing here.
const char* const kPurse = "Rem The purse: credit and debit of a balance kept in EEPROM.\n"
                           "Eeprom Balance As Long\n"
                           "\n"
                           "Command &H80 &H10 Credit(Amount As Long)\n"
                           "    Balance = Balance + Amount\n"
                           "End Command\n"
                           "\n"
                           "Command &H80 &H12 Debit(Amount As Long)\n"
                           "    Balance = Balance - Amount\n"
                           "End Command\n";
// The application that the card stops in. kStopLine counts lines in this text, so a line added or
// removed above the stop must be matched there.
const char* const kLoyalty = "Rem Loyalty points: one point for every ten units spent.\n"
                             "Eeprom Points As Long\n"
                             "\n"
                             "Command &H80 &H20 Earn(Spent As Long)\n"
                             "    Private Earned As Long\n"
                             "    Earned = Spent / 10\n"
                             "    Points = Points + Earned\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H22 Redeem(Used As Long)\n"
                             "    Points = Points - Used\n"
                             "End Command\n";
constexpr uint32_t kStopLine = 7;  // "Points = Points + Earned"

int Fail(const char* text) {
    std::fprintf(stderr, "carddebugger_tabs_showcase: %s\n", text);
    return 1;
}

// A file that cannot be opened gives an empty vector rather than an error, so main calls this only
// after the compiler has ended with exit code 0.
std::vector<uint8_t> ReadBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Compiles both sources, lays the results out as the memory of a scripted card, opens a project
// over them and places the chip at the stop by script. No terminal takes part.
int main(int argc, char** argv) {
    const bool shot = argc == 3 && std::strcmp(argv[1], "--screenshot") == 0;
    if (argc != 1 && !shot) {
        std::fprintf(stderr, "usage: carddebugger_tabs_showcase [--screenshot FILE.png]\n");
        return 2;
    }
    // Declared before everything that uses its files, so it is destroyed, and the folder removed,
    // after them.
    QTemporaryDir work;
    const QDir folder(work.path());
    folder.mkpath(QStringLiteral("registry"));
    folder.mkpath(QStringLiteral("Pluvan"));
    // Both variables are set before any project class is used, and the compiler processes started
    // below inherit them.
    qputenv("VQ_REGISTRY_DIR", folder.filePath(QStringLiteral("registry")).toUtf8());
    // The card type of applications compiled with -CM; only its name is read.
    QFile configuration(folder.filePath(QStringLiteral("Pluvan/VQ60.MCF")));
    // Opening for writing creates the file and closing leaves it empty. The open also fails when
    // the folder could not be made.
    if (!configuration.open(QIODevice::WriteOnly)) return Fail("no configuration folder");
    configuration.close();
    qputenv("VQCONFIG", folder.filePath(QStringLiteral("Pluvan")).toUtf8());
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    const QString bin = QCoreApplication::applicationDirPath();
    const QStringList names = {QStringLiteral("purse"), QStringLiteral("loyalty")};
    const char* const sources[] = {kPurse, kLoyalty};
    testsupport::MultiApplicationCard scripted;
    // Filled in the order of names, so components[1] is the loyalty application when its record is
    // looked up below.
    std::vector<uint16_t> components;
    for (int i = 0; i < 2; ++i) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the compiler opens the file.
        std::ofstream(folder.filePath(names[i] + QStringLiteral(".bas")).toStdString()) << sources[i];
        QProcess compile;
        compile.setWorkingDirectory(folder.path());
        compile.start(bin + QStringLiteral("/drevlin"),
                      {QStringLiteral("-CM"), QStringLiteral("-OA"), QStringLiteral("-OD"), names[i] + QStringLiteral(".bas")});
        // A compiler that does not start, or runs longer than 60 seconds, fails in
        // waitForFinished, so the exit code is read only from a finished process.
        if (!compile.waitForFinished(60000) || compile.exitCode() != 0) return Fail("an application did not compile");
        // On the card the name is all upper case (PURSE.APP), while the file on disk keeps the
        // lower-case stem (purse.APP).
        components.push_back(testsupport::AddComponent(scripted, 0x10, 1, (names[i] + QStringLiteral(".APP")).toUpper().toStdString(),
                                                       testsupport::Hex("00 00 00"),
                                                       ReadBytes(folder.filePath(names[i] + QStringLiteral(".APP")))));
    }
    // Taken once both components are in. The chip's memory and the record lookup below use this
    // same layout, so they agree on where each application lies.
    const testsupport::ComponentMemory laidOut = testsupport::LayOutComponents(scripted);

    projects::CardProject project;
    const projects::SelvandorConfig* pluvane =
        projects::SvDevEnvironment::FindConfig(projects::ctPluvane, QStringLiteral("VQ6.0"), QString());
    if (!pluvane) return Fail("no multi-application card type");
    project.SetTarget(pluvane);
    project.SetVirtualReader(0);
    // A new project already holds one application, so a single addition gives the indexes 0 and 1
    // that the loop fills.
    project.AddApplication();
    for (int i = 0; i < 2; ++i)
        project.Application(i)->SetSourceFile(QFileInfo(folder.filePath(names[i] + QStringLiteral(".bas"))));
    project.SetProjectFileName(folder.filePath(QStringLiteral("wallet.VQC")));

    carddbg::showcase::ShowOnlyPrompt prompt;
    // The prompt is declared first so that it outlives this object, which keeps it installed until
    // main returns.
    const guikit::ScopedPrompt installed(prompt);
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler(data, project);
    // StartUp is not used here, so main makes this link and loads the project itself.
    data.SetHandler(&handler);
    // Filled in by the factory below, through the reference it captures. It stays null until
    // LoadCardProgram has made the debugger, so the script can only be set after that.
    testsupport::ScriptedPluvaneChip* chip = nullptr;
    handler.SetDebuggerFactory([&](const std::string&) -> std::unique_ptr<dbg::CardDebugger> {
        return testsupport::ScriptedPluvaneDebugger(laidOut, chip);
    });
    carddbg::SelvandorForm window(data, handler, project);
    window.resize(1000, 640);
    // Pluvane() is dereferenced further down, so a load that gives no multi-application debugger
    // has to end here.
    if (!handler.LoadCardProgram(true) || !handler.Pluvane()) return Fail("the project did not load");

    // The card runs the loyalty application and stops at the breakpoint on its line.
    const machine::DebugFile lines = machine::DebugFile::Read(folder.filePath(QStringLiteral("loyalty.DBG")).toStdString());
    // Zero means that no line was found.
    uint32_t stop = 0;
    // The first entry for the line wins. A file index with its top bit set is negative as int16_t
    // (0xFFFF becomes -1) and names no source file, so it is passed over.
    for (const auto& l : lines.lines)
        if (int16_t(l.file) >= 0 && l.line == kStopLine) {
            stop = l.address;
            break;
        }
    if (stop == 0) return Fail("no code for the stop's line");
    dbg::PluvaneDebugger& d = *handler.Pluvane();
    // The script names the application by its record in the layout, not by its tab or component
    // number.
    const uint16_t loyalty = testsupport::ApplicationAt(laidOut, components[1]).record;
    chip->script = {{loyalty, uint16_t(stop), 0x0700, 0x0700}};
    // This step brings the chip to the scripted stop. The breakpoint is set only afterwards, so it
    // is not what stops the card.
    d.StepInstruction();
    d.SetBreakpoint(stop);
    // Stored by hand, before the window is refreshed, so that the views are drawn for a stopped
    // card.
    d.State().store(dbg::psPaused);
    window.Form().SourceWindow->LoadProgram(false);
    window.show();
    window.UpdateForm();
    // Comes last, when the sources are loaded and the form is up to date, to bring the tab and
    // line of the stop into view.
    window.ViewExecutionPoint();
    if (shot) return carddbg::showcase::Shoot(window, argv[2], "carddebugger_tabs_showcase") ? 0 : 1;
    return app.exec();
}

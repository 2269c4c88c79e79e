// Brolwick's program handler: it turns the card project into a loaded card debugger, checks that
// the compiled files still match the project (offering a recompilation once), inserts the
// simulated card into a virtual reader so that a terminal program can reach it, and starts and
// stops the card thread. Everything here runs in the GUI thread; questions go through
// guikit::Prompt().
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbgLib/ProgramInterfaces.h"
#include "debugwindows/CompileSupport.h"
#include "debugwindows/ProgramFiles.h"

class QWidget;

namespace dbg {
class CardDebugger;
class PluvaneDebugger;
}
namespace machine {
class AppLoaderMessage;
}
namespace projects {
class CardProject;
}

namespace carddbg {

class CardThreadListener;
class ICCVirtualReader;
struct SavedMemoryRecord;
class SelvandorApplicationData;
class SelvandorProgramThread;

// What the handler asks of the main window. The window of the card debugger implements it; the
// defaults do nothing, except the compile dialog, which does not exist without the window.
class CardWindow {
public:
    virtual ~CardWindow() = default;
    virtual QWidget* Widget() { return nullptr; }
    virtual void UpdateForm() {}
    virtual void EnableRunActions(int programState) { static_cast<void>(programState); }
    // The I/O window, call stack, watches, register line, Evaluate dialog and free memory.
    virtual void RefreshViews() {}
    virtual void ClearProgram() {}
    virtual void BuildApplicationTabs() {}
    virtual void SetTitle(const QString& title) { static_cast<void>(title); }
    // The compile dialog (File > Compile).
    virtual void FileCompile();
    // Start-up: show the window, and save or restore the window layout in the project (the
    // card's EEPROM is the handler's own).
    virtual void Show() {}
    virtual void SaveSettings() {}
    virtual void RestoreSettings() {}
    // Start-up begins and ends: meanwhile a close request of the development environment waits,
    // and the layout the shown window gets is no change of the project.
    virtual void BeginStartUp() {}
    virtual void EndStartUp() {}
    // The source view without a program (its source menus emptied).
    virtual void ClearSourceMenus() {}
    // The application-load window during a load through reader 300: where the loader reports
    // for the application of that debug file (null: nowhere; first: the first application of a
    // run; FileException when the debug file cannot be read), the card traffic of the load, the
    // end of one application's load and the end of a run of loads.
    virtual machine::AppLoaderMessage* BeginApplicationLoad(const std::string& debugFile, bool first) {
        static_cast<void>(debugFile);
        static_cast<void>(first);
        return nullptr;
    }
    virtual void LoaderTraffic(const uint8_t* bytes, int length, int kind) {
        static_cast<void>(bytes);
        static_cast<void>(length);
        static_cast<void>(kind);
    }
    virtual void EndApplicationLoad() {}
    virtual void ApplicationLoadsEnded() {}
};

using debugwindows::ProgramFileError;
using debugwindows::ProgramFileErrorMessage;

using debugwindows::CompilationError;
using debugwindows::FindCompilationError;
using debugwindows::ShowCompilationError;

// "Communication error &H6A82 (...)": the status word as four hex digits and its name.
QString CommunicationErrorText(int status);

class SelvandorProgramHandler : public dbg::VQMDProgramHandler {
public:
    SelvandorProgramHandler(SelvandorApplicationData& data, projects::CardProject& project);
    ~SelvandorProgramHandler() override;

    // Builds the card debugger of an image, debug or configuration file (CardDebugger::Create
    // unless replaced).
    using DebuggerFactory = std::function<std::unique_ptr<dbg::CardDebugger>(const std::string& path)>;
    void SetDebuggerFactory(DebuggerFactory factory);

    void SetWindow(CardWindow* window) { window_ = window ? window : &noWindow_; }
    void SetThreadListener(CardThreadListener* listener) { listener_ = listener; }

    bool CheckAndLoad() override { return LoadCardProgram(false); }
    // Loads application 0's debug file (FileException and FatalError pass on).
    bool LoadProgram() override;
    void Restart() override { ResetAndInsertCard(0); }
    void StartThread() override;
    // Ends the card thread wherever it waits or runs; never waits for the card program.
    void StopThread() override;
    void UnloadProgram() override;
    // Through the card thread's memory gate while a card thread exists.
    void ReadProgramMemory(const std::function<void()>& read) override;

    // Builds the card debugger of an image or debug file and takes the reference copy of its
    // EEPROM area and the area as the project's saved record gives it.
    void LoadProgramFile(const std::string& path);
    // Loads the project's program, at most twice (the second time after a recompilation the
    // user accepted); opening: a project has just been opened (a missing file is reported).
    bool LoadCardProgram(bool opening);
    // 0 accepted, 1 try again, 2 give up.
    int CheckApplication(const QString& path, int index, bool retry);
    void ResetAndInsertCard(int index);
    void InsertCard(int readerNumber);
    void RemoveCard(bool clearProjectReader);
    void UnloadAll(bool reload);
    // Loads one application of a multi-application project onto the simulated card through the
    // in-process reader 300; true when it was loaded.
    bool LoadApplication(QWidget* parent, int index, bool first);
    // Unloads every application, then loads them in order until one fails; then the end of the
    // run of loads.
    void LoadAllApplications();
    // After the compile dialog of a multi-application project: the applications' debug files
    // afresh, the application on show kept where it can be, its card inserted again.
    void ReloadApplications();
    // A run of loads has ended (the load window's button reads "OK").
    void EndApplicationLoads() { window_->ApplicationLoadsEnded(); }
    // The application data's title, passed on to the window.
    void RefreshTitle();

    // The card's EEPROM against the area as loaded, into the project / back from it. A save
    // changes the project (and marks it modified) only when the card's EEPROM differs from the
    // area the project's record gives.
    void SaveCardMemory();
    void RestoreCardMemory();

    // True when loading may be tried again.
    bool ReportProgramFileError(const QString& path, int code);
    QMessageBox::StandardButton OfferRecompile(const QString& file, const QString& message);

    dbg::CardDebugger* Debugger() const { return debugger_.get(); }
    // The loaded program's debugger when it is a multi-application card's, else null.
    dbg::PluvaneDebugger* Pluvane() const;
    ICCVirtualReader* Reader() const { return reader_.get(); }
    SelvandorProgramThread* Thread() const { return thread_.get(); }
    int InsertedReader() const { return inserted_; }

private:
    QWidget* Parent() { return window_->Widget(); }
    // One try of loading a multi-application project: the card from its configuration file,
    // then each application's debug file. 0 loaded, 1 try again, 2 failed; FileException passes on.
    int LoadPluvaneProgram(bool retry, QString& path);
    // Whether the loaded debugger is of the project's card type.
    bool CardOfTarget() const;
    // The absolute path of the project's card configuration file.
    std::string ConfigurationPath();
    // The saved card memory the project holds.
    SavedMemoryRecord ProjectRecord() const;

    SelvandorApplicationData& data_;
    projects::CardProject& project_;
    CardWindow noWindow_;
    CardWindow* window_ = &noWindow_;
    CardThreadListener* listener_ = nullptr;
    DebuggerFactory factory_;
    std::unique_ptr<dbg::CardDebugger> debugger_;
    std::unique_ptr<ICCVirtualReader> reader_;
    std::unique_ptr<SelvandorProgramThread> thread_;
    int inserted_ = 0;
    std::vector<uint8_t> reference_;
    uint32_t referenceCrc_ = 0;
    // The EEPROM area as the project's record gives it (the reference copy when the record does
    // not fit the program): what the project holds of the card's EEPROM.
    std::vector<uint8_t> projectImage_;
};

}  // namespace carddbg

// A program side for the window tests without a machine: a debugger whose state, registers and
// heap figures the test sets, and application data and a program handler that record what the
// windows ask of them.
#pragma once

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"
#include "debugwindows/WindowContext.h"
#include "projects/TerminalProject.h"

namespace debugwindows::test {

class FakeDebugger : public dbg::VQBasicDebugger {
public:
    bool IsCardProgram() const override { return false; }
    uint32_t GetPCRegister() override { return 0; }
    uint32_t GetSPRegister() override { return 0; }
    uint32_t GetFPRegister() override { return 0; }
    bool UsesLongFrames() const override { return true; }
    bool ReadData(uint32_t, uint8_t*, size_t) override { return false; }
    bool ReadCode(uint32_t, uint8_t*, size_t) const override { return false; }
    int32_t VmType() const override { return 0; }
    void FreeMemoryInfo(dbg::FreeMemoryRecord& record) override { record = heaps; }
    void Run() override { ++runs; }
    void StepInto(int viewMode) override { steps.push_back("into " + std::to_string(viewMode)); }
    void StepOver(int viewMode) override { steps.push_back("over " + std::to_string(viewMode)); }
    void StepOutOf() override { steps.push_back("out"); }
    void StepAcross() override { steps.push_back("across"); }

    dbg::FreeMemoryRecord heaps;
    int runs = 0;
    std::vector<std::string> steps;
};

class FakeHost : public dbg::VQMDApplicationData, public dbg::VQMDProgramHandler {
public:
    // Without a debugger no program is loaded.
    FakeDebugger* debugger = nullptr;
    std::string defaultSource;
    std::vector<std::string> sourceFiles;
    bool terminal = true;
    int titles = 0, stops = 0, restarts = 0, unloads = 0, loads = 0;

    bool IsTerminal() const override { return terminal; }
    dbg::Debugger* CurrentDebugger() override { return debugger; }
    dbg::VQBasicDebugger* CurrentMachine() override { return debugger; }
    std::string DefaultSourceFile() override { return defaultSource; }
    std::vector<std::string> SourceFileList() override { return sourceFiles; }
    void UpdateTitle() override { ++titles; }
    bool ExecutionPointVisible() const override { return debugger != nullptr; }
    const char* ProgramName() const override { return "Terminal Program"; }

    bool CheckAndLoad() override { return ++loads, true; }
    bool LoadProgram() override { return ++loads, true; }
    void Restart() override { ++restarts; }
    void StartThread() override {}
    void StopThread() override { ++stops; }
    void UnloadProgram() override {
        ++unloads;
        debugger = nullptr;
    }
};

// A titled terminal project (it has a watch list) in a folder of its own.
struct TestProject {
    QTemporaryDir folder;
    projects::TerminalProject project{QFileInfo(folder.filePath(QStringLiteral("test.vqt")))};
};

}  // namespace debugwindows::test

// A window context for testing one view without a main window: application data over a
// debugger the test chooses (none at first), a program handler that refuses to be used, a
// terminal project and the zoom.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"
#include "DbgLib/TerminalDebugger.h"
#include "debugwindows/WindowContext.h"
#include "machine/DebugFileReader.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "projects/TerminalProject.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace debugwindows::testing {

class ViewData : public dbg::VQMDApplicationData {
public:
    bool IsTerminal() const override { return terminal; }
    dbg::Debugger* CurrentDebugger() override { return debugger; }
    dbg::VQBasicDebugger* CurrentMachine() override { return machine; }
    std::string DefaultSourceFile() override { return {}; }
    std::vector<std::string> SourceFileList() override { return {}; }
    void UpdateTitle() override {}
    bool ExecutionPointVisible() const override { return executionPointVisible; }
    const char* ProgramName() const override { return terminal ? "Terminal Program" : "Selvandor Program"; }

    bool terminal = true;
    bool executionPointVisible = true;
    dbg::Debugger* debugger = nullptr;
    dbg::VQBasicDebugger* machine = nullptr;
};

class RefusingHandler : public dbg::VQMDProgramHandler {
public:
    bool CheckAndLoad() override { throw std::logic_error("program handler: not implemented"); }
    bool LoadProgram() override { throw std::logic_error("program handler: not implemented"); }
    void Restart() override { throw std::logic_error("program handler: not implemented"); }
    void StartThread() override { throw std::logic_error("program handler: not implemented"); }
    void StopThread() override { throw std::logic_error("program handler: not implemented"); }
    void UnloadProgram() override { throw std::logic_error("program handler: not implemented"); }
};

struct ViewContext {
    ViewData data;
    RefusingHandler handler;
    projects::TerminalProject project;
    Zoom zoom;
    WindowContext context{data, handler, project, zoom};
};

// The example examples/arrays.bas, compiled once by drevlin with its debug file, loaded into a
// terminal debugger per test. Where lines start is read from the debug file by the machine's own
// reader, never from the debugger under the windows.
class ArraysProgram {
public:
    static std::filesystem::path Examples() {
        return std::filesystem::path(VQ_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "examples";
    }

    // Compiles once per test program; "" on success, else drevlin's output.
    static const std::string& Compiled() {
        static testsupport::TempFolder folder("dbgwindows");
        static const std::string error = [] {
            machine::RegisterFileCalls();
            machine::RegisterTerminalCalls();
            machine::RegisterMiscMathLibraries();
            std::filesystem::copy_file(Examples() / "arrays.bas", folder.path / "arrays.bas");
            int status = 0;
            const std::string output = testsupport::RunCommand(
                "cd " + testsupport::ShellQuote(folder.path.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
                    testsupport::ShellQuote((folder.path / "registry").string()) + " " +
                    testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") + " -OD arrays.bas 2>&1",
                &status);
            return testsupport::ExitCode(status) == 0 ? std::string() : output;
        }();
        debugFile = (folder.path / "arrays.DBG").string();
        return error;
    }

    // Loads the program; false (with a test failure) when it did not compile.
    bool Load() {
        const std::string& error = Compiled();
        EXPECT_EQ(error, "");
        if (!error.empty()) return false;
        file = machine::DebugFile::Read(debugFile);
        debugger.LoadTerminalDebugFile(debugFile);
        machine::TerminalMachine& m = debugger.Machine();
        m.console = &console;
        m.Reset(false);
        m.SetProgramArguments(std::vector<std::string>{});
        return true;
    }

    // The first code address of a source line, from the debug file's line records.
    uint32_t AddressOfLine(int line) const {
        for (const auto& l : file.lines)
            if (int16_t(l.file) >= 0 && int(l.line) == line) return l.address;
        ADD_FAILURE() << "no line record for line " << line;
        return 0;
    }

    // Runs on the caller's thread to the first instruction of a line.
    void RunTo(int line) {
        if (debugger.GetPC() == AddressOfLine(line)) return;
        debugger.Request().runToTarget = int32_t(AddressOfLine(line));
        debugger.Run();
        ASSERT_EQ(debugger.ExecuteRequest(), dbg::TerminalDebugger::Outcome::Stopped);
        ASSERT_EQ(debugger.GetPC(), AddressOfLine(line));
    }

    static inline std::string debugFile;
    machine::DebugFile file;
    testsupport::TestConsole console;
    dbg::TerminalDebugger debugger;
};

// A view context over examples/arrays.bas, stopped before line 49 (its first main-program line).
class StoppedArrays : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.Load());
        view.data.debugger = &program.debugger;
        view.data.machine = &program.debugger;
        program.RunTo(49);
    }

    ViewContext view;
    ArraysProgram program;
};

}  // namespace debugwindows::testing

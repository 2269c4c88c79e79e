// A window context for testing one view without a main window: application data over a
// debugger the test chooses (none at first), a program handler that refuses to be used, a
// terminal project and the zoom.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"
#include "debugwindows/WindowContext.h"
#include "projects/TerminalProject.h"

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

}  // namespace debugwindows::testing

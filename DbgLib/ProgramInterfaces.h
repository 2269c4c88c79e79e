// The two interfaces each debugger program implements, through which the shared windows and the
// engine reach the program-specific side: the program handler (load, restart, start and stop the
// program thread, unload) and the application data (current debugger, titles, source files).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dbg {

class Debugger;
class VQBasicDebugger;

class VQMDProgramHandler {
public:
    virtual ~VQMDProgramHandler() = default;
    virtual bool CheckAndLoad() = 0;
    virtual bool LoadProgram() = 0;
    virtual void Restart() = 0;
    virtual void StartThread() = 0;
    virtual void StopThread() = 0;
    virtual void UnloadProgram() = 0;
    // Runs `read` of the program's memory (GUI thread) where the program thread leaves that
    // memory alone, so that it reads one state between two instructions; at once by default.
    virtual void ReadProgramMemory(const std::function<void()>& read) { read(); }
};

class VQMDApplicationData {
public:
    virtual ~VQMDApplicationData() = default;
    virtual bool IsTerminal() const = 0;
    virtual Debugger* CurrentDebugger() = 0;
    virtual VQBasicDebugger* CurrentMachine() = 0;
    virtual std::string DefaultSourceFile() = 0;
    virtual std::vector<std::string> SourceFileList() = 0;
    virtual void UpdateTitle() = 0;
    virtual bool ExecutionPointVisible() const = 0;
    // "Selvandor Program" in the card debugger, "Terminal Program" in the terminal debugger.
    virtual const char* ProgramName() const = 0;
};

}  // namespace dbg

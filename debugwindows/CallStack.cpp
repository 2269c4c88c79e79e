/*
 * Turns the frame chain of a stopped program into named records and into the text shown for them.
 * WalkCallStack moves a cursor from the innermost frame outwards, asks FrameName for the procedure
 * at each code address and reverses the collected list. FrameLabel, FrameParameters and
 * FrameLocals then work from the scope pointer kept in such a record. Scope and symbol pointers
 * are borrowed from the debug information, so callers must not delete them.
 */
#include "debugwindows/CallStack.h"

#include <algorithm>
#include <cstdio>

#include "DbgLib/CallFrames.h"
#include "DbgLib/Debugger.h"
#include "DbgLib/DebuggerAccess.h"

namespace debugwindows {

namespace {

constexpr size_t kLabelNameLimit = 480;  // the name part of a label
constexpr size_t kLabelLimit = 490;      // the label stops growing here
// Splits variables by offset: 127 still counts as a local, 128 is the first parameter.
constexpr uint32_t kFirstParameterOffset = 128;

bool IsFrameStorage(const dbg::SymbolRecord& s) {
    return s.storageClass == dbg::scFrame || s.storageClass == dbg::scFrameReference;
}

}  // namespace

std::string FrameName(dbg::VQBasicDebugger& debugger, uint32_t address, const dbg::ScopeRecord** scope) {
    *scope = nullptr;
    const auto& scopes = debugger.Scopes();
    // Both bounds belong to the scope: one from 0x100 to 0x1FF holds 0x1FF but not 0x200. Scope 0
    // is left out of the search.
    for (size_t i = 1; i < scopes.size(); ++i) {
        if (address < scopes[i].first || address > scopes[i].last) continue;
        const dbg::DebuggerAccess program(debugger);
        const dbg::SymbolRecord* procedure = dbg::FindProcedure(program, scopes[i].first);
        // The search ends here even if a later scope also holds the address, and *scope stays
        // null.
        if (!procedure) return {};
        *scope = &scopes[i];
        if (procedure->name == "$InitCode")
            return debugger.IsCardProgram() ? "Initialisation Code" : "Main Procedure";
        return procedure->name;
    }
    return {};
}

std::vector<StackFrame> WalkCallStack(dbg::VQBasicDebugger& debugger) {
    std::vector<StackFrame> frames;
    if (!debugger.CallStackAvailable() || debugger.GetSPRegister() <= 1 || debugger.GetFPRegister() == 0)
        return frames;
    const dbg::DebuggerAccess program(debugger);
    dbg::FrameCursor cursor;
    if (!dbg::CallStackFirstCursor(program, cursor)) return frames;
    // Every step moves to a lower frame, so the walk ends; the bound only guards the vector.
    for (int step = 0; step < 0x10000; ++step) {
        StackFrame f;
        f.name = FrameName(debugger, cursor.programAddress, &f.scope);
        // Stopping before push_back gives every returned frame a name and a non-null scope, which
        // CallStackTree::Fill dereferences.
        if (f.name.empty()) break;
        f.programAddress = cursor.programAddress;
        f.frame = cursor.frame;
        f.stackPosition = cursor.stackPosition;
        f.localsReady = cursor.localsReady;
        frames.push_back(std::move(f));
        if (!dbg::CallStackNextFrame(program, cursor)) break;
    }
    std::reverse(frames.begin(), frames.end());
    return frames;
}

std::vector<const dbg::SymbolRecord*> FrameParameters(const dbg::ScopeRecord& scope) {
    std::vector<const dbg::SymbolRecord*> parameters;
    for (const auto& s : scope.symbols)
        if (s.kind == dbg::skVariable && IsFrameStorage(s) && s.start >= kFirstParameterOffset)
            parameters.push_back(&s);
    // The stable sort keeps the scope's order for parameters at the same offset.
    std::stable_sort(parameters.begin(), parameters.end(),
                     [](const dbg::SymbolRecord* a, const dbg::SymbolRecord* b) { return a->start < b->start; });
    return parameters;
}

std::vector<const dbg::SymbolRecord*> FrameLocals(const dbg::ScopeRecord& scope, bool localsReady) {
    std::vector<const dbg::SymbolRecord*> locals;
    for (const auto& s : scope.symbols) {
        if (s.kind != dbg::skVariable || (!s.name.empty() && s.name[0] == '$')) continue;
        const bool absolute = s.storageClass == dbg::scAbsolute || s.storageClass == dbg::scAbsolute1;
        // Absolute variables are listed even while the frame's locals are not ready; the others
        // need both localsReady and an offset below 128.
        if (absolute || (localsReady && s.start < kFirstParameterOffset)) locals.push_back(&s);
    }
    return locals;
}

std::string FrameLabel(const StackFrame& frame, bool hexadecimal) {
    std::string label;
    if (hexadecimal) {
        char address[16];
        std::snprintf(address, sizeof address, "&H%04lX: ", static_cast<unsigned long>(frame.programAddress));
        label = address;
    }
    // Address prefix and name share 480 characters: after the 8 of "&H1234: " the name may fill
    // 472.
    label += frame.name.substr(0, kLabelNameLimit - std::min(label.size(), kLabelNameLimit));
    if (frame.name.find(' ') != std::string::npos || !frame.scope) return label;
    // The procedure's own name among its frame variables is a function's result.
    std::string parameters = "(";
    bool first = true;
    for (const dbg::SymbolRecord* p : FrameParameters(*frame.scope)) {
        if (p->name == frame.name) continue;
        if (!first) parameters += ", ";
        parameters += p->name;
        first = false;
    }
    parameters += ")";
    label += parameters;
    if (label.size() > kLabelLimit) label.resize(kLabelLimit);
    return label;
}

}  // namespace debugwindows

// The system-call table: for each number that follows SYSTEM (0x06) its name, its instruction
// length and its group. One constexpr table, read by the compiler (code generation, stack
// analysis, listing), the P-code machines (instruction length, which rows a machine serves), the
// listing program and the run-time libraries (their library numbers).
//
// Lengths: every call is two bytes (opcode, number) except CommandString, ResponseString, Shift,
// OpenFile, OpenFreeFile, ReadBlock and LockFile and all libraries, which carry a third byte (the
// parameter size, the operation, the open mode, the record size, the routine number).
//
// Stack columns: every call pops its operands and pushes its results itself, so its net stack
// change is the bytes it pushes less the bytes it pops. A string operand or string variable is a
// string reference: 3 bytes on models with short strings, 4 with long strings; Byte 1, Integer 2,
// Long and Single 4 bytes. The calls are run by the machine without P-code stack of their own, so
// the extra stack is 0. The libraries read and write their arguments and result slots in place at
// fixed offsets from the stack top, for every routine number: their net change is 0.
// The card's command-frame calls work on the command's parameter area in place: CommandString
// makes the final String parameter's string (the ADDSP after it drops the raw bytes),
// ResponseString hands the string back and leaves the parameter's 2-byte string variable on the
// stack for the FREE$ that follows it. Key(n) takes the Byte key number and pushes a reference to
// the key's bytes. Numbers the table does not list count 0 (stackKnown false).
// CurDir's card value differs from its row: the stack analysis takes -3 or -4 there.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "pcode/PCode.h"

namespace pcode {

namespace detail {

constexpr void AddSystemCalls(std::array<SystemCallRecord, 256>& table, std::uint8_t first,
                              SystemCallGroup group, std::initializer_list<const char*> names) {
    std::size_t number = first;
    for (const char* name : names) {
        table[number] = SystemCallRecord{name, 2, 0, 0, 0, group, false};
        ++number;
    }
}

constexpr std::array<SystemCallRecord, 256> MakeSystemCallTable() {
    std::array<SystemCallRecord, 256> table{};
    for (SystemCallRecord& record : table) record = SystemCallRecord{nullptr, 0, 0, 0, 0};
    AddSystemCalls(table, 0x00, SystemCallGroup::Card,
                   {"WTX", "CommandString", "ResponseString", "EnableKey"});
    AddSystemCalls(table, 0x40, SystemCallGroup::Terminal,
                   {"Certificate", "DES", "Cls", "UpdateScreen", "InKey$", "CardReader",
                    "CardInReader", "ResetCard", "WriteEeprom", "KeyFile", "EnableEncrypt",
                    "DisableEncrypt", "EnableOvCheck", "DisableOvCheck", "Time$", "ChDrive",
                    "CurDrive", "LongSeed", "StringSeed", "OpenLogFile", "CloseLogFile", "Key",
                    "PcscCount", "PcscReader", "Shift", "CloseCardReader"});
    AddSystemCalls(table, 0x80, SystemCallGroup::File,
                   {"MkDir", "RmDir", "ChDir", "CurDir", "DirCount", "DirFile", "EraseFile",
                    "RenameFile", "OpenFile", "OpenFreeFile", "CloseFile", "CloseAll",
                    "FreeFile", "FileLength", "GetFilepos", "SetFilepos", "EOF", "Get",
                    "GetPos", "Put", "PutPos", "StartInput", "EndInput", "Read", "ReadLong",
                    "ReadSingle", "ReadString", "ReadBlock", "ReadLine", "WriteLong",
                    "WriteSingle", "WriteString", "PrintLong", "PrintSingle", "PrintString",
                    "PrintSpaces", "PrintTab", "SetColumn", "PrintNewLine", "LockFile",
                    "GetLocks", "GetAttr", "SetAttr", "ReadStringExtended",
                    "ReadLineExtended"});
    AddSystemCalls(table, 0xC0, SystemCallGroup::Library,
                   {"MISC", "MATH", "SHA", "EC161", "RSA", "MD5", "IDEA", "AES", "EC167",
                    "COMPONENT", "OMAC", "EAX", "EC211", "ECp", "TLVLib", "BigInt", "Crypto",
                    "TMLib"});
    AddSystemCalls(table, 0xF0, SystemCallGroup::Library, {"VDVLib"});

    // (name, bytes pushed less Byte/Integer/Long/Single bytes popped, string references popped)
    struct StackEffect {
        std::string_view name;
        int fixed;
        int strings;
    };
    constexpr StackEffect effects[] = {
        {"WTX", -1, 0}, {"CommandString", 0, 0}, {"ResponseString", 2, 0}, {"EnableKey", -2, 0},
        {"Certificate", 0, 3}, {"DES", -2, 3}, {"Cls", 0, 0}, {"UpdateScreen", 0, 0},
        {"InKey$", 0, 1}, {"CardReader", 2, 1}, {"CardInReader", 2, 0}, {"ResetCard", 2, 1},
        {"WriteEeprom", 0, 0}, {"KeyFile", 0, 1}, {"EnableEncrypt", 0, 0},
        {"DisableEncrypt", 0, 0}, {"EnableOvCheck", 0, 0}, {"DisableOvCheck", 0, 0},
        {"Time$", 0, 1}, {"ChDrive", 0, 1}, {"CurDrive", 0, 1}, {"LongSeed", -4, 0},
        {"StringSeed", 0, 1}, {"OpenLogFile", 0, 1}, {"CloseLogFile", 0, 0}, {"Key", -1, -1},
        {"PcscCount", 2, 0}, {"PcscReader", -2, 1}, {"Shift", -2, 0},
        {"CloseCardReader", 2, 0},
        {"MkDir", 0, 1}, {"RmDir", 0, 1}, {"ChDir", 0, 1}, {"CurDir", 0, 2},
        {"DirCount", 2, 1}, {"DirFile", -2, 2}, {"EraseFile", 0, 1}, {"RenameFile", 0, 2},
        {"OpenFile", -4, 1}, {"OpenFreeFile", 0, 1}, {"CloseFile", -2, 0}, {"CloseAll", 0, 0},
        {"FreeFile", 2, 0}, {"FileLength", 2, 0}, {"GetFilepos", 2, 0}, {"SetFilepos", -6, 0},
        {"EOF", 0, 0}, {"Get", -4, 1}, {"GetPos", -8, 1}, {"Put", -2, 1}, {"PutPos", -6, 1},
        {"StartInput", 0, 0}, {"EndInput", 0, 0}, {"Read", -4, 1}, {"ReadLong", 4, 0},
        {"ReadSingle", 4, 0}, {"ReadString", 0, 1}, {"ReadBlock", -3, 0}, {"ReadLine", -2, 1},
        {"WriteLong", -4, 0}, {"WriteSingle", -4, 0}, {"WriteString", 0, 1},
        {"PrintLong", -4, 0}, {"PrintSingle", -4, 0}, {"PrintString", 0, 1},
        {"PrintSpaces", -2, 0}, {"PrintTab", 0, 0}, {"SetColumn", -2, 0},
        {"PrintNewLine", 0, 0}, {"LockFile", -2, 1}, {"GetLocks", -2, 1}, {"GetAttr", 2, 1},
        {"SetAttr", -2, 1}, {"ReadStringExtended", 0, 1}, {"ReadLineExtended", -2, 1},
    };
    for (SystemCallRecord& record : table)
        if (record.group == SystemCallGroup::Library) record.stackKnown = true;
    for (const StackEffect& effect : effects) {
        bool found = false;
        for (SystemCallRecord& record : table) {
            if (record.name == nullptr || record.name != effect.name) continue;
            record.stackShort = std::int8_t(effect.fixed - 3 * effect.strings);
            record.stackLong = std::int8_t(effect.fixed - 4 * effect.strings);
            record.stackKnown = true;
            found = true;
        }
        if (!found) throw "no such system call";  // not a constant expression: stops the compilation
    }

    for (SystemCallRecord& record : table) {
        if (record.group == SystemCallGroup::Library) record.length = 3;
        for (std::string_view threeBytes : {"CommandString", "ResponseString", "Shift", "OpenFile",
                                            "OpenFreeFile", "ReadBlock", "LockFile"})
            if (record.name != nullptr && record.name == threeBytes) record.length = 3;
    }
    return table;
}

}  // namespace detail

inline constexpr std::array<SystemCallRecord, 256> SystemCallTable =
    detail::MakeSystemCallTable();

// The number of the call with this name (names compare exactly), or -1 when there is none.
constexpr int SystemCallNumber(std::string_view name) {
    for (std::size_t number = 0; number < SystemCallTable.size(); ++number)
        if (SystemCallTable[number].name != nullptr && SystemCallTable[number].name == name)
            return int(number);
    return -1;
}

// The number of a call, for use in constant expressions: a name the table lacks fails to compile.
consteval std::uint8_t SystemCallCode(std::string_view name) {
    const int number = SystemCallNumber(name);
    if (number < 0)
        throw "not a system call";  // not a constant expression: stops the compilation
    return std::uint8_t(number);
}

// The number of a library, for use in constant expressions: not a library name fails to compile.
consteval std::uint8_t LibraryNumber(std::string_view name) {
    const int number = SystemCallNumber(name);
    if (number < 0 || SystemCallTable[std::size_t(number)].group != SystemCallGroup::Library)
        throw "not a library";  // not a constant expression: stops the compilation
    return std::uint8_t(number);
}

}  // namespace pcode

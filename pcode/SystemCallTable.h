// The system-call table: for each number that follows SYSTEM (0x06) its name, its instruction
// length and its group. One constexpr table, read by the compiler (code generation, stack
// analysis, listing), the P-code machines (instruction length, which rows a machine serves), the
// listing program and the run-time libraries (their library numbers).
//
// Lengths: every call is two bytes (opcode, number) except CommandString, ResponseString, Shift,
// OpenFile, OpenFreeFile, ReadBlock and LockFile and all libraries, which carry a third byte (the
// parameter size, the operation, the open mode, the record size, the routine number).
//
// Stack columns: the net stack change and the extra stack of the calls are not fixed anywhere
// yet; every record has stackKnown false and zeros there until they are. (The one value that is
// known, call 0x83 CurDir, depends on the model and belongs to the stack analysis: -8 on the
// terminal, -3 or -4 on cards.)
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

// The number of a library, for use in constant expressions: not a library name fails to compile.
consteval std::uint8_t LibraryNumber(std::string_view name) {
    const int number = SystemCallNumber(name);
    if (number < 0 || SystemCallTable[std::size_t(number)].group != SystemCallGroup::Library)
        throw "not a library";  // not a constant expression: stops the compilation
    return std::uint8_t(number);
}

}  // namespace pcode

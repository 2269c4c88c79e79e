// Writes the example terminal program HELLO.IMG into the folder given as the argument. The
// program is hand-assembled P-code in the kit's image format; it prints a greeting, the local
// time, a run counter kept in its EEPROM (so that a run with -W counts up) and its arguments.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pcode/MachineModel.h"
#include "pcode/PCode.h"
#include "pcode/SystemCallTable.h"
#include "testsupport/TerminalImage.h"

using pcode::Opcode;
using testsupport::TerminalImage;

namespace {

namespace sv = pcode::SystemVariables;

// A few bytes of P-code with backward byte jumps to labels.
struct Code {
    std::vector<uint8_t> bytes;
    std::map<std::string, size_t> labels;

    Code& Op(Opcode op) { return Byte(uint8_t(op)); }
    Code& Op(Opcode op, uint8_t b) { return Op(op).Byte(b); }
    Code& OpW(Opcode op, uint16_t w) { return Op(op).Byte(uint8_t(w >> 8)).Byte(uint8_t(w)); }
    Code& Byte(uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    Code& Call(const char* name) { return Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber(name))); }
    Code& Label(const std::string& name) {
        labels[name] = bytes.size();
        return *this;
    }
    Code& JumpBack(Opcode op, const std::string& label) {
        Op(op);
        return Byte(uint8_t(int(labels.at(label)) - int(bytes.size() + 1)));
    }
    // A forward jump, patched by Here.
    Code& JumpForward(Opcode op, size_t& at) {
        Op(op);
        at = bytes.size();
        return Byte(0);
    }
    Code& Here(size_t at) {
        bytes[at] = uint8_t(bytes.size() - (at + 1));
        return *this;
    }
    // Prints the fixed-length text at an address on file 0.
    Code& Print(uint16_t length, uint16_t address) {
        OpW(Opcode::PUCWW, length).OpW(Opcode::PUCWW, address);
        return Call("PrintString");
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-examples folder\n");
        return 2;
    }
    const uint16_t greeting = TerminalImage::Vars + 0x10;
    const std::string greetingText = "Hello from a hand-assembled terminal program.";
    const uint16_t runText = TerminalImage::Vars + 0x60;
    const std::string runTextText = "Run number";
    const uint16_t argText = TerminalImage::Vars + 0x70;
    const std::string argTextText = "Argument: ";
    const uint16_t timeText = TerminalImage::Vars + 0x80;
    const std::string timeTextText = "Local time: ";
    const uint16_t index = TerminalImage::Vars;       // Integer
    const uint16_t time = TerminalImage::Vars + 2;    // a dynamic string variable
    const uint16_t counter = TerminalImage::EepromStart;  // Long, kept in EEPROM
    const uint16_t arguments = TerminalImage::DataStart + 34;

    Code c;
    c.OpW(Opcode::PUCWW, 0);  // file 0 stays on the stack for the print calls
    c.Print(uint16_t(greetingText.size()), greeting).Call("PrintNewLine");

    c.Print(uint16_t(timeTextText.size()), timeText);
    c.OpW(Opcode::PUESW, time).Call("Time$");
    c.OpW(Opcode::PUESW, time).Call("PrintString").Call("PrintNewLine");

    // counter := counter + 1, printed.
    c.OpW(Opcode::PUELW, counter).OpW(Opcode::PUCWW, 0).OpW(Opcode::PUCWW, 1).Op(Opcode::ADDL);
    c.OpW(Opcode::POELW, counter);
    c.Print(uint16_t(runTextText.size()), runText);
    c.OpW(Opcode::PUELW, counter).Call("PrintLong").Call("PrintNewLine");

    // For index := 0 while index < nParams: print the argument (element index of the array).
    c.OpW(Opcode::PUCWW, 0).OpW(Opcode::POEWW, index);
    size_t done = 0;
    c.Label("next");
    c.OpW(Opcode::PUEWW, index).OpW(Opcode::PUECW, TerminalImage::DataStart + sv::nParams).Op(Opcode::CVTCW);
    c.JumpForward(Opcode::JGEWB, done);
    c.Print(uint16_t(argTextText.size()), argText);
    c.OpW(Opcode::PUCWW, 0xFFFF).OpW(Opcode::PUEWW, arguments);
    c.OpW(Opcode::PUEWW, index).OpW(Opcode::PUEWW, index).Op(Opcode::ADDW).Op(Opcode::ADDW);
    c.Call("PrintString").Call("PrintNewLine");
    c.OpW(Opcode::PUEWW, index).Op(Opcode::INCW).OpW(Opcode::POEWW, index);
    c.JumpBack(Opcode::JUMPB, "next");
    c.Here(done);
    c.Op(Opcode::ADDSP, uint8_t(-2)).Op(Opcode::EXIT);

    TerminalImage image;
    image.code = c.bytes;
    image.RamText(greeting, greetingText).RamText(runText, runTextText);
    image.RamText(argText, argTextText).RamText(timeText, timeTextText);
    image.Eeprom(counter, {0, 0, 0, 0});
    try {
        image.Write(std::string(argv[1]) + "/HELLO.IMG");
    } catch (...) {
        std::fprintf(stderr, "make-examples: cannot write %s/HELLO.IMG\n", argv[1]);
        return 1;
    }
    return 0;
}

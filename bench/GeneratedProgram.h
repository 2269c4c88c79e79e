// The generated program of the compiler benchmarks: units of declarations, main-program
// statements and procedures, as VQ-Basic for drevlin and, line for line in the same shape, as Lua
// for Lua's loader.
#pragma once

#include <string>

namespace generated {

// One unit of the generated program: the declarations of a Function and a Sub with constants and
// Public variables, main-program statements that call them, and their definitions; assignments,
// If/Else, For, Do, While, Select Case, Print, strings and comments. A program is all
// declarations, then the main program in one piece, then all procedures; its P-code stays below
// 64 KB.
struct Unit {
    std::string declarations;
    std::string main;
    std::string procedures;
};

inline Unit MakeUnit(int k)
{
    const std::string n = std::to_string(k);
    Unit unit;
    unit.declarations = "Declare Function F" + n + "&(ByVal n As Integer)\n"
                        "Declare Sub S" + n + "(a As Integer, s$)\n"
                        "Rem unit " + n + ": a counter, a sum and a record\n"
                        "Const Limit" + n + " = " + std::to_string(k % 50 + 1) + "\n"
                        "Const Step" + n + " = " + std::to_string(k % 7 + 1) + "\n"
                        "Public Count" + n + " As Integer\n"
                        "Public Sum" + n + " As Long\n"
                        "Rem the limits of unit " + n + ": the first id, the base and the scale\n"
                        "Const FirstId" + n + " = " + std::to_string(k * 10) + "\n"
                        "Const Base" + n + " = " + std::to_string(k * 3 % 1000) + "\n"
                        "Const Scale" + n + " = " + std::to_string(k % 9 + 2) + "\n"
                        "Rem end of the declarations of unit " + n + "\n"
                        "\n";
    unit.main = "x% = " + std::to_string(k % 40 + 1) + "\n"
                "S" + n + " x%, t$\n"
                "Sum" + n + " = total& + F" + n + "&(x%)\n"
                "If x% > Limit" + n + " Then Count" + n + " = Count" + n + " + 1 Else Count" + n + " = 0\n"
                "Do While x% > 0\n"
                "    x% = x% - Step" + n + "\n"
                "Loop\n"
                "While x% < -5\n"
                "    x% = x% / 2\n"
                "Wend\n";
    if (k % 20 == 0) {
        unit.main += "If Len(t$) > 20 Then t$ = Mid$(t$, 2, 10)\n"
                     "Print \"unit\"; " + n + "; Sum" + n + "; \" \"; t$\n";
    }
    unit.main += "\n";
    unit.procedures = "Rem F" + n + ": scales its argument\n"
                      "Function F" + n + "&(ByVal n As Integer)\n"
                      "    F" + n + "& = n * " + std::to_string(k % 97 + 1) + " + 3\n"
                      "    If F" + n + "& > 100 Then F" + n + "& = F" + n + "& - 7\n"
                      "End Function\n"
                      "\n"
                      "Rem S" + n + ": counts up and chooses\n"
                      "Rem (the caller passes its own variables)\n"
                      "Sub S" + n + "(a As Integer, s$)\n"
                      "    Dim i As Integer\n"
                      "    For i = 1 To 3\n"
                      "        a = a + i\n"
                      "    Next\n"
                      "    Select Case a\n"
                      "    Case 1 To 5\n"
                      "        s$ = \"x\"\n"
                      "    Case Else\n"
                      "        a = a - 1\n"
                      "    End Select\n"
                      "    Rem a is returned to the caller; s$ keeps the choice\n"
                      "End Sub\n"
                      "\n";
    return unit;
}

inline int CountLines(const std::string& text)
{
    int lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    return lines;
}

// The same unit in Lua, one line for each line of the VQ-Basic unit: globals for the declared
// procedures, constants and Public variables, the procedures as global functions (the loader
// only parses, so their order does not matter).
inline Unit MakeLuaUnit(int k)
{
    const std::string n = std::to_string(k);
    Unit unit;
    unit.declarations = "F" + n + " = nil\n"
                        "S" + n + " = nil\n"
                        "-- unit " + n + ": a counter, a sum and a record\n"
                        "Limit" + n + " = " + std::to_string(k % 50 + 1) + "\n"
                        "Step" + n + " = " + std::to_string(k % 7 + 1) + "\n"
                        "Count" + n + " = 0\n"
                        "Sum" + n + " = 0\n"
                        "-- the limits of unit " + n + ": the first id, the base and the scale\n"
                        "FirstId" + n + " = " + std::to_string(k * 10) + "\n"
                        "Base" + n + " = " + std::to_string(k * 3 % 1000) + "\n"
                        "Scale" + n + " = " + std::to_string(k % 9 + 2) + "\n"
                        "-- end of the declarations of unit " + n + "\n"
                        "\n";
    unit.main = "x = " + std::to_string(k % 40 + 1) + "\n"
                "x, t = S" + n + "(x, t)\n"
                "Sum" + n + " = total + F" + n + "(x)\n"
                "if x > Limit" + n + " then Count" + n + " = Count" + n + " + 1 else Count" + n + " = 0 end\n"
                "while x > 0 do\n"
                "    x = x - Step" + n + "\n"
                "end\n"
                "while x < -5 do\n"
                "    x = x // 2\n"
                "end\n";
    if (k % 20 == 0) {
        unit.main += "if #t > 20 then t = string.sub(t, 2, 11) end\n"
                     "print(\"unit\", " + n + ", Sum" + n + ", \" \", t)\n";
    }
    unit.main += "\n";
    unit.procedures = "-- F" + n + ": scales its argument\n"
                      "function F" + n + "(n)\n"
                      "    local r = n * " + std::to_string(k % 97 + 1) + " + 3\n"
                      "    if r > 100 then r = r - 7 end\n"
                      "return r end\n"
                      "\n"
                      "-- S" + n + ": counts up and chooses\n"
                      "-- (the caller passes its own variables)\n"
                      "function S" + n + "(a, s)\n"
                      "    local i\n"
                      "    for i = 1, 3 do\n"
                      "        a = a + i\n"
                      "    end\n"
                      "    local c = a\n"
                      "    if c >= 1 and c <= 5 then\n"
                      "        s = \"x\"\n"
                      "    else\n"
                      "        a = a - 1\n"
                      "    end\n"
                      "    return a, s\n"
                      "end\n"
                      "\n";
    return unit;
}

// A unit of constants and comments only (its declarations), in VQ-Basic or in Lua: the units
// past the first 20,000 lines of a program, whose P-code would not fit 64 KB.
inline std::string MakeConstantUnit(int k, bool lua)
{
    const std::string n = std::to_string(k);
    const std::string rem = lua ? "-- " : "Rem ";
    const std::string constant = lua ? "" : "Const ";
    return rem + "unit " + n + ": a counter, a sum and a record\n" +
           constant + "Limit" + n + " = " + std::to_string(k % 50 + 1) + "\n" +
           constant + "Step" + n + " = " + std::to_string(k % 7 + 1) + "\n" +
           constant + "Count" + n + " = 0\n" +
           constant + "Sum" + n + " = 0\n" +
           rem + "the limits of unit " + n + ": the first id, the base and the scale\n" +
           constant + "FirstId" + n + " = " + std::to_string(k * 10) + "\n" +
           constant + "Base" + n + " = " + std::to_string(k * 3 % 1000) + "\n" +
           constant + "Scale" + n + " = " + std::to_string(k % 9 + 2) + "\n" +
           rem + "end of the declarations of unit " + n + "\n"
           "\n";
}

struct Program {
    std::string basic;
    std::string lua;
    int lines = 0;  // of the VQ-Basic program
};

constexpr int kCodeLines = 20000;

// A program of at least `minimumLines` lines: all declarations, then the main program in one
// piece, then all procedures. Up to 20,000 lines all units are complete; above that, units of
// constants and comments make up the rest.
inline Program MakeProgram(int minimumLines)
{
    std::string declarations = "Option Implicit\n";
    std::string main = "total& = 0\n";
    std::string procedures;
    std::string luaDeclarations = "local total\n";
    std::string luaMain = "total = 0\n";
    std::string luaProcedures;
    Program program;
    program.lines = 2;
    int k = 1;
    for (; program.lines < minimumLines && program.lines < kCodeLines; ++k) {
        const Unit unit = MakeUnit(k);
        declarations += unit.declarations;
        main += unit.main;
        procedures += unit.procedures;
        const Unit lua = MakeLuaUnit(k);
        luaDeclarations += lua.declarations;
        luaMain += lua.main;
        luaProcedures += lua.procedures;
        program.lines += CountLines(unit.declarations) + CountLines(unit.main) + CountLines(unit.procedures);
    }
    for (; program.lines < minimumLines; ++k) {
        const std::string unit = MakeConstantUnit(k, false);
        declarations += unit;
        luaDeclarations += MakeConstantUnit(k, true);
        program.lines += CountLines(unit);
    }
    program.basic = declarations + main + procedures;
    program.lua = luaDeclarations + luaMain + luaProcedures;
    return program;
}

}  // namespace generated

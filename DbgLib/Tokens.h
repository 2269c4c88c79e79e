// The token kinds of the expression lexer; the operators among them are also the operator codes
// of the value operations.
#pragma once

namespace dbg {

enum Token : int {
    tkInteger = 0,
    tkFloat = 1,
    tkString = 2,
    tkName = 4,
    tkLeftParen = 6,
    tkRightParen = 7,
    tkComma = 8,
    tkPeriod = 9,
    tkColon = 10,
    tkEnd = 11,
    tkMultiply = 12,
    tkDivide = 13,
    tkMod = 14,
    tkPlus = 15,
    tkMinus = 16,
    tkLess = 17,
    tkLessEqual = 18,
    tkGreater = 19,
    tkGreaterEqual = 20,
    tkEqual = 21,
    tkNotEqual = 22,
    tkAnd = 23,
    tkXor = 24,
    tkOr = 25,
    tkNot = 26,
    tkAbs = 27,
    tkSqrt = 28,
    tkLBound = 29,
    tkUBound = 30,
    tkPeek = 31,
    tkLen = 32,
    tkAsc = 33,
    tkChr = 34,
    tkLCase = 35,
    tkUCase = 36,
    tkLTrim = 37,
    tkRTrim = 38,
    tkTrim = 39,
    tkLeft = 40,
    tkRight = 41,
    tkMid = 42,
    tkSpace = 43,
    tkStringFn = 44,
    tkStr = 45,
    tkHex = 46,
    tkValLong = 47,
    tkValSingle = 48,
    tkValHex = 49,
};

inline bool IsComparison(int op) { return op >= tkLess && op <= tkNotEqual; }

}  // namespace dbg

// MATH (library 0xC1): functions of Single values, computed in double precision. One-argument
// functions read SP-4 and write SP-8; two-argument functions read SP-8 (first) and SP-4 (second)
// and write SP-12.
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>

#include "machine/LibrarySlots.h"
#include "machine/RunTimeLibraries.h"
#include "pcode/MachineModel.h"

namespace machine {

namespace {

struct MathFunction {
    int arguments;
    bool reportsErrors;
    double (*compute)(double a, double b);
};

// Sub-codes 100 to 116.
const MathFunction functions[] = {
    {1, false, [](double a, double) { return std::floor(a); }},
    {1, false, [](double a, double) { return std::ceil(a); }},
    {2, true, [](double a, double b) { return std::pow(a, b); }},
    {1, true, [](double a, double) { return std::exp(a); }},
    {1, true, [](double a, double) { return std::log(a); }},
    {1, true, [](double a, double) { return std::log10(a); }},
    {2, true, [](double a, double b) { return std::hypot(a, b); }},
    {1, false, [](double a, double) { return std::sin(a); }},
    {1, false, [](double a, double) { return std::cos(a); }},
    {1, false, [](double a, double) { return std::tan(a); }},
    {1, true, [](double a, double) { return std::asin(a); }},
    {1, true, [](double a, double) { return std::acos(a); }},
    {1, false, [](double a, double) { return std::atan(a); }},
    {2, true, [](double a, double b) { return std::atan2(a, b); }},
    {1, true, [](double a, double) { return std::sinh(a); }},
    {1, true, [](double a, double) { return std::cosh(a); }},
    {1, false, [](double a, double) { return std::tanh(a); }},
};
constexpr uint8_t firstSubCode = 100;

// The math error of the last computation, from the floating-point exception flags and errno
// (both cleared before it). A pole (division by zero) is a singularity even though errno calls
// it a range error; an invalid operation is a domain error.
uint16_t MathErrorCode() {
    if (std::fetestexcept(FE_INVALID) || errno == EDOM) return leMathDomain;
    if (std::fetestexcept(FE_DIVBYZERO)) return leMathSingularity;
    if (std::fetestexcept(FE_OVERFLOW)) return leMathOverflow;
    if (std::fetestexcept(FE_UNDERFLOW)) return leMathUnderflow;
    if (errno == ERANGE) return leMathOverflow;
    return 0;
}

}  // namespace

void MathLibrary(TerminalMachine& m, uint8_t subCode) {
    if (subCode < firstSubCode || subCode >= firstSubCode + std::size(functions))
        m.RaisePCodeError(cardcomm::pcBadLibraryCall);
    const MathFunction& f = functions[subCode - firstSubCode];
    const uint32_t result = f.arguments == 1 ? 8 : 12;
    const double a = slots::Single(m, f.arguments == 1 ? 4 : 8);
    const double b = f.arguments == 1 ? 0.0 : slots::Single(m, 4);

    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    const double value = f.compute(a, b);
    uint16_t code = f.reportsErrors ? MathErrorCode() : 0;

    if (code == 0 && std::fabs(value) <= double(FLT_MAX)) {
        // No negative zero in the machine's Singles.
        slots::SetSingle(m, result, value == 0.0 ? 0.0f : float(value));
        return;
    }
    // A result that is not a number or too large for a Single counts as an overflow.
    if (code == 0) code = leMathOverflow;
    m.SetSysWord(pcode::SystemVariables::LibError, code);
    const bool keepValue = code == leMathUnderflow || code == leMathPrecision;
    slots::SetSingle(m, result, keepValue && value != 0.0 ? float(value) : 0.0f);
}

}  // namespace machine

// The 16-bit (Integer) and 32-bit (Long) arithmetic of P-code with its overflow rules, shared by
// every P-code machine and by the compiler's constant folding, so that compile time and run time
// can never disagree.
//
// Each operation gives the value that the machine pushes (wrapped to the operand width) and
// whether it overflowed; a machine raises its overflow error only when overflow checking is on,
// and the compiler must not fold an operation that overflows, nor a division by zero, which is
// the caller's to test (the operations below require a non-zero divisor).
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace pcode {

template <typename T>
struct Checked {
    T value;        // the result wrapped to T
    bool overflow;  // the true result does not fit T (or the rule of the operation says so)
};

namespace detail {

// Integer operations are computed exactly in the next wider type, then wrapped.
template <typename T>
using Wider = std::conditional_t<sizeof(T) < 4, std::int32_t, std::int64_t>;

template <typename T>
constexpr Checked<T> Wrap(Wider<T> exact) {
    using Unsigned = std::make_unsigned_t<T>;
    return {T(Unsigned(exact)), exact < std::numeric_limits<T>::min() ||
                                    exact > std::numeric_limits<T>::max()};
}

}  // namespace detail

// ADDW/ADDL, SUBW/SUBL, MULW/MULL: overflow when the exact result does not fit.
template <typename T>
constexpr Checked<T> CheckedAdd(T left, T right) {
    return detail::Wrap<T>(detail::Wider<T>(left) + right);
}
template <typename T>
constexpr Checked<T> CheckedSubtract(T left, T right) {
    return detail::Wrap<T>(detail::Wider<T>(left) - right);
}
template <typename T>
constexpr Checked<T> CheckedMultiply(T left, T right) {
    return detail::Wrap<T>(detail::Wider<T>(left) * right);
}

// DIVW/DIVL and MODW/MODL, truncating toward zero; right must not be 0. The one quotient that
// does not fit, the lowest value divided by -1, wraps to itself: for Integers (computed in 32
// bits) without an overflow, for Longs as an overflow, and the Long remainder of that same
// division (0) counts as an overflow too.
// Computed in T's own width (promoted to int for Integers), the lowest value divided by -1 apart:
// a 64-bit division costs several times a 32-bit one.
template <typename T>
constexpr Checked<T> CheckedDivide(T left, T right) {
    if (right == -1 && left == std::numeric_limits<T>::min()) return {left, sizeof(T) == 4};
    return {T(left / right), false};
}
template <typename T>
constexpr Checked<T> CheckedRemainder(T left, T right) {
    if (right == -1) return {T(0), sizeof(T) == 4 && left == std::numeric_limits<T>::min()};
    return {T(left % right), false};
}

// NEGW/NEGL, ABSW/ABSL, INCW/INCL: overflow for the negation of the lowest value and for the
// increment of the highest.
template <typename T>
constexpr Checked<T> CheckedNegate(T x) {
    return detail::Wrap<T>(-detail::Wider<T>(x));
}
template <typename T>
constexpr Checked<T> CheckedAbsolute(T x) {
    return x < 0 ? CheckedNegate(x) : Checked<T>{x, false};
}
template <typename T>
constexpr Checked<T> CheckedIncrement(T x) {
    return detail::Wrap<T>(detail::Wider<T>(x) + 1);
}

// ADDUW: unsigned 16-bit addition, overflow on a carry out of bit 15.
constexpr Checked<std::uint16_t> CheckedAddUnsigned(std::uint16_t left, std::uint16_t right) {
    const std::uint32_t sum = std::uint32_t(left) + right;
    return {std::uint16_t(sum), sum > 0xFFFF};
}

// CVTWC: an Integer to a Byte (its low 8 bits); overflow outside -256 to 255.
constexpr Checked<std::uint8_t> CheckedWordToByte(std::int16_t x) {
    return {std::uint8_t(x), x < -256 || x > 255};
}

// CVTLW: a Long to an Integer (its low 16 bits); overflow when it does not fit.
constexpr Checked<std::int16_t> CheckedLongToWord(std::int32_t x) {
    return detail::Wrap<std::int16_t>(x);
}

}  // namespace pcode

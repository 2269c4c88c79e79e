/*
 * Folds a straight run of constant pushes into the bytes it leaves on the evaluation stack, then
 * finds the shortest instructions that leave the same bytes. Apply feeds one instruction at a time
 * into bytes_, Rebuild works out the cheapest last piece for each prefix of those bytes, and Flush
 * walks these choices back and appends the code. Rebuild must run after the last Apply and before
 * Flush, which reads the choices it left. Flush keeps the tracked bytes, so a new run starts with
 * Clear.
 */
#include "compiler/back/ConstantStack.h"

#include "compiler/front/Compilation.h"
#include "pcode/PCode.h"

#include <algorithm>

namespace compiler {

using pcode::Opcode;

namespace {

using pcode::Op;

uint8_t SignByte(uint8_t byte)
{
    return (byte & 0x80) ? 0xFF : 0x00;
}

// PUCWC for 00 xx, PUCWB for FF xx with xx negative, else PUCWW.
uint32_t WordCost(uint8_t high, uint8_t low)
{
    // PUCWB sign-extends its byte, so FF 80 takes two bytes of code, but FF 7F needs PUCWW because
    // PUCWB 7F would push 00 7F. PutWord makes the same tests; if the two differed, Rebuild would
    // count sizes that Flush does not produce.
    if (high == 0x00 || (high == 0xFF && low >= 0x80))
        return 2;
    return 3;
}

void PutWord(std::vector<uint8_t>& code, uint8_t high, uint8_t low)
{
    if (high == 0x00) {
        code.insert(code.end(), {Op(Opcode::PUCWC), low});
    } else if (high == 0xFF && low >= 0x80) {
        code.insert(code.end(), {Op(Opcode::PUCWB), low});
    } else {
        code.insert(code.end(), {Op(Opcode::PUCWW), high, low});
    }
}

}  // namespace

// Operand limits and stack depth are tested before bytes_ is touched, so a false result leaves the
// model as it was.
bool ConstantStack::Apply(Compilation& c, const uint8_t* code, uint16_t position, bool hasFixup)
{
    if (hasFixup)
        return false;
    const size_t n = bytes_.size();
    const uint8_t opcode = code[0];
    if (opcode == Op(Opcode::ADDSP)) {
        if (code[1] > 127)
            return false;
        bytes_.insert(bytes_.end(), code[1], 0);
    } else if (opcode == Op(Opcode::DUP)) {
        if (code[1] > n)
            return false;
        bytes_.insert(bytes_.end(), bytes_.end() - code[1], bytes_.end());
    } else if (opcode == Op(Opcode::CVTCW)) {
        if (n < 1)
            return false;
        bytes_.insert(bytes_.end() - 1, 0);
    } else if (opcode == Op(Opcode::CVTWC)) {
        if (n < 2)
            return false;
        if (bytes_[n - 2] != 0)
            ReportFatalErrorAt(c, position, 171);
        bytes_.erase(bytes_.end() - 2);
    } else if (opcode == Op(Opcode::CVTWL)) {
        if (n < 2)
            return false;
        // The word's sign fills the two new high bytes: FF 80 becomes FF FF FF 80.
        bytes_.insert(bytes_.end() - 2, 2, SignByte(bytes_[n - 2]));
    } else if (opcode == Op(Opcode::CVTLW)) {
        if (n < 4)
            return false;
        const uint8_t sign = SignByte(bytes_[n - 2]);
        // A long fits a word only if both high bytes repeat the sign of the low word. 00 00 80 00
        // fails, since 80 00 alone would read as negative.
        if (bytes_[n - 4] != sign || bytes_[n - 3] != sign)
            ReportFatalErrorAt(c, position, 171);
        bytes_.erase(bytes_.end() - 4, bytes_.end() - 2);
    } else if (opcode == Op(Opcode::PUCCB)) {
        bytes_.push_back(code[1]);
    } else if (opcode == Op(Opcode::PUCWB)) {
        bytes_.insert(bytes_.end(), {SignByte(code[1]), code[1]});
    } else if (opcode == Op(Opcode::PUCWC)) {
        bytes_.insert(bytes_.end(), {0, code[1]});
    } else if (opcode == Op(Opcode::PUCWW)) {
        bytes_.insert(bytes_.end(), {code[1], code[2]});
    } else {
        return false;
    }
    return true;
}

uint32_t ConstantStack::Rebuild(bool allowDup)
{
    const std::vector<uint8_t>& b = bytes_;
    const size_t total = b.size();
    // cost_[n] is the smallest code size for the lowest n bytes. Each candidate is a last piece
    // covering some top bytes, added to the already final cost of the shorter prefix below it.
    cost_.assign(total + 1, 0);
    choice_.assign(total + 1, Choice{});
    for (size_t n = 1; n <= total; ++n) {
        uint32_t best = cost_[n - 1] + 2;
        Choice chosen{pcByte, 1, 0};
        // Later candidates win ties.
        auto consider = [&](uint32_t cost, Choice choice) {
            if (cost <= best) {
                best = cost;
                chosen = choice;
            }
        };
        if (n >= 2)
            consider(cost_[n - 2] + WordCost(b[n - 2], b[n - 1]), {pcWord, 2, 0});
        if (n >= 3) {
            for (size_t k = 1; k <= 127 && k <= n && b[n - k] == 0; ++k)
                consider(cost_[n - k] + 2, {pcZeros, static_cast<uint16_t>(k), static_cast<uint8_t>(k)});
        }
        // ADDSP pushes l zeros and INCW turns the top word into 00 01, three bytes of code in all.
        // For 00 00 00 00 00 01 the loop reaches l = 6 and the cost is 3.
        if (n >= 3 && b[n - 2] == 0x00 && b[n - 1] == 0x01) {
            for (size_t l = 2; l <= 127 && l <= n; ++l) {
                if (l > 2 && b[n - l] != 0)
                    break;
                consider(cost_[n - l] + 3,
                         {pcZerosThenOne, static_cast<uint16_t>(l), static_cast<uint8_t>(l)});
            }
        }
        if (n >= 4) {
            // The nearest earlier copy of the same four bytes that is already on the stack and
            // within PUSAB's reach.
            bool copied = false;
            // Starting at n - 8 keeps the copy clear of the four bytes being built, so the
            // smallest distance is 4. The distance is measured from the stack top before the piece
            // is pushed.
            for (std::ptrdiff_t start = static_cast<std::ptrdiff_t>(n) - 8; start >= 0; --start) {
                const size_t distance = n - 4 - static_cast<size_t>(start);
                if (distance > 255)
                    break;
                if (std::equal(b.begin() + start, b.begin() + start + 4,
                               b.begin() + static_cast<std::ptrdiff_t>(n - 4))) {
                    consider(cost_[n - 4] + 3, {pcCopyLong, 4, static_cast<uint8_t>(distance)});
                    copied = true;
                    break;
                }
            }
            // Widening a word costs at least 3, the price of a copy, so skipping it after a copy
            // loses no bytes and stops a tie from replacing the copy.
            const uint8_t sign = SignByte(b[n - 2]);
            if (!copied && b[n - 4] == sign && b[n - 3] == sign)
                consider(cost_[n - 4] + WordCost(b[n - 2], b[n - 1]) + 1, {pcWordToLong, 4, 0});
        }
        if (allowDup) {
            for (size_t k = 2; k <= 255 && 2 * k < n; ++k) {
                if (std::equal(b.begin() + static_cast<std::ptrdiff_t>(n - k), b.begin() + static_cast<std::ptrdiff_t>(n),
                               b.begin() + static_cast<std::ptrdiff_t>(n - 2 * k)))
                    consider(cost_[n - k] + 2, {pcDup, static_cast<uint16_t>(k), static_cast<uint8_t>(k)});
            }
        }
        cost_[n] = best;
        choice_[n] = chosen;
    }
    return cost_[total];
}

void ConstantStack::Flush(Compilation& c, std::vector<uint8_t>& code)
{
    // The pieces, found from the top of the stack down.
    std::vector<size_t>& ends = ends_;
    ends.clear();
    for (size_t n = bytes_.size(); n > 0;) {
        const Choice& choice = choice_.at(n);
        // A piece that covers nothing would keep this loop from ending, and one that covers too
        // much would wrap n.
        if (choice.covered == 0 || choice.covered > n)
            ReportFatalError(c, 409, "CONSTACK", __LINE__);
        ends.push_back(n);
        n -= choice.covered;
    }
    // Emission runs bottom up because copies and DUP read bytes that the earlier pieces must
    // already have pushed.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        const size_t end = *it;
        const Choice& choice = choice_[end];
        const uint8_t* top = bytes_.data() + end;  // one past the piece
        switch (choice.piece) {
        case pcByte: code.insert(code.end(), {Op(Opcode::PUCCB), top[-1]}); break;
        case pcWord: PutWord(code, top[-2], top[-1]); break;
        case pcZeros: code.insert(code.end(), {Op(Opcode::ADDSP), choice.operand}); break;
        case pcZerosThenOne:
            code.insert(code.end(), {Op(Opcode::ADDSP), choice.operand, Op(Opcode::INCW)});
            break;
        case pcCopyLong:
            code.insert(code.end(), {Op(Opcode::PUSAB), choice.operand, Op(Opcode::PUINL)});
            break;
        case pcWordToLong:
            PutWord(code, top[-2], top[-1]);
            code.push_back(Op(Opcode::CVTWL));
            break;
        case pcDup: code.insert(code.end(), {Op(Opcode::DUP), choice.operand}); break;
        }
    }
}

}  // namespace compiler

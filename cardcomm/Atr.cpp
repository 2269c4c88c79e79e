/*
 * Turns the bytes a card sends after reset into transmission parameters and a working protocol
 * object. CreateFromAtr parses them into a local parameter set, picks T0 or T1, copies the set in
 * and calls Init. NegotiatePps works later on the same slot: it may swap the object for a T1, and
 * calls Init again at the agreed rate. The structure check, the parser and the historical-byte
 * look-up share one chain walker, so they agree on where the interface bytes end.
 */
#include "cardcomm/Atr.h"

#include <cstring>

#include "cardcomm/CardReaderManager.h"
#include "errors/Errors.h"
#include "cardcomm/Reader.h"
#include "cardcomm/T0.h"
#include "cardcomm/T1.h"

namespace cardcomm {

std::atomic<char> ProtocolOverride{0};

const int FiTable[16] = {372, 372, 558, 744, 1116, 1488, 1860, 0, 0, 512, 768, 1024, 1536, 2048, 0, 0};
const int DiTable[16] = {0, 1, 2, 4, 8, 16, 32, 0, 12, 20, 0, 0, 0, 0, 0, 0};

const uint8_t T0T1Protocol::SimulatedCardAtr[24] = {
    0x3B, 0xFD, 0x13, 0x00, 0xFF, 0xC0, 0x80, 0x31, 0x80, 0x75, 0x56, 0x51,
    0x34, 0x2E, 0x31, 0x20, 0x52, 0x53, 0x41, 0x2D, 0x41, 0x45, 0x53, 0xA3,
};

namespace {

// One group of interface bytes: TAi, TBi, TCi, TDi, each -1 when absent.
struct InterfaceGroup {
    int ta = -1, tb = -1, tc = -1, td = -1;
};

// Walks the interface-byte chain group by group, calling visit(groupNumber, group). Reads only
// bytes below length. Returns the position after the last interface byte, or 0 when a byte
// the chain announces lies outside the length. tckPresent: some TD names a protocol other than 0.
template <typename Visit>
size_t WalkInterfaceBytes(const uint8_t* atr, size_t length, bool& tckPresent, Visit visit) {
    tckPresent = false;
    size_t pos = 2;
    // The upper nibble of T0 tells which of TA1 to TD1 follow, bit 0 for TA up to bit 3 for TD;
    // each TD does the same for the next group. atr[1] is read unchecked, so callers must pass at
    // least two bytes.
    uint8_t y = atr[1] >> 4;
    for (int group = 1;; ++group) {
        InterfaceGroup g;
        int* fields[4] = {&g.ta, &g.tb, &g.tc, &g.td};
        for (int bit = 0; bit < 4; ++bit) {
            if (!(y & (1 << bit))) continue;
            if (pos >= length) return 0;
            *fields[bit] = atr[pos++];
        }
        if (g.td >= 0 && (g.td & 0x0F) != 0) tckPresent = true;
        // A group is visited even when empty: a TD of 0x01 announces no bytes, yet one more group
        // with four absent fields follows.
        visit(group, g);
        if (g.td < 0) return pos;
        y = uint8_t(g.td >> 4);
    }
}

constexpr size_t MaxAtr = ProcessorCardReader::MaxAtrLength;

}  // namespace

bool CheckAtrStructure(const uint8_t* atr, size_t length) {
    if (length < 2) return false;
    bool tck = false;
    const size_t end = WalkInterfaceBytes(atr, length, tck, [](int, const InterfaceGroup&) {});
    if (end == 0) return false;
    // For 3B 82 01 h1 h2 TCK the walk ends at 3; two historical bytes and a TCK (TD1 names T=1)
    // make 6, the exact length.
    return end + (atr[1] & 0x0F) + (tck ? 1 : 0) == length;
}

int AtrBaudRate(uint8_t fi, uint8_t di) {
    const int f = FiTable[fi & 0x0F];
    const int d = DiTable[di & 0x0F];
    if (f == 0 || d == 0) throw CommsException(swBadATR);
    return int(int64_t(d) * 3571200 / f);
}

// A structure failure returns before the fields are reset. A wrong TCK or an exception comes after
// they were overwritten, so use them only when the result is true.
bool ATRParameters::Parse(const uint8_t* atr, size_t length, bool checkTck) {
    if (length == 0 || length > MaxAtr || !CheckAtrStructure(atr, length)) return false;
    if (atr[0] != 0x3B && atr[0] != 0x3F) return false;
    *this = ATRParameters{};

    bool hasTa2 = false;
    uint8_t ta2 = 0;
    bool globalBytes = false;
    bool t1GroupSeen = false;
    int announcedBy = -1;  // protocol of the TD that announced the current group
    bool tck = false;
    WalkInterfaceBytes(atr, length, tck, [&](int group, const InterfaceGroup& g) {
        if (group == 1) {
            if (g.ta >= 0) {
                FI = uint8_t(g.ta >> 4);
                DI = uint8_t(g.ta & 0x0F);
            }
            if (g.tc >= 0) N = uint8_t(g.tc);
        } else if (group == 2) {
            if (g.ta >= 0) {  // specific mode
                hasTa2 = true;
                ta2 = uint8_t(g.ta);
                useT1 = (g.ta & 0x0F) != 0;
            }
            if (g.tc >= 0) WI = uint8_t(g.tc);
        } else if (announcedBy == 1 && !t1GroupSeen) {
            // The first group of T=1 specific bytes.
            t1GroupSeen = true;
            if (g.ta >= 0) {
                if (g.ta == 0x00 || g.ta == 0xFF) throw CommsException(swBadATR);
                IFSC = uint8_t(g.ta);
            }
            if (g.tb >= 0) {
                BWI = uint8_t(g.tb >> 4);
                CWI = uint8_t(g.tb & 0x0F);
            }
            // Per ISO/IEC 7816-3 a 1 here asks for a CRC instead of an LRC. It is refused when T=1
            // is the start protocol and passed over when T=0 is.
            if (g.tc >= 0 && (g.tc > 1 || (g.tc == 1 && useT1))) throw CommsException(swBadATR);
        }
        if (g.td >= 0) {
            const int protocol = g.td & 0x0F;
            if (group == 1) {
                useT1 = protocol != 0;
                if (protocol != 0) t1Offered = true;
            } else {
                if (protocol == 1) t1Offered = true;
                if (protocol == 15) globalBytes = true;
            }
            announcedBy = protocol;
        }
    });
    // TA2 comes after TD1, so the specific mode has the last word on the protocol; the walk has
    // applied it in order already.

    baudRate = (!hasTa2 || (ta2 & 0x10)) ? 9600 : AtrBaudRate(FI, DI);

    if (N == 255) {
        guardTime = 11;
    } else if (globalBytes) {
        const int cardRate = AtrBaudRate(FI, DI);
        // Scales N from the card's rate to the current one, rounding to nearest: N 10 at 9600 with
        // a card rate of 38400 gives (96000 + 19200) / 38400 = 3, so 15 etu.
        guardTime = 12 + int((int64_t(N) * baudRate + cardRate / 2) / cardRate);
    } else {
        guardTime = 12 + N;
    }

    if (tck && checkTck && length > 1) {
        // TCK makes the XOR of everything from T0 to TCK zero; TS at index 0 is not part of it.
        uint8_t x = 0;
        for (size_t i = 1; i < length; ++i) x ^= atr[i];
        if (x != 0) return false;
    }
    return true;
}

const uint8_t* AtrHistoricalBytes(uint8_t* buffer, uint16_t& length) {
    if (ProtocolOverride.load() != 0) {
        static const char text[] = "ATR IGNORED";
        const uint16_t n = length < 11 ? length : uint16_t(11);
        std::memcpy(buffer, text, n);
        length = n;
        return buffer;
    }
    // Once this has passed, the walk below cannot return 0, so its result needs no test. TCK is
    // only counted here, not verified.
    if (!CheckAtrStructure(buffer, length)) throw CommsException(swBadATR);
    bool tck = false;
    const size_t end = WalkInterfaceBytes(buffer, length, tck, [](int, const InterfaceGroup&) {});
    length = uint16_t(buffer[1] & 0x0F);
    return buffer + end;
}

// ---- T0T1Protocol --------------------------------------------------------------------------------

T0T1Protocol::~T0T1Protocol() = default;

uint32_t T0T1Protocol::AtLeastMinimumWait(uint32_t milliseconds) const {
    if (reader && reader->manager && reader->manager->minimumWaitingTime > milliseconds)
        return reader->manager->minimumWaitingTime;
    return milliseconds;
}

namespace {

// The fixed parameters that a protocol override forces, whatever the card's ATR.
void SetOverrideParameters(ATRParameters& p, uint8_t ifsc, bool t1) {
    // DI 1 keeps NegotiatePps from proposing a rate, and t1Offered false keeps it from proposing
    // T=1, so a forced T=0 goes without a PPS.
    p.FI = 1;
    p.DI = 1;
    p.N = 255;
    p.WI = 10;
    p.CWI = 5;
    p.BWI = 4;
    p.IFSC = ifsc;
    p.guardTime = 11;
    p.baudRate = 9600;
    p.t1Offered = t1;
    p.useT1 = t1;
}

}  // namespace

void T0T1Protocol::CreateFromAtr(const uint8_t* atr, size_t length,
                                 std::unique_ptr<T0T1Protocol>& slot, uint16_t readerNumber,
                                 uint8_t requested, bool checkTck,
                                 const CardReaderManager* manager) {
    // Emptied first, so that every exception below leaves no protocol from an earlier reset
    // behind.
    slot.reset();

    const char override = ProtocolOverride.load();
    if (override == '0') {
        auto t0 = std::make_unique<T0>();
        SetOverrideParameters(*t0, 128, false);
        t0->Init();
        slot = std::move(t0);
        return;
    }
    if (override == 'L' || override == 'A' || override == 'S') {
        auto t1 = std::make_unique<T1>();
        SetOverrideParameters(*t1, override == 'L' ? 80 : override == 'A' ? 32 : 128, true);
        t1->Init();
        slot = std::move(t1);
        return;
    }

    if (readerNumber != 0)
        ReportCardTraffic(manager, readerNumber, atr, int(length > MaxAtr ? MaxAtr : length), ctAtr);

    ATRParameters parameters;
    if (!parameters.Parse(atr, length, checkTck)) throw CommsException(swBadATR);

    std::unique_ptr<T0T1Protocol> made;
    if (requested == 0) {
        // A demand for T=0 fails when the card starts with T=1, while a demand for T=1 needs only
        // an offer somewhere in the chain.
        if (parameters.useT1) throw CommsException(swBadATR);
        made = std::make_unique<T0>();
    } else if (requested == 1) {
        if (!parameters.t1Offered) throw CommsException(swBadATR);
        parameters.useT1 = true;
        made = std::make_unique<T1>();
    } else if (parameters.useT1) {
        made = std::make_unique<T1>();
    } else {
        made = std::make_unique<T0>();
    }
    // Assigns only the parameter part; protocolNumber and reader stay those of the new object.
    // Init must follow, since it derives its times from these values.
    static_cast<ATRParameters&>(*made) = parameters;
    slot = std::move(made);
    slot->Init();

    if (length == sizeof SimulatedCardAtr && std::memcmp(atr, SimulatedCardAtr, length) == 0)
        slot->t1Offered = false;
}

void T0T1Protocol::NegotiatePps(std::unique_ptr<T0T1Protocol>& slot, uint16_t capabilities) {
    T0T1Protocol* p = slot.get();
    if (!p || p->baudRate != 9600) return;

    const uint16_t c = capabilities;
    const uint8_t di = p->DI;
    int d = 0;
    // Tried from the highest factor down (32, 20, 16, 12, 8, 4, 2), which is not the order of the
    // indexes. DI 8 means 12, so such a card is not offered DI 5 (16) but falls to DI 8 or DI 4.
    if ((c & 0x40) && di == 6) d = 6;
    else if ((c & 0x200) && (di == 6 || di == 9)) d = 9;
    else if ((c & 0x20) && di > 4 && di != 8) d = 5;
    else if ((c & 0x100) && di > 4) d = 8;
    else if ((c & 0x10) && di > 3) d = 4;
    else if ((c & 0x08) && di > 2) d = 3;
    else if ((c & 0x04) && di > 1) d = 2;

    uint8_t request[4];
    uint16_t requestLength;
    if (d != 0) {
        request[0] = 0xFF;
        // Bit 0x10 announces the rate byte, the low nibble names the protocol. DI 4 with T=1
        // offered gives FF 11 14 FA.
        request[1] = uint8_t(0x10 + (p->t1Offered ? 1 : 0));
        request[2] = uint8_t(0x10 + d);
        request[3] = uint8_t(request[0] ^ request[1] ^ request[2]);
        requestLength = 4;
    } else {
        if (p->protocolNumber == 1 || !p->t1Offered) return;
        request[0] = 0xFF;
        request[1] = 0x01;
        request[2] = 0xFE;
        requestLength = 3;
        d = 1;
    }

    if (!p->reader) throw CommsException(swCardReaderError);
    uint8_t answer[4] = {};
    uint16_t answerLength = sizeof answer;
    p->reader->ExchangePps(request, requestLength, answer, answerLength, 1000, 1000);
    if (answerLength > sizeof answer) throw CommsException(swPTSError);

    // An echo accepts the proposal. The three-byte form drops the rate byte: FF 01 FE in answer to
    // FF 11 14 FA accepts T=1 but stays at 9600.
    if (answerLength == requestLength && std::memcmp(answer, request, requestLength) == 0) {
        // accepted as proposed
    } else if (answerLength == 3 && answer[0] == 0xFF && answer[1] == (request[1] & ~0x10) &&
               answer[2] == uint8_t(~answer[1])) {
        d = 1;  // the card keeps its rate
    } else {
        throw CommsException(swPTSError);
    }

    if (p->protocolNumber == 0 && (answer[1] & 0x01)) {
        auto t1 = std::make_unique<T1>();
        static_cast<ATRParameters&>(*t1) = static_cast<const ATRParameters&>(*p);
        // Parameters and reader must be taken over before the slot is assigned, because that
        // assignment destroys the T=0 object p points to.
        t1->reader = p->reader;
        slot = std::move(t1);
        p = slot.get();
    }
    p->baudRate = AtrBaudRate(1, uint8_t(d));
    p->Init();
}

}  // namespace cardcomm

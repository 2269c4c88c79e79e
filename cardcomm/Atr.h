// The answer to reset: its evaluation, the transmission parameters it gives, the choice of T=0 or
// T=1, and the protocol and parameter selection (PPS) that may switch a card to a faster rate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace cardcomm {

class CardReaderManager;

class ProcessorCardReader;

// Process-wide; 0 unless a host sets it. '0' forces T=0; 'L', 'A' and 'S' force T=1 with an
// IFSC of 80, 32 and 128 and skip the ATR. Any non-zero value makes the historical bytes read
// "ATR IGNORED".
extern std::atomic<char> ProtocolOverride;

// The values of one ATR, with their defaults.
struct ATRParameters {
    uint8_t FI = 1;     // index into the Fi table (upper nibble of TA1)
    uint8_t DI = 1;     // index into the Di table (lower nibble of TA1)
    uint8_t N = 0;      // extra guard time (TC1)
    uint8_t WI = 10;    // T=0 waiting-time integer (TC2)
    uint8_t CWI = 13;   // T=1 character waiting-time integer
    uint8_t BWI = 4;    // T=1 block waiting-time integer
    uint8_t IFSC = 32;  // the card's largest T=1 information field
    int baudRate = 9600;
    int guardTime = 12;      // etu
    bool t1Offered = false;  // some TD announces T=1
    bool useT1 = false;      // T=1 is the protocol to start with

    // Fills the parameters. False for a malformed ATR (chain does not fit the length, TS neither
    // 3B nor 3F, more than 33 bytes, wrong TCK when checking is asked for); raises swBadATR for
    // values that are well formed but unusable.
    bool Parse(const uint8_t* atr, size_t length, bool checkTck);
};

// Fi and Di by index; 0 marks a value that is rejected.
extern const int FiTable[16];
extern const int DiTable[16];

// True when the interface-byte chain, the historical bytes and TCK fit the length exactly.
bool CheckAtrStructure(const uint8_t* atr, size_t length);

// Di * 3571200 / Fi; raises swBadATR for a rejected FI or DI.
int AtrBaudRate(uint8_t fi, uint8_t di);

// The historical bytes of an ATR: returns a pointer to the first one and sets length to their
// count. length comes in as the number of bytes in the buffer. With ProtocolOverride set the
// buffer receives the text "ATR IGNORED" instead (cut to the buffer). Raises swBadATR.
const uint8_t* AtrHistoricalBytes(uint8_t* buffer, uint16_t& length);

// The reader's transmission protocol, made from the ATR: a T0 or a T1.
class T0T1Protocol : public ATRParameters {
public:
    explicit T0T1Protocol(uint8_t protocolNumber) : protocolNumber(protocolNumber) {}
    T0T1Protocol(const T0T1Protocol&) = delete;
    T0T1Protocol& operator=(const T0T1Protocol&) = delete;
    virtual ~T0T1Protocol();

    // Derives the waiting times from the parameters.
    virtual void Init() = 0;
    // One APDU out, its response (data, then SW1 SW2) in the same buffer, at most capacity bytes.
    virtual void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) = 0;

    // Replaces the protocol object in the slot by one made from the ATR. requested 0 demands
    // T=0, 1 demands T=1, anything else takes the ATR's choice. Reports the ATR to the traffic
    // hook of the reader's manager (ReportCardTraffic) when readerNumber is not 0. Raises
    // swBadATR; the slot is then empty.
    static void CreateFromAtr(const uint8_t* atr, size_t length,
                              std::unique_ptr<T0T1Protocol>& slot, uint16_t readerNumber,
                              uint8_t requested, bool checkTck,
                              const CardReaderManager* manager = nullptr);

    // Runs a PPS exchange through the slot's reader when the card still runs at 9600 baud; may
    // switch it to a higher rate and to T=1. capabilities: the reader's flags (0x04 DI 2, 0x08
    // DI 3, 0x10 DI 4, 0x20 DI 5, 0x40 DI 6, 0x100 DI 8, 0x200 DI 9). Raises swPTSError.
    static void NegotiatePps(std::unique_ptr<T0T1Protocol>& slot, uint16_t capabilities);

    // The ATR of the kit's simulated card, which never switches to T=1 through PPS.
    static const uint8_t SimulatedCardAtr[24];

    ProcessorCardReader* reader = nullptr;  // set by the owning reader; not owned
    const uint8_t protocolNumber;           // 0 T=0, 1 T=1

protected:
    // A waiting time raised to the reader manager's minimum.
    uint32_t AtLeastMinimumWait(uint32_t milliseconds) const;
};

}  // namespace cardcomm

/*
 * Models a family of 8051-based chips with 24-bit addresses, paged EEPROM, and SFRs that drive
 * coprocessor, DES, AES, CRC, random and serial units. The constructors give each supported SFR a
 * kind, and the SFR read and write functions switch on that kind. Stores to EEPROM or chip data
 * collect in one 64-byte page buffer until a write to ECNTRL1 programs them. Instructions run
 * through tables made from P5CxOps, while SpecialStep takes the hook, ROM returns, watch points
 * and code outside the fast window. Watch addresses and fast steps are linked, so a change to the
 * former must refresh the latter.
 */
#include "cardsim/P5CxChip.h"

#include <algorithm>
#include <cstring>

#include "cardcomm/Random.h"
#include "cardsim/Chip8051Ops.h"
#include "platform/OutputSink.h"
#include "platform/ZeroedBytes.h"

namespace cardsim {
using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;
using cardcomm::esMemoryCollision;
using cardcomm::esStackOverflow;

namespace {

using SfrRange = std::pair<uint16_t, uint16_t>;

// SFRs that are plain storage on every model.
constexpr SfrRange kStorageSfrs[] = {
    {0x80, 0x85}, {0x87, 0x8D}, {0x93, 0x93}, {0x95, 0x96}, {0x99, 0x9E}, {0xA1, 0xA6},
    {0xA8, 0xAE}, {0xB0, 0xB1}, {0xB6, 0xB8}, {0xC0, 0xC2}, {0xC4, 0xC4}, {0xC7, 0xC7},
    {0xC9, 0xC9}, {0xCC, 0xD0}, {0xD8, 0xE0}, {0xEF, 0xF0}, {0xF9, 0xFE}, {0x1A1, 0x1A8},
    {0x1AA, 0x1AF}, {0x1B8, 0x1B8}, {0x1C8, 0x1CB}, {0x1F9, 0x1FF},
};

// Bit-addressable SFRs whose bits are tested and changed as stored.
bool PlainBitSfr(uint16_t a) {
    switch (a) {
        case 0x80: case 0x88: case 0xA8: case 0xB0: case 0xB8: case 0xD0: case 0xD8: case 0xE0:
        case 0xF0: case 0x1A8: case 0x1B8: case 0x1C8: case 0x1E0:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Sets up the memories first and the SFR map after them. An address whose kind is kNone is refused
// by both ReadModelSfr and WriteModelSfr, so a new register needs a SetKind here as well as a case
// there. The window size is given in units of 16 bytes.
P5CxChip::P5CxChip(uint32_t ramSize, uint32_t coprocessorRamSize, uint32_t codeSize,
                   uint32_t eepromSize, uint32_t model, uint8_t data5D, uint8_t data5E,
                   uint8_t windowUnits)
    : ramSize_(ramSize),
      coprocessorRamSize_(coprocessorRamSize),
      codeSize_(codeSize),
      windowSize_(16u * windowUnits),
      code_(platform::ZeroedBytes(codeSize)),
      // At least 64 KB, of which the chip uses eepromSize: the card machine sees the EEPROM as
      // its memory.
      eeprom_(platform::ZeroedBytes(std::max<uint32_t>(eepromSize, 0x10000))),
      ram_(platform::ZeroedBytes(ramSize)),
      coprocessorRam_(platform::ZeroedBytes(coprocessorRamSize)) {
    internalRam = ram256_.data();
    eepromStart = kEepromStart;
    this->eepromSize = eepromSize;
    codeEnd = kCodeStart + codeSize;
    eepromEnd = kEepromStart + eepromSize;
    modelIndex = model;
    chipData_[0x5C] = 0x11;
    chipData_[0x5D] = data5D;
    chipData_[0x5E] = data5E;
    // Code beyond 0x40000 is loaded but not addressable.
    const uint32_t addressable = codeSize < 0x40000 ? codeSize : 0x40000;
    // The cap matches DataPointer, where the four banks 0x80 to 0x83 of 64 KB each reach offsets
    // up to 0x3FFFF.
    SetFastCodeWindow(code_.get(), kCodeStart, addressable);
    SetFastStepFloor(kFastStepStart);
    UpdateFastSteps();
    for (const auto& [first, last] : kStorageSfrs)
        for (uint16_t a = first; a <= last; ++a) SetKind(a, SfrKind::kStorage);
    SetKind(0x8F, SfrKind::kDualDptr);
    SetKind(kEcntrl1, SfrKind::kEcntrl1);
    SetKind(0x90, SfrKind::kRandomControl);
    SetKind(0x94, SfrKind::kRandom);
    SetKind(0xA0, SfrKind::kCoprocessor);
    SetKind(0x1A0, SfrKind::kCoprocessorList);
    for (uint16_t a = 0xE4; a <= 0xE7; ++a) SetKind(a, SfrKind::kDes);
    SetKind(0xC3, SfrKind::kSerial);
    SetKind(0xEE, SfrKind::kCrc);
    for (uint16_t a = 0x1E0; a <= 0x1E7; ++a) SetKind(a, SfrKind::kWatch);
    if (model >= 1) {
        // The unit and its SFR kind are set together, because the SFR switches dereference aes for
        // kAes without a test. Reset does test it, since model 0 has no such unit.
        aes = std::make_unique<P5CxAesUnit>();
        for (uint16_t a = 0xBC; a <= 0xBF; ++a) SetKind(a, SfrKind::kAes);
    }
    if (model >= 2) {
        for (uint16_t a : {0x8E, 0xF1, 0xF8, 0x1F8}) SetKind(a, SfrKind::kStorage);
        // This register can only be written: WriteModelSfr hands it to the DES unit, and
        // ReadModelSfr refuses it.
        SetKind(0xE3, SfrKind::kDesTriple);
    }
}

P5CxChip::~P5CxChip() = default;

P5CDChip::P5CDChip(uint32_t ramSize, uint32_t code, uint32_t eepromSize, uint32_t model, char letter)
    : P5CxChip(ramSize, 2560, code, eepromSize, model, 0x07, static_cast<uint8_t>(letter)) {
    // TestModelSfrBits looks at this flag before it answers for 0xE8, as the SFR kind alone does
    // not control bit tests.
    isP5CD_ = true;
    for (uint16_t a = 0xE8; a <= 0xEA; ++a) SetKind(a, SfrKind::kStorage);
    SetKind(0xEB, SfrKind::kContactless);
    uint8_t* d = ChipData();
    d[0x2B] = 0x77;
    d[0x50] = 0x88;
    d[0x51] = 0x02;
    d[0x52] = 0x03;
    d[0x53] = 0x04;
    d[0x54] = 0x8D;
    d[0x58] = 0x80;
    d[0x59] = 0x06;
    d[0x5A] = 0x07;
    d[0x5B] = 0x08;
    // Replaces the 0x11 that the base constructor stored in this byte.
    d[0x5C] = 0x21;
}

// The fifth argument is the model number that the base constructor compares: 0 gets the common
// registers, 1 adds the AES unit, and 2 also adds 0xE3 and four more storage registers. The EEPROM
// of 0x8F40 bytes is below 64 KB, so its buffer is larger than the range the chip may address.
P5CC036::P5CC036() : P5CxChip(0xD00, 1280, 0x20000, 0x8F40, 0, 0x05, 0x0E) {}
P5CC072::P5CC072() : P5CxChip(0xD00, 1280, 0x28000, 0x11F40, 1, 0x07, 0x10) {}
P5CC080::P5CC080() : P5CxChip(0xE00, 2560, 0x32000, 0x13F00, 2, 0x07, 0x26) {}

// ---- Memory maps ------------------------------------------------------------------------------

uint8_t* P5CxChip::DataPointer(uint32_t address) {
    // The bits above the low 16 choose the memory and the rest is the offset, so 0x810010 is code
    // byte 0x10010 and 0xC10000 is EEPROM byte 0x10000. An offset past the end of its memory
    // leaves the switch and is refused, as is a value wider than 24 bits.
    switch (address >> 16) {
        case 0x80: case 0x81: case 0x82: case 0x83: {
            const uint32_t offset = address & 0x3FFFF;
            if (offset < codeSize_) return code_.get() + offset;
            break;
        }
        case 0xC0: case 0xC1: {
            const uint32_t offset = address & 0x1FFFF;
            if (offset < eepromSize) return eeprom_.get() + offset;
            break;
        }
        case 0x00:
            return XdataPointer(static_cast<uint16_t>(address));
        case 0x7F: {
            const uint32_t c = address & 0xFFFF;
            // The window shows the 256 internal bytes first and the start of ram_ after them:
            // offset 0x120, when inside the window, is ram_[0x20].
            if (c < windowSize_) return c <= 0xFF ? internalRam + c : ram_.get() + (c - 0x100);
            break;
        }
        case 0xDF:
            if (address >= kChipDataStart) return chipData_.data() + (address - kChipDataStart);
            break;
        default:
            break;
    }
    throw ExecutionException(esInvalidRead);
}

const uint8_t* P5CxChip::CodeReadPointer(uint32_t address) {
    // Both bytes of a word must lie in the same memory.
    uint8_t* first = DataPointer(address);
    // The second lookup throws by itself when the next address is unmapped. The comparison catches
    // neighbours held in different buffers, such as 0x7F00FF in internal RAM and 0x7F0100 in ram_,
    // which a caller could not read as one word through the returned pointer.
    if (DataPointer(address + 1) != first + 1) throw ExecutionException(esInvalidRead);
    return first;
}

uint8_t* P5CxChip::XdataPointer(uint16_t c) {
    // XDATA address 0 is ram_[windowSize_], and the range shrinks by the same amount. It therefore
    // ends with ram_ and shares no byte with the part of ram_ that the 0x7F window shows.
    if (c < ramSize_ - windowSize_) return ram_.get() + c + windowSize_;
    if ((c & 0x8000) && c < 0x8000u + coprocessorRamSize_) {
        // A running operation owns this RAM. A program that touches it before the coprocessor is
        // done gets a collision exception, after the address, PC, SP and the first 64 bytes of
        // ram_ have been printed for diagnosis.
        if (coprocessor.IsBusy()) {
            platform::OutputSink& out = platform::EngineOutput();
            out.Printf("addr=%X, PC=%lX, SP=%X\n", c, static_cast<unsigned long>(pc), sfr[kSp]);
            for (int i = 0; i < 64; ++i) {
                out.Printf("%02X ", ram_[i]);
                if (i % 16 == 15) out.Text("\n");
            }
            throw ExecutionException(esMemoryCollision);
        }
        return coprocessorRam_.get() + (c - 0x8000);
    }
    throw ExecutionException(esInvalidRead);
}

uint8_t* P5CxChip::PageBufferPointer(uint32_t a) {
    // Gives the place where a stored byte goes. EEPROM and chip-data bytes land in the page buffer
    // and reach their memory only through ProgramPage, whereas an address handled by the last
    // branch takes effect at once.
    const uint32_t top = a >> 16;
    if (top == 0xC0 || top == 0xC1) {
        // The page is programmed into the EEPROM later: an address beyond it is refused now.
        if ((a & 0x1FFFF) >= eepromSize) throw ExecutionException(esInvalidWrite);
    } else if (top == 0x80 || top == 0x81) {
        throw ExecutionException(esInvalidWrite);
    } else if (top == 0xDF) {
        if (a < kChipDataStart) throw ExecutionException(esInvalidWrite);
        const uint32_t offset = a - kChipDataStart;
        // Only offsets 0x30 to 0x3F and those from 0x60 up can be written.
        if (offset < 0x30 || (offset >= 0x40 && offset < 0x60))
            throw ExecutionException(esInvalidWrite);
        if (offset < 0x40) {
            // Bytes 0x30 and 0x31 are bitmaps of write locks for the sixteen bytes from 0x30 to
            // 0x3F, themselves included. Offset 0x3A, for example, is refused when bit 2 of byte
            // 0x31 is set.
            const uint8_t lock = chipData_[offset < 0x38 ? 0x30 : 0x31];
            if (lock & (1u << (offset & 7))) throw ExecutionException(esInvalidWrite);
        }
    } else {
        return DataPointer(a);
    }
    // A page is 64 bytes, so 0xC01234 belongs to page 0xC01200 at index 0x34. The first store
    // selects the page and clears the buffer and marks; later stores must stay on that page until
    // ProgramPage releases it.
    const uint32_t page = a & ~0x3Fu;
    if (!pageSelected) {
        pageSelected = true;
        pageMarks.fill(0);
        pageBuffer.fill(0);
        pageAddress = page;
    } else if (page != pageAddress) {
        throw FatalError("Write outside PageBuffer!");
    }
    // The mark tells ProgramPage that this byte was stored; unmarked bytes of the page keep their
    // contents, even in the erasing modes.
    pageMarks[a & 0x3F] = 1;
    return pageBuffer.data() + (a & 0x3F);
}

uint64_t P5CxChip::ClockCycles(uint64_t time) const {
    // Scales by the CPU factor that the low four bits of 0xD9 select, and divides by 6 with
    // rounding to the nearest: a factor of 4 turns 1000 into (4000 + 3) / 6 = 667.
    return (time * kCoprocessorClock[sfr[0xD9] & 0x0F].cpu + 3) / 6;
}

uint32_t P5CxChip::InstructionLength(uint32_t address) {
    const uint8_t op = CodeByte(address);
    // Opcodes behind the prefix 0xA5 have a length table of their own, whose entries already count
    // the prefix.
    return op == 0xA5 ? kExtendedLength[CodeByte(address + 1)] : kInstructionLength[op];
}

// ---- EEPROM programming -----------------------------------------------------------------------

void P5CxChip::ProgramPage(uint8_t v) {
    // ECNTRL1 works as a small state machine. Bit 7 is set once a page has been programmed, and
    // the program must then write 0 before it can start the next one. Any other value in that
    // state is refused.
    const uint8_t old = sfr[kEcntrl1];
    if (old & 0x80) {
        if (v != 0) throw FatalError("ECNTRL1 write not implemented");
        sfr[kEcntrl1] = 0;
        return;
    }
    // Accepts 0x10, 0x11 and 0x12 as modes 0, 1 and 2: erase and program, program only, erase
    // only. The xor turns any other value into something above 2, which is refused.
    const uint8_t mode = static_cast<uint8_t>(v ^ 0x10);
    if (old != 0 || mode > 2) throw FatalError("ECNTRL1 write not implemented");
    sfr[kEcntrl1] = mode;
    if (!pageSelected) throw FatalError("PageSelected is false");
    pageSelected = false;
    // The two times are those of erasing and of programming. Value 0x10 has both low bits clear
    // and costs both, 0x11 skips the first and 0x12 skips the second.
    if (!(v & 1)) cycleCount += ClockCycles(1700);
    if (!(v & 2)) cycleCount += ClockCycles(1000);
    const bool chipDataPage = (pageAddress >> 16) == 0xDF;
    uint8_t* target = chipDataPage ? chipData_.data() + (pageAddress - kChipDataStart)
                                   : eeprom_.get() + (pageAddress & 0x1FFFF);
    // Bytes of a page at the end of the EEPROM that lie past it were refused when stored.
    for (unsigned i = 0; i < 64; ++i) {
        if (!pageMarks[i]) continue;
        const uint8_t buffered = pageBuffer[i];
        if (mode == 1) {
            // Programming without an erase can set bits but not clear them. A stored 0x0F accepts
            // 0x1F, but 0x0E is refused because 0x0F & ~0x0E leaves 0x01. Chip data is stricter:
            // the old byte must be 0.
            const bool refused = chipDataPage ? target[i] != 0 : (target[i] & ~buffered) != 0;
            if (refused) throw ExecutionException(esInvalidWrite);
            target[i] = buffered;
        } else {
            target[i] = mode == 2 ? 0 : buffered;
        }
    }
    sfr[kEcntrl1] |= 0x80;
}

// A debugger's edit: the stored byte changes, the page buffer keeps what the program put there.
void P5CxChip::WriteEepromByte(uint32_t address, uint8_t value) {
    if (address < kEepromStart || address - kEepromStart >= eepromSize)
        throw ExecutionException(esInvalidWrite);
    eeprom_[address - kEepromStart] = value;
}

// ---- Special function registers --------------------------------------------------------------

uint8_t P5CxChip::ReadModelSfr(uint16_t address) {
    // Several reads change state: they rotate a watch address or the CRC, advance the random
    // control or empty the contactless buffer. A caller that only wants to look at a register must
    // not come through here.
    switch (KindOf(address)) {
        case SfrKind::kStorage:
        case SfrKind::kDualDptr:
        case SfrKind::kEcntrl1:
        case SfrKind::kCoprocessorList:
            return Storage(address);
        case SfrKind::kCoprocessor:
            return coprocessor.Status();
        case SfrKind::kWatch: {
            // Three reads give the high, middle and low byte and restore the address. The watch
            // registers are 0x1E0-0x1E7: their low three bits choose the address.
            uint32_t& w = watchAddresses[address & 7];
            // With 0x812345 stored, successive reads return 0x81, 0x23 and 0x45, and the third
            // rotation brings the address back.
            const auto high = static_cast<uint8_t>(w >> 16);
            w = ((w << 8) | high) & 0xFFFFFF;
            return high;
        }
        case SfrKind::kRandomControl: {
            const uint8_t value = sfr[0x90];
            // The caller gets the value from before the update. After a reset and a write of 0x80,
            // the first read returns 0x80 and the second 0x01; from the first read on, bit 0 also
            // lets 0x94 deliver random bytes.
            sfr[0x90] = static_cast<uint8_t>((value | 0x01) & ~0x80);
            return value;
        }
        case SfrKind::kRandom:
            if (!(sfr[0x90] & 0x01)) throw ExecutionException(esInvalidRead);
            cardcomm::ProcessRandomGetBytes(sfr + 0x94, 1);
            return sfr[0x94];
        case SfrKind::kSerial:
            return ReadUbuf();
        case SfrKind::kCrc: {
            // Two reads give the low, then the high byte and leave the register as it was.
            const auto low = static_cast<uint8_t>(crc);
            crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
            return low;
        }
        case SfrKind::kContactless:
            // ReceiveFrameByte fills this buffer when the program tests bit 0 of 0xE8, so that
            // test has to come before the read. Each received byte can be taken once.
            if (sfr[0xEA] != 2 || !clbufFull) throw FatalError("Invalid CLBUF read");
            clbufFull = false;
            return clbuf;
        case SfrKind::kDes:
            return des.Read(static_cast<uint8_t>(address), pc);
        case SfrKind::kAes:
            return aes->Read(static_cast<uint8_t>(address), pc);
        case SfrKind::kDesTriple:
        case SfrKind::kNone:
            break;
    }
    throw ExecutionException(esInvalidRead);
}

void P5CxChip::WriteModelSfr(uint16_t address, uint8_t value) {
    switch (KindOf(address)) {
        case SfrKind::kStorage:
            Storage(address) = value;
            return;
        case SfrKind::kDualDptr:
            // Only a change of bit 0 swaps the active and the saved DPTR. Writing the same
            // selection again must leave both alone, or the program would lose track of which
            // pointer is active.
            if ((sfr[0x8F] ^ value) & 0x01) {
                const uint16_t current = Dptr();
                SetDptr(savedDptr);
                savedDptr = current;
            }
            sfr[0x8F] = value;
            return;
        case SfrKind::kEcntrl1:
            ProgramPage(value);
            return;
        case SfrKind::kCoprocessor:
            coprocessor.Start(value);
            return;
        case SfrKind::kCoprocessorList:
            coprocessor.RunList(value);
            return;
        case SfrKind::kWatch:
            WriteWatch(address - 0x1E0, value);
            return;
        case SfrKind::kRandomControl:
            if (value != 0x80) throw ExecutionException(esInvalidWrite);
            sfr[0x90] |= 0x80;
            return;
        case SfrKind::kSerial:
            WriteUbuf(value);
            return;
        case SfrKind::kCrc:
            // With bit 0 of 0xEF set, writes load the register, low byte first: 0x34 and then 0x12
            // give 0x1234. With it clear, each byte written is added to the checksum.
            if (sfr[0xEF] & 0x01)
                crc = static_cast<uint16_t>((value << 8) | (crc >> 8));
            else
                UpdateCrc(value);
            return;
        case SfrKind::kContactless:
            if (sfr[0xEA] != 1) throw FatalError("Invalid CLBUF write");
            // The low four bits of 0xE9 go along as the bit count, the same field in which
            // ReceiveFrameByte leaves the count of a received byte.
            Reader().SendFrameByte(value, sfr[0xE9] & 0x0F);
            return;
        case SfrKind::kDes:
        case SfrKind::kDesTriple:
            des.Write(static_cast<uint8_t>(address), value, pc);
            return;
        case SfrKind::kAes:
            aes->Write(static_cast<uint8_t>(address), value, pc);
            return;
        case SfrKind::kRandom:
        case SfrKind::kNone:
            break;
    }
    throw ExecutionException(esInvalidWrite);
}

bool P5CxChip::TestModelSfrBits(uint16_t address, uint8_t mask) {
    if (PlainBitSfr(address) || address == 0x1A0) return (Storage(address) & mask) != 0;
    switch (address) {
        case 0x90: {
            const bool set = (sfr[0x90] & mask) != 0;
            // Makes the same change as a whole-byte read in ReadModelSfr, so polling with a bit
            // test also brings the unit to the ready state.
            sfr[0x90] = static_cast<uint8_t>((sfr[0x90] | 0x01) & ~0x80);
            return set;
        }
        case 0xA0:
            // JB and JNB on the busy bit wait for the operation; other bits see the busy update.
            if (mask == 0x10) return coprocessor.WaitBusy();
            return (coprocessor.Status() & mask) != 0;
        case 0xC0:
            // A received byte is always available; bit 4 toggles on every test of it.
            if (mask == 0x01) return true;
            // The bit flips before it is tested, so successive tests alternate. A loop that waits
            // for either level ends after two tests at most.
            if (mask == 0x10) sfr[0xC0] ^= 0x10;
            return (sfr[0xC0] & mask) != 0;
        case 0xE8:
            if (!isP5CD_) break;
            // The answer is always true; the purpose of the call is to fetch the byte and its bit
            // count before the program reads CLBUF.
            if (mask == 0x01) return ReceiveFrameByte();
            if (mask == 0x02) return true;
            return (sfr[0xE8] & mask) != 0;
        default:
            break;
    }
    throw ExecutionException(esInvalidRead);
}

void P5CxChip::SetModelSfrBits(uint16_t address, uint8_t mask, bool value) {
    if (PlainBitSfr(address) || address == 0x90 || address == 0xC0) {
        // For 0x88, mask 0x10 becomes 0x30 and 0x40 becomes 0xC0. In the 8051's TCON these pairs
        // are a timer's run bit and overflow flag, so a program that starts a timer and polls for
        // its overflow goes on at once. Clearing affects only the bit named.
        uint8_t set = mask;
        // Setting a flag of 0x88 also sets the flag above it.
        if (address == 0x88 && value) set |= static_cast<uint8_t>(((mask & 0x10) << 1) | ((mask & 0x40) << 1));
        uint8_t& byte = Storage(address);
        byte = static_cast<uint8_t>(value ? byte | set : byte & ~set);
        return;
    }
    if (address == 0xA0 || address == 0x1A0) {
        // Changing one bit counts as writing the whole register: the old value with the new bit
        // goes to Start or RunList, just as a byte write would.
        const uint8_t old = address == 0xA0 ? coprocessor.Status() : ExtendedSfr(0x1A0);
        const auto changed = static_cast<uint8_t>(value ? old | mask : old & ~mask);
        if (address == 0xA0)
            coprocessor.Start(changed);
        else
            coprocessor.RunList(changed);
        return;
    }
    throw ExecutionException(esInvalidWrite);
}

// ---- Serial interfaces and CRC unit -----------------------------------------------------------

CardReaderInterface& P5CxChip::Reader() {
    if (readerInterface == nullptr) VQ_INTERNAL_ERROR();
    return *readerInterface;
}

uint8_t P5CxChip::ReadUbuf() {
    // The low two bits of 0xC1 give the direction: 1 lets UBUF be read and 3 lets it be written.
    if ((sfr[0xC1] & 0x03) != 1) throw FatalError("Invalid UBUF read");
    CardReaderInterface& reader = Reader();
    const uint8_t byte = reader.ReceiveByte();
    if (reader.markedByte) sfr[0xC0] |= 0x04;
    return byte;
}

void P5CxChip::WriteUbuf(uint8_t value) {
    if ((sfr[0xC1] & 0x03) != 3) throw FatalError("Invalid UBUF write");
    Reader().SendByte(value);
    sfr[0xC0] |= 0x02;
    // With bit 2 set, the port turns round by itself after the byte: 0x07 becomes 0x01, which is
    // the state that ReadUbuf demands.
    if (sfr[0xC1] & 0x04) sfr[0xC1] &= static_cast<uint8_t>(~0x06);
}

bool P5CxChip::ReceiveFrameByte() {
    // A byte not yet taken from CLBUF stays there, so repeated polling neither loses it nor
    // fetches another.
    if (clbufFull) return true;
    CardReaderInterface& reader = Reader();
    int bits = 8;
    const uint8_t byte = reader.ReceiveFrameByte(bits);
    // Only 1-8 valid bits make sense; anything else from the reader counts as a full byte.
    if (bits < 1 || bits > 8) bits = 8;
    clbufBits = bits;
    // A short byte is moved to the top of the buffer: the seven bits 0x26 are stored as 0x4C. A
    // full byte is not shifted.
    clbuf = static_cast<uint8_t>(byte << (8 - bits));
    clbufFull = true;
    sfr[0xE9] = static_cast<uint8_t>((sfr[0xE9] & 0xF0) | bits);
    // Bit 5 of 0xE8 is set when the reader has nothing more waiting, which marks this byte as the
    // last one for now.
    if (reader.PendingInput() != 0)
        sfr[0xE8] &= static_cast<uint8_t>(~0x20);
    else
        sfr[0xE8] |= 0x20;
    // Bit 7 of 0xE9 turns on the checksum during reception. A partial byte is left out, as
    // UpdateCrc works on eight bits.
    if (bits == 8 && (sfr[0xE9] & 0x80)) UpdateCrc(clbuf);
    return true;
}

void P5CxChip::UpdateCrc(uint8_t value) {
    // This is the bit-reversed form of the CCITT polynomial 0x1021, taking the lowest bit first.
    // Starting from 0, the value 0x01 gives 0x8408 after one step and 0x1189 after all eight.
    crc ^= value;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
}

void P5CxChip::WriteWatch(unsigned index, uint8_t value) {
    // Bytes are shifted in from the right, so three writes of 0x81, 0x23 and 0x45 leave 0x812345
    // whatever was there before. This is the order in which ReadModelSfr returns them.
    watchAddresses[index] = ((watchAddresses[index] & 0xFFFF) << 8) | value;
    ExtendedSfr(0x1E0 + index) = value;
    watchCount = 0;
    // The count is the highest used index plus one, not the number of watch points. With only
    // entry 5 in use it is 6, and WatchHit goes through the unused entries before it as well.
    for (unsigned i = 8; i-- > 0;) {
        if (watchAddresses[i] != kNoWatch) {
            watchCount = i + 1;
            break;
        }
    }
    // The choice of fast steps depends on the watch points and has to follow each change, as it
    // also does in Reset.
    UpdateFastSteps();
}

bool P5CxChip::WatchHit(uint32_t address, unsigned& index) const {
    for (unsigned i = 0; i < watchCount; ++i) {
        if (watchAddresses[i] == address) {
            index = i;
            return true;
        }
    }
    return false;
}

// ---- Reset and step ---------------------------------------------------------------------------

void P5CxChip::Reset() {
    extendedZeroFlag = true;
    savedDptr = 0;
    pc = kCodeStart;
    // Taken before the memset below clears the upper half of sfr, because this bit survives a
    // reset. The fixed start values must likewise be stored after the clearing.
    const uint8_t keptD8 = sfr[0xD8] & 0x08;
    std::memset(sfr + 0x80, 0, 0x80);
    extendedSfr_.fill(0);
    coprocessor.Reset();
    des.Reset();
    if (aes) aes->Reset();
    crc = 0;
    watchAddresses.fill(kNoWatch);
    watchCount = 0;
    UpdateFastSteps();
    sfr[kSp] = 7;
    ResetStackMarks();
    // The start value of 0x80 tells whether the connected reader works in frame mode, so the
    // reader must be attached before the reset.
    sfr[0x80] = readerInterface != nullptr && readerInterface->frameMode ? 9 : 7;
    sfr[0x85] = 0xFF;
    sfr[0x93] = 1;
    sfr[0xA0] = 8;
    sfr[0xB1] = 7;
    sfr[kWatchControl] = 0x40;
    sfr[0xC4] = 0xF4;
    sfr[0xD8] = static_cast<uint8_t>(keptD8 | 2);
    sfr[0xD9] = 0x49;
    sfr[0xE7] = 1;
    for (unsigned a = 0xE0; a <= 0xE7; ++a) extendedSfr_[a] = 0xFF;
    extendedSfr_[0xFA] = 0xFF;
}

uint32_t P5CxChip::Pointer(int low) const {
    // Three consecutive registers hold a 24-bit address, lowest byte first: 0x45, 0x23 and 0x81
    // starting at low give 0x812345. SetPointer stores it in the same order.
    return static_cast<uint32_t>(R(low) | (R(low + 1) << 8) | (R(low + 2) << 16));
}

void P5CxChip::SetPointer(int low, uint32_t v) {
    WriteRegister(low, static_cast<uint8_t>(v));
    WriteRegister(low + 1, static_cast<uint8_t>(v >> 8));
    WriteRegister(low + 2, static_cast<uint8_t>(v >> 16));
}

uint32_t P5CxChip::Xp() const {
    return static_cast<uint32_t>(extendedSfr_[0xFC] | (extendedSfr_[0xFD] << 8) |
                                 (extendedSfr_[0xFE] << 16));
}

void P5CxChip::SetXp(uint32_t v) {
    extendedSfr_[0xFC] = static_cast<uint8_t>(v);
    extendedSfr_[0xFD] = static_cast<uint8_t>(v >> 8);
    extendedSfr_[0xFE] = static_cast<uint8_t>(v >> 16);
}

bool P5CxChip::ReadBOperand(uint8_t b) {
    // Follows the 8051's bit numbering, except that the upper half means the extended SFRs.
    // Operand 0x4B is mask 0x08 of internal byte 0x29, and 0xCA is mask 0x04 of SFR 0x1C8.
    const auto mask = static_cast<uint8_t>(1u << (b & 7));
    if (b < 0x80) return (internalRam[0x20 + b / 8] & mask) != 0;
    return TestModelSfrBits(static_cast<uint16_t>(0x100 + (b & 0xF8)), mask);
}

void P5CxChip::WriteBOperand(uint8_t b, bool value) {
    const auto mask = static_cast<uint8_t>(1u << (b & 7));
    if (b < 0x80) {
        const auto at = static_cast<uint8_t>(0x20 + b / 8);
        WriteRam(at, static_cast<uint8_t>(value ? internalRam[at] | mask : internalRam[at] & ~mask));
    } else {
        SetModelSfrBits(static_cast<uint16_t>(0x100 + (b & 0xF8)), mask, value);
    }
}

namespace {

using chip8051::Acc;

// The base handlers of this family: the core's, with 24-bit jumps, calls and returns, the
// bounded stack, the extended zero flag of INC and DEC, and MOVX pages. The fast steps (kFast) are
// those of P5CxChip::Step (see _8051Chip::WriteRam for what makes them fast).
template <bool kFast>
struct P5CxOps {
    template <int OP>
    static void Execute(_8051Chip& core, const uint8_t* code) {
        auto& c = static_cast<P5CxChip&>(core);
        // This is the bank of the following instruction, so nextPc must already be advanced for
        // the opcodes that use it. Run does that for those that change flow and for 0x83.
        const uint32_t bank = c.nextPc & 0xFF0000;
        if constexpr ((OP & 0x1F) == 0x11) {  // ACALL
            // The top three opcode bits supply address bits 8 to 10. Opcode 0x51 with operand 0x34
            // and a next PC of 0x801802 calls 0x801800 + 0x200 + 0x34 = 0x801A34.
            const uint32_t target = (c.nextPc & 0xFFF800) + ((OP >> 5) << 8) + code[1];
            c.template PushAddress<kFast>(c.nextPc, c.ExtendedAddressing());
            c.nextPc = target;
        } else if constexpr (OP == 0x02) {
            c.nextPc = bank | chip8051::OperandWord(code);
        } else if constexpr (OP == 0x12) {
            const uint32_t target = bank | chip8051::OperandWord(code);
            c.template PushAddress<kFast>(c.nextPc, c.ExtendedAddressing());
            c.nextPc = target;
        } else if constexpr (OP == 0x22) {
            c.ReturnFromCall();
        } else if constexpr (OP == 0x32) {
            c.ReturnFromCall();
            // Clears the mark that SpecialStep sets on entering the watch handler. Until then,
            // another watch hit is a fatal error.
            c.sfr[P5CxChip::kWatchControl] &= static_cast<uint8_t>(~0x10);
            c.AfterReturnFromInterrupt();
        } else if constexpr ((OP >= 0x04 && OP <= 0x0F) || OP == 0x14 || (OP >= 0x18 && OP <= 0x1F)) {
            constexpr int step = OP < 0x10 ? 1 : -1;
            uint8_t result;
            if constexpr (OP == 0x04 || OP == 0x14) {
                result = static_cast<uint8_t>(Acc(c) + step);
                Acc(c) = result;
            } else {
                // The lambda keeps the new value, so the zero flag can be set from it whatever
                // kind of operand Modify writes back.
                chip8051::Modify<OP, kFast>(c, code, [&result](uint8_t v) {
                    result = static_cast<uint8_t>(v + step);
                    return result;
                });
            }
            c.extendedZeroFlag = result == 0;
        } else if constexpr (OP == 0x73) {
            c.nextPc = bank | static_cast<uint16_t>(c.Dptr() + Acc(c));
        } else if constexpr (OP == 0x83) {
            // Run stores the new PC only at the end, so pc still points at this one-byte opcode
            // and needs the + 1. The sum wraps within the bank.
            Acc(c) = c.CodeByte(bank | ((c.pc + 1 + Acc(c)) & 0xFFFF));
        } else if constexpr (OP == 0x90 || OP == 0xA3) {
            chip8051::Op<OP, P5CxChip, kFast>(c, code);
            c.extendedZeroFlag = c.Dptr() == 0;
        } else if constexpr (OP == 0x93) {
            // Extended addressing counts from the start of code, otherwise from the current bank.
            // The sum is not cut to 16 bits: DPTR 0xFFFF with ACC 1 reads the first byte of the
            // next bank.
            const uint32_t base = c.ExtendedAddressing() ? P5CxChip::kCodeStart : (c.pc & 0xFF0000);
            Acc(c) = c.CodeByte(base + c.Dptr() + Acc(c));
        } else if constexpr (OP == 0xC0) {
            // SP is raised before the operand is read, as in the core.
            const uint8_t d = code[1];
            // PushByte raises SP only after the value has been worked out, so the raised value is
            // formed here: PUSH SP with SP at 0x30 stores 0x31. Bit 1 of the mode register
            // switches to the value as read.
            const bool pushesSp = d == _8051Chip::kSp && !(c.ExtendedSfr(P5CxChip::kMode) & 0x02);
            const uint8_t value = pushesSp ? static_cast<uint8_t>(c.sfr[_8051Chip::kSp] + 1)
                                           : c.ReadDirect(d);
            c.template PushByte<kFast>(value);
        } else if constexpr (OP == 0xD0) {
            const uint8_t d = code[1];
            c.template WriteDirect<kFast>(d, c.PopByte());
        } else if constexpr (OP == 0xE2 || OP == 0xE3 || OP == 0xF2 || OP == 0xF3) {
            const auto address =
                static_cast<uint16_t>((c.sfr[P5CxChip::kXpage] << 8) | c.template R<kFast>(OP & 1));
            if constexpr (OP < 0xF0) Acc(c) = c.ReadExternal(address);
            else c.WriteExternal(address, Acc(c));
        } else if constexpr (OP == 0xA5) {
            c.ExecuteExtended(c.CodeByte(c.pc + 1));
        } else {
            chip8051::Op<OP, P5CxChip, kFast>(c, code);
            // The core's relative and absolute jumps stay within the current 64 KB bank.
            if constexpr (chip8051::ChangesFlow(OP)) c.nextPc = bank | (c.nextPc & 0xFFFF);
        }
    }

    // The whole step of one opcode, the handlers and their operations inlined; the prefix 0xA5
    // runs the second opcode table. Only jumps, calls, returns and MOVC A,@A+PC (whose bank is
    // the next PC's) read or replace the next PC, and the parity flag is updated after the
    // instructions that may change it.
    template <int OP>
    [[gnu::flatten]] static uint32_t Run(P5CxChip& c, uint32_t at, const uint8_t* code) {
        uint32_t next;
        if constexpr (OP == 0xA5) {
            const uint8_t ext = c.CodeByte(at + 1);
            // Set before the call so that an extended jump can replace it. Length and cycles come
            // from the extended tables, which cover the prefix too.
            c.nextPc = at + P5CxChip::kExtendedLength[ext];
            c.ExecuteExtended(ext);
            c.cycleCount += P5CxChip::kExtendedCycles[ext];
            next = c.nextPc;
        } else {
            constexpr bool flow = chip8051::ChangesFlow(OP);
            if constexpr (flow || OP == 0x83) c.nextPc = at + _8051Chip::kInstructionLength[OP];
            Execute<OP>(c, code);
            c.cycleCount += P5CxChip::kCycles[OP];
            next = flow ? c.nextPc : at + _8051Chip::kInstructionLength[OP];
        }
        if constexpr (OP == 0xA5 || !chip8051::KeepsParity(OP)) c.UpdateParity();
        c.pc = next;
        return next;
    }
};

}  // namespace

// The hook, the ROM returns, watch points and code outside the fast window: the step's rare
// cases, each with the PC, parity and cycles as an ordinary instruction leaves them.
uint32_t P5CxChip::SpecialStep(uint32_t at) {
    // The bank that the next fast steps use, checked by Step before each of them.
    registerBank = sfr[kPsw] & 0x18;
    unsigned watch = 0;
    nextPc = at;
    // The special addresses are tested before the watch points, so a watch on one of them does not
    // trigger. These steps run no instruction and add no cycles.
    if (at == hookAddress) {
        if (readerInterface == nullptr) VQ_INTERNAL_ERROR();
        readerInterface->FlushInput();
        ReturnFromCall();
    } else if (at >= kRomReturnFirst && at <= kRomReturnLast) {
        ReturnFromCall();
    } else if (watchCount != 0 && WatchHit(at, watch)) {
        if (sfr[kWatchControl] & 0x10) throw FatalError("Nested Watch Exception");
        // Pushes the address of the watched instruction itself, which has not run yet, so the
        // handler's RETI leads back to it. Register 0xC7 tells the handler which entry matched.
        PushAddress(at, ExtendedAddressing());
        nextPc = kWatchEntry;
        sfr[0xC7] = static_cast<uint8_t>(watch);
        sfr[kWatchControl] |= 0x10;
    } else {
        uint8_t buffer[3];
        const uint8_t* code = InstructionBytes(at, buffer);
        return chip8051::kStepTable<P5CxOps<false>, P5CxChip>[code[0]](*this, at, code);
    }
    UpdateParity();
    pc = nextPc;
    return pc;
}

const std::array<P5CxChip::FastStep, 256> P5CxChip::kFastSteps =
    chip8051::kStepTable<P5CxOps<chip8051::kFastStepTables>, P5CxChip>;

// The entry for 0xA5 is 0 because Run charges prefixed instructions from kExtendedCycles instead.
const uint8_t P5CxChip::kCycles[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 2
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 3
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 5
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6
    2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 7
    2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 8
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9
    2, 2, 1, 2, 4, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // A
    2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // B
    2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C
    2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // D
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // F
};

// Indexed by the byte after the prefix. Entry 0x12 is 5: prefix, opcode and three operand bytes.
const uint8_t P5CxChip::kExtendedLength[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    2, 2, 5, 3, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0
    4, 2, 5, 3, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 1
    4, 2, 2, 3, 2, 3, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,  // 2
    4, 2, 2, 3, 2, 3, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,  // 3
    2, 2, 3, 4, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 4
    2, 2, 3, 4, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 5
    3, 2, 3, 4, 2, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,  // 6
    2, 2, 3, 2, 2, 4, 4, 4, 5, 4, 4, 3, 5, 4, 3, 2,  // 7
    3, 2, 3, 4, 2, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 8
    5, 2, 3, 2, 2, 3, 2, 2, 3, 3, 3, 3, 3, 4, 2, 2,  // 9
    3, 2, 3, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // A
    3, 2, 3, 2, 2, 4, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,  // B
    3, 2, 3, 2, 2, 3, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,  // C
    3, 2, 3, 2, 2, 4, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,  // D
    2, 3, 3, 3, 3, 3, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2,  // E
    2, 2, 2, 2, 2, 3, 3, 3, 2, 2, 2, 2, 2, 2, 3, 3,  // F
};

const uint8_t P5CxChip::kExtendedCycles[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    0, 0, 4, 3, 3, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2,   // 0
    3, 0, 4, 3, 3, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2,   // 1
    3, 0, 4, 3, 3, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,   // 2
    2, 0, 0, 3, 3, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,   // 3
    0, 0, 2, 3, 0, 2, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4,   // 4
    1, 1, 2, 3, 0, 2, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4,   // 5
    2, 0, 2, 3, 0, 2, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4,   // 6
    1, 1, 3, 2, 0, 3, 2, 2, 3, 3, 3, 3, 4, 4, 3, 3,   // 7
    2, 0, 3, 3, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,   // 8
    4, 0, 3, 4, 0, 2, 4, 4, 2, 2, 2, 2, 3, 3, 2, 2,   // 9
    3, 2, 2, 2, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,   // A
    3, 0, 2, 0, 0, 3, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,   // B
    3, 0, 2, 0, 0, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,   // C
    3, 0, 2, 0, 0, 3, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3,   // D
    4, 3, 3, 3, 3, 2, 4, 4, 0, 3, 3, 3, 3, 14, 4, 4,  // E
    4, 3, 3, 3, 3, 2, 4, 4, 0, 3, 3, 3, 3, 14, 4, 4,  // F
};

std::vector<machine::RegisterValue> P5CxChip::Registers() {
    std::vector<machine::RegisterValue> registers = _8051Chip::Registers();
    // The position matters: the first entry of the base list is widened to 24 bits, and the
    // registers of this family are added behind the base ones.
    registers.front().bits = 24;
    registers.push_back({"SPH", ExtendedSfr(kSph), 8});
    registers.push_back({"XP",
                         uint32_t(ExtendedSfr(kXpLow)) | uint32_t(ExtendedSfr(kXpLow + 1)) << 8 |
                             uint32_t(ExtendedSfr(kXpLow + 2)) << 16,
                         24});
    return registers;
}

}  // namespace cardsim

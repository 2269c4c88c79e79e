/*
 * Builds a simulated card from its configuration file and afterwards reports and changes the
 * card's state. The constructor opens the file, Load checks it against the image and places the
 * EEPROM area, and one of three chip loaders creates the chip, points `memory` at a view of it and
 * fills it. Description, code section and EEPROM data are taken from one open file in sequence, so
 * the order of the reads is fixed. The code section's address table then supplies register
 * locations and hooks. The state methods work directly on bytes in `memory`, found through the
 * addresses that Load computes before any chip exists.
 */
#include "cardsim/SorvikSelvandor.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cardsim/AtmelChip.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/TheseusGold.h"
#include "crypto/ConfigurationFields.h"
#include "errors/Errors.h"
#include "platform/FileNames.h"

using cardcomm::FatalError;
using cardcomm::FileException;
using machine::ImageFileReader;
namespace field = crypto::configfield;

namespace cardsim {

namespace {

constexpr uint32_t kMemorySize = machine::VQBasicMachine::MemorySize;
// Stands for a flush hook that the table does not supply; no 16-bit address can equal it.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The text up to its first zero byte.
std::string Text(const std::string& s) { return s.substr(0, s.find('\0')); }

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches fclose.
struct ConfigurationFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

SorvikSelvandor::SorvikSelvandor(ImageFileReader& image) : ImageFileReader(image) {
    // This is raised outside the try block, so it leaves as a FileException and is not turned into
    // a FatalError.
    if (configFileName.empty()) throw FileException(cardcomm::feCardType);
    const std::string name = configFileName;
    // The open call gets a copy of its own, so the messages below name the file as the image gives
    // it.
    std::string found = name;
    std::unique_ptr<std::FILE, ConfigurationFileCloser> file(platform::OpenExistingFile(found));
    try {
        if (!file) throw FileException(cardcomm::feFileNotFound);
        Load(file.get());
    } catch (const FileException& e) {
        file.reset();
        Close();
        const char* text;
        // Each text takes the file name for its %s. Codes without a case of their own, such as
        // feMachineType from Load, get the general text.
        switch (e.code) {
        case cardcomm::feFileNotFound: text = "%s: configuration file not found"; break;
        case cardcomm::feReadError: text = "%s: error reading configuration file"; break;
        case cardcomm::feUnknownVersion: text = "%s: unknown version (software update required)"; break;
        case cardcomm::feObsoleteVersion: text = "%s: obsolete version (contact Velmora for upgrade)"; break;
        case cardcomm::feNotVQFile: text = "%s is not a Velmora Configuration File"; break;
        case cardcomm::feBadVQFile: text = "%s: invalid configuration file"; break;
        default: text = "%s: error loading configuration file"; break;
        }
        throw FatalError(text, name.c_str());
    }
}

void SorvikSelvandor::Load(std::FILE* file) {
    description.Read(file);
    const char* imageText = vmtpText ? vmtpText.get() : "";
    // The image must belong to this configuration: machine type, version and type text all have to
    // agree before anything is placed.
    if (uint32_t(vmType) != description.Field(field::kVmType) ||
        uint32_t(vmVersion) != description.Field(field::kVersion) || Text(description.typeText) != imageText)
        throw FileException(cardcomm::feMachineType);
    const uint32_t start = description.Field(field::kEepromStart);
    const uint32_t last = description.Field(field::kEepromLast);
    // The area and the byte behind it (the state of machine type 3) lie in the 64 KB memory.
    if (last < start || last + 1 >= kMemorySize) throw FileException(cardcomm::feBadVQFile);
    // eepromEnd is exclusive while eepromLast_ keeps the inclusive address: a last address of
    // 0x7FFF gives eepromEnd 0x8000.
    eepromStart = uint16_t(start);
    eepromEnd = uint16_t(last + 1);
    eepromLast_ = last;
    // ComputeStateByte reads eepromStart and eepromLast_, so both are set first; the loaders in
    // turn need stateByte_ for CardStateBits.
    stateByte_ = ComputeStateByte();

    const std::string chipName = Text(description.text2);
    // A loader that does not know the chip name returns false before it reads from the file, so
    // the next one still finds the file at the code section.
    if (chipName == "AT90SC3232C")
        LoadAtmelConfiguration(file);
    else if (!LoadTheseusConfiguration(file, chipName) && !LoadP5CxConfiguration(file, chipName))
        throw FileException(cardcomm::feNotImplemented);
}

// Counts from the start of the EEPROM area or, with the layout flag, from the start of a tail at
// its end. With last address 0x7FFF, tail length 0x100 and offset value 0x10 the result is 0x7F00
// + 0x10 = 0x7F10, or 0x7F11 when the size value is 0x1000 or more.
uint16_t SorvikSelvandor::ComputeStateByte() const {
    const uint32_t flags = description.fixedPart[field::kLayoutFlags];
    const uint32_t tail = uint32_t(description.fixedPart[field::kTailLength]) |
                          uint32_t(description.fixedPart[field::kTailLength + 1]) << 8;
    uint32_t base = (flags & field::kStateAreaAtEnd) ? eepromLast_ + 1 - tail : eepromStart;
    base += description.values[field::kStateOffsetValue];
    if (description.Field(field::kSizeValue) >= 0x1000) base += 1;
    return uint16_t(base);
}

// The minimum covers the entries that a loader reads without a test. Entries beyond it are
// optional, and the loaders compare table.size() before they use one.
void SorvikSelvandor::TakeTable(std::vector<uint32_t> words, size_t minimum) {
    if (words.size() < minimum) throw FileException(cardcomm::feBadVQFile);
    table = std::move(words);
}

// ---- The chip loaders --------------------------------------------------------------------------

void SorvikSelvandor::LoadAtmelConfiguration(std::FILE* file) {
    // Makes PcodeRegisters read the registers from `memory`, low byte of PC first.
    registerForm_ = RegisterForm::DataSpace;
    if (description.Field(field::kCardOffset) != 0) throw FileException(cardcomm::feBadVQFile);
    auto atmel = std::make_unique<AtmelChip>();
    // The reference stays valid when ownership moves to this->chip below, because only the pointer
    // moves. It hides the member of the same name.
    AtmelChip& chip = *atmel;
    memory = chip.data;
    this->chip = std::move(atmel);
    // The limit is the end of the EEPROM counted from kDataBase, and no separate EEPROM section is
    // read for this chip.
    crypto::ConfigurationCode code(chip.Space(), AtmelChip::kDataBase + chip.eepromStart + chip.eepromSize);
    code.Read(file);
    TakeTable(code.words, 9);
    chip.sendHook = table[0];
    chip.receiveHook = table[1];
    chip.receiveReturn = table[2];
    // The locations as the other editions keep them: the fetch, then the P-code PC, SP and FP.
    fetchAddress = table[3];
    pcRegister = table[4];
    spRegister = table[5];
    fpRegister = table[6];
    programWordAddress = table[7];
    programAddress = table[8];
    chip.flushHook = table.size() > 9 ? table[9] : kNone;
    debuggerAddressA = debuggerAddressB = -1;
    memory[0x9FBF] = 0;
}

// Returns false only for a name that is not in its list. The listed chips without an
// implementation raise a FatalError instead, so the message can name the chip.
bool SorvikSelvandor::LoadTheseusConfiguration(std::FILE* file, const std::string& chipName) {
    std::unique_ptr<TheseusGold> gold;
    if (chipName == "TheseusGold48")
        gold = std::make_unique<TheseusGold48>();
    else if (chipName == "TheseusGold96")
        gold = std::make_unique<TheseusGold96>(false);
    else if (chipName == "TheseusCipherGold963G")
        gold = std::make_unique<TheseusGold96>(true);
    else if (chipName == "TheseusCipherGold1283G" || chipName == "TheseusPlatinum50" ||
             chipName == "TheseusTitanium40" || chipName == "TheseusTitanium80")
        throw FatalError("%s: Sorvik cards on this chip are not implemented", chipName.c_str());
    else
        return false;
    registerForm_ = RegisterForm::InternalRam;
    TheseusGold& chip = *gold;
    // These are bounds inside the chip's buffers. The local eepromEnd hides the member, which
    // holds a card address.
    uint32_t eepromFirst = 0, eepromEnd = 0, otpFirst = 0, otpEnd = 0;
    uint8_t* eeprom = chip.KindBuffer(TheseusGold::kEeprom, eepromFirst, eepromEnd);
    const uint32_t cardOffset = description.Field(field::kCardOffset);
    // Gold 48: its 64 KB at the chip addresses, seen from the card's addresses (chip address +
    // the card offset); Gold 96: the EEPROM buffer, which the chip allocates with 64 KB.
    if (chipName == "TheseusGold48")
        memory = static_cast<TheseusGold48&>(chip).CardView(cardOffset);
    else
        memory = cardOffset == 0 ? eeprom : nullptr;
    this->chip = std::move(gold);
    if (memory == nullptr) throw FileException(cardcomm::feBadVQFile);

    // The code buffer from buffer address 0, bounded by the chip's buffer.
    uint8_t* otp = chip.KindBuffer(TheseusGold::kOtp, otpFirst, otpEnd);
    crypto::ConfigurationCode code(otp, std::min<uint32_t>(otpEnd, 81920));
    code.Read(file);
    if (chipName == "TheseusGold48") {
        // The code's first bytes are the chip's ROM.
        uint32_t romFirst = 0, romEnd = 0;
        uint8_t* rom = chip.KindBuffer(TheseusGold::kRom, romFirst, romEnd);
        // The code section was read into the OTP buffer, so its ROM part is moved out here: copied
        // to the ROM, then zeroed in OTP.
        std::memcpy(rom, otp, romEnd);
        std::memset(otp, 0, romEnd);
    }
    // The EEPROM data go into the chip's EEPROM from its first byte.
    crypto::ConfigurationEepromData data(eeprom + eepromFirst,
                                         std::min<uint32_t>(eepromLast_ - eepromStart + 1, eepromEnd - eepromFirst));
    // Must follow code.Read, since this section comes next in the file. The limit is the smaller
    // of the card's EEPROM area and the room in the chip's buffer.
    data.Read(file);
    // Entries 0 to 5 are required. Later ones are read only after a size test, and for entries 7
    // to 10 a zero also counts as absent.
    TakeTable(code.words, 6);
    fetchAddress = table[0];
    pcRegister = table[1];
    spRegister = table[2];
    fpRegister = table[3];
    programWordAddress = table[4];
    programAddress = table[5];
    chip.inputFlushAddress = table.size() > 6 ? table[6] : EmosynChip::kNoHook;
    const bool debugType = vmType == 6;
    debuggerAddressA = debugType && table.size() > 7 && table[7] != 0 ? int32_t(table[7]) : -1;
    // The state bits are taken from `memory`, so this test has to come after the EEPROM data are
    // in place.
    if (CardStateBits() != 0) {
        // A chip address: the card sees it at the address + the card offset.
        const uint32_t at = table.size() > 8 && table[8] != 0 ? table[8] : chip.eepromStart + chip.eepromSize - 1;
        // The sum wraps at 64 KB: chip address 0xBFFF with card offset 0x8000 gives 0x13FFF,
        // masked to 0x3FFF.
        memory[(at + cardOffset) & 0xFFFF] = 0;
    }
    debuggerAddressB = -1;
    if (debugType) {
        if (table.size() >= 10 && table[9] != 0) {
            debuggerAddressB = int32_t(table[9]);
        } else {
            // Without a table entry the address follows from the revision letter, the eleventh
            // character: "VQ6.5 REV D" gives 1618. Any other text or letter leaves -1.
            const std::string os = Text(description.typeText);
            if (os.size() == 11 && os.compare(0, 10, "VQ6.5 REV ") == 0) {
                const char revision = os[10];
                if (revision >= 'A' && revision <= 'C') debuggerAddressB = 1622;
                else if (revision == 'D') debuggerAddressB = 1618;
                else if (revision >= 'E' && revision <= 'H') debuggerAddressB = 1858;
            }
        }
        chip.secondHookAddress = EmosynChip::kNoHook;
    } else if (vmType == 3 && table.size() > 10) {
        chip.secondHookAddress = table[10] != 0 ? table[10] : EmosynChip::kNoHook;
    } else {
        chip.secondHookAddress = EmosynChip::kNoHook;
    }
    return true;
}

// Creates the chip by name, or returns false with the file untouched. The EEPROM blocks carry chip
// addresses of their own, so this loader places each block itself.
bool SorvikSelvandor::LoadP5CxConfiguration(std::FILE* file, const std::string& chipName) {
    std::unique_ptr<P5CxChip> p5;
    if (chipName == "P5CC036") p5 = std::make_unique<P5CC036>();
    else if (chipName == "P5CC072") p5 = std::make_unique<P5CC072>();
    else if (chipName == "P5CC080") p5 = std::make_unique<P5CC080>();
    else if (chipName == "P5CD020") p5 = std::make_unique<P5CD020>();
    else if (chipName == "P5CD040") p5 = std::make_unique<P5CD040>();
    else if (chipName == "P5CD080") p5 = std::make_unique<P5CD080>();
    else if (chipName == "P5CD021") p5 = std::make_unique<P5CD021>();
    else if (chipName == "P5CD041") p5 = std::make_unique<P5CD041>();
    else if (chipName == "P5CD081") p5 = std::make_unique<P5CD081>();
    else return false;
    registerForm_ = RegisterForm::InternalRam;
    P5CxChip& chip = *p5;
    // `memory` is the EEPROM buffer without any shift, so a card offset cannot be honoured.
    if (description.Field(field::kCardOffset) != 0) throw FileException(cardcomm::feBadVQFile);
    memory = chip.Eeprom();  // the chip allocates at least 64 KB
    chipData_ = chip.ChipData();
    this->chip = std::move(p5);

    crypto::ConfigurationCode code(chip.Code(), chip.CodeSize());
    code.Read(file);

    // The blocks are kept until the section's signature is proven, then placed.
    struct Block {
        uint8_t* target;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;
    // No target buffer is given, because each block is fetched with ReadBlock into its own vector.
    crypto::ConfigurationEepromData data(nullptr, 0xE00000);
    uint32_t address = 0, length = 0;
    const uint32_t windowStart = P5CxChip::kEepromStart, windowEnd = P5CxChip::kEepromStart + chip.eepromSize;
    // The section is optional: none when the file ends after the code section.
    const long here = std::ftell(file);
    // The file is measured by seeking to its end, then put back, as FirstBlock has to start where
    // the code section stopped.
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) throw FileException(cardcomm::feReadError);
    const bool hasSection = std::ftell(file) > here;
    if (std::fseek(file, here, SEEK_SET) != 0) throw FileException(cardcomm::feReadError);
    for (bool more = hasSection && data.FirstBlock(file, address, length); more;
         more = data.NextBlock(address, length)) {
        // Added in 64 bits: in 32 bits, 0xC00000 plus a length of 0xFFFFFFFF would wrap to
        // 0xBFFFFF and pass the window check.
        const uint64_t end = uint64_t(address) + length;
        uint8_t* target;
        if (address >= windowStart && address < windowEnd) {
            // A block that starts in the EEPROM must also end there; one that crosses the end is
            // refused, not split.
            if (end > windowEnd) throw FileException(cardcomm::feBadVQFile);
            target = chip.Eeprom() + (address - windowStart);
        } else if (address >= P5CxChip::kChipDataStart && end <= 0xE00000) {
            target = chipData_ + (address - P5CxChip::kChipDataStart);
        } else {
            throw FileException(cardcomm::feBadVQFile);
        }
        Block block{target, std::vector<uint8_t>(length)};
        data.ReadBlock(block.bytes.data(), length);
        blocks.push_back(std::move(block));
    }
    // Must stay ahead of the copy loop, so that no block reaches the chip before this call has
    // returned.
    if (hasSection) data.VerifySignature();
    // Blocks are copied in file order, so a later one wins where two overlap. Empty ones are
    // skipped because an empty vector's data() may be null, which memcpy must not get.
    for (const Block& block : blocks)
        if (!block.bytes.empty()) std::memcpy(block.target, block.bytes.data(), block.bytes.size());

    TakeTable(code.words, 6);
    fetchAddress = table[0];
    // PC starts one above the table's entry: an entry of 0x30 makes PcodeRegisters read the high
    // byte at 0x31 and the low byte at 0x32.
    pcRegister = table[1] + 1;
    spRegister = table[2];
    fpRegister = table[3];
    programWordAddress = table[4];
    programAddress = table[5];
    chip.hookAddress = table.size() > 6 ? table[6] : P5CxChip::kNoHook;
    debuggerAddressA = -1;
    // Depends on the blocks having been copied, as the state bits lie in the EEPROM. SetState
    // writes the same chip-data byte for type 7.
    if (CardStateBits() != 0) chipData_[0x60] = 0xFF;
    return true;
}

// ---- The card state ----------------------------------------------------------------------------

uint8_t SorvikSelvandor::CardStateBits() const { return memory[stateByte_] & 7; }

bool SorvikSelvandor::ProgramWordIsZero() const {
    // Address 0 means that no word is configured, which must not keep a program from running.
    if (programWordAddress == 0) return false;
    const uint16_t a = uint16_t(programWordAddress);
    return memory[a] == 0 && memory[uint16_t(a + 1)] == 0;
}

void SorvikSelvandor::SetState(uint8_t state) {
    const uint8_t s = state == 0 ? 1 : state;
    if (vmType == 3) memory[eepromLast_ + 1] = uint8_t(s - 1);
    uint8_t& byte = memory[stateByte_];
    // Type 3 keeps bits 2 to 6 of the old byte, the other types bits 3 to 7. Setting state 2 on
    // 0xA9 gives 0x2A for type 3 and 0xAA otherwise. The state is not masked, so it must fit in
    // the cleared bits.
    byte = uint8_t((byte & (vmType == 3 ? 0x7C : 0xF8)) | s);
    if (vmType == 7 && chipData_) chipData_[0x60] = 0xFF;
}

int SorvikSelvandor::GetState(bool* runnable) {
    int state;
    bool canRun;
    if (vmType == 3) {
        const uint8_t v = memory[eepromLast_ + 1];
        state = v == 0 ? 1 : v + 2;
        const uint8_t p = memory[uint16_t(eepromStart + 0x119)];
        const uint8_t f = memory[uint16_t(eepromStart + 0x118)];
        // The byte at 0x119 must be non-zero. A state above 2 then suffices, while state 1 also
        // needs bit 7 of the byte at 0x118 clear.
        canRun = p != 0 && (state > 2 || (state == 1 && (f & 0x80) == 0));
    } else {
        state = CardStateBits();
        canRun = !ProgramWordIsZero() && state >= 2;
    }
    if (runnable) *runnable = canRun;
    return state;
}

uint16_t SorvikSelvandor::ProgramAddress() {
    bool runnable = false;
    GetState(&runnable);
    // The word is tested again because GetState does not consult it for type 3. A result of 0
    // means there is no program to run.
    if (!runnable || ProgramWordIsZero()) return 0;
    return uint16_t(programAddress);
}

// The two forms differ in byte order: the bytes 12 34 at the PC location read as 0x3412 in the
// data space and as 0x1234 in internal RAM.
std::vector<machine::RegisterValue> SorvikSelvandor::PcodeRegisters() const {
    if (registerForm_ == RegisterForm::DataSpace) {
        const uint16_t a = uint16_t(pcRegister);
        const uint16_t pc = uint16_t(memory[a] | memory[uint16_t(a + 1)] << 8);
        return {{"PC", pc, 16}, {"SP", memory[uint16_t(spRegister)], 8}, {"FP", memory[uint16_t(fpRegister)], 8}};
    }
    // The cast is unchecked. It holds because the Atmel loader, which makes the one chip of
    // another kind, selects DataSpace and has returned above.
    const uint8_t* ram = static_cast<const _8051Chip&>(*chip).internalRam;
    // Internal RAM addresses are cut to 8 bits, so a PC at 0xFF takes its low byte from 0x00.
    const uint8_t a = uint8_t(pcRegister);
    const uint16_t pc = uint16_t(ram[a] << 8 | ram[uint8_t(a + 1)]);
    return {{"PC", pc, 16}, {"SP", ram[uint8_t(spRegister)], 8}, {"FP", ram[uint8_t(fpRegister)], 8}};
}

// Passes the inclusive last address of the EEPROM area, not the exclusive eepromEnd.
void SorvikSelvandor::WriteCardImage(SorvikSelvandor& card, const std::string& newPath,
                                     const std::string& configPath) {
    machine::WriteCardImage(card, newPath, configPath, Text(card.description.typeText), card.eepromStart,
                            uint16_t(card.eepromLast_), card.CardStateBits());
}

}  // namespace cardsim

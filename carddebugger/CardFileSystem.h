// The simulated card's file system as the card debugger shows it: the directories and data files
// that the card operating system keeps in EEPROM and, on the multi-application card (VM type 6),
// its keys, access-condition rules (ACRs), privileges and flags, read out of a view of the card's
// memory into a list of component nodes and linked into a tree.
//
// The reader never writes card memory and trusts none of it: a program may have damaged it. Every
// read is cut at the end of the 64 KB memory, every chain is bounded by the EEPROM's size, a data
// block below 3 bytes or one met twice ends the read, and the parent links are made in one pass
// over the nodes, so a read of any memory ends. A check that fails stops the read with one message
// (the viewer shows it as "Bad File System").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace cardsim {
class SelvandorMachine;
}

namespace carddbg {

// What the reader needs of the card: its memory and where things lie in it.
struct CardMemoryView {
    std::span<const uint8_t> memory;  // the card program's data memory (at most 64 KB are read)
    uint32_t eepromStart = 0;         // an address is inside EEPROM when start <= address < end
    uint32_t eepromEnd = 0;
    int vmType = 0;                   // 6: the multi-application layout
    int minorVersion = 0;             // the card's VM minor version (single-key locks of Ambrel 3.3-3.6)
    uint16_t rootAddress = 0;         // 0: the card has no file system
    int heapHeaderSize = 2;           // 3: every data block is read one byte further on
    bool longStrings = false;         // names with 16-bit lengths
    // Multi-application card: offsets from the EEPROM start of the words that hold the heads of
    // the key, ACR, privilege and flag chains (0xFFFF: no such chain).
    std::array<uint16_t, 4> chainHeadOffsets = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

    bool MultiApplication() const { return vmType == 6; }
    bool InEeprom(uint32_t address) const { return address >= eepromStart && address < eepromEnd; }
    uint8_t Byte(uint32_t address) const;   // 0 beyond the memory
    uint16_t Word(uint32_t address) const;  // big-endian
};

// The view of a simulated card: its 64 KB data memory, EEPROM bounds (an end of 0 above a
// non-zero start is the end of the memory), VM type and root address. The chain heads of the
// multi-application card are left to the caller.
CardMemoryView ViewOfCard(cardsim::SelvandorMachine& card, int heapHeaderSize, bool longStrings);

// Component type numbers, also the type of the viewer's tree items.
enum ComponentKind : uint8_t {
    ckDataFile = 16,
    ckAcr = 32,
    ckPrivilege = 48,
    ckFlag = 64,
    ckDirectory = 80,
    ckKey = 112,
};

class CardFileSystem;
class DirectoryNode;
class ACRNode;

class ComponentNode {
public:
    explicit ComponentNode(uint8_t kind) : kind(kind) {}
    virtual ~ComponentNode() = default;

    // Reads the header and the kind's fields of the component at `address`; false with the
    // reader's message set.
    virtual bool Parse(CardFileSystem& fs, uint16_t address);
    // The names of all ancestors, root first, each followed by a backslash, then its own name.
    std::string PathText() const;

    // The component's attribute page (ComponentAttributes.cpp), HTML of 8-bit card text: the
    // title, CID, location and lock lines, then the kind's attribute lines.
    std::string AttributePage(const CardMemoryView& card) const;
    virtual void TitleHtml(std::string& page) const = 0;
    virtual void AttributesHtml(std::string& page) const;
    void CidHtml(std::string& page, const CardMemoryView& card) const;
    void LocationHtml(std::string& page) const;
    void LocksHtml(std::string& page, const CardMemoryView& card) const;

    uint8_t kind;
    std::string name;           // empty for the root and anonymous ACRs
    uint16_t cid = 0;           // 0 in the single-application layout
    uint16_t address = 0;
    uint16_t parentAddress = 0;
    DirectoryNode* parent = nullptr;  // not owned
    uint16_t acrCid = 0;
    ACRNode* acr = nullptr;     // not owned
    std::array<uint8_t, 4> lockBytes{};  // read lock k1 k2, write lock k1 k2 (single-application)
    uint8_t customLock = 0;
    bool inTree = false;        // kept by the viewer's tree refresh
};

class DirectoryNode : public ComponentNode {
public:
    DirectoryNode() : ComponentNode(ckDirectory) {}
    bool Parse(CardFileSystem& fs, uint16_t address) override;
    void TitleHtml(std::string& page) const override;
    void AttributesHtml(std::string& page) const override;
    int items = 0;
};

class DataFileNode : public ComponentNode {
public:
    DataFileNode() : ComponentNode(ckDataFile) {}
    bool Parse(CardFileSystem& fs, uint16_t address) override;
    void TitleHtml(std::string& page) const override;
    void AttributesHtml(std::string& page) const override;
    // Gathers the file's data blocks; false with the reader's message set.
    bool ReadData(CardFileSystem& fs);

    uint16_t blockLength = 0;
    int blockCount = 0;
    std::vector<uint16_t> rights;
    std::vector<uint8_t> data;
    bool application = false;
};

class KeyNode : public ComponentNode {
public:
    KeyNode() : ComponentNode(ckKey) {}
    bool Parse(CardFileSystem& fs, uint16_t address) override;
    void TitleHtml(std::string& page) const override;
    void AttributesHtml(std::string& page) const override;
    uint16_t usage = 0;
    uint16_t algorithms = 0;
    uint8_t errorCounter = 0;
    uint8_t resetValue = 0;
    std::vector<uint8_t> value;
};

class ACRNode : public ComponentNode {
public:
    ACRNode() : ComponentNode(ckAcr) {}
    bool Parse(CardFileSystem& fs, uint16_t address) override;
    void TitleHtml(std::string& page) const override;
    uint8_t ruleKind = 0;
    uint16_t operand = 0;
    bool visiting = false;  // set while its rule is expanded (circular definitions)
};

class PrivilegeNode : public ComponentNode {
public:
    PrivilegeNode() : ComponentNode(ckPrivilege) {}
    void TitleHtml(std::string& page) const override;
};

class FlagNode : public ComponentNode {
public:
    FlagNode() : ComponentNode(ckFlag) {}
    bool Parse(CardFileSystem& fs, uint16_t address) override;
    void TitleHtml(std::string& page) const override;
    void AttributesHtml(std::string& page) const override;
    uint8_t flag = 0;
};

class CardFileSystem {
public:
    // Rebuilds the node list from the view: true when the whole file system was read and linked;
    // false when there is none (no message) or a check failed (Message() tells which).
    bool Read(const CardMemoryView& view);
    // Empties the list and the message.
    void Clear();

    // The number of components in a chain from `first`, the next field at offset 2 or 0; -1 with
    // the message "Circular %s chain" or "Invalid %s chain pointer &H%04lX".
    int CheckComponentChain(uint32_t first, int limit, bool nextAtTwo, const char* chainName);

    ComponentNode* FindByAddress(uint32_t address) const;
    ComponentNode* FindByCID(uint32_t cid) const;  // the low 16 bits

    const std::vector<std::unique_ptr<ComponentNode>>& Nodes() const { return nodes_; }
    const std::string& Message() const { return message_; }
    const CardMemoryView& View() const { return view_; }

    // For the node parsers: fails the read with a printf-formatted message.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    CardMemoryView view_;
    std::vector<std::unique_ptr<ComponentNode>> nodes_;
    std::string message_;
};

}  // namespace carddbg

// The older machine as it runs a terminal program: system variables in the program's memory,
// the 80 x 25 text screen and the key queue, the system calls, card commands with their
// encryption, and the bound run-time libraries. It never touches the console or a reader itself:
// such an instruction ends the step with a step result, the run loop serves it and the same
// instruction runs again to finish (the pending-operation state ties the two passes together).
#pragma once

#include "oldrunner/CardReader.h"
#include "oldrunner/VirtualMachine.h"

#include "oldrunner/Sha1.h"
#include "cardcomm/ShrinkingGenerator.h"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oldrunner {

namespace ec160 {
struct CurveState;
}
struct Ec161State;

// Offsets of the system variables from the DATA base.
enum SystemOffset : uint16_t {
    kVarErrorHandler = 6,
    kVarAlgorithm = 8,
    kVarKeyNumber = 9,
    kVarPCodeError = 10,
    kVarResponseLength = 11,
    kVarSW1 = 12,  // SW1SW2 is the word at 12
    kVarSW2 = 13,
    kVarFgCol = 14,
    kVarBgCol = 15,
    kVarCursorX = 16,
    kVarCursorY = 17,
    kVarFileError = 18,
    kVarNParams = 19,
    kVarComPort = 20,
    kVarPolynomialA = 21,
    kVarPolynomialB = 25,
    kVarParameters = 29,  // array descriptor: data 29, lower bound 33, upper bound 35
    kVarKeyTable = 37,
};

enum PendingState : uint8_t {
    kPendingNone = 0,
    kPendingInkey = 1,
    kPendingLineInput = 2,
    kPendingReaderName = 3,
    kPendingCardPresence = 4,
    kPendingCardReset = 5,
    kPendingCardCommand = 6,
    kPendingCardFile = 7,
};

// File error codes: the kit's one list.
using cardcomm::feInvalidDrive;
using cardcomm::feNotImplemented;
using cardcomm::feOpenError;
using cardcomm::feOutOfMemory;
using cardcomm::feReadError;

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

class TerminalMachine : public VirtualMachine {
public:
    TerminalMachine();
    ~TerminalMachine() override;

    bool IsTerminal() const override { return true; }
    void Reset() override;
    int EnterErrorHandler() override;
    int SystemCall(uint8_t number) override;
    int Xmit() override;
    int CallLibrary(const LibraryData& library, uint16_t function) override;
    bool OverflowCheckEnabled() const override { return overflowCheck; }
    uint16_t PCodeErrorAddress() const override { return uint16_t(dataBase + kVarPCodeError); }

    // System variables.
    uint8_t Var(uint16_t offset) const { return Byte(dataBase + uint32_t(offset)); }
    void SetVar(uint16_t offset, uint8_t v) { SetByte(dataBase + uint32_t(offset), v); }
    uint16_t VarWord(uint16_t offset) const { return Word(dataBase + uint32_t(offset)); }
    void SetVarWord(uint16_t offset, uint16_t v) { SetWord(dataBase + uint32_t(offset), v); }
    // Stores the code in FileError only while FileError is 0.
    void SetFileError(uint8_t code);
    // The key of that number from the key table: its length and the address of its bytes.
    bool GetKey(uint8_t number, uint8_t& length, uint16_t& address) const;

    // Hands the program its command-line arguments (each cut to 255 characters); throws
    // FatalError when the RAM heap has no room.
    void SetProgramArguments(const std::vector<std::string>& arguments);

    // Screen and keys.
    std::array<uint8_t, kScreenColumns * kScreenRows * 2> screen{};
    std::array<uint8_t, 255> keys{};
    uint16_t keyCount = 0;
    void ClearScreenBuffer();
    void PutScreenChar(uint8_t c);
    void ScreenNewLine();
    // Called with the text of every line that the screen output finishes (plain console).
    std::function<void(std::string_view)> lineFinished;
    // The text written to the current screen line since its start.
    std::string currentLine;

    // Card requests served by the run loop.
    uint8_t pending = kPendingNone;
    uint32_t cardTimeoutMs = 0;
    // Appends the status to the reply buffer and stores it into SW1SW2 (an error status empties
    // the buffer first; no card or a pulled card ends the card's encryption).
    void CompleteWithStatus(uint16_t status);
    CardReaderManager readers;

    // Card-command encryption.
    bool encryptionSwitch = true;
    bool overflowCheck = true;
    bool PrepareCommand();
    bool ProcessResponse();

    // Files.
    void CloseAllFiles();
    // True while the card's file system is the current drive (ChDrive "@").
    bool CardDriveCurrent() const { return cardDrive_; }

    // SHA-1 library state.
    Sha1Context sha1;
    uint16_t sha1SeedAddress = 0, sha1CounterAddress = 0;
    bool hasSha1Seed = false, hasSha1Counter = false;
    void Sha1Random(uint8_t* out);
    void Sha1OfStringBuffer(size_t length);
    int Sha1LibraryCall(uint16_t function);
    // The library error word (item 0), shared by every library that binds it.
    uint16_t errorWordAddress = 0;
    bool hasErrorWord = false;
    // EC-160's private key (20 bytes) and public key (21 bytes) in the program's memory.
    uint16_t ec160PrivateAddress = 0, ec160PublicAddress = 0;
    // EC-160's curve, made on first use; it lives as long as the machine.
    std::shared_ptr<ec160::CurveState> ec160;
    // EC-161's private key (21 bytes), public key (22 bytes) and curve, made on first use.
    uint16_t ec161PrivateAddress = 0, ec161PublicAddress = 0;
    std::shared_ptr<Ec161State> ec161;
    // Writes the library error word (group byte, then error number), when one is bound.
    void SetLibraryError(uint16_t code);

private:
    int ReaderRequest(uint8_t number);
    int InKey();
    int KeyFile();
    int DesCall(bool certificate);
    int FileCall(uint8_t number);
    int LineEditor();
    int PrintCall(uint8_t number);
    int ReadFromLine(uint8_t number);
    void FinishXmit(uint16_t block, uint8_t n, uint16_t status);

    // Files of the file table (numbers 1 to 32): a host file, or a file on the card reached by
    // the card's handle.
    struct FileEntry {
        FILE* file = nullptr;
        uint8_t mode = 0;       // 2 Binary, 3 Input, 4 Output, 5 Random, 6 Append
        uint8_t access = 0;     // 1 read, 2 write, 3 both
        uint8_t direction = 0;  // last use: 0 none, 1 reading, 2 writing
        uint16_t recordLength = 0;
        uint32_t column = 1;
        bool card = false;
        uint8_t cardHandle = 0;
        bool IsOpen() const { return file || card; }
    };
    std::array<FileEntry, 32> files_{};
    std::string dirPattern_;
    std::vector<std::string> dirList_;
    bool dirListValid_ = false;

    // Pops a name: a card name ("@:" or no drive while the card drive is current) comes back
    // as it goes to the card, a host name as the host path.
    void PopName(std::string& name, bool& card);
    bool PopHostName(std::string& path);
    FileEntry* Entry(uint16_t file);
    bool Use(FileEntry& entry, bool write);
    int HostFileCall(uint8_t number);
    int OpenFile(uint8_t number);
    int FolderCall(uint8_t number);
    int RecordCall(uint8_t number);
    int TypedCall(uint8_t number);
    int WriteHostText(FileEntry& entry, std::string_view text);
    bool ReadItem(FileEntry& entry, uint8_t& tag, uint8_t* value, std::string& text);

    // Card file-system commands: the first pass sends the command (step result 10) and keeps
    // what finishes the call; the second pass checks the answer and hands the card's data to it.
    using CardFileDone = std::function<int(const uint8_t* data, size_t length)>;
    int SendCardFileCommand(uint8_t subCommand, uint8_t p2, const std::vector<uint8_t>& data, uint8_t le,
                            uint16_t file, CardFileDone done = nullptr);
    int FinishCardFileCommand();
    // A card answer without the data the call needs: SW1SW2 0x6787 and feCommsError.
    int ShortCardAnswer();
    int CardFolderCall(uint8_t number, const std::string& name, StringRef dest, int16_t index);
    int CardRecordCall(uint8_t number, uint16_t file, StringRef ref, int16_t count, int32_t position);
    int CardTypedCall(uint8_t number, uint16_t file, StringRef dest, uint16_t address, uint8_t count);
    int CardWrite(uint16_t file, std::vector<uint8_t> bytes);
    static std::vector<uint8_t> NameData(const std::string& name);
    bool cardDrive_ = false;
    CardFileDone cardFileDone_;
    uint16_t cardFileNumber_ = 0;
    // Session state of the card-command encryption.
    uint8_t waitingAlgorithm_ = 0;
    bool endFlag_ = false;
    uint8_t terminalRandom_[4] = {};
    uint8_t desChain_[8] = {};
    cardcomm::SG_LFSR keystream_;

    // Keyboard line editor and typed-line reading.
    std::array<uint8_t, kScreenColumns * 2> savedRow_{};
    std::string typedLine_;
    size_t typedPos_ = 0;
    int32_t inputState_ = 0;
};

}  // namespace oldrunner

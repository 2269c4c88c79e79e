// The compiler's one reader of program text: the main source file and its stack of include files,
// the pre-processor's conditional state, the file list, the listing pass, and the lexer.
#pragma once

#include "compiler/front/OutputFiles.h"
#include "compiler/front/SymbolTable.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace compiler {

// One distinct source file of the compilation; never removed.
struct FileListEntry {
    uint16_t index = 0;  // 0 for the main file, then in order of first inclusion
    std::string name;    // path as first opened
    uint64_t fileTime = 0;
    uint32_t lineCount = 0;
    uint32_t longestLine = 0;  // greatest raw line length, line-end characters included
};

// One open file of the file stack.
struct FileRecord {
    FileRecord() = default;
    FileRecord(const FileRecord&) = delete;
    FileRecord& operator=(const FileRecord&) = delete;
    ~FileRecord()
    {
        if (file)
            fclose(file);
    }

    std::unique_ptr<FileRecord> previous;  // the including file
    FILE* file = nullptr;
    std::string name;  // the path under which the file was opened
    uint16_t fileIndex = 0;
    uint32_t lineNumber = 0;
    long lineOffset = 0;  // byte offset of the current line in the file
    // The whole text of a source file, read at its first line; lines are taken from it at next.
    std::string text;
    size_t next = 0;
    bool loaded = false;
    FileListEntry* entry = nullptr;
    uint16_t depthAtOpen = 0;
};

// A constant value as the pre-processor evaluates it.
struct ConstantValue {
    DataKind kind = dkLong;
    uint32_t value = 0;
    float single = 0.0f;
    std::string text;
};

constexpr int kMaxLineLength = 10000;

class Compilation;

class SourceInput {
public:
    explicit SourceInput(Compilation& compilation);
    ~SourceInput();
    SourceInput(const SourceInput&) = delete;
    SourceInput& operator=(const SourceInput&) = delete;

    // ---- Source input ----
    void OpenSourceFile(const std::string& path);
    void OpenText(const std::string& text);
    bool ReadLine(bool continuation);
    bool MatchWord(const char* word);
    bool MatchChars(const char* pattern);
    void SkipRestOfLine();
    void EndOfDirective();
    std::string ParseFileName();
    void OpenIncludeFile(FileRecord& record);
    int FileCount() const { return static_cast<int>(files_.size()); }
    const char* FileName(int index) const;
    const FileListEntry* FileEntry(int index) const;
    void PrepareListingPass();
    void WriteListing(const std::string& listingPath);
    const FileRecord* CurrentFile() const { return current_.get(); }

    // ---- Lexer ----
    // Tokens live in records used alternately, two per class: a token stays valid while at most
    // one further token of its class is read. A caller that keeps a value or text copies it.
    // Symbols found in a table are returned as the table's own record.
    Token* NextRawToken();
    Token* ReadToken();
    // The parser asks these of nearly every token: inline, so that a held token costs a compare.
    bool IsNext(int kind)
    {
        if (!held_)
            ReadToken();
        return token_->kind == kind;
    }
    bool Accept(int kind)
    {
        if (!IsNext(kind))
            return false;
        held_ = false;
        return true;
    }
    void Expect(int kind);
    void SkipToken()
    {
        if (!held_)
            ReadToken();
        held_ = false;
    }
    void UngetToken(Token* token = nullptr);
    const char* DescribeToken(int kind);
    bool AcceptVariable();
    Token* ExpectVariable();
    bool AcceptProcedureName();
    bool AcceptProcedureOrLabel();
    bool AcceptDefinedName();
    // The current token: the one held, or the one last consumed.
    Token* CurrentTokenPointer() const { return token_; }

    // ---- Pre-processor ----
    void ProcessDirective();
    void IncludeDirective();
    void LibraryDirective();
    bool EvaluateIfCondition();
    bool EvaluateIfDef();
    bool EvaluateIfNotDef();
    void PushIf(bool condition);
    void ElseIfStep(bool condition);
    void PragmaScreenSize();
    void PragmaUid();
    void PragmaPatch();
    void PragmaCodeBlock();
    void PragmaAtr();
    void PragmaAts();

private:
    friend struct ParameterLineAccess;  // reads the items of #Pragma ATR and ATS
    Token* ReadFloatConstant();
    Token* ReadDecimalConstant();
    Token* ReadHexConstant();
    Token* ReadOctalConstant();
    Token* ReadName();
    Token* SimpleToken(int kind);
    Token* IntegerToken(uint32_t value, bool decimal);
    void SkipBlanks();
    void ClearState();
    FileRecord* OpenMainRecord(const std::string& path);
    void PopFile();
    void ProcessOtherDirective();
    void PragmaDirective();
    bool TakeRecordedCondition(int line);
    void RecordCondition(bool result);
    void DoIf(int form);
    void DoElse();
    void DoElseIf(int form);
    void DoEndIf();
    void StackDirective();
    void HeapDirective();
    void StateDirective();
    void FilesDirective();
    void BwtDirective();
    void ListCodeForLine();

    // Line buffer: at most 10000 characters after the trailing blanks are removed; the read
    // itself takes up to 10002 characters so that an over-long line is seen. Eight bytes past
    // that: the lexer reads a name eight bytes at a time, up to seven past its terminating zero.
    Compilation& c_;
    char line_[kMaxLineLength + 3 + 8] = {};
    uint16_t lineLength_ = 0;  // strlen(line_), kept with the line
    uint16_t position_ = 0;

    Token* token_ = nullptr;
    bool held_ = false;
    Token* pushBack_ = nullptr;
    bool lineOpen_ = false;

    std::unique_ptr<FileRecord> current_;
    std::vector<std::unique_ptr<FileListEntry>> files_;  // by index
    OutputFile listingFile_;
    FILE* listing_ = nullptr;  // the listing file's stream during the listing pass
    bool listingPass_ = false;
    bool listingOn_ = true;

    int depth_ = 0;
    int activeDepth_ = 0;
    std::vector<int32_t> levels_;
    std::vector<uint8_t> conditions_;  // in evaluation order
    size_t replayed_ = 0;

    // Token records: two per class, used alternately, so that a token stays valid while one
    // further token of its class is read.
    Token simple_[2];
    Token integer_[2];
    Token floating_[2];
    Token string_[2];
    Token name_[2];
    Token endOfFile_{2};
    uint8_t nextSimple_ = 0, nextInteger_ = 0, nextFloat_ = 0, nextString_ = 0, nextName_ = 0;
    std::string describeBuffer_;
};

// Position after the last "/", "\" or ":" of a path (0 when there is none).
size_t PathNameStart(const std::string& name);
// Not beginning with "/" or "\" and without ":" as second character.
bool IsRelativePath(const std::string& name);
// Tries each folder of a ";"-separated list joined with the name; the first that opens wins and
// its full name replaces the name. A file that exists but cannot be opened sets *unreadable.
FILE* SearchFolderList(const std::string& folders, std::string& name, bool* unreadable = nullptr);
// Last-write time of a file as 100-ns ticks since 1601-01-01 UTC; 0 when unknown.
uint64_t SourceFileTime(const std::string& name);

}  // namespace compiler

// Reads sectioned image files (see machine/ImageFileFormat.h): opens a file, classifies it by its
// first tag, finds sections moving forward only, and reads the version (VERS), the machine type
// (VMTP) and the card configuration name (CONF). Every fault is a FileException.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace machine {

// Checks the four bytes of a VERS section: the writer's version b0.b1 must be newer than 7.7
// (else feObsoleteVersion) and the oldest reader version b2.b3 must not be above 7.23 (else
// feUnknownVersion).
void CheckImageVersion(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);

class ImageFileReader {
public:
    ImageFileReader() = default;
    // Takes over the other reader's open file (the other is left without one) and copies its
    // paths, types, remaining count and VMTP text; the console size is not taken over.
    ImageFileReader(ImageFileReader& other);
    ImageFileReader& operator=(const ImageFileReader&) = delete;
    virtual ~ImageFileReader();

    // Opens and classifies a file and reads its header sections. A program image ("VQIF", or
    // "VQDF" with debug data) stays open after its header sections, an operating-system image
    // ("VQSF") after its first header; a card configuration file ("VQCF") is closed again.
    // With `debugDataRequired` a "VQIF" file is refused (feNotDebugFile).
    void Open(const std::string& path, bool debugDataRequired);
    // Reads a section's tag (zero-terminated into `tag`) and length.
    void ReadSectionHeader(char tag[5], uint32_t& length);
    // Moves forward to the data of the next section with this tag and returns its length;
    // feSectionNotFound when the file ends first.
    uint32_t FindSection(const char* tag);
    void ReadVersion();
    void ReadVmType();
    void ReadConfigName();

    // Steps of loading an application image: opens the path (no debug data required), checks
    // that it is a multi-application image (a configuration file: feBadVQFile; another machine
    // type: feCardType) and moves to its LOAD section, whose length it returns. The file is then
    // at the load sequence; its actions carry source positions when fileType is a debug image.
    uint32_t OpenApplicationImage(const std::string& path);

    // Before a buffer for `length` bytes is allocated: feReadError, the code of the short read
    // that would follow, when the file holds fewer bytes behind the present position.
    void RequireReadable(uint64_t length) const;
    // Reads exactly `length` bytes at the file position (feReadError).
    void ReadBytes(void* data, size_t length);
    uint16_t ReadLe16();
    // Skips `length` bytes forward (feReadError when the seek fails).
    void Skip(uint32_t length);
    // Closes the file when one is open.
    void Close();
    std::FILE* File() const { return file_.get(); }

    // ---- What the reader found; the machines and cards loaded from it read these. -------------
    uint32_t remaining = 0;  // bytes of the first section that the section search has not passed
    uint32_t fileType = 0;   // ImageFormat::FileType
    int32_t vmType = 0;      // 0 terminal, 1/3/6 two-byte VMTP, 3-7 text VMTP, 100 OS only
    uint8_t vmVersion = 0;
    std::string imagePath;       // path of an opened "VQIF" or "VQDF" file
    std::string configFileName;  // path of an opened "VQCF" file, or the name in CONF
    std::string osImagePath;     // path of an opened "VQSF" file
    std::unique_ptr<char[]> vmtpText;  // zero-terminated; null unless VMTP was in text form
    int32_t consoleColumns = 0, consoleRows = 0;  // from the four-byte VMTP form

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void Clear();
    // Bytes of the file behind the present position.
    uint64_t BytesLeftInFile() const;

    std::unique_ptr<std::FILE, FileCloser> file_;  // the open file, or null
    uint64_t fileSize_ = 0;
};

}  // namespace machine

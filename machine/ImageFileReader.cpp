/*
 * Opens an image file, works out its type and machine, and hands its sections to the caller one at
 * a time. Open takes the outer section's length into `remaining`, then reads the version, the
 * machine type and, for some card images, the configuration name. FindSection only moves forward
 * from the current file position and charges each section it passes to `remaining`. Sections must
 * therefore be requested in file order, and the data of a found section must be consumed before
 * the next search.
 */
#include "machine/ImageFileReader.h"
#include "platform/FileNames.h"

#include "errors/Errors.h"
#include "platform/TextConversion.h"
#include "machine/ImageFileFormat.h"

#include <cstring>
#include <sys/stat.h>

using cardcomm::FileException;
using cardcomm::feBadVQFile;
using cardcomm::feCardType;
using cardcomm::feFileNotFound;
using cardcomm::feMachineType;
using cardcomm::feNotDebugFile;
using cardcomm::feNotVQFile;
using cardcomm::feObsoleteVersion;
using cardcomm::feReadError;
using cardcomm::feSectionNotFound;
using cardcomm::feUnknownVersion;

namespace machine {

using namespace ImageFormat;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The first pair is the writer's version, the second the oldest reader that can load the file.
// Writer 7.7 is obsolete and 7.8 passes; a required reader of 7.23 passes and 7.24 is unknown.
void CheckImageVersion(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    if (b0 < obsoleteMajor || (b0 == obsoleteMajor && b1 <= obsoleteMinor))
        throw FileException(feObsoleteVersion);
    if (b2 > readerMajor || (b2 == readerMajor && b3 > readerMinor))
        throw FileException(feUnknownVersion);
}

// Takes the open file over from `other` at its present position, together with `remaining`, so
// that section searches continue here. The names are copied and stay in `other` too.
ImageFileReader::ImageFileReader(ImageFileReader& other)
    : remaining(other.remaining),
      fileType(other.fileType),
      vmType(other.vmType),
      vmVersion(other.vmVersion),
      imagePath(other.imagePath),
      configFileName(other.configFileName),
      osImagePath(other.osImagePath),
      file_(std::move(other.file_)),
      fileSize_(other.fileSize_) {
    // Each reader owns its text, hence the copy. strlen relies on the zero that ReadVmType puts
    // behind the text.
    if (other.vmtpText) {
        size_t n = std::strlen(other.vmtpText.get()) + 1;
        vmtpText = std::make_unique<char[]>(n);
        std::memcpy(vmtpText.get(), other.vmtpText.get(), n);
    }
}

ImageFileReader::~ImageFileReader() { Clear(); }

void ImageFileReader::Close() {
    file_.reset();
}

// Drops the file and the names but leaves the numeric fields, such as `vmType` and `remaining`, at
// their last values. Close alone keeps the names usable after reading.
void ImageFileReader::Clear() {
    Close();
    imagePath.clear();
    configFileName.clear();
    osImagePath.clear();
    vmtpText.reset();
}

// Gives 0 when no file is open, when the position is unknown or when a seek went past the end, so
// the subtraction cannot wrap.
uint64_t ImageFileReader::BytesLeftInFile() const {
    long position = file_ ? std::ftell(file_.get()) : -1;
    if (position < 0 || uint64_t(position) > fileSize_) return 0;
    return fileSize_ - uint64_t(position);
}

// Called before a buffer is allocated from a length field, so that a false length fails here
// instead of causing a huge allocation.
void ImageFileReader::RequireReadable(uint64_t length) const {
    if (length > BytesLeftInFile()) throw FileException(feReadError);
}

void ImageFileReader::ReadBytes(void* data, size_t length) {
    if (length == 0) return;
    if (!file_ || std::fread(data, 1, length, file_.get()) != length) throw FileException(feReadError);
}

uint16_t ImageFileReader::ReadLe16() {
    uint8_t b[2];
    ReadBytes(b, 2);
    return GetLe16(b);
}

void ImageFileReader::Skip(uint32_t length) {
    if (!file_ || std::fseek(file_.get(), long(length), SEEK_CUR) != 0) throw FileException(feReadError);
}

void ImageFileReader::ReadSectionHeader(char tag[5], uint32_t& length) {
    SectionHeader header;
    ReadBytes(header.tag, 4);
    ReadBytes(header.length, 4);
    std::memcpy(tag, header.tag, 4);
    tag[4] = 0;
    length = GetLe32(header.length);
}

// Returns the length of the wanted section with the file positioned at its first data byte.
// Sections passed on the way cannot be found again without reopening the file.
uint32_t ImageFileReader::FindSection(const char* wanted) {
    for (;;) {
        char tag[5];
        uint32_t length;
        try {
            ReadSectionHeader(tag, length);
        } catch (const FileException& e) {
            // A header that cannot be read means that there are no more sections, so the read
            // error becomes "section not found"; other errors pass through.
            if (e.code == feReadError) throw FileException(feSectionNotFound);
            throw;
        }
        // Every section lies inside the first one. A section that the first one covers but the
        // file does not is found like any other: reading its data is a short read, and skipping
        // it leaves no further section to find.
        if (remaining < 8 || remaining - 8 < length) throw FileException(feBadVQFile);
        // The 8 is the size of the section header. With 20 bytes remaining, a length of 12 fits
        // exactly and leaves 0, while 13 has been refused above; that test also keeps this
        // subtraction from wrapping.
        remaining -= length + 8;
        if (TagIs(tag, wanted)) return length;
        Skip(length);
    }
}

void ImageFileReader::Open(const std::string& path, bool debugDataRequired) {
    Clear();
    std::string found = path;
    file_.reset(platform::OpenExistingFile(found));
    if (!file_) throw FileException(feFileNotFound);
    struct stat st;
    // If the size cannot be determined it counts as 0, and RequireReadable then refuses any length
    // above 0.
    fileSize_ = fstat(fileno(file_.get()), &st) == 0 ? uint64_t(st.st_size) : 0;

    char tag[5];
    uint32_t length;
    ReadSectionHeader(tag, length);
    remaining = length;

    // A configuration file gives only its machine type here and is closed at once, so a later
    // FindSection on it reports that the section was not found.
    if (TagIs(tag, tagConfigFile)) {
        fileType = ftConfigFile;
        configFileName = found;
        ReadVmType();
        Close();
        return;
    }
    // An operating-system image stays open just behind the outer header, with none of its inner
    // sections read.
    if (TagIs(tag, tagOsImage)) {
        fileType = ftOsImage;
        osImagePath = found;
        vmType = vmOsOnly;
        vmVersion = 0;
        return;
    }
    imagePath = found;
    if (TagIs(tag, tagProgramImage)) {
        if (debugDataRequired) throw FileException(feNotDebugFile);
        fileType = ftProgramImage;
    } else if (TagIs(tag, tagDebugImage)) {
        fileType = ftDebugImage;
    } else {
        throw FileException(feNotVQFile);
    }
    ReadVersion();
    ReadVmType();
    // The configuration name is read only when VMTP held a version text; the two-byte and
    // four-byte forms leave `vmtpText` null after Clear.
    if (vmtpText && vmType >= 3 && vmType <= 7) ReadConfigName();
}

void ImageFileReader::ReadVersion() {
    uint32_t length = FindSection(tagVersion);
    if (length == 2) throw FileException(feObsoleteVersion);  // the earliest files
    if (length != sizeof(VersionRecord)) throw FileException(feBadVQFile);
    VersionRecord v;
    ReadBytes(&v, sizeof v);
    CheckImageVersion(v.writerMajor, v.writerMinor, v.readerMajor, v.readerMinor);
}

// The section's length selects the form: 2 is type and version, 4 is a console size, and 5 or more
// is text. Other lengths are faulty.
void ImageFileReader::ReadVmType() {
    uint32_t length = FindSection(tagMachineType);
    consoleColumns = consoleRows = 0;
    if (length == sizeof(MachineTypeRecord)) {
        MachineTypeRecord r;
        ReadBytes(&r, sizeof r);
        if (r.type != 0 && r.type != 1 && r.type != 3 && r.type != 6)
            throw FileException(feMachineType);
        vmType = r.type;
        vmVersion = r.version;
    } else if (length == sizeof(ConsoleSizeRecord)) {
        ConsoleSizeRecord r;
        ReadBytes(&r, sizeof r);
        if (r.zero0 != 0 || r.zero1 != 0) throw FileException(feBadVQFile);
        vmType = vmTerminal;
        vmVersion = 0;
        consoleColumns = r.columns;
        consoleRows = r.rows;
    } else if (length < 4) {
        throw FileException(feBadVQFile);
    } else {
        RequireReadable(length);
        vmtpText = std::make_unique<char[]>(size_t(length) + 1);
        ReadBytes(vmtpText.get(), length);
        vmtpText[length] = 0;
        const char* text = vmtpText.get();
        // The comparison covers 8 bytes including the zero, so "OS_ONLY" matches through the
        // terminator added above, and a longer text matches only if a zero follows those seven
        // letters.
        if (length >= 7 && std::memcmp(text, osOnlyText, sizeof osOnlyText) == 0) {
            vmType = vmOsOnly;
            vmVersion = 0;
            return;
        }
        // An operating-system version name such as "VQ3.9" or "VQ5.31 REV I": the third
        // character is the machine type, the fifth (and sixth) the version.
        if (text[2] < '3' || text[2] > '7' || !IsDigit(text[4])) throw FileException(feMachineType);
        vmType = text[2] - '0';
        vmVersion = uint8_t(text[4] - '0');
        // "VQ3.9" gives type 3 and version 9, "VQ5.31 REV I" type 5 and version 31. With a text of
        // five characters, text[5] is the added zero and the version keeps one digit.
        if (IsDigit(text[5])) vmVersion = uint8_t(vmVersion * 10 + (text[5] - '0'));
    }
}

void ImageFileReader::ReadConfigName() {
    uint32_t length = FindSection(tagConfigName);
    // Each UTF-16 code unit takes two bytes, so an odd length cannot be a path.
    if (length % 2) throw FileException(feBadVQFile);
    RequireReadable(length);
    auto units = std::make_unique<uint8_t[]>(length ? length : 1);
    ReadBytes(units.get(), length);
    // CONF holds the path as UTF-16LE code units; units that cannot be converted become U+FFFD.
    configFileName = platform::Utf16ToUtf8Replacing(platform::Utf16FromLeBytes(units.get(), length));
}

// Leaves the file open at the LOAD data and returns its length. Configuration files are turned
// away first, since Open has already closed them.
uint32_t ImageFileReader::OpenApplicationImage(const std::string& path) {
    Open(path, false);
    if (fileType == ftConfigFile) throw FileException(feBadVQFile);
    if (vmType != vmMultiApplication) throw FileException(feCardType);
    return FindSection(tagLoad);
}

}  // namespace machine

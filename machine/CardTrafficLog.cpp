/*
 * Keeps one process-wide log behind a mutex. Opening puts an AtomicFile into the shared state, the
 * logging calls append to it while it is there, and closing takes it out and commits it. Text is
 * built completely before it goes to the file in one write, and a failed write silences later
 * logging.
 */
#include "machine/CardTrafficLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "errors/Errors.h"
#include "platform/AtomicFile.h"
#include "platform/DrivePaths.h"
#include "platform/TextConversion.h"

using cardcomm::FileException;

namespace machine {

namespace {

struct LogState {
    std::mutex lock;
    std::unique_ptr<platform::AtomicFile> file;
    bool failed = false;      // set by the first failed write, never cleared
    int lastReader = 0;       // the reader whose traffic was logged last
};

LogState& Log() {
    static LogState state;
    return state;
}

// Called with the lock held.
void WriteLocked(LogState& log, const std::string& text) {
    // Once a write has failed, later text is dropped without an exception, so the failure is
    // raised a single time.
    if (!log.file || log.failed) return;
    if (log.file->Write(text) != platform::AtomicFile::Status::Ok) {
        log.failed = true;
        throw FileException(cardcomm::feWriteError);
    }
}

}  // namespace

void OpenLogFile(const std::string& path) {
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.file) throw FileException(cardcomm::feFileOpen);
    auto file = std::make_unique<platform::AtomicFile>();
    const std::optional<std::string> host = platform::HostPath(path);
    if (path.empty() || !host || file->Create(*host) != platform::AtomicFile::Status::Ok)
        throw FileException(cardcomm::feOpenError);
    // The file enters the shared state only after Create succeeded, so a failed open leaves no log
    // open.
    log.file = std::move(file);
    // A log still open when the process exits normally still takes its file's place.
    static std::once_flag atExit;
    // Registered once, however often a log is opened. Log() has built its static state before this
    // point, so the handler runs before that state is destroyed. An exception leaving an exit
    // handler would end the process through std::terminate.
    std::call_once(atExit, [] {
        std::atexit([] {
            try {
                CloseLogFile();
            } catch (const FileException&) {
            }
        });
    });
}

void OpenLogFile(const std::u16string& path) {
    const std::optional<std::string> name = platform::Utf16ToUtf8(path);
    if (!name) throw FileException(cardcomm::feOpenError);
    OpenLogFile(*name);
}

void CloseLogFile() {
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.file) return;
    // Taken out of the state before the commit, so a failed commit still leaves the log closed and
    // a new one can be opened.
    std::unique_ptr<platform::AtomicFile> file = std::move(log.file);
    if (file->Commit() != platform::AtomicFile::Status::Ok)
        throw FileException(cardcomm::feCloseError);
}

bool LogFileOpen() {
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.file != nullptr;
}

void LogPrintf(const char* format, ...) {
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.file || log.failed) return;
    va_list arguments;
    va_start(arguments, format);
    // The measuring call uses up its argument list, so it gets a copy and the original stays fresh
    // for the real formatting.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    WriteLocked(log, text);
}

void LogCardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) {
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.file) return;
    std::string text;
    if (readerNumber != log.lastReader) {
        text += "Port " + std::to_string(readerNumber) + "\n";
        log.lastReader = readerNumber;
    }
    // An event with a negative length or no bytes is logged as an empty one.
    if (length < 0 || (length > 0 && bytes == nullptr)) length = 0;
    if (kind == 0) {
        if (length == 0) {
            WriteLocked(log, text);
            return;
        }
        text += "ATR:";
    }
    if ((kind == 3 || kind == 4) && length > 0) {
        // A contactless frame whose first byte is 0 carries a trailing byte that is not logged
        // either; otherwise only the first byte is left out.
        const bool framed = bytes[0] == 0;
        // The frame 00 A4 04 FF is logged as A4 04, and 02 A4 04 also as A4 04.
        ++bytes;
        length -= framed && length > 1 ? 2 : 1;
    }
    if (kind == 1 || kind == 3) text += "->";
    if (kind == 2 || kind == 4) text += "<-";
    char hex[4];
    for (int i = 0; i < length; ++i) {
        // The break comes before the byte with index 32, 64 and so on, so exactly 32 bytes stay on
        // one line and a 33rd starts the next.
        if (i > 0 && i % 32 == 0) text += "\\\n  ";
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        text += hex;
    }
    text += "\n";
    WriteLocked(log, text);
}

}  // namespace machine

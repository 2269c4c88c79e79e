// libpelvane.so: the exported C interface over the card-communication library. Every handed-out
// object implements one of the P interfaces of pelvane.h; every call catches what the library
// raises and leaves it as an exception object for the calling thread (GetLastException).
#include "pelvane.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/Des.h"
#include "cardcomm/EncryptionParameters.h"
#include "cardcomm/Encryptor.h"
#include "cardcomm/KeyData.h"
#include "errors/Errors.h"
#include "platform/IpcObjects.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even
// when the library is built with hidden symbols.
#define PELVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace cardcomm {

namespace {

// Stands in wherever StatusWordText has no name for a status, so callers get a readable string and
// not a null pointer.
constexpr const char kNoText[] = "Failed to get exception text.";

// ---- Exception objects -------------------------------------------------------------------------

class VBaseException final : public PBaseException {
public:
    explicit VBaseException(const char* text) : text_(text) {}
    ~VBaseException() override = default;
    int GetType() override { return PELVANE_BASE_EXCEPTION; }
    const char* GetText() override { return text_.c_str(); }
    void Reserved3() override {}

private:
    std::string text_;
};

class VCommsException final : public PCommsException {
public:
    // Stores only the status; text_ stays empty, which tells GetText to look the name up on
    // request. This constructor builds no string, so it suits the path where memory is short.
    explicit VCommsException(int status) : status_(status) {}
    // The status word's name, then ": " and the detail.
    VCommsException(int status, const std::string& detail) : status_(status) {
        const char* name = StatusWordText(status);
        // Because of the ": " this text is never empty, even with an empty detail, so GetText can
        // use emptiness to tell the two constructors apart.
        text_ = std::string(name ? name : kNoText) + ": " + detail;
    }
    ~VCommsException() override = default;
    int GetType() override { return PELVANE_COMMS_EXCEPTION; }
    const char* GetText() override {
        if (!text_.empty()) return text_.c_str();
        const char* text = StatusWordText(status_);
        return text ? text : kNoText;
    }
    void Reserved3() override {}
    int GetSW1SW2() override { return status_; }

private:
    int status_;
    std::string text_;
};

// Picks the concrete class by GetType, so a new exception class needs its own case here. Null is
// accepted, and an object of another type is left alone.
void DeleteException(PBaseException* exception) {
    if (exception == nullptr) return;
    switch (exception->GetType()) {
    case PELVANE_BASE_EXCEPTION:
        delete static_cast<VBaseException*>(exception);
        break;
    case PELVANE_COMMS_EXCEPTION:
        delete static_cast<VCommsException*>(static_cast<PCommsException*>(exception));
        break;
    default:
        break;
    }
}

// A comms exception object whose text adds the detail; without memory for the text, the plain one.
PBaseException* DescribedCommsException(int status, const char* detail) noexcept {
    // This runs inside a catch handler of Guarded, which is noexcept, so an exception leaving here
    // would end the process. Building the text can fail for lack of memory; the fallback can at
    // worst return null.
    try {
        return new VCommsException(status, detail);
    } catch (...) {
        return new (std::nothrow) VCommsException(status);
    }
}

// The calling thread's unfetched exception object; freed with the thread.
struct StoredException {
    PBaseException* exception = nullptr;
    ~StoredException() { DeleteException(exception); }
    // Takes ownership of next and frees the object held before. next must not be the object
    // already held, since that one is deleted first.
    void Replace(PBaseException* next) {
        DeleteException(exception);
        exception = next;
    }
};
// One slot for each thread, so a failure in one thread is not seen or overwritten by calls in
// another. It must be fetched on the thread that made the failing call.
thread_local StoredException stored;

std::atomic<int> exceptionMode{1};

// Every mode reports the way of mode 4 (see pelvane.h): the object waits for GetLastException.
void Report(PBaseException* exception) { stored.Replace(exception); }

// Runs one operation: clears the thread's exception, does the work, and turns whatever it
// raises into an exception object; the result is then `failure`.
template <typename Result, typename Work>
Result Guarded(Result failure, Work&& work) noexcept {
    // Clearing first means that a null from GetLastException after the call stands for success. It
    // also drops an older exception that was not fetched, so a caller has to ask before its next
    // guarded call on this thread.
    stored.Replace(nullptr);
    try {
        return work();
    } catch (const CommsException& e) {
        // Without memory for the object, null is stored, and the caller then sees only the failure
        // value.
        Report(new (std::nothrow) VCommsException(e.status));
    } catch (const platform::IpcFolderRefused& e) {
        // The simulated readers cannot make their pipe and events: the reader is unusable, and
        // the caller learns which folder to look at.
        Report(DescribedCommsException(swCardReaderError, e.what()));
    } catch (...) {
        Report(new (std::nothrow) VBaseException("Unknown Exception"));
    }
    // Reached only after a handler ran. Where the failure value is also a possible result, such as
    // 0 from GetUserValue, only the stored exception tells the two apart.
    return failure;
}

template <typename Work>
void GuardedVoid(Work&& work) noexcept {
    // Guarded needs a result to return, so a dummy 0 is used for both outcomes and thrown away;
    // failure shows only through the stored exception.
    Guarded(0, [&] {
        work();
        return 0;
    });
}

// ---- The common part of every object -----------------------------------------------------------

class VBase final : public PBase {
public:
    VBase() = default;
    VBase(const VBase&) = delete;
    VBase& operator=(const VBase&) = delete;

    // Called first by the owner's destructor, while the whole object still stands.
    void OwnerDestroyed() {
        PelvaneDestroyCallback callback;
        {
            // The callback is taken and cleared under the lock, so it runs at most once. It is
            // called after this scope ends, when this function no longer holds the lock, so
            // another thread can use the object's lock meanwhile.
            std::lock_guard guard(lock_);
            callback = callback_;
            callback_ = nullptr;
        }
        if (callback) callback(this);
    }

    void SetDestroyCallback(PelvaneDestroyCallback callback) override {
        GuardedVoid([&] {
            std::lock_guard guard(lock_);
            callback_ = callback;
        });
    }
    void SetUserValue(int value) override {
        GuardedVoid([&] {
            std::lock_guard guard(lock_);
            userValue_ = value;
        });
    }
    int GetUserValue() override {
        return Guarded(0, [&] {
            std::lock_guard guard(lock_);
            return userValue_;
        });
    }
    // Takes the same mutex that the owner's own methods use: holding it on the manager keeps other
    // threads out of OpenReader and CloseReader. The mutex is recursive, so the holding thread can
    // still call those methods. Each Lock needs one Unlock on the same thread.
    void Lock() override {
        GuardedVoid([&] { lock_.lock(); });
    }
    void Unlock() override {
        GuardedVoid([&] { lock_.unlock(); });
    }

    std::recursive_mutex& Mutex() { return lock_; }

private:
    std::recursive_mutex lock_;
    int userValue_ = 0;
    PelvaneDestroyCallback callback_ = nullptr;
};

// ---- Readers and their manager ----------------------------------------------------------------

class VProcessorCardReader final : public PProcessorCardReader {
public:
    explicit VProcessorCardReader(ProcessorCardReader& reader) : reader_(reader) {}
    // base_ is a member and is destroyed only after this body, so the callback can still read the
    // user value through the PBase it receives.
    ~VProcessorCardReader() { base_.OwnerDestroyed(); }

    PBase* GetBase() override { return Guarded<PBase*>(nullptr, [&] { return &base_; }); }
    void CheckCard() override {
        GuardedVoid([&] {
            // The first check through this wrapper waits two seconds. The flag is cleared before
            // the wait and the check, so a check that fails does not bring the wait back. A
            // wrapper made anew after CloseReader waits again, while GetCardState asks the reader
            // directly and never waits.
            if (firstCheck_) {
                firstCheck_ = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            }
            reader_.CheckCard();
        });
    }
    int GetIndex() override { return Guarded(0, [&] { return reader_.number; }); }
    // The returned text lies inside this wrapper, so it is valid only until CloseReader or
    // CloseAllReaders deletes the wrapper.
    const char* GetName() override {
        return Guarded<const char*>(nullptr, [&] { return ConvertName(); });
    }
    int GetNameLength() override {
        // Measures the converted, possibly shortened name, so it matches what GetName returns. It
        // calls ConvertName and not GetName, because a guarded call would turn a failure into a
        // null pointer for strlen.
        return Guarded(0, [&] { return int(std::strlen(ConvertName())); });
    }
    void ResetCard() override {
        GuardedVoid([&] { reader_.ResetCard(); });
    }
    void Transmit(uint8_t* buffer, uint16_t* length, uint16_t capacity) override {
        GuardedVoid([&] { reader_.Transmit(buffer, *length, capacity); });
    }
    const uint8_t* GetATR() override {
        // Hands out the reader's own bytes and not a copy, so a caller that needs them beyond
        // further reader calls should copy them, with the count from GetATRLength.
        return Guarded<const uint8_t*>(nullptr, [&] { return reader_.atr; });
    }
    uint16_t GetATRLength() override {
        return Guarded<uint16_t>(0, [&] { return reader_.atrLength; });
    }
    uint8_t GetCardState() override {
        return Guarded<uint8_t>(0, [&] {
            // A failed check is an expected answer here, such as a missing card. Swallowing it
            // lets the state be returned and leaves no exception for GetLastException.
            try {
                reader_.CheckCard();
            } catch (...) {
                // The state stays as the reader left it.
            }
            return uint8_t(reader_.cardState);
        });
    }
    void PowerDown() override {
        GuardedVoid([&] { reader_.PowerDown(); });
    }
    void Reserved12() override {
        GuardedVoid([] {});
    }
    int GetProtocol() override {
        // -1 means that the reader has no protocol object at present, and it is also the failure
        // value; 0 is left free as a real protocol number.
        return Guarded(-1, [&] {
            return reader_.protocol ? int(reader_.protocol->protocolNumber) : -1;
        });
    }

    ProcessorCardReader& Reader() { return reader_; }

private:
    // The display name as an 8-bit text of at most 199 bytes, made once.
    const char* ConvertName() {
        // The lock covers the test and the copy together, so two threads asking for the first time
        // cannot fill name_ at once. Later changes to the reader's name are not picked up.
        std::lock_guard guard(base_.Mutex());
        if (!nameConverted_) {
            // One byte stays free for the terminator. Take a 250-byte name with a three-byte
            // character at offsets 197 to 199: n starts at 199, bytes 199 and 198 are continuation
            // bytes, and the loop stops at 197, so the whole character is left out.
            size_t n = std::min<size_t>(reader_.name.size(), sizeof name_ - 1);
            // Never cut a UTF-8 sequence in two.
            if (n < reader_.name.size())
                while (n > 0 && (uint8_t(reader_.name[n]) & 0xC0) == 0x80) --n;
            std::memcpy(name_, reader_.name.data(), n);
            name_[n] = '\0';
            nameConverted_ = true;
        }
        return name_;
    }

    ProcessorCardReader& reader_;
    VBase base_;
    char name_[200] = {};
    bool nameConverted_ = false;
    bool firstCheck_ = true;
};

class VProcessorCardReaderManager final : public PProcessorCardReaderManager {
public:
    VProcessorCardReaderManager() {
        InstallHostReaders();
    }
    ~VProcessorCardReaderManager() {
        // The order matters: the owner's callback runs while everything still stands, then the
        // wrappers go, since they hold references to the readers, and the readers are closed last.
        base_.OwnerDestroyed();
        for (VProcessorCardReader*& wrapper : wrappers_) {
            delete wrapper;
            wrapper = nullptr;
        }
        try {
            // An exception must not leave a destructor, as that would end the process, so a
            // failure to close is dropped.
            manager_.CloseAllReaders();
        } catch (...) {
        }
    }

    PBase* GetBase() override { return Guarded<PBase*>(nullptr, [&] { return &base_; }); }

    // Asking twice for the same number returns the same wrapper. The manager keeps ownership, and
    // the pointer dies with CloseReader or CloseAllReaders. When the reader cannot be opened, the
    // exception comes before a wrapper is made, so the table is unchanged.
    PProcessorCardReader* OpenReader(int number) override {
        return Guarded<PProcessorCardReader*>(nullptr, [&]() -> PProcessorCardReader* {
            std::lock_guard guard(base_.Mutex());
            if (VProcessorCardReader** slot = Find(number)) return *slot;
            ProcessorCardReader* reader = manager_.OpenProcessorReader(number);
            auto* wrapper = new VProcessorCardReader(*reader);
            *FreeEntry() = wrapper;
            return wrapper;
        });
    }

    void CloseReader(int number) override {
        GuardedVoid([&] {
            std::lock_guard guard(base_.Mutex());
            // Only a reader opened through this interface is closed; the manager's table
            // keeps it, so a later OpenReader wraps it again without opening it anew.
            VProcessorCardReader** slot = Find(number);
            // Thrown inside the guarded work, so a number without a wrapper reaches the caller as
            // a comms exception object.
            if (slot == nullptr) throw CommsException(swInternalError);
            // The wrapper has an owner and its slot is emptied before PowerDown, so a PowerDown
            // that throws still frees the wrapper and leaves no stale entry. The wrapper is
            // deleted before the guard is released, so its destroy callback runs with the
            // manager's lock held.
            const std::unique_ptr<VProcessorCardReader> wrapper(*slot);
            *slot = nullptr;
            wrapper->Reader().PowerDown();
        });
    }

    bool IsReaderOpen(int number) override {
        return Guarded(false, [&] {
            std::lock_guard guard(base_.Mutex());
            // Asks the manager's table and not wrappers_, so a reader given back through
            // CloseReader still counts as open while that table holds it.
            return manager_.FindReader(number) != nullptr;
        });
    }

    void Reserved5() override {
        GuardedVoid([] {});
    }

    void CloseAllReaders() override {
        GuardedVoid([&] {
            std::lock_guard guard(base_.Mutex());
            // Wrappers go before the readers they refer to. Every pointer handed out by OpenReader
            // is invalid afterwards, and entries are nulled so that the table can be filled again.
            for (VProcessorCardReader*& wrapper : wrappers_) {
                delete wrapper;
                wrapper = nullptr;
            }
            manager_.CloseAllReaders();
        });
    }

private:
    // Returns the address of the slot, not the wrapper, so that CloseReader can empty it. Callers
    // hold the lock, and the address is good only until FreeEntry grows the vector.
    VProcessorCardReader** Find(int number) {
        for (VProcessorCardReader*& wrapper : wrappers_)
            if (wrapper != nullptr && wrapper->Reader().number == number) return &wrapper;
        return nullptr;
    }
    // The first free entry; the table grows by 16 entries when it is full.
    VProcessorCardReader** FreeEntry() {
        for (VProcessorCardReader*& wrapper : wrappers_)
            if (wrapper == nullptr) return &wrapper;
        // The old size is the index of the first new entry: an empty table grows to 16 and returns
        // entry 0, and a full table of 16 grows to 32 and returns entry 16.
        const size_t at = wrappers_.size();
        wrappers_.resize(at + 16, nullptr);
        return &wrappers_[at];
    }

    VBase base_;
    ProcessorCardReaderManager manager_;
    // Owns the wrappers through raw pointers; null marks a free entry, so code walking the table
    // has to expect gaps.
    std::vector<VProcessorCardReader*> wrappers_;
};

// ---- Command encryption -------------------------------------------------------------------------

uint32_t GetBigEndian(const uint8_t* b) {
    // Each of the upper bytes is widened before its shift, so a first byte of 0x80 or more does
    // not run into the sign bit of int. Bytes 12 34 56 78 give 0x12345678.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
void PutBigEndian(uint8_t* b, uint32_t value) {
    // The shifts run 24, 16, 8, 0, so the highest byte comes first and GetBigEndian reads the same
    // value back.
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(value >> (24 - 8 * i));
}

class VSelvandorCrypt final : public PSelvandorCrypt, public PSelvandorCrypt2, public EncryptionParameters {
public:
    VSelvandorCrypt() {
        // The object is its own parameter set: it passes itself to encryptor_, which reaches the
        // algorithm, key number, polynomials and keys through the EncryptionParameters overrides
        // further down.
        autoEncryption = true;
        encryptor_.protocolIsT1 = true;
        // Both polynomials start with the key table's marker for a value not loaded, in the same
        // byte order that the setters and getters use.
        PutBigEndian(polynomialA_, KeyData::kNotLoaded);
        PutBigEndian(polynomialB_, KeyData::kNotLoaded);
    }
    ~VSelvandorCrypt() override { base_.OwnerDestroyed(); }

    // ---- Both faces --------------------------------------------------------------------------
    PBase* GetBase() override { return Guarded<PBase*>(nullptr, [&] { return &base_; }); }
    void EncryptCommand(uint8_t* apdu, uint16_t* length) override {
        GuardedVoid([&] { encryptor_.EncryptCommand(*this, apdu, *length); });
    }
    void DecryptResponse(uint8_t* response, uint16_t* length) override {
        GuardedVoid([&] { encryptor_.DecryptResponse(*this, response, *length); });
    }
    void EndEncryption() override {
        GuardedVoid([&] { encryptor_.EndEncryption(*this); });
    }
    uint8_t GetAlgorithm() override {
        return Guarded<uint8_t>(0, [&] {
            // Reports the algorithm object the encryptor holds, not the algorithm_ byte; 0 means
            // that there is none, or that the call failed.
            return encryptor_.algorithm ? uint8_t(encryptor_.algorithm->algorithmId) : uint8_t(0);
        });
    }
    uint8_t GetKeyNumber() override {
        // The key number is held as two bytes, and this interface reports the second one.
        return Guarded<uint8_t>(0, [&] { return keyNumber_[1]; });
    }
    uint32_t GetPolynomialA() override {
        return Guarded<uint32_t>(0, [&] { return GetBigEndian(polynomialA_); });
    }
    uint32_t GetPolynomialB() override {
        return Guarded<uint32_t>(0, [&] { return GetBigEndian(polynomialB_); });
    }
    uint8_t GetAutoEncryption() override {
        return Guarded<uint8_t>(0, [&] { return uint8_t(autoEncryption ? 1 : 0); });
    }
    void SetAutoEncryption(uint8_t on) override {
        GuardedVoid([&] { autoEncryption = on != 0; });
    }
    void SetPolynomialA(uint32_t value) override {
        GuardedVoid([&] { PutBigEndian(polynomialA_, value); });
    }
    void SetPolynomialB(uint32_t value) override {
        GuardedVoid([&] { PutBigEndian(polynomialB_, value); });
    }
    void LoadKeyFile(const char* path, bool clearFirst) override {
        // The file goes into keys_. The polynomials that command encryption reads are the separate
        // arrays polynomialA_ and polynomialB_, which this call does not touch; they have their
        // own setters.
        GuardedVoid([&] { keys_.LoadKeyFile(path, clearFirst); });
    }
    void SaveKeyFile(const char* path) override {
        GuardedVoid([&] { keys_.SaveKeyFile(path); });
    }
    void Reserved17() override {
        GuardedVoid([] {});
    }

    // ---- Key access: 8-bit lengths on the first face, 16-bit on the second -------------------
    const uint8_t* GetKey(uint8_t number, uint8_t* length) override {
        // The type of this variable selects the 16-bit overload; with a uint8_t the call would
        // come back to this same method without end. Starting at 0 gives the caller length 0 if
        // the inner call fails.
        uint16_t full = 0;
        const uint8_t* bytes = GetKey(number, &full);
        if (length) *length = uint8_t(full);
        return bytes;
    }
    const uint8_t* GetKey(uint8_t number, uint16_t* length) override {
        return Guarded<const uint8_t*>(nullptr, [&]() -> const uint8_t* {
            uint16_t n = 0;
            // Passing n itself, not its address, selects the reference overload, which does the
            // lookup. The result points into the key table, so a later SetKey or LoadKeyFile may
            // change what it shows. A null length is allowed.
            const uint8_t* bytes = GetKey(number, n);
            if (length) *length = n;
            return bytes;
        });
    }
    void SetKey(uint8_t number, const uint8_t* bytes, uint8_t length) override {
        // The cast selects the 16-bit overload, which does the work under the guard; without it
        // this method would call itself.
        SetKey(number, bytes, uint16_t(length));
    }
    void SetKey(uint8_t number, const uint8_t* bytes, uint16_t length) override {
        GuardedVoid([&] { keys_.SetKey(number, bytes, length, KeyData::kNoUsage); });
    }

    // ---- What command encryption reads -----------------------------------------------------
    uint8_t* AlgorithmByte() override { return &algorithm_; }
    uint8_t* KeyNumberBytes() override { return keyNumber_; }
    uint8_t* PolynomialABytes() override { return polynomialA_; }
    uint8_t* PolynomialBBytes() override { return polynomialB_; }
    const uint8_t* GetKey(uint8_t number, uint16_t& length) override {
        // An 8-bit number cannot run past the table's 256 entries. An entry of length 0 counts as
        // no key and yields null.
        const KeyData::Key& key = keys_.keys[number];
        length = key.length;
        return key.length ? key.bytes.data() : nullptr;
    }
    uint16_t GetKeyLength(uint8_t number) override { return keys_.keys[number].length; }

private:
    VBase base_;
    Encryptor encryptor_;
    KeyData keys_;
    uint8_t algorithm_ = 0;
    uint8_t keyNumber_[2] = {};
    uint8_t polynomialA_[4] = {};
    uint8_t polynomialB_[4] = {};
};

// ---- DES ------------------------------------------------------------------------------------------

class VDES final : public PDES {
public:
    explicit VDES(int mode) : des_(uint32_t(mode)) {}
    ~VDES() { base_.OwnerDestroyed(); }

    PBase* GetBase() override { return Guarded<PBase*>(nullptr, [&] { return &base_; }); }
    void CopyContext(PDES* other) override {
        Run([&] {
            // Null leaves the context as it is. Any other argument has to come from CreateDES,
            // since the cast is not checked. Mode, key schedule and register are copied by value,
            // so the two objects go on independently.
            if (other == nullptr) return;
            const SingleKeyDES& from = static_cast<VDES*>(other)->des_;
            des_.mode = from.mode;
            std::memcpy(des_.schedule, from.schedule, sizeof des_.schedule);
            std::memcpy(des_.register_, from.register_, sizeof des_.register_);
        });
    }
    void SetKey(const uint8_t* key) override {
        Run([&] { des_.SetKey(key); });
    }
    void SetIV(const uint8_t* iv) override {
        Run([&] { des_.SetIV(iv); });
    }
    void SetKeyEncryptCbc(const uint8_t* key, uint8_t* reg, uint8_t* buffer, uint32_t length) override {
        Run([&] {
            // The key is set first because the next call is given no triple key. The other
            // SetKey... methods follow the same order, and the key remains set in des_ for later
            // calls.
            des_.SetKey(key);
            des_.EncryptCbc(nullptr, Register(reg), buffer, length);
        });
    }
    void EncryptCbc(const uint8_t* tripleKey, uint8_t* reg, uint8_t* buffer, uint32_t length) override {
        Run([&] { des_.EncryptCbc(tripleKey, Register(reg), buffer, length); });
    }
    void EncryptBlock(const uint8_t* tripleKey, uint8_t* block) override {
        Run([&] { des_.EncryptBlock(tripleKey, block); });
    }
    void SetKeyDecryptCbc(const uint8_t* key, uint8_t* reg, uint8_t* buffer, uint32_t length) override {
        Run([&] {
            des_.SetKey(key);
            des_.DecryptCbc(nullptr, Register(reg), buffer, length);
        });
    }
    void DecryptCbc(const uint8_t* tripleKey, uint8_t* reg, uint8_t* buffer, uint32_t length) override {
        Run([&] { des_.DecryptCbc(tripleKey, Register(reg), buffer, length); });
    }
    void DecryptBlock(const uint8_t* tripleKey, uint8_t* block) override {
        Run([&] { des_.DecryptBlock(tripleKey, block); });
    }
    void SetKeyMac(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out) override {
        Run([&] {
            des_.SetKey(key);
            des_.Mac(nullptr, data, length, out);
        });
    }
    void Mac(const uint8_t* tripleKey, const uint8_t* data, uint32_t length, uint8_t* out) override {
        Run([&] { des_.Mac(tripleKey, data, length, out); });
    }
    void MacReset() override {
        Run([&] { des_.MacReset(); });
    }
    void SetKeyMacUpdate(const uint8_t* key, const uint8_t* data, uint32_t length) override {
        Run([&] {
            des_.SetKey(key);
            des_.MacUpdate(nullptr, data, length);
        });
    }
    void MacUpdate(const uint8_t* tripleKey, const uint8_t* data, uint32_t length) override {
        Run([&] { des_.MacUpdate(tripleKey, data, length); });
    }
    void EncryptBlockInMode(uint8_t* block) override {
        Run([&] { des_.EncryptBlockInMode(block); });
    }
    void DecryptBlockInMode(uint8_t* block) override {
        Run([&] { des_.DecryptBlockInMode(block); });
    }
    uint8_t EncryptByte(uint8_t byte) override {
        // Every byte value is a possible result, so 0 alone does not show a failure; only the
        // stored exception does. The same holds for DecryptByte and the two bit methods.
        return Guarded<uint8_t>(0, [&] { return des_.EncryptByte(byte); });
    }
    uint8_t DecryptByte(uint8_t byte) override {
        return Guarded<uint8_t>(0, [&] { return des_.DecryptByte(byte); });
    }
    int EncryptBit(int bit) override {
        return Guarded(0, [&] { return des_.EncryptBit(bit); });
    }
    int DecryptBit(int bit) override {
        return Guarded(0, [&] { return des_.DecryptBit(bit); });
    }
    int GetMode() override {
        return Guarded(0, [&] { return int(des_.mode); });
    }
    void Reserved23() override {
        Run([] {});
    }

private:
    template <typename Work>
    static void Run(Work&& work) {
        GuardedVoid(work);
    }
    // With a null reg the object's own register is used, the one that CopyContext copies. A caller
    // that keeps several chains under one key can pass its own registers instead.
    uint8_t* Register(uint8_t* reg) { return reg ? reg : des_.register_; }

    VBase base_;
    SingleKeyDES des_;
};

// The manager lives from the library's load to its unload.
VProcessorCardReaderManager* TheManager() {
    // Built on the first call, and the language guarantees that this happens once even with
    // several threads, so a GetManager call that comes before managerAtLoad is set still gets a
    // complete object.
    static VProcessorCardReaderManager manager;
    return &manager;
}
// Evaluated for its side effect: it builds the manager, and with it installs the host readers, at
// load and not on the first GetManager.
[[maybe_unused]] const bool managerAtLoad = (TheManager(), true);

}  // namespace

}  // namespace cardcomm

using namespace cardcomm;

PELVANE_EXPORT PProcessorCardReaderManager* GetManager(void) {
    // All callers share this one object and do not free it; there is no matching Free function.
    return Guarded<PProcessorCardReaderManager*>(nullptr, [] { return TheManager(); });
}

PELVANE_EXPORT PSelvandorCrypt* CreateSelvandorCrypt(void) {
    // The caller owns the object and gives it back through FreeSelvandorCrypt, not with its own
    // delete, so that it is freed by the library that allocated it.
    return Guarded<PSelvandorCrypt*>(nullptr, [] { return new VSelvandorCrypt; });
}

PELVANE_EXPORT void FreeSelvandorCrypt(PSelvandorCrypt* crypt) {
    // The cast back to the concrete class finds the start of the whole object and lets its
    // destructor run the destroy callback. Null is harmless.
    GuardedVoid([&] { delete static_cast<VSelvandorCrypt*>(crypt); });
}

PELVANE_EXPORT PDES* CreateDES(int mode) {
    return Guarded<PDES*>(nullptr, [&] { return new VDES(mode); });
}

PELVANE_EXPORT void FreeDES(PDES* des) {
    GuardedVoid([&] { delete static_cast<VDES*>(des); });
}

PELVANE_EXPORT void FreeException(PBaseException* exception) {
    // Does not go through Guarded, which would clear the thread's slot: freeing a fetched object
    // must not discard a newer exception still waiting there.
    try {
        DeleteException(exception);
    } catch (...) {
    }
}

PELVANE_EXPORT PBaseException* GetLastException(void) {
    // Hands ownership to the caller, who frees the object with FreeException. The slot is emptied,
    // so a second call returns null and the next guarded call cannot delete an object the caller
    // still holds. Guarded would wipe the slot before it could be read.
    PBaseException* exception = stored.exception;
    stored.exception = nullptr;
    return exception;
}

PELVANE_EXPORT int GetLibVersion(void) { return PELVANE_VERSION; }

PELVANE_EXPORT const char* GetSW1SW2Text(unsigned int sw1sw2) {
    try {
        // Only the low 16 bits count, so 0x12349000 is looked up as 0x9000. The thread's stored
        // exception is left untouched, so this can be called while handling one.
        const char* text = StatusWordText(int(sw1sw2 & 0xFFFF));
        return text ? text : kNoText;
    } catch (...) {
        return kNoText;
    }
}

PELVANE_EXPORT int SetExceptionMode(int mode) {
    // Modes 1 and 4 are kept and any other value becomes 2, so 0 and 3 both return 2. The setting
    // is shared by the whole process, while the exceptions are kept for each thread.
    const int kept = (mode == 1 || mode == 4) ? mode : 2;
    exceptionMode = kept;
    return kept;
}

/* Pelvane: card readers, command encryption and DES of the Selvandor kit for outside programs.
 *
 * The library exports ten C functions. Five of them hand out objects behind interfaces: in C an
 * object is a struct whose first member points at its table of functions, and every function
 * takes the object itself as its first argument:
 *
 *     PProcessorCardReaderManager* manager = GetManager();
 *     PProcessorCardReader* reader = manager->vtbl->OpenReader(manager, 201);
 *
 * In C++ the same objects are abstract classes with these operations in the same order.
 *
 * Failures. No call lets an error escape: a failing call returns 0, null or nothing and leaves
 * an exception object (PBaseException, or PCommsException with the status word) for the
 * calling thread, which GetLastException hands over; the caller frees it with FreeException.
 * Every call of an object's operation first frees an exception object that the thread has not
 * fetched, so GetLastException reports the last call's failure only.
 *
 * Exception modes. SetExceptionMode keeps its values (1 and 4 as given, every other value as 2),
 * but on this platform every mode reports the same way, the way of mode 4: a structured
 * exception (mode 1) does not exist here, and a language-level throw (mode 2) never crosses
 * this interface.
 *
 * Objects. The manager lives as long as the library; its reader objects from OpenReader to
 * CloseReader or CloseAllReaders; crypt and DES objects from their Create to their Free call.
 * Every object has a lock (recursive for one thread): the manager takes it around opening and
 * closing readers; a program that shares a reader or a crypt object between threads brackets
 * its calls with Lock and Unlock of the object's PBase.
 */
#ifndef PELVANE_H
#define PELVANE_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#define PELVANE_VERSION 0x0720 /* what GetLibVersion returns */

/* Exception object types (GetType). */
#define PELVANE_BASE_EXCEPTION 0  /* any failure without a status word: "Unknown Exception" */
#define PELVANE_COMMS_EXCEPTION 1 /* a status word: GetSW1SW2 */

/* Card states (GetCardState). */
#define PELVANE_NO_CARD 0
#define PELVANE_CARD_PRESENT 1
#define PELVANE_CARD_RESET 2
#define PELVANE_CARD_PULLED 3

/* DES chaining modes (CreateDES, GetMode). */
#define PELVANE_DES_ECB 0
#define PELVANE_DES_CBC 1
#define PELVANE_DES_CFB 2
#define PELVANE_DES_OFB 3

#ifdef __cplusplus

class PBase;
typedef void (*PelvaneDestroyCallback)(PBase* base);

/* The common part of every object handed out. */
class PBase {
public:
    virtual void SetDestroyCallback(PelvaneDestroyCallback callback) = 0;
    virtual void SetUserValue(int value) = 0;
    virtual int GetUserValue() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class PBaseException {
public:
    virtual int GetType() = 0;
    virtual const char* GetText() = 0;
    virtual void Reserved3() = 0;

protected:
    /* Freed only through FreeException. */
    virtual ~PBaseException() {}
};

class PCommsException : public PBaseException {
public:
    virtual int GetSW1SW2() = 0;
};

class PProcessorCardReader {
public:
    virtual PBase* GetBase() = 0;
    /* The first call on a new reader object waits 2000 ms first. */
    virtual void CheckCard() = 0;
    virtual int GetIndex() = 0;
    virtual const char* GetName() = 0;
    virtual int GetNameLength() = 0;
    virtual void ResetCard() = 0;
    /* The APDU in buffer, its length in *length; the response replaces it (at most capacity
     * bytes), its length in *length. No encryption on the way: wrap with PSelvandorCrypt. */
    virtual void Transmit(uint8_t* buffer, uint16_t* length, uint16_t capacity) = 0;
    virtual const uint8_t* GetATR() = 0;
    virtual uint16_t GetATRLength() = 0;
    virtual uint8_t GetCardState() = 0;
    virtual void PowerDown() = 0;
    virtual void Reserved12() = 0;
    /* 0 (T=0), 1 (T=1), or -1 (none, as for contactless readers). */
    virtual int GetProtocol() = 0;
};

class PProcessorCardReaderManager {
public:
    virtual PBase* GetBase() = 0;
    /* The same object for a number until it is closed; null on failure. */
    virtual PProcessorCardReader* OpenReader(int number) = 0;
    /* Powers the card down and frees the reader object; the number stays open in the manager. */
    virtual void CloseReader(int number) = 0;
    virtual bool IsReaderOpen(int number) = 0;
    virtual void Reserved5() = 0;
    virtual void CloseAllReaders() = 0;
};

/* Command encryption: EncryptCommand before a command is transmitted and DecryptResponse after
 * its response came back. The buffer of EncryptCommand must have room for the wrapped command.
 * One object has two faces, which differ only in the width of a key's length: PSelvandorCrypt
 * (8 bits, what CreateSelvandorCrypt returns) and PSelvandorCrypt2 (16 bits, PelvaneCrypt2). */
template <typename KeyLength>
class PSelvandorCryptFace {
public:
    virtual PBase* GetBase() = 0;
    virtual void EncryptCommand(uint8_t* apdu, uint16_t* length) = 0;
    virtual void DecryptResponse(uint8_t* response, uint16_t* length) = 0;
    virtual void EndEncryption() = 0;
    virtual uint8_t GetAlgorithm() = 0;
    virtual uint8_t GetKeyNumber() = 0;
    virtual uint32_t GetPolynomialA() = 0;
    virtual uint32_t GetPolynomialB() = 0;
    /* Null with *length 0 for an empty key. */
    virtual const uint8_t* GetKey(uint8_t number, KeyLength* length) = 0;
    /* Length 0 empties the key. */
    virtual void SetKey(uint8_t number, const uint8_t* bytes, KeyLength length) = 0;
    virtual uint8_t GetAutoEncryption() = 0;
    virtual void SetAutoEncryption(uint8_t on) = 0;
    virtual void SetPolynomialA(uint32_t value) = 0;
    virtual void SetPolynomialB(uint32_t value) = 0;
    virtual void LoadKeyFile(const char* path, bool clearFirst) = 0;
    virtual void SaveKeyFile(const char* path) = 0;
    virtual void Reserved17() = 0;
};
typedef PSelvandorCryptFace<uint8_t> PSelvandorCrypt;
typedef PSelvandorCryptFace<uint16_t> PSelvandorCrypt2;

/* DES: keys are 8 bytes; an optional key of 16 bytes runs two-key triple DES (null: single DES
 * under the current key); a register is an 8-byte chaining value of the caller's (null: the
 * object's own). CBC works in place, with ciphertext stealing for a last partial block. */
class PDES {
public:
    virtual PBase* GetBase() = 0;
    virtual void CopyContext(PDES* other) = 0;
    virtual void SetKey(const uint8_t* key) = 0;
    virtual void SetIV(const uint8_t* iv) = 0;
    virtual void SetKeyEncryptCbc(const uint8_t* key, uint8_t* reg, uint8_t* buffer, uint32_t length) = 0;
    virtual void EncryptCbc(const uint8_t* tripleKey, uint8_t* reg, uint8_t* buffer, uint32_t length) = 0;
    virtual void EncryptBlock(const uint8_t* tripleKey, uint8_t* block) = 0;
    virtual void SetKeyDecryptCbc(const uint8_t* key, uint8_t* reg, uint8_t* buffer, uint32_t length) = 0;
    virtual void DecryptCbc(const uint8_t* tripleKey, uint8_t* reg, uint8_t* buffer, uint32_t length) = 0;
    virtual void DecryptBlock(const uint8_t* tripleKey, uint8_t* block) = 0;
    virtual void SetKeyMac(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out) = 0;
    virtual void Mac(const uint8_t* tripleKey, const uint8_t* data, uint32_t length, uint8_t* out) = 0;
    virtual void MacReset() = 0;
    virtual void SetKeyMacUpdate(const uint8_t* key, const uint8_t* data, uint32_t length) = 0;
    virtual void MacUpdate(const uint8_t* tripleKey, const uint8_t* data, uint32_t length) = 0;
    virtual void EncryptBlockInMode(uint8_t* block) = 0;
    virtual void DecryptBlockInMode(uint8_t* block) = 0;
    virtual uint8_t EncryptByte(uint8_t byte) = 0;
    virtual uint8_t DecryptByte(uint8_t byte) = 0;
    virtual int EncryptBit(int bit) = 0;
    virtual int DecryptBit(int bit) = 0;
    virtual int GetMode() = 0;
    virtual void Reserved23() = 0;
};

extern "C" {

#else /* C */

typedef struct PBase PBase;
typedef struct PBaseException PBaseException;
typedef struct PCommsException PCommsException;
typedef struct PProcessorCardReader PProcessorCardReader;
typedef struct PProcessorCardReaderManager PProcessorCardReaderManager;
typedef struct PSelvandorCrypt PSelvandorCrypt;
typedef struct PSelvandorCrypt2 PSelvandorCrypt2;
typedef struct PDES PDES;
typedef void (*PelvaneDestroyCallback)(PBase* base);

struct PBase {
    const struct PBaseVtbl {
        void (*SetDestroyCallback)(PBase*, PelvaneDestroyCallback callback);
        void (*SetUserValue)(PBase*, int value);
        int (*GetUserValue)(PBase*);
        void (*Lock)(PBase*);
        void (*Unlock)(PBase*);
    }* vtbl;
};

struct PBaseException {
    const struct PBaseExceptionVtbl {
        int (*GetType)(PBaseException*);
        const char* (*GetText)(PBaseException*);
        void (*Reserved3)(PBaseException*);
        void (*Destructors[2])(PBaseException*); /* not for callers: use FreeException */
    }* vtbl;
};

struct PCommsException {
    const struct PCommsExceptionVtbl {
        int (*GetType)(PCommsException*);
        const char* (*GetText)(PCommsException*);
        void (*Reserved3)(PCommsException*);
        void (*Destructors[2])(PCommsException*); /* not for callers: use FreeException */
        int (*GetSW1SW2)(PCommsException*);
    }* vtbl;
};

struct PProcessorCardReader {
    const struct PProcessorCardReaderVtbl {
        PBase* (*GetBase)(PProcessorCardReader*);
        void (*CheckCard)(PProcessorCardReader*);
        int (*GetIndex)(PProcessorCardReader*);
        const char* (*GetName)(PProcessorCardReader*);
        int (*GetNameLength)(PProcessorCardReader*);
        void (*ResetCard)(PProcessorCardReader*);
        void (*Transmit)(PProcessorCardReader*, uint8_t* buffer, uint16_t* length, uint16_t capacity);
        const uint8_t* (*GetATR)(PProcessorCardReader*);
        uint16_t (*GetATRLength)(PProcessorCardReader*);
        uint8_t (*GetCardState)(PProcessorCardReader*);
        void (*PowerDown)(PProcessorCardReader*);
        void (*Reserved12)(PProcessorCardReader*);
        int (*GetProtocol)(PProcessorCardReader*);
    }* vtbl;
};

struct PProcessorCardReaderManager {
    const struct PProcessorCardReaderManagerVtbl {
        PBase* (*GetBase)(PProcessorCardReaderManager*);
        PProcessorCardReader* (*OpenReader)(PProcessorCardReaderManager*, int number);
        void (*CloseReader)(PProcessorCardReaderManager*, int number);
        bool (*IsReaderOpen)(PProcessorCardReaderManager*, int number);
        void (*Reserved5)(PProcessorCardReaderManager*);
        void (*CloseAllReaders)(PProcessorCardReaderManager*);
    }* vtbl;
};

#define PELVANE_CRYPT_FUNCTIONS(Self, KeyLength)                                                \
    PBase* (*GetBase)(Self*);                                                                   \
    void (*EncryptCommand)(Self*, uint8_t* apdu, uint16_t* length);                             \
    void (*DecryptResponse)(Self*, uint8_t* response, uint16_t* length);                        \
    void (*EndEncryption)(Self*);                                                               \
    uint8_t (*GetAlgorithm)(Self*);                                                             \
    uint8_t (*GetKeyNumber)(Self*);                                                             \
    uint32_t (*GetPolynomialA)(Self*);                                                          \
    uint32_t (*GetPolynomialB)(Self*);                                                          \
    const uint8_t* (*GetKey)(Self*, uint8_t number, KeyLength* length);                         \
    void (*SetKey)(Self*, uint8_t number, const uint8_t* bytes, KeyLength length);              \
    uint8_t (*GetAutoEncryption)(Self*);                                                        \
    void (*SetAutoEncryption)(Self*, uint8_t on);                                               \
    void (*SetPolynomialA)(Self*, uint32_t value);                                              \
    void (*SetPolynomialB)(Self*, uint32_t value);                                              \
    void (*LoadKeyFile)(Self*, const char* path, bool clearFirst);                              \
    void (*SaveKeyFile)(Self*, const char* path);                                               \
    void (*Reserved17)(Self*);

struct PSelvandorCrypt {
    const struct PSelvandorCryptVtbl {
        PELVANE_CRYPT_FUNCTIONS(PSelvandorCrypt, uint8_t)
    }* vtbl;
};

struct PSelvandorCrypt2 {
    const struct PSelvandorCrypt2Vtbl {
        PELVANE_CRYPT_FUNCTIONS(PSelvandorCrypt2, uint16_t)
    }* vtbl;
};

struct PDES {
    const struct PDESVtbl {
        PBase* (*GetBase)(PDES*);
        void (*CopyContext)(PDES*, PDES* other);
        void (*SetKey)(PDES*, const uint8_t* key);
        void (*SetIV)(PDES*, const uint8_t* iv);
        void (*SetKeyEncryptCbc)(PDES*, const uint8_t* key, uint8_t* reg, uint8_t* buffer, uint32_t length);
        void (*EncryptCbc)(PDES*, const uint8_t* tripleKey, uint8_t* reg, uint8_t* buffer, uint32_t length);
        void (*EncryptBlock)(PDES*, const uint8_t* tripleKey, uint8_t* block);
        void (*SetKeyDecryptCbc)(PDES*, const uint8_t* key, uint8_t* reg, uint8_t* buffer, uint32_t length);
        void (*DecryptCbc)(PDES*, const uint8_t* tripleKey, uint8_t* reg, uint8_t* buffer, uint32_t length);
        void (*DecryptBlock)(PDES*, const uint8_t* tripleKey, uint8_t* block);
        void (*SetKeyMac)(PDES*, const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out);
        void (*Mac)(PDES*, const uint8_t* tripleKey, const uint8_t* data, uint32_t length, uint8_t* out);
        void (*MacReset)(PDES*);
        void (*SetKeyMacUpdate)(PDES*, const uint8_t* key, const uint8_t* data, uint32_t length);
        void (*MacUpdate)(PDES*, const uint8_t* tripleKey, const uint8_t* data, uint32_t length);
        void (*EncryptBlockInMode)(PDES*, uint8_t* block);
        void (*DecryptBlockInMode)(PDES*, uint8_t* block);
        uint8_t (*EncryptByte)(PDES*, uint8_t byte);
        uint8_t (*DecryptByte)(PDES*, uint8_t byte);
        int (*EncryptBit)(PDES*, int bit);
        int (*DecryptBit)(PDES*, int bit);
        int (*GetMode)(PDES*);
        void (*Reserved23)(PDES*);
    }* vtbl;
};

#endif /* C */

/* The second face of a crypt object lies one pointer behind the first in the same object. */
#define PelvaneCrypt2(crypt) ((PSelvandorCrypt2*)((char*)(crypt) + sizeof(void*)))

PProcessorCardReaderManager* GetManager(void);
PSelvandorCrypt* CreateSelvandorCrypt(void);
void FreeSelvandorCrypt(PSelvandorCrypt* crypt);
PDES* CreateDES(int mode);
void FreeDES(PDES* des);
void FreeException(PBaseException* exception);
/* The calling thread's exception object, now the caller's; null when there is none. */
PBaseException* GetLastException(void);
int GetLibVersion(void);
/* The name of a status word (its low 16 bits); the text stays valid until the thread's next
 * call of GetSW1SW2Text. */
const char* GetSW1SW2Text(unsigned int sw1sw2);
int SetExceptionMode(int mode);

#ifdef __cplusplus
}
#endif

#endif /* PELVANE_H */

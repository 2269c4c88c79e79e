/* An outside program of the card-communication library, in C with nothing but pelvane.h: it
 * lists the simulated readers, talks to the contactless card of the reader given as its
 * argument with and without command encryption, and checks what each failing call reports.
 * Built twice: against libpelvane.so, and with VIA_FERRANT against libferrant.so, which
 * offers neither SetExceptionMode nor GetLastException. Prints "OK" and ends with 0 when every
 * check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelvane.h"

static int failures = 0;

#define CHECK(condition, text)                                                 \
    do {                                                                       \
        if (!(condition)) {                                                    \
            printf("FAIL line %d: %s\n", __LINE__, text);                      \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

#ifndef VIA_FERRANT
/* The status word of the thread's exception object, which is freed: 0x9000 when there is none,
 * -1 for one without a status word. */
static int LastStatus(void) {
    PBaseException* e = GetLastException();
    int status = 0x9000;
    if (e != NULL) {
        status = -1;
        if (e->vtbl->GetType(e) == PELVANE_COMMS_EXCEPTION) {
            PCommsException* c = (PCommsException*)e;
            status = c->vtbl->GetSW1SW2(c);
        }
        FreeException(e);
    }
    return status;
}
#define EXPECT_STATUS(sw) CHECK(LastStatus() == (sw), "status " #sw)
#else
#define EXPECT_STATUS(sw) ((void)0)
#endif

static void PrintBytes(const char* label, const uint8_t* bytes, unsigned length) {
    unsigned i;
    printf("%s:", label);
    for (i = 0; i < length; ++i) printf(" %02X", bytes[i]);
    printf("\n");
}

static int destroyedValue = 0;
static void Destroyed(PBase* base) { destroyedValue = base->vtbl->GetUserValue(base); }

int main(int argc, char** argv) {
    static const int simulated[] = {201, 202, 203, 204, 251, 252, 253, 254};
    const int number = argc > 1 ? atoi(argv[1]) : 251;
    PProcessorCardReaderManager* manager;
    PProcessorCardReader* reader;
    PSelvandorCrypt* crypt;
    PSelvandorCrypt2* crypt2;
    PDES* des;
    PBase* base;
    uint8_t buffer[300];
    uint16_t length;
    unsigned i;

    CHECK(GetLibVersion() == 0x0720, "library version");
    CHECK(strcmp(GetSW1SW2Text(0x19000), "swCommandOK") == 0, "only the low 16 bits name");
#ifndef VIA_FERRANT
    CHECK(SetExceptionMode(3) == 2 && SetExceptionMode(0) == 2, "modes stored as 2");
    CHECK(SetExceptionMode(4) == 4 && SetExceptionMode(1) == 1, "modes 4 and 1 kept");
    CHECK(GetLastException() == NULL, "no exception yet");
#endif
    FreeException(NULL);

    manager = GetManager();
    CHECK(manager != NULL && manager == GetManager(), "one manager");
#ifndef VIA_FERRANT
    if (argc > 2 && strcmp(argv[2], "refused") == 0) {
        /* The folder of the link's pipes and events is refused: the reader cannot be opened,
         * and the failure says why. Prints its status word and text. */
        PBaseException* e;
        CHECK(manager->vtbl->OpenReader(manager, number) == NULL, "no reader");
        e = GetLastException();
        CHECK(e != NULL && e->vtbl->GetType(e) == PELVANE_COMMS_EXCEPTION, "comms exception");
        if (e != NULL && e->vtbl->GetType(e) == PELVANE_COMMS_EXCEPTION) {
            PCommsException* c = (PCommsException*)e;
            printf("%04X %s\n", c->vtbl->GetSW1SW2(c), c->vtbl->GetText(c));
        }
        FreeException(e);
        return failures != 0;
    }
#endif
    for (i = 0; i < sizeof simulated / sizeof simulated[0]; ++i) {
        PProcessorCardReader* r = manager->vtbl->OpenReader(manager, simulated[i]);
        if (r == NULL) continue;
        printf("reader %d: %s, card state %d\n", r->vtbl->GetIndex(r), r->vtbl->GetName(r),
               r->vtbl->GetCardState(r));
    }

    /* Failing calls. */
    CHECK(manager->vtbl->OpenReader(manager, 7) == NULL, "reader 7 does not exist");
#ifndef VIA_FERRANT
    {
        PBaseException* e = GetLastException();
        CHECK(e != NULL && e->vtbl->GetType(e) == PELVANE_COMMS_EXCEPTION, "comms exception");
        if (e != NULL) {
            PCommsException* c = (PCommsException*)e;
            CHECK(c->vtbl->GetSW1SW2(c) == 0x679D, "swInvalidComPort");
            CHECK(strcmp(c->vtbl->GetText(c), "swInvalidComPort") == 0, "its text");
        }
        CHECK(GetLastException() == NULL, "fetched once");
        FreeException(e);
    }
    CHECK(manager->vtbl->OpenReader(manager, 7) == NULL, "reader 7 again");
    CHECK(manager->vtbl->IsReaderOpen(manager, 201), "201 is open");
    EXPECT_STATUS(0x9000); /* the successful call cleared the failure */
    /* Mode 2 throws nothing across the interface either: the failure waits for the caller. */
    SetExceptionMode(2);
    CHECK(manager->vtbl->OpenReader(manager, 205) == NULL, "reader 205 does not exist");
    EXPECT_STATUS(0x679D);
    SetExceptionMode(1);
#endif
    manager->vtbl->CloseReader(manager, 100); /* never opened: nothing is powered up */
    EXPECT_STATUS(0x6F00);
    CHECK(!manager->vtbl->IsReaderOpen(manager, 100), "100 stays closed");
    reader = manager->vtbl->OpenReader(manager, number == 252 ? 253 : 252);
    CHECK(reader != NULL, "a reader without a card");
    if (reader != NULL) {
        reader->vtbl->ResetCard(reader);
        EXPECT_STATUS(0x6792); /* swNoCardInReader */
    }

    /* The contactless card: a plain command. */
    reader = manager->vtbl->OpenReader(manager, number);
    CHECK(reader != NULL, "the card's reader");
    if (reader == NULL) return 1;
    reader->vtbl->ResetCard(reader);
    EXPECT_STATUS(0x9000);
    CHECK(reader->vtbl->GetCardState(reader) == PELVANE_CARD_RESET, "card reset");
    CHECK(reader->vtbl->GetProtocol(reader) == -1, "no contact protocol");
    memcpy(buffer, "\x00\xD0\x00\x00\x03\x11\x22\x33", 8);
    length = 8;
    reader->vtbl->Transmit(reader, buffer, &length, sizeof buffer);
    EXPECT_STATUS(0x9000);
    PrintBytes("plain", buffer, length);

    /* The same through a single-DES channel that the card opens on key 1. */
    crypt = CreateSelvandorCrypt();
    CHECK(crypt != NULL, "crypt object");
    if (crypt == NULL) return 1;
    base = crypt->vtbl->GetBase(crypt);
    base->vtbl->SetUserValue(base, 77);
    base->vtbl->SetDestroyCallback(base, Destroyed);
    CHECK(crypt->vtbl->GetAutoEncryption(crypt) == 1, "interception on");
    crypt->vtbl->SetKey(crypt, 1, (const uint8_t*)"\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
    memcpy(buffer, "\xC0\x10\x21\x02\x04\xA1\xA2\xA3\xA4\x00", 10);
    length = 10;
    crypt->vtbl->EncryptCommand(crypt, buffer, &length); /* key 2 is not loaded */
    EXPECT_STATUS(0x6797);
    buffer[3] = 0x01;
    length = 10;
    crypt->vtbl->EncryptCommand(crypt, buffer, &length);
    reader->vtbl->Transmit(reader, buffer, &length, sizeof buffer);
    crypt->vtbl->DecryptResponse(crypt, buffer, &length);
    EXPECT_STATUS(0x9000);
    CHECK(crypt->vtbl->GetAlgorithm(crypt) == 0x21 && crypt->vtbl->GetKeyNumber(crypt) == 1,
          "single-DES channel on key 1");
    memcpy(buffer, "\x00\xD0\x00\x00\x03\x44\x55\x66", 8);
    length = 8;
    crypt->vtbl->EncryptCommand(crypt, buffer, &length);
    CHECK(length == 16, "wrapped: header, Lc 11 and 11 enciphered bytes");
    reader->vtbl->Transmit(reader, buffer, &length, sizeof buffer);
    crypt->vtbl->DecryptResponse(crypt, buffer, &length);
    EXPECT_STATUS(0x9000);
    PrintBytes("secure", buffer, length);
    crypt2 = PelvaneCrypt2(crypt);
    {
        uint16_t keyLength = 0;
        const uint8_t* key = crypt2->vtbl->GetKey(crypt2, 1, &keyLength);
        CHECK(key != NULL && keyLength == 8 && key[7] == 0xEF, "the second face");
        CHECK(crypt2->vtbl->GetAlgorithm(crypt2) == 0x21, "one object");
    }
    crypt->vtbl->EndEncryption(crypt);
    CHECK(crypt->vtbl->GetAlgorithm(crypt) == 0, "channel closed");
    crypt->vtbl->LoadKeyFile(crypt, "/nonexistent/keys.txt", true);
    EXPECT_STATUS(-1); /* a file error: "Unknown Exception" */
    FreeSelvandorCrypt(crypt);
    CHECK(destroyedValue == 77, "destroy callback");
    FreeSelvandorCrypt(NULL);

    /* DES. */
    des = CreateDES(PELVANE_DES_ECB);
    CHECK(des != NULL, "DES object");
    if (des != NULL) {
        memcpy(buffer, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
        des->vtbl->SetKey(des, (const uint8_t*)"\x13\x34\x57\x79\x9B\xBC\xDF\xF1");
        des->vtbl->EncryptBlock(des, NULL, buffer);
        PrintBytes("des", buffer, 8);
        CHECK(des->vtbl->GetMode(des) == PELVANE_DES_ECB, "mode");
        FreeDES(des);
    }
    des = CreateDES(7);
    CHECK(des != NULL && des->vtbl->GetMode(des) == 7, "other modes kept");
    FreeDES(des);
    FreeDES(NULL);

    manager->vtbl->CloseReader(manager, number);
    EXPECT_STATUS(0x9000);
    CHECK(manager->vtbl->IsReaderOpen(manager, number), "the manager keeps the reader");

    printf("%s\n", failures ? "FAILED" : "OK");
    return failures ? 1 : 0;
}

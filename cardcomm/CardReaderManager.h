// The reader manager: creates readers by number on first use, opens them, and keeps them in a
// table sorted by number until they are closed.
//
// One thread opens and closes the readers (a terminal program's thread, say); another thread, such
// as a debugger's window, may reach an open reader through VisitReader without a race against a
// close. The owner's own look-ups take no lock.
//
// Reader numbers: 1-4 the COM ports (a serial reader, or a simulated reader by the port mode),
// 100 the default PC/SC reader and 101-199 the PC/SC readers in list order, 201-204 simulated
// contact readers, 251-254 simulated contactless readers. Every other number is invalid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cardcomm/Reader.h"

namespace cardcomm {

// How the manager makes the kinds of reader that other modules provide. Each maker is null until
// its module installs it (process-wide, once at start-up, before readers are opened); a number
// whose maker is missing is answered as if no such reader existed.
struct ReaderMakers {
    // The simulated reader of a number (1-4 by the port mode, 201-204, 251-254). Raises
    // CommsException when it cannot be made.
    CardReader* (*simulated)(int number) = nullptr;
    // The serial reader on COM1-COM4: opens (or reuses) the manager's port of that number and
    // detects the reader model on it. Raises swComPortBusy or swInvalidComPort.
    CardReader* (*serial)(CardReaderManager& manager, int comPort) = nullptr;
    // Closes and frees the manager's port of that COM number, if it has one.
    void (*releaseSerialPort)(CardReaderManager& manager, int comPort) = nullptr;
    // Reads the PC/SC reader list when it has not been read yet and returns the number of
    // readers in it. Its failures pass on.
    int (*pcscReaderCount)() = nullptr;
    // The PC/SC reader of list entry 0 (the default reader) to n.
    CardReader* (*pcsc)(int entry) = nullptr;
};

ReaderMakers& InstalledReaderMakers();

// Installs every reader a host program reaches: pipe (simulated-reader link), serial and PC/SC
// readers. Called once at start-up.
void InstallHostReaders();

class SerialPort;

class CardReaderManager {
public:
    enum PortMode : int {
        pmSerial = 0,         // a serial reader on the COM port
        pmSimulatedFirst = 1, // a simulated reader, else the serial reader
        pmSimulatedOnly = 2,
    };

    CardReaderManager();
    CardReaderManager(const CardReaderManager&) = delete;
    CardReaderManager& operator=(const CardReaderManager&) = delete;
    virtual ~CardReaderManager();

    // The open reader with that number, or null. For the thread that opens and closes this
    // manager's readers; another thread reaches a reader through VisitReader.
    CardReader* FindReader(int number) const;
    // Any thread: calls `visit` with the open reader of that number while the table's lock is
    // held, so that the reader cannot be closed meanwhile; false when none is open. `visit` must
    // not open or close readers of this manager.
    bool VisitReader(int number, const std::function<void(CardReader&)>& visit) const;
    // The open reader with that number, or a new one, opened and entered in the table. Raises
    // CommsException (swInvalidComPort for a number that names no reader).
    CardReader* OpenReader(int number);
    // Enters a reader of the caller's making under a number, without opening it: the manager
    // becomes its owner and its manager, and closes it like every other reader. A number that
    // is already open is an internal error.
    CardReader* EnterReader(int number, std::unique_ptr<CardReader> reader);
    // Powers the reader down and deletes it; for 1-4 also releases that COM port. A number that
    // is not open is no error.
    void CloseReader(int number);
    // Closes the readers one by one, lowest number first.
    void CloseAllReaders();
    // Passes the low 8 bits of code to SendNotification of every open reader among 1-4, 201-204
    // and 251-254 (in that order) except the one numbered except; a reader's CommsException is
    // ignored.
    void BroadcastNotification(int code, int except);
    // Probes the reader model on an open COM port and creates its driver (not yet opened).
    CardReader* DetectSerialReader(SerialPort& port);

    // T=0 and T=1 wait at least this long for the card (ms).
    uint32_t minimumWaitingTime = 0;
    // One PortMode for each of COM1 to COM4.
    int portModes[4] = {pmSerial, pmSerial, pmSerial, pmSerial};
    // Told about the bytes that pass through this manager's readers; empty: the process-wide
    // CardTrafficHook. Set before readers are opened; called on the thread that moves the bytes.
    CardTrafficObserver trafficHook;
    // The open COM1-COM4 ports that serial readers use; owned.
    std::unique_ptr<SerialPort> serialPorts[4];

private:
    CardReader* CreateReader(int number);
    CardReader* Enter(CardReader* reader);

    // Sorted by rising number; owned. Changed by one thread at a time (the one that opens and
    // closes readers), always under `tableLock`; that thread reads it without the lock, others
    // only through VisitReader.
    std::vector<CardReader*> readers;
    mutable std::mutex tableLock;
};

// A manager whose readers are used as processor-card readers.
class ProcessorCardReaderManager : public CardReaderManager {
public:
    // OpenReader as a ProcessorCardReader; a reader of another kind raises swCardReaderError.
    ProcessorCardReader* OpenProcessorReader(int number);
};

}  // namespace cardcomm

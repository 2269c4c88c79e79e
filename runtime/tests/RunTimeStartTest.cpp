#include <gtest/gtest.h>

#include "cardcomm/CardReaderManager.h"
#include "cardsim/SimulatedCards.h"
#include "machine/CardFileDevice.h"
#include "machine/SystemCalls.h"
#include "pcode/SystemCallTable.h"
#include "runtime/RunTimeStart.h"

namespace {

// Every part of the run time is in place after the one call: a terminal call, a file call, the
// machine's own libraries, the crypto libraries, XMIT, the card-file device and the readers.
TEST(RunTimeStart, RegistersEveryPartOfTheRunTime) {
    runtime::StartRunTime({.simulatedCards = cardsim::RegisterSimulatedCards});
    for (const char* call : {"ResetCard", "Time$", "OpenFile", "PrintString", "CurDrive"})
        EXPECT_NE(machine::FindSystemCall(uint8_t(pcode::SystemCallNumber(call))), nullptr) << call;
    for (uint8_t library : {pcode::LibraryNumber("MISC"), pcode::LibraryNumber("MATH"),
                            pcode::LibraryNumber("SHA"), pcode::LibraryNumber("COMPONENT"),
                            pcode::LibraryNumber("Crypto")})
        EXPECT_NE(machine::FindLibraryCall(library), nullptr) << int(library);
    EXPECT_NE(machine::FindCardCommand(), nullptr);
    EXPECT_NE(machine::FindCardFileDevice(), nullptr);
    const cardcomm::ReaderMakers& makers = cardcomm::InstalledReaderMakers();
    EXPECT_NE(makers.simulated, nullptr);
    EXPECT_NE(makers.serial, nullptr);
    EXPECT_NE(makers.pcsc, nullptr);
}

}  // namespace

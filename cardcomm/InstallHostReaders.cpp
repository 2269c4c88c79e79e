/*
 * Gives the host a single call that installs its pipe, serial and PC/SC readers, in that order.
 */
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/IFDPipeReader.h"
#include "cardcomm/PcscReader.h"
#include "cardcomm/SerialReaders.h"

namespace cardcomm {

void InstallHostReaders() {
    InstallPipeReaders();
    InstallSerialReaders();
    InstallPcscReaders();
}

}  // namespace cardcomm

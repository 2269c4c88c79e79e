/*
 * Builds the port on the kit's class with one fixed set of older rules, and remembers the baud
 * rate and the CTS setting once the line format has been accepted.
 */
#include "oldrunner/SerialPort.h"

namespace oldrunner {

namespace {

cardcomm::SerialPortRules OlderRules() {
    cardcomm::SerialPortRules rules;
    rules.reopenWhenOpen = false;
    rules.noAccessMeansBusy = true;
    rules.cleanStart = false;
    rules.lineErrors = false;
    rules.hangUpOnClose = false;
    return rules;
}

}  // namespace

SerialPort::SerialPort(int portNumber) : cardcomm::SerialPort(portNumber, OlderRules()) {}

int SerialPort::Configure(uint32_t newBaud, bool newCtsFlow) {
    const int result = SetFormat8N1(newBaud, newCtsFlow, 1);
    if (result != kSerialOk) return result;
    // Reached only after success, so a failed call leaves both fields at their last accepted
    // values.
    baud = newBaud;
    ctsFlow = newCtsFlow;
    return kSerialOk;
}

}  // namespace oldrunner

// AVR programs for cross-checks and benchmarks: assembles source with avr-gcc (as an ATmega128,
// raw binary from address 0) and runs the same code on simavr's ATmega128 core in-process, one
// instruction at a time, so that its registers and SREG can be compared after every step.
// Users link libsimavr (pkg-config simavr) themselves.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/Sanitized.h"
#ifdef VQ_SANITIZED
#define VQ_SIMAVR_LSAN 1
#include <sanitizer/lsan_interface.h>
#endif

extern "C" {
#include <sim_avr.h>
#include <sim_core.h>
}

#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace testsupport {

// Assembles one avr-gcc assembler source (with the C pre-processor; `defines` are extra -D
// options) into the bytes of code space from address 0. Empty with the tools' output in `log`
// when it fails.
inline std::optional<std::vector<uint8_t>> AssembleAvr(const TempFolder& dir, const std::string& name,
                                                       const std::string& source,
                                                       const std::string& defines = {},
                                                       std::string* log = nullptr) {
    const std::string base = dir.path.string() + "/" + name;
    std::ofstream(base + ".S") << source;
    const std::string out = RunCommand("cd '" + dir.path.string() + "' && avr-gcc -mmcu=atmega128 -nostdlib " +
                                       defines + " -Wl,-Ttext=0 -o " + name + ".elf " + name +
                                       ".S 2>&1 && avr-objcopy -O binary " + name + ".elf " + name +
                                       ".bin 2>&1");
    if (log) *log = out;
    std::ifstream in(base + ".bin", std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// simavr's ATmega128 core with a program in its flash, stepped one instruction per Step.
class SimavrCore {
public:
    explicit SimavrCore(std::vector<uint8_t> code) {
        // simavr 1.6 never frees the names and notify lists of its I/O modules' IRQs.
#ifdef VQ_SIMAVR_LSAN
        __lsan_disable();
#endif
        avr_ = avr_make_mcu_by_name("atmega128");
        if (avr_ != nullptr) avr_init(avr_);
#ifdef VQ_SIMAVR_LSAN
        __lsan_enable();
#endif
        if (avr_ == nullptr) return;
        avr_->log = 0;
        avr_->frequency = 8000000;
        avr_loadcode(avr_, code.data(), static_cast<uint32_t>(code.size()), 0);
        avr_->pc = 0;
    }
    SimavrCore(const SimavrCore&) = delete;
    SimavrCore& operator=(const SimavrCore&) = delete;
    ~SimavrCore() {
        if (avr_ == nullptr) return;
        avr_terminate(avr_);
        std::free(avr_);
    }

    bool Ready() const { return avr_ != nullptr; }
    // Runs one instruction; false when the core stopped (crashed, or left the running state).
    bool Step() {
        const int state = avr_run(avr_);
        return state == cpu_Running;
    }
    uint32_t Pc() const { return avr_->pc; }
    uint8_t Register(int n) const { return avr_->data[n]; }
    uint8_t Sreg() const {
        uint8_t s = 0;
        for (int i = 0; i < 8; ++i)
            if (avr_->sreg[i]) s = static_cast<uint8_t>(s | (1u << i));
        return s;
    }
    uint16_t Sp() const { return static_cast<uint16_t>(avr_->data[R_SPL] | (avr_->data[R_SPH] << 8)); }
    uint8_t Data(uint16_t address) const { return avr_->data[address]; }
    uint64_t Cycles() const { return avr_->cycle; }

private:
    avr_t* avr_ = nullptr;
};

}  // namespace testsupport

// Runs a test body on each implementation of the fixed-size Montgomery products: the portable
// code, then MULX and ADX, then AVX-512 IFMA (the 1024-bit exponentiations), each where the
// processor has it. The choice is restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include "crypto/MontgomeryIfma.h"
#include "crypto/MontgomeryLimbs.h"

template <class Body>
void OnEachLimbPath(Body body) {
    const struct {
        const char* name;
        bool mulxAdx, ifma, present;
    } paths[] = {
        {"portable limb code", false, false, true},
        {"MULX and ADX", true, false, crypto::HaveMulxAdx()},
        {"AVX-512 IFMA", crypto::HaveMulxAdx(), true, crypto::HaveIfma()},
    };
    for (const auto& path : paths) {
        if (!path.present) continue;
        SCOPED_TRACE(path.name);
        crypto::useMulxAdx = path.mulxAdx;
        crypto::useIfma = path.ifma;
        body();
    }
    crypto::useMulxAdx = crypto::HaveMulxAdx();
    crypto::useIfma = crypto::HaveIfma();
}

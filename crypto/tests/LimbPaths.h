// Runs a test body on each implementation of the fixed-size Montgomery products: the portable
// code, then MULX and ADX where the processor has them. The choice is restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include "crypto/MontgomeryLimbs.h"

template <class Body>
void OnEachLimbPath(Body body) {
    for (const bool mulxAdx : {false, true}) {
        if (mulxAdx && !crypto::HaveMulxAdx()) continue;
        SCOPED_TRACE(mulxAdx ? "MULX and ADX" : "portable limb code");
        crypto::useMulxAdx = mulxAdx;
        body();
    }
    crypto::useMulxAdx = crypto::HaveMulxAdx();
}

/*
 * Gives Console its out-of-line destructor and an empty default for LineFinished.
 */
#include "machine/Console.h"

namespace machine {

Console::~Console() = default;

void Console::LineFinished(int32_t) {}

}  // namespace machine

#include "machine/Console.h"

namespace machine {

Console::~Console() = default;

}  // namespace machine

#include "machine/Console.h"

Console::~Console() = default;

// wistrel: the older stand-alone runner; runs the program image carried in its own executable.
#include "oldrunner/Runner.h"

int main(int argc, char** argv) { return oldrunner::LegacyRunnerMain(argc, argv); }

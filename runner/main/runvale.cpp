// runvale: runs the terminal program carried in its own executable.
#include "runner/Runner.h"
#include "runtime/RunTimeStart.h"

int main(int argc, char** argv) {
    runtime::StartRunTime({});
    return runner::RunnerMain(argc, argv);
}

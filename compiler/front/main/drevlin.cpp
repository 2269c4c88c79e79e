// Drevlin, the VQ-Basic compiler.
#include "compiler/front/CompilerMain.h"

int main(int argc, char** argv)
{
    return compiler::CompilerMain(argc, argv);
}

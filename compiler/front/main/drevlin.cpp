// Drevlin, the VQ-Basic compiler.
#include "compiler/front/CompilerMain.h"

int main(int argc, char** argv)
{
    return CompilerMain(argc, argv);
}

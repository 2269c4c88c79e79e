// halvery, the development environment.
#include "devenv/StartUp.h"

int main(int argc, char** argv) { return devenv::RunHalvery(argc, argv); }

// tovanel, the terminal-program debugger. Until its main window exists it refuses to run.
#include <cstdio>

int main() {
    std::fprintf(stderr, "tovanel: not implemented: the main window\n");
    return 1;
}

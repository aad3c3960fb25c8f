#include "shell/EntryPoint.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    const int status = sl::EntryPoint::main(argc, argv);
    // End at once: the probe threads and lookup pools live for the process and are not joined, so
    // static destructors must not run under them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

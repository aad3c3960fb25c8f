/*
 * Hands the command line to EntryPoint::main and its result to EntryPoint::finish.
 */
#include "shell/EntryPoint.h"

int main(int argc, char** argv) {
    sl::EntryPoint::finish(sl::EntryPoint::main(argc, argv));
}

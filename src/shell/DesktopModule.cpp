// The window front end's entry as the program's module loads it (shell/DesktopLoader.h).

#include "shell/SonarLatticeApp.h"

extern "C" __attribute__((visibility("default"))) int sl_desktop_main(int argc, char** argv) {
    return sl::runDesktop(argc, argv);
}

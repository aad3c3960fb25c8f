#pragma once

// This process's own TZ. When TZ names a FIFO or a device, the C library and Qt would open it and
// could wait for ever; settle() gives the process a value naming the same zone that they read
// without waiting (LocalZone::readableValue), and commands the program starts get the user's
// value back through commandEnvironment(). The user's value waits in the process's environment
// as SONARLATTICE_USER_TZ, which commands do not get.
//
// settle() runs on the main thread before any other thread starts and before anything reads the
// local zone; commandEnvironment() may then run on any thread while nothing changes the
// environment.

#include <vector>

namespace sl::ProcessZone {

// Takes TZ as it is now as the user's and replaces it for this process when it must. A later call
// starts over from the environment as it is then.
void settle();

// The environment for a command: this process's, with TZ as the user had it; null-terminated.
// The entries stay valid while the environment and the user's value do not change.
std::vector<char*> commandEnvironment();

} // namespace sl::ProcessZone

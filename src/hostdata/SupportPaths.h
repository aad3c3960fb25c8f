#pragma once

// The program's own folder for settings.json and CustomMenu.ini. Any thread.

#include <filesystem>

namespace sl::SupportPaths {

// $XDG_CONFIG_HOME/SonarLattice when that variable holds an absolute path, else
// $HOME/.config/SonarLattice (home from the password database when HOME is unset). Each call
// creates the folder with its parents when missing; a failure to create it is ignored and the
// same location is returned.
std::filesystem::path directory();

} // namespace sl::SupportPaths

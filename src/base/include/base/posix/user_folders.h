#pragma once

// What POSIX code asks of the user's environment and folders.
#include <string>

namespace porttool {

// An environment variable's value; empty when it is unset.
std::string environmentVariable(const char* name);

// $HOME, else the user database's home folder; empty when neither says.
std::string homeFolder();

// userConfigFolder() for the running user's environment.
std::string ownConfigFolder();

// mkdir -p for at most the last `levels` folders of `folder`, each new one readable by its owner
// only. Whether `folder` is a folder afterwards; errno tells why not.
bool makeFolders(const std::string& folder, int levels = 64);

}  // namespace porttool

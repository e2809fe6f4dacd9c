#pragma once

// What Windows code asks of the user's folders.
#include <string>

namespace porttool {

// %APPDATA% when it is an absolute path, else the roaming application data folder the shell
// knows; empty when neither says.
std::string roamingAppData();

// The program's own folder there, %APPDATA%\Porttool (whether it exists or not); empty when
// there is no such folder to have.
std::string ownAppDataFolder();

// The environment variable's value in UTF-8; empty when it is unset.
std::string environmentVariable(const char* name);

}  // namespace porttool

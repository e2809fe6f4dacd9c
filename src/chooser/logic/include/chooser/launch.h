#pragma once

#include "chooser/discovery.h"

#include <string>
#include <vector>

namespace porttool::chooser {

// What porttool is started with: the port name's suffix and the speed.
std::vector<std::string> porttoolArguments(const Candidate& candidate, const std::string& speed);

// For a device that needs a link: makes the ports folder when missing (its new folders readable
// by their owner only) and links the candidate's port name to its target there. Throws
// std::runtime_error with the reason when that fails; does nothing for the other candidates.
void makePortLink(const Candidate& candidate, const std::string& portsFolder);

// The porttool beside the chooser when there is one (an installed pair, or a build folder),
// else the name alone, for the search path to find.
std::string programBeside(const std::string& chooserPath);

}  // namespace porttool::chooser

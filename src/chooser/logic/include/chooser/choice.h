#pragma once

#include "chooser/discovery.h"
#include "settings/settings_path.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::chooser {

// What the user opened last, offered first the next time.
struct LastChoice {
  std::string portName;  // "COM7"
  std::string byId;      // the device's by-id name, which survives a re-plug; may be empty
  std::string speed;     // "115200"
  bool operator==(const LastChoice&) const = default;
};

// One "key=value" line each; unknown keys and broken lines are ignored on reading.
std::string formatChoice(const LastChoice& choice);
LastChoice parseChoice(std::string_view text);

// The file, or an empty choice when there is none or it can't be read.
LastChoice loadChoice(const std::string& path);
// Replaces the file atomically, making a per-user folder when needed; false when it can't.
bool saveChoice(const settings::SettingsLocation& location, const LastChoice& choice);

// The rates offered: the last one first (when there is one), then the usual rates.
std::vector<std::string> speedChoices(const std::string& last);
inline constexpr std::string_view kDefaultSpeed = "9600";

// A speed as the user typed it: a decimal number from 1 to 2147483647, blanks around allowed.
// Nothing for anything else.
std::optional<std::string> parseSpeed(std::string_view text);

// The row of the device chosen (by its by-id name, else its port name); -1 when it is not there.
int rowOf(const std::vector<Candidate>& candidates, const LastChoice& chosen);

// The row to select: the device chosen last (by its by-id name, else its port name), else 0;
// -1 for an empty list.
int preselectedRow(const std::vector<Candidate>& candidates, const LastChoice& last);

}  // namespace porttool::chooser

/*
 * Keeps the last choice as a small text file and turns it back into rows and rates for the
 * dialogs. The path runs from loadChoice through parseChoice to preselectedRow and speedChoices,
 * and back through formatChoice and saveChoice. Nothing is held between calls, and a missing or
 * damaged file leads to empty fields instead of an error. Speeds read from the file pass through
 * parseSpeed, the same check typed text can be given.
 */
#include "chooser/choice.h"

#include "settings/replace_file.h"

#include <filesystem>
#include <fstream>

namespace porttool::chooser {

namespace {

constexpr std::string_view kUsualRates[] = {"300",    "1200",   "2400",    "4800",   "9600",
                                            "19200",  "38400",  "57600",   "115200", "230400",
                                            "460800", "921600", "1000000", "2000000"};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string formatChoice(const LastChoice& c) {
  return "port=" + c.portName + "\nby-id=" + c.byId + "\nspeed=" + c.speed + "\n";
}

LastChoice parseChoice(std::string_view text) {
  LastChoice c;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a final newline, end is npos: substr then takes the whole rest, and text becomes
    // empty, which ends the loop.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Splits at the first '=', so a value may hold more of them. When a key comes twice, the later
    // line wins.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(trimmed(line.substr(eq + 1)));
    if (key == "port") c.portName = value;
    if (key == "by-id") c.byId = value;
    // A speed that parseSpeed refuses is stored as empty, so speedChoices offers no broken rate.
    if (key == "speed") c.speed = parseSpeed(value).value_or("");
  }
  return c;
}

LastChoice loadChoice(const std::string& path) {
  if (path.empty()) return {};
  // The path is UTF-8 on every system (a Windows user's folder may hold any character).
  std::ifstream in(std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str())),
                   std::ios::binary);
  if (!in) return {};
  // A file of this kind is a few lines; anything big is not ours.
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read sets the stream's fail state but still counts its bytes; cutting to that count
  // drops the zero padding.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parseChoice(text);
}

bool saveChoice(const settings::SettingsLocation& location, const LastChoice& choice) {
  if (location.path.empty()) return false;
  // The folder's result isn't looked at here: the return value is that of replaceFile alone.
  if (location.perUser) settings::makeSettingsFolder(location);
  return settings::replaceFile(location.path, formatChoice(choice));
}

std::vector<std::string> speedChoices(const std::string& last) {
  std::vector<std::string> rates;
  if (!last.empty()) rates.push_back(last);
  // Compared as text, which works for a rate in parseSpeed's form: "9600" moves to the front and
  // isn't repeated, while "250000" comes on top of the usual ones.
  for (std::string_view rate : kUsualRates)
    if (rate != last) rates.emplace_back(rate);
  return rates;
}

std::optional<std::string> parseSpeed(std::string_view text) {
  text = trimmed(text);
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Ten digits hold the largest speed and keep stoull far from overflow, so it can't throw.
  // Leading zeros are gone by now ("0009600" is "9600"), and the one digit left of "000" fails the
  // range check.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const unsigned long long value = std::stoull(std::string(text));
  if (value < 1 || value > 2147483647ull) return std::nullopt;
  return std::string(text);
}

int rowOf(const std::vector<Candidate>& candidates, const LastChoice& chosen) {
  // The by-id name is tried on the whole list first, so a match further down beats an earlier row
  // that merely has the same port name.
  if (!chosen.byId.empty())
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (candidates[i].byId == chosen.byId) return static_cast<int>(i);
  if (!chosen.portName.empty())
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (candidates[i].portName == chosen.portName) return static_cast<int>(i);
  return -1;
}

int preselectedRow(const std::vector<Candidate>& candidates, const LastChoice& last) {
  if (candidates.empty()) return -1;
  const int row = rowOf(candidates, last);
  return row >= 0 ? row : 0;
}

}  // namespace porttool::chooser

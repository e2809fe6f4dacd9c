#include "chooser/discovery.h"

#include "base/integer_text.h"
#include "port/port_name.h"
#include "port/remote_address.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

namespace porttool::chooser {

namespace {

namespace fs = std::filesystem;

using port::kPortNamePrefix;

// The program cuts an argument after this many characters.
constexpr std::size_t kMaxArgument = 4096;

// Decimal numbers of any length, compared by value.
bool numberLess(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Names with a number at the end sort by that number after the text in front of it.
bool naturalLess(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    return std::pair{s.substr(0, i), s.substr(i)};
  };
  const auto [ta, na] = split(a);
  const auto [tb, nb] = split(b);
  if (ta != tb) return ta < tb;
  if (na != nb) return numberLess(na, nb);
  return false;
}

// The device number of a character device, links followed.
std::optional<dev_t> characterDevice(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

bool entryExists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> sortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
  return names;
}

std::string nodeOf(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path.string() : real.string();
}

// A /dev node the program reaches by a short name, with that name's suffix.
struct Node {
  int kind;  // order in the list: USB, ACM, on-board
  std::string number;
  std::string name;
  std::string argument;
};

std::optional<Node> shortNamed(const std::string& name) {
  static const std::tuple<std::string_view, int> kKinds[] = {
      {"ttyUSB", 0}, {"ttyACM", 1}, {"ttyS", 2}};
  for (const auto& [stem, kind] : kKinds) {
    if (name.compare(0, stem.size(), stem) != 0) continue;
    const std::string number = name.substr(stem.size());
    if (!allDigits(number)) return std::nullopt;
    std::optional<std::string> suffix = port::shortNameSuffix(name);
    if (!suffix) return std::nullopt;
    return Node{kind, number, name, std::move(*suffix)};
  }
  return std::nullopt;
}

// The serial core says 0 for a port without a UART behind it (the placeholders most PCs have).
bool hasNoUart(const DiscoveryRoots& roots, const std::string& name) {
  std::ifstream type(fs::path(roots.sysTty) / name / "type");
  int code = -1;
  return type && (type >> code) && code == 0;
}

}  // namespace

std::vector<Candidate> discoverPorts(const DiscoveryRoots& roots) {
  const fs::path dev(roots.dev);
  const fs::path ports(roots.ports);

  // The by-id name of each device, the first in name order when it has several.
  std::map<dev_t, std::string> byId;
  std::vector<std::pair<dev_t, std::string>> byIdOrder;
  const fs::path byIdFolder = dev / "serial" / "by-id";
  for (const std::string& name : sortedNames(byIdFolder)) {
    const fs::path path = byIdFolder / name;
    if (const auto rdev = characterDevice(path); rdev && byId.emplace(*rdev, name).second)
      byIdOrder.emplace_back(*rdev, path.string());
  }

  std::vector<Candidate> found;
  std::set<dev_t> listed;
  std::set<std::string> taken;  // port names the ports folder holds, dangling ones included
  auto add = [&](dev_t rdev, Candidate c) {
    if (!listed.insert(rdev).second) return;
    if (auto it = byId.find(rdev); it != byId.end()) c.byId = it->second;
    found.push_back(std::move(c));
  };

  if (!roots.ports.empty()) {
    for (const std::string& name : sortedNames(ports)) {
      if (name.compare(0, kPortNamePrefix.size(), kPortNamePrefix) != 0) continue;
      taken.insert(name);
      const std::string suffix = name.substr(kPortNamePrefix.size());
      if (suffix.empty() || suffix.size() > kMaxArgument) continue;
      const fs::path path = ports / name;
      if (const auto remote = port::remoteEntry(path.string())) {
        found.push_back({name, suffix, path.string(), remote->url, {}, {}, Reach::Remote});
        continue;
      }
      if (const auto rdev = characterDevice(path))
        add(*rdev, {name, suffix, path.string(), nodeOf(path), {}, {}, Reach::PortsFolder});
    }
  }

  std::vector<Node> nodes;
  for (const std::string& name : sortedNames(dev))
    if (auto node = shortNamed(name)) nodes.push_back(std::move(*node));
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const Node& a, const Node& b) { return a.kind < b.kind; });
  std::vector<std::pair<dev_t, Candidate>> needLinks;
  for (const Node& node : nodes) {
    const fs::path path = dev / node.name;
    const auto rdev = characterDevice(path);
    if (!rdev || listed.count(*rdev)) continue;
    if (node.kind == 2 && hasNoUart(roots, node.name)) continue;
    const std::string portName = std::string(kPortNamePrefix) + node.argument;
    if (taken.count(portName)) {
      // The ports folder's entry of that name would be opened instead.
      const auto id = byId.find(*rdev);
      const std::string target =
          id != byId.end() ? (byIdFolder / id->second).string() : path.string();
      needLinks.push_back({*rdev, {{}, {}, {}, nodeOf(path), {}, target, Reach::NeedsLink}});
      listed.insert(*rdev);
      continue;
    }
    add(*rdev, {portName, node.argument, path.string(), nodeOf(path), {}, {}, Reach::ShortName});
  }

  for (const auto& [rdev, path] : byIdOrder) {
    if (listed.count(rdev)) continue;
    needLinks.push_back({rdev, {{}, {}, {}, nodeOf(path), {}, path, Reach::NeedsLink}});
    listed.insert(rdev);
  }

  // Free numbers for the new links: not in the ports folder, not an on-board port's name.
  unsigned long number = 0;
  for (auto& [rdev, c] : needLinks) {
    do {
      ++number;
    } while (taken.count(std::string(kPortNamePrefix) + std::to_string(number)) ||
             entryExists(dev / *port::shortNameNode(std::to_string(number))));
    c.argument = std::to_string(number);
    c.portName = std::string(kPortNamePrefix) + c.argument;
    c.device = (ports / c.portName).string();
    if (auto it = byId.find(rdev); it != byId.end()) c.byId = it->second;
    found.push_back(std::move(c));
  }
  return found;
}

std::string readableDeviceName(const std::string& byIdName) {
  std::string name = byIdName;
  // The bus in front, the interface and port numbers behind tell a person nothing.
  if (const auto dash = name.find('-'); dash != std::string::npos && dash <= 8)
    name.erase(0, dash + 1);
  for (std::string_view tail : {"-port", "-if"}) {
    const auto at = name.rfind(tail);
    if (at != std::string::npos && at > 0 && allDigits(name.substr(at + tail.size())))
      name.resize(at);
  }
  std::string readable;
  for (char c : name) {
    if (c == '_') c = ' ';
    if (c == ' ' && (readable.empty() || readable.back() == ' ')) continue;
    readable += c;
  }
  while (!readable.empty() && readable.back() == ' ') readable.pop_back();
  return readable.empty() ? byIdName : readable;
}

std::string candidateLabel(const Candidate& c) {
  std::string label = c.portName;
  if (c.reach == Reach::NeedsLink) label += " (new name)";
  label += "  \u2014  ";
  if (!c.byId.empty()) label += readableDeviceName(c.byId) + "  ";
  label += c.byId.empty() ? c.node : "(" + c.node + ")";
  return label;
}

}  // namespace porttool::chooser

// Ports-folder entries that name a port on another machine.
#include "port/remote_address.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace porttool::port {
namespace {

namespace fs = std::filesystem;
using Protocol = RemoteAddress::Protocol;

// Checks the two ways to a remote address: parseRemoteAddress on a bare URL, and remoteEntry on an
// entry of a ports folder, which may be a symbolic link or a small text file. The table fixes the
// accepted form: a lower-case scheme, a host, and a port from 1 to 65535. A numeric IPv6 host
// needs brackets, which are gone from the parsed host.
TEST(RemoteAddress, UrlTable) {
  struct Case {
    std::string text;
    bool valid;
    Protocol protocol = Protocol::Tcp;
    std::string host = {};
    std::string service = {};
  };
  const Case cases[] = {
      {"rfc2217://rack3.lab:4001", true, Protocol::Rfc2217, "rack3.lab", "4001"},
      {"tcp://127.0.0.1:7000", true, Protocol::Tcp, "127.0.0.1", "7000"},
      {"tcp://[::1]:7000", true, Protocol::Tcp, "::1", "7000"},
      {"rfc2217://[fe80::1%eth0]:23", true, Protocol::Rfc2217, "fe80::1%eth0", "23"},
      {"rfc2217://host:4001\n", true, Protocol::Rfc2217, "host", "4001"},
      {"rfc2217://host:4001/", true, Protocol::Rfc2217, "host", "4001"},
      {"tcp://host:65535", true, Protocol::Tcp, "host", "65535"},
      {"tcp://host:65536", false},
      {"tcp://host:0", false},
      {"tcp://host:", false},
      {"tcp://host", false},
      {"tcp://:4001", false},
      {"tcp://::1:7000", false},
      {"tcp://[::1]7000", false},
      {"tcp://[host]:7000", false},
      {"tcp://host:40x1", false},
      {"udp://host:4001", false},
      {"RFC2217://host:4001", false},
      {"/dev/pts/3", false},
      {"", false},
      {"tcp://us@host:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<RemoteAddress> a = parseRemoteAddress(c.text);
    // ASSERT ends the test on a wrong verdict, so past the next line the address is there to be
    // dereferenced.
    ASSERT_EQ(a.has_value(), c.valid);
    if (!a) continue;
    EXPECT_EQ(a->protocol, c.protocol);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->service, c.service);
  }
}

TEST(RemoteAddress, FolderEntries) {
  // The process id keeps test processes running at the same time out of each other's folders.
  const fs::path dir =
      fs::temp_directory_path() / ("porttool-remote-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A link's target need not exist, so it can carry a URL as its text.
  fs::create_symlink("rfc2217://rack3.lab:4001", dir / "COM9");
  fs::create_symlink("/dev/null", dir / "COM8");
  fs::create_symlink("nowhere", dir / "COM7");
  std::ofstream(dir / "COM6") << "tcp://[::1]:7000\nsecond line\n";
  std::ofstream(dir / "COM5") << "just text\n";
  std::ofstream(dir / "COM4") << std::string(5000, 'x');
  {
    // The first line alone would be a valid address, so it is the length of the file that gets
    // this entry refused. The block closes the stream, which puts the whole content on disk before
    // the checks read it.
    std::ofstream big(dir / "COM3");
    big << "tcp://host:1\n" << std::string(5000, 'x');
  }
  EXPECT_EQ(remoteEntry((dir / "COM9").string())->url, "rfc2217://rack3.lab:4001");
  EXPECT_FALSE(remoteEntry((dir / "COM8").string()));
  EXPECT_FALSE(remoteEntry((dir / "COM7").string()));
  EXPECT_EQ(remoteEntry((dir / "COM6").string())->host, "::1");
  EXPECT_FALSE(remoteEntry((dir / "COM5").string()));
  EXPECT_FALSE(remoteEntry((dir / "COM4").string()));
  EXPECT_FALSE(remoteEntry((dir / "COM3").string()));
  EXPECT_FALSE(remoteEntry((dir / "none").string()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace porttool::port

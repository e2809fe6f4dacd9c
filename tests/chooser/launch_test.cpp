/*
 * Covers the steps between picking a candidate and starting the program: its arguments, the link
 * that gives a nameless device a port name, and which porttool is run. The link tests work in
 * FakeDev's scratch folders. The longest one follows the whole path: discovery proposes a name,
 * makePortLink creates it, and a second discovery lists it as an ordinary ports entry.
 */
#include "chooser/launch.h"
#include "fake_dev.h"
#include "support/port_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace porttool::chooser {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeDev;
using ::testing::HasSubstr;

TEST(ProgramArguments, TheSuffixAndTheSpeed) {
  EXPECT_THAT(porttoolArguments({"COMUSB0", "USB0", "", "", "", "", Reach::ShortName}, "115200"),
              ElementsAre("USB0", "115200"));
}

TEST(PortLink, MadeInAMissingPortsFolderAndFoundByThePortName) {
  FakeDev fake;
  auto& pty = fake.newTerminal();
  fake.byId("usb-Odd-if00", pty.slavePath());
  const fs::path folder = fake.root() / "config" / "porttool" / "ports";
  auto roots = fake.roots();
  // This folder and its parents don't exist yet, so discovery has to cope with that and
  // makePortLink has to create them all.
  roots.ports = folder.string();
  const auto found = discoverPorts(roots);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].reach, Reach::NeedsLink);

  makePortLink(found[0], folder.string());
  // Reads the link's own text, which must be the by-id name and not the terminal it resolves to.
  EXPECT_EQ(fs::read_symlink(folder / "COM1"), fake.dev() / "serial" / "by-id" / "usb-Odd-if00");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask leaves the permission bits: the new folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // What the program will open under that name.
  ::setenv("PORTTOOL_PORTS", folder.c_str(), 1);
  EXPECT_EQ(porttool::testing::devicePathFor("COM1"), (folder / "COM1").string());
  EXPECT_EQ(fs::canonical(folder / "COM1"), fs::canonical(pty.slavePath()));
  // Listed by that name from now on.
  EXPECT_EQ(discoverPorts(roots).at(0).reach, Reach::PortsFolder);
}

TEST(PortLink, NameTakenMeanwhileIsAnError) {
  FakeDev fake;
  const Candidate c{"COM4", "4", "", "", "", "/dev/null", Reach::NeedsLink};
  fake.port("COM4", "/elsewhere");
  try {
    makePortLink(c, fake.ports().string());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot create the link " + (fake.ports() / "COM4").string()));
  }
  // The entry that was there first is left as it was, not replaced. Its target need not exist, as
  // the link is read and not followed.
  EXPECT_EQ(fs::read_symlink(fake.ports() / "COM4"), "/elsewhere");
}

TEST(PortLink, OthersNeedNone) {
  FakeDev fake;
  makePortLink({"COM1", "1", "", "", "", "", Reach::ShortName}, fake.ports().string());
  // The ports folder is still missing, so the call returned before creating anything.
  EXPECT_FALSE(fs::exists(fake.ports()));
}

TEST(ProgramBeside, ThePorttoolNextToTheChooserElseTheSearchPath) {
  FakeDev fake;
  const fs::path bin = fake.root() / "bin";
  fs::create_directories(bin);
  EXPECT_EQ(programBeside((bin / "porttool-chooser").string()), "porttool");
  std::ofstream(bin / "porttool") << "#!/bin/sh\n";
  EXPECT_EQ(programBeside((bin / "porttool-chooser").string()), "porttool");  // not executable
  // Existing is not enough: only with the execute permission is the neighbour preferred to the
  // bare name, which is left to the search path.
  fs::permissions(bin / "porttool", fs::perms::owner_all);
  EXPECT_EQ(programBeside((bin / "porttool-chooser").string()), (bin / "porttool").string());
  // With no path of its own to go by, the chooser falls back to the bare name too.
  EXPECT_EQ(programBeside(""), "porttool");
}

}  // namespace
}  // namespace porttool::chooser

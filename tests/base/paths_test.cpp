/*
 * Checks two functions that work on path texts: folderOf() cuts off the last part of a path, and
 * userConfigFolder() picks the program's configuration folder from the XDG setting and the home
 * folder.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace porttool {
namespace {

TEST(Paths, FolderOf) {
  // The root keeps its slash, and a bare name gives an empty text. A trailing slash counts as the
  // last separator, so /a/b/ gives /a/b.
  const struct {
    std::string path;
    std::string folder;
  } cases[] = {
      {"/usr/bin/porttool", "/usr/bin"},
      {"/porttool", "/"},
      {"bin/porttool", "bin"},
      {"porttool", ""},
      {"", ""},
      {"/a/b/", "/a/b"},
#ifdef _WIN32
      {"C:\\Program Files\\Porttool\\porttool.exe", "C:\\Program Files\\Porttool"},
      {"C:/x/y.cfg", "C:/x"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
}

#ifndef _WIN32
// The XDG rule, which only POSIX follows.
TEST(Paths, UserConfigFolderWantsAnAbsolutePath) {
  // A relative setting is treated like an empty one; with no absolute home either, the result is
  // empty.
  const struct {
    std::string xdg, home, folder;
  } cases[] = {
      {"/xdg", "/home/ann", "/xdg/porttool"},
      {"/xdg/", "/home/ann", "/xdg/porttool"},
      {"", "/home/ann", "/home/ann/.config/porttool"},
      {"relative", "/home/ann", "/home/ann/.config/porttool"},
      {"", "relative", ""},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(userConfigFolder(c.xdg, c.home), c.folder) << c.xdg << " | " << c.home;
}
#endif

}  // namespace
}  // namespace porttool

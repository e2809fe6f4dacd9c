/*
 * Checks how names of temporary files are made and recognised: a prefix holding the target's name
 * between dots, then a varying suffix of eight letters or digits.
 */
#include "base/temporary_name.h"

#include <gtest/gtest.h>

#include <string>

namespace porttool {
namespace {

TEST(TemporaryName, IsKnownByItsPrefixAndSuffix) {
  const std::string prefix = temporaryPrefix("log.TXT");
  EXPECT_EQ(prefix, ".log.TXT.");
  const std::string made = prefix + temporarySuffix();
  // The first row ties the maker to the recogniser: a name just made must be known as temporary.
  const struct {
    std::string entry;
    bool temporary;
  } cases[] = {
      {made, true},
      {".log.TXT.a1B2c3D4", true},
      {".log.TXT.a1B2c3D", false},    // a suffix too short
      {".log.TXT.a1B2c3D45", false},  // or too long
      {".log.TXT.a1B2-3D4", false},   // only letters and digits
      {".log.TXX.a1B2c3D4", false},   // another file's
      {"log.TXT", false},             // the file itself
      {".other.TXT.a1B2c3D4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.entry, prefix), c.temporary) << c.entry;
}

TEST(TemporaryName, ALongNameIsCutSoThatTheWholeFitsAFileName) {
  const std::string name(255, 'n');
  const std::string prefix = temporaryPrefix(name);
  // Two dots and eight suffix characters are added to the kept part, so it may hold at most 245
  // for the whole to stay within 255.
  EXPECT_EQ(prefix, "." + std::string(kTemporaryNameKept, 'n') + ".");
  EXPECT_LE(prefix.size() + temporarySuffix().size(), 255u);
}

TEST(TemporaryName, SuffixesDiffer) {
  EXPECT_NE(temporarySuffix(), temporarySuffix());
}

}  // namespace
}  // namespace porttool

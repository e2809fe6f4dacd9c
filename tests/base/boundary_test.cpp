/*
 * Runs bodies that throw different things through runGuarded() and watches both its result and the
 * report callback. The result is true only for a body that ran to its end; otherwise the callback
 * gets a text for what was thrown. A callback that throws in its turn is covered too.
 */
#include "base/boundary.h"

#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace porttool {
namespace {

TEST(ErrorBoundary, WhateverTheBodyThrowsEndsThereWithItsText) {
  const struct {
    const char* what;
    std::function<void()> body;
    std::optional<std::string> reported;  // nothing: the body ran to its end
  } cases[] = {
      {"nothing thrown", [] {}, std::nullopt},
      {"the system's error", [] { throw Error("Cannot open port"); }, "Cannot open port"},
      {"a standard exception", [] { throw std::out_of_range("index"); }, "index"},
      {"no memory", [] { throw std::bad_alloc(); }, std::strerror(ENOMEM)},
      {"no exception at all", [] { throw 42; }, "Unexpected error"},
      {"a string", [] { throw std::string("text"); }, "Unexpected error"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reports;
    const bool ran = runGuarded(c.body, [&](const char* what) { reports.push_back(what); });
    EXPECT_EQ(ran, !c.reported) << c.what;
    if (c.reported) {
      // Comparing the whole list also shows that the report was made exactly once.
      EXPECT_EQ(reports, std::vector<std::string>{*c.reported}) << c.what;
    } else {
      EXPECT_TRUE(reports.empty()) << c.what;
    }
  }
}

TEST(ErrorBoundary, AReportThatThrowsGoesNoFurther) {
  // With the callback itself failing, stderr is the only place left for a message, so it is
  // captured and compared.
  testing::internal::CaptureStderr();
  const bool ran = runGuarded([] { throw Error("first"); },
                              [](const char*) { throw std::runtime_error("second"); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "porttool: an error could not be reported\n");
}

}  // namespace
}  // namespace porttool

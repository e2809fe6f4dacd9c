// The process as prepareProcess leaves it, seen from a child of the test that is made ready the
// same way, so that the test's own signal handling stays as it was.
#include "app/process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace porttool::app {
namespace {

// Runs `body` in a child made ready by prepareProcess; the child's wait status.
template <typename Body>
int inPreparedChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    prepareProcess();
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(PreparedProcess, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProcess) {
  QTemporaryDir folder;
  const std::string file = folder.filePath("big.txt").toStdString();
  constexpr rlim_t kLimit = 300'000;
  const int status = inPreparedChild([&] {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = kLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 3;
    const std::string piece(100'000, 'x');
    for (int i = 0; i < 4; ++i) {
      if (::write(fd, piece.data(), piece.size()) < 0) return errno == EFBIG ? 0 : 4;
    }
    return 5;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(static_cast<rlim_t>(st.st_size), kLimit);
}

TEST(PreparedProcess, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  const int status = inPreparedChild([] {
    int ends[2];
    if (::pipe(ends) != 0) return 2;
    ::close(ends[0]);
    return ::write(ends[1], "x", 1) < 0 && errno == EPIPE ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace porttool::app

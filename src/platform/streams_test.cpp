// The standard streams main hands down: their failures and their patience with non-blocking
// descriptors.
// Built for POSIX only; platform_windows_test.cpp holds the Windows side.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/io.hpp"
#include "platform/streams.hpp"

namespace zol {
namespace {

TEST(HandleOutput, WaitsForANonBlockingPipeInsteadOfFailing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string data(1 << 20, 'x');  // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  platform::HandleOutput out(fds[1], "/dev/stdout");
  Status written = out.write(data);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(received.size(), data.size());
}

TEST(HandleOutput, ReportsAFailedWriteWithItsName) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::HandleOutput out(fds[0], "/dev/stdout");  // the read end cannot be written
  Status written = out.write("x");
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "write /dev/stdout: bad file descriptor");
}

}  // namespace
}  // namespace zol

#endif  // _WIN32

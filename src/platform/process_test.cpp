#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstddef>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace zol::platform {
namespace {

TEST(UsableProcessors, CountsWhatTheProcessMayRunOn) {
  const unsigned all = usableProcessors();
  EXPECT_GE(all, 1u);
#ifdef __linux__
  // Held to one processor (as taskset does), it counts one; then all of them again.
  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  EXPECT_EQ(usableProcessors(), 1u);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof before, &before), 0);
  EXPECT_EQ(usableProcessors(), all);
#endif
}

}  // namespace
}  // namespace zol::platform

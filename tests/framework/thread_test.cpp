#include "framework/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace vorpell::framework {
namespace {

TEST(RunOnThread, RunsToTheEndOnAThreadWithTheAskedStack) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t stack_size = 0;
  char name[16] = {};
  std::thread::id where;
  auto status = run_on_thread(kStack, "context builder thread", [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    where = std::this_thread::get_id();
  });
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_GE(stack_size, kStack);
  EXPECT_STREQ(name, "context builder");
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(RunOnThread, AStackTooSmallToExistIsRefusedWithTheSystemsText) {
  bool ran = false;
  auto status = run_on_thread(1, "tiny", [&] { ran = true; });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outer(), "Invalid argument");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vorpell::framework

/*
 * Checks two ways to run a body on a new thread. run_on_thread blocks until the body has ended, so
 * its tests read results from plain locals, and a failed start comes back as a status.
 * spawn_detached gives nothing to wait on, so its test gets the answer through a promise. The
 * fatal path for a failed detached start is called directly in a death test.
 */
#include "framework/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace vorpell::framework {
namespace {

TEST(RunOnThread, RunsToTheEndOnAThreadWithTheAskedStack) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t stack_size = 0;
  // Linux thread names hold 15 characters and a terminating zero, so "context builder thread"
  // arrives as "context builder".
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
  // At least, not exactly, since the system may round a stack up.
  EXPECT_GE(stack_size, kStack);
  EXPECT_STREQ(name, "context builder");
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(RunOnThread, AStackTooSmallToExistIsRefusedWithTheSystemsText) {
  bool ran = false;
  // One byte is below the smallest stack pthreads accept, so the start fails with EINVAL before
  // any body runs.
  auto status = run_on_thread(1, "tiny", [&] { ran = true; });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outer(), "Invalid argument");
  EXPECT_FALSE(ran);
}

TEST(RunOnThread, WhatTheBodyThrowsReachesTheCaller) {
  // Not through the thread library, which would end the process.
  EXPECT_THROW((void)run_on_thread(1024 * 1024, "thrower", [] { throw std::bad_alloc(); }),
               std::bad_alloc);
}

TEST(SpawnDetached, RunsTheBodyOnAThreadOfItsOwnThatNobodyJoins) {
  // Shared with the thread, which may still be leaving set_value when the test has its answer.
  auto where = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> answer = where->get_future();
  auto moved_only = std::make_unique<int>(7);
  // The unique_ptr makes this closure move-only; a spawn_detached that copied its body would not
  // compile here.
  spawn_detached([where, moved_only = std::move(moved_only)] {
    if (*moved_only == 7) where->set_value(std::this_thread::get_id());
  });
  // The time limit turns a body that never runs into a failure instead of a hang in get().
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(answer.get(), std::this_thread::get_id());
}

TEST(SpawnDetachedDeathTest, AThreadThatCannotStartEndsTheProcessWithTheSystemsText) {
  // The threadsafe style runs the test program afresh for the child instead of only forking a
  // process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::system_error error(std::make_error_code(std::errc::resource_unavailable_try_again));
  // Abnormally, as by an abort, like every other failure the program does not survive.
  EXPECT_EXIT(thread_spawn_failed(error), ::testing::KilledBySignal(SIGABRT),
              "^failed to spawn thread: Resource temporarily unavailable\n");
}

}  // namespace
}  // namespace vorpell::framework

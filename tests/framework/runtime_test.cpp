// The run time's two pools: tasks on a fixed set of workers, blocking work on threads of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <string>

#include "framework/runtime.hpp"
#include "testing/allocation_failures.hpp"

namespace vorpell::framework {
namespace {

TEST(Runtime, SpawnedTasksGiveTheirResults) {
  Runtime runtime(2, 4);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 100; ++i) results.push_back(runtime.spawn([i] { return i * i; }));
  auto text = runtime.spawn_blocking([] { return std::string("done"); });
  int sum = 0;
  for (auto& result : results) sum += result.get();
  EXPECT_EQ(sum, 328350);
  EXPECT_EQ(text.get(), "done");
}

TEST(Runtime, ABlockedWorkerLeavesTheOthersServing) {
  // Worker one waits for a task that only worker two can run: with a single worker this would
  // never finish.
  Runtime runtime(2, 1);
  std::promise<void> release;
  auto waiting = runtime.spawn([gate = release.get_future().share()] {
    gate.wait();
    return 1;
  });
  auto other = runtime.spawn([&release] {
    release.set_value();
    return 2;
  });
  EXPECT_EQ(other.get() + waiting.get(), 3);
}

TEST(Runtime, BlockingWorkRunsSideBySideBeyondTheWorkerCount) {
  // Eight blocking jobs that all wait for each other finish only if eight threads run them.
  Runtime runtime(1, 8);
  std::barrier meeting(8);
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 8; ++i)
    jobs.push_back(runtime.spawn_blocking([&] { meeting.arrive_and_wait(); }));
  for (auto& job : jobs) job.get();
}

TEST(Runtime, DroppedFuturesDoNotWaitAndQueuedTasksStillRun) {
  std::atomic<int> ran{0};
  {
    Runtime runtime(1, 2);
    for (int i = 0; i < 20; ++i) {
      (void)runtime.spawn([&] { ++ran; });
      (void)runtime.spawn_blocking([&] { ++ran; });
    }
  }  // the run time finishes what it was given before it goes away
  EXPECT_EQ(ran.load(), 40);
}

TEST(Runtime, BlockingWorkWhoseThreadCannotStartFailsToItsCallerAndLeavesThePoolServing) {
  // Each round lets the caller make one more allocation than the last before they fail, until
  // the job goes through: somewhere on the way, the thread it needs cannot start. A pool of at
  // most one blocking thread, new each round so that no idle thread could take the job: one
  // that counted a thread it never got has none left for the next job.
  using namespace std::chrono_literals;
  for (long allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    auto runtime = std::make_unique<Runtime>(1, 1);
    bool failed = false;
    std::future<int> job;
    testing::limit_allocations_on_this_thread(allowed);
    try {
      job = runtime->spawn_blocking([] { return 1; });
    } catch (const std::exception&) {
      failed = true;
    }
    testing::limit_allocations_on_this_thread(-1);
    auto next = runtime->spawn_blocking([] { return 2; });
    if (next.wait_for(30s) != std::future_status::ready) {
      (void)runtime.release();  // it would wait for ever for the thread it counted
      FAIL() << "the pool stopped serving after a job's failed start";
    }
    EXPECT_EQ(next.get(), 2);
    if (!failed) {
      ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(job.get(), 1);
      break;
    }
  }
}

}  // namespace
}  // namespace vorpell::framework

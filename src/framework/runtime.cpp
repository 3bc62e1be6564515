#include "framework/runtime.hpp"

#include <algorithm>
#include <chrono>

namespace vorpell::framework {

namespace {
// A blocking thread that has had nothing to do for this long ends; the next burst starts anew.
constexpr auto kBlockingIdleTimeout = std::chrono::seconds(10);
}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads)
    : max_blocking_threads_(std::max<std::size_t>(1, max_blocking_threads)) {
  workers = std::max<std::size_t>(1, workers);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { worker_loop(); });
  }
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  blocking_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
  std::unique_lock lock(mutex_);
  blocking_exited_.wait(lock, [this] { return blocking_threads_ == 0; });
}

Runtime& Runtime::global() {
  // Never destroyed: tasks may still be running while the process ends.
  static Runtime* runtime =
      new Runtime(std::max(2U, std::thread::hardware_concurrency()), 512);  // NOLINT
  return *runtime;
}

void Runtime::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  work_ready_.notify_one();
}

void Runtime::post_blocking(Job& job) {
  std::unique_lock lock(mutex_);
  blocking_queue_.push_back(std::move(job));
  if (idle_blocking_threads_ >= blocking_queue_.size() ||
      blocking_threads_ >= max_blocking_threads_) {
    lock.unlock();
    blocking_ready_.notify_one();
    return;
  }
  // The thread starts under the lock (it waits for it before it looks at the queue), so that a
  // thread that cannot be started leaves everything as it was: the job is still the last one
  // queued and goes back to the caller with the failure, and the count was never raised. Left
  // queued, it would wait for a thread that may never come, and a count one too high could keep
  // every later job waiting too.
  try {
    std::thread([this] { blocking_loop(); }).detach();
  } catch (...) {
    job = std::move(blocking_queue_.back());
    blocking_queue_.pop_back();
    throw;
  }
  ++blocking_threads_;
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping and drained
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void Runtime::blocking_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (blocking_queue_.empty()) {
      ++idle_blocking_threads_;
      const bool woke = blocking_ready_.wait_for(
          lock, kBlockingIdleTimeout, [this] { return stopping_ || !blocking_queue_.empty(); });
      --idle_blocking_threads_;
      if (!woke || blocking_queue_.empty()) break;
    }
    Job job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --blocking_threads_;
  blocking_exited_.notify_all();
}

}  // namespace vorpell::framework

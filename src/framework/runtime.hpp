// The asynchronous run time: a fixed pool of workers for tasks, and a growing pool of threads for
// work that blocks (file and network waits, dialogs). Tasks are plain callables; the futures may
// be dropped without waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace vorpell::framework {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t max_blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide run time, made on first use with one worker per core (at least two).
  static Runtime& global();

  [[nodiscard]] std::size_t worker_count() const { return workers_.size(); }

  template <class F>
  auto spawn(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    auto [job, future] = package(std::forward<F>(task));
    post(std::move(job));
    return std::move(future);
  }

  // Runs `task` on a blocking thread, starting one if none is free. When it needs a new thread
  // and none can be started, this throws (std::system_error, or std::bad_alloc) and `task` is
  // dropped without having run; the pool is as it was before the call.
  template <class F>
  auto spawn_blocking(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    auto [job, future] = package(std::forward<F>(task));
    try {
      post_blocking(job);
    } catch (...) {
      // The task that never ran goes without a word: its result's only holder goes first, or
      // the task, dropped, would make a "broken promise" for it, which takes memory that a
      // caller out of memory has not got, in a destructor that must not fail.
      future = {};
      job = nullptr;
      throw;
    }
    return std::move(future);
  }

 private:
  using Job = std::function<void()>;

  template <class F>
  static auto package(F&& task) {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
    auto future = packaged->get_future();
    return std::pair<Job, std::future<R>>{[packaged] { (*packaged)(); }, std::move(future)};
  }

  void post(Job job);
  // Takes `job` when it is queued; leaves it with the caller when it throws.
  void post_blocking(Job& job);
  void worker_loop();
  void blocking_loop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable blocking_ready_;
  std::condition_variable blocking_exited_;
  std::deque<Job> queue_;
  std::deque<Job> blocking_queue_;
  std::vector<std::thread> workers_;
  std::size_t max_blocking_threads_;
  std::size_t blocking_threads_ = 0;
  std::size_t idle_blocking_threads_ = 0;
  bool stopping_ = false;
};

}  // namespace vorpell::framework

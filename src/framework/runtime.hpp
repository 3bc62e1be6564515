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

  template <class F>
  auto spawn_blocking(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    auto [job, future] = package(std::forward<F>(task));
    post_blocking(std::move(job));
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
  void post_blocking(Job job);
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

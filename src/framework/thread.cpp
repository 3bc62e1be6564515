#include "framework/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "support/c_callback.hpp"

namespace vorpell::framework {

Status run_on_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> body) {
  struct Start {
    std::function<void()> body;
    std::string name;
    std::exception_ptr thrown;
  } start{std::move(body), name.substr(0, 15), nullptr};  // thread names hold 15 bytes

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failure = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (failure == 0) {
    failure = pthread_create(
        &thread, &attributes,
        [](void* data) noexcept -> void* {
          auto* s = static_cast<Start*>(data);
          pthread_setname_np(pthread_self(), s->name.c_str());
          // What the body throws must not unwind through the thread library: it is kept and
          // thrown again to the caller, as if the body had run on the caller's thread.
          return guard_c_callback(
              [s]() -> void* {
                s->body();
                return nullptr;
              },
              [s](std::exception_ptr thrown) -> void* {
                s->thrown = std::move(thrown);
                return nullptr;
              });
        },
        &start);
  }
  pthread_attr_destroy(&attributes);
  if (failure != 0) return Error(std::strerror(failure));
  pthread_join(thread, nullptr);
  if (start.thrown) std::rethrow_exception(start.thrown);
  return {};
}

void thread_spawn_failed(const std::system_error& error) {
  std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
  std::abort();
}

}  // namespace vorpell::framework

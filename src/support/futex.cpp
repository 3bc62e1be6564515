/*
 * Puts a thread to sleep on an atomic word and wakes it, through WaitOnAddress on Windows and the
 * futex system call on Linux. In both, the system compares the word with the expected value before
 * sleeping, so a change made just before the wait is not missed. The calls' results are dropped,
 * so a return tells the caller nothing and the word has to be read again.
 */
#include "support/futex.hpp"

#include <algorithm>

#if defined(_WIN32)
#include <synchapi.h>
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#else
#error "futex_wait needs an address-wait primitive on this platform"
#endif

namespace vorpell {

// The system reads the atomic's address as a plain 32-bit word, so the atomic may hold nothing
// besides its value.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

#if defined(_WIN32)

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  WaitOnAddress(static_cast<volatile void*>(&word), &expected, sizeof(expected), INFINITE);
}

void futex_wait_until(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::chrono::steady_clock::time_point deadline) noexcept {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return;
  // Rounded up, so the wait never ends before the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE would mean no timeout, so a longer wait is cut to one millisecond less, about 49.7
  // days.
  WaitOnAddress(static_cast<volatile void*>(&word), &expected, sizeof(expected),
                static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1)));
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  WakeByAddressSingle(static_cast<void*>(&word));
}

#else

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void futex_wait_until(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::chrono::steady_clock::time_point deadline) noexcept {
  // A relative wait on the monotonic clock, which is the steady clock's own.
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return;
  // The nanosecond field must stay below one billion, hence the split: 2.5 s left gives tv_sec 2
  // and tv_nsec 500000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(seconds.count());
  timeout.tv_nsec = static_cast<long>(std::chrono::nanoseconds(left - seconds).count());
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          &timeout, nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  // Wakes at most one waiter. The private form finds only waits made with the private form in this
  // process.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

#endif

}  // namespace vorpell

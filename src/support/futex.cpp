#include "support/futex.hpp"

#if defined(_WIN32)
#include <synchapi.h>
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#error "futex_wait needs an address-wait primitive on this platform"
#endif

namespace vorpell {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

#if defined(_WIN32)

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  WaitOnAddress(static_cast<volatile void*>(&word), &expected, sizeof(expected), INFINITE);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  WakeByAddressSingle(static_cast<void*>(&word));
}

#else

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

#endif

}  // namespace vorpell

// Sleeping on a 32-bit word until another thread changes it and wakes us. The wake side never
// blocks and takes no lock, so it is safe on a latency-critical path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vorpell {

// Blocks while `word` still holds `expected`; may return spuriously.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;
// The same, but gives up at `deadline`.
void futex_wait_until(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::chrono::steady_clock::time_point deadline) noexcept;
// Wakes one thread blocked in futex_wait on `word`.
void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept;

}  // namespace vorpell

#include "testing/allocation_failures.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace vorpell::testing {
namespace {

std::atomic<std::size_t> smallest_failing{std::numeric_limits<std::size_t>::max()};
thread_local long allocations_left = -1;

}  // namespace

LargeAllocationsFail::LargeAllocationsFail(std::size_t bytes) {
  smallest_failing.store(bytes);
}

LargeAllocationsFail::~LargeAllocationsFail() {
  smallest_failing.store(std::numeric_limits<std::size_t>::max());
}

void limit_allocations_on_this_thread(long count) {
  allocations_left = count;
}

}  // namespace vorpell::testing

namespace {

void* allocate(std::size_t size) {
  using vorpell::testing::allocations_left;
  if (size >= vorpell::testing::smallest_failing.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* try_allocate(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form that a block from the forms above may be handed back to, so that malloc and free
// always pair (the sanitizers check that they do). The aligned forms pair among themselves and
// stay the library's.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

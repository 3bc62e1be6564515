// Running out of memory on cue. The program that links this library gets its own global operator
// new and delete, through which C++ allocations can be made to throw std::bad_alloc, so only the
// test programs that need it link it (target vorpell_test_allocation_failures).
#pragma once

#include <cstddef>

namespace vorpell::testing {

// While one lives, every allocation of its size or more throws, on every thread, while smaller
// ones go on as before.
class LargeAllocationsFail {
 public:
  explicit LargeAllocationsFail(std::size_t bytes);
  ~LargeAllocationsFail();
  LargeAllocationsFail(const LargeAllocationsFail&) = delete;
  LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;
};

// The calling thread may make `count` more allocations, then every further one throws, as on a
// thread whose allocator finds no more room; a negative count is no limit (every thread's start).
void limit_allocations_on_this_thread(long count);

}  // namespace vorpell::testing

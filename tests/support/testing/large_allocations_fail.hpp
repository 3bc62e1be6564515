// Running out of memory on cue: while a LargeAllocationsFail lives, every C++ allocation (the
// global operator new) of its size or more throws std::bad_alloc, on every thread, while smaller
// ones go on as before. It replaces the global operator new and delete of the whole test program,
// so only the programs that need it link it (target vorpell_test_large_allocations_fail).
#pragma once

#include <cstddef>

namespace vorpell::testing {

class LargeAllocationsFail {
 public:
  explicit LargeAllocationsFail(std::size_t bytes);
  ~LargeAllocationsFail();
  LargeAllocationsFail(const LargeAllocationsFail&) = delete;
  LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;
};

}  // namespace vorpell::testing

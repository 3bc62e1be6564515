#include "vorpell/klep/current_pack.hpp"

#include <thread>

namespace vorpell::klep {

CurrentPack::CurrentPack(SharedPack pack)
    : slot_(pack != nullptr ? new Slot{std::move(pack)} : nullptr) {}

CurrentPack::~CurrentPack() {
  delete slot_.load(std::memory_order_acquire);
}

void CurrentPack::store(SharedPack pack) {
  const Slot* fresh = pack != nullptr ? new Slot{std::move(pack)} : nullptr;
  const Slot* old = slot_.exchange(fresh, std::memory_order_seq_cst);
  if (old == nullptr) return;
  // Readers stay inside for one look-up; let them finish rather than spin on a core they need.
  while (readers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  delete old;
}

}  // namespace vorpell::klep

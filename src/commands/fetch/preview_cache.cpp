/*
 * Looks up and stores shared preview packs under one mutex, and reports a failed lock as an error
 * value instead of an exception.
 */
#include "commands/fetch/preview_cache.hpp"

#include <system_error>

namespace vorpell::commands::fetch {

namespace {

constexpr const char* kPoisoned = "preview cache poisoned";

}  // namespace

Result<PreviewCache::SharedPack> PreviewCache::find(const std::string& id) const {
  // Deferred so that the try covers only the locking, while the lock lasts until the function
  // returns.
  std::unique_lock lock(mutex_, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return Error(kPoisoned);
  }
  const auto found = packs_.find(id);
  return found == packs_.end() ? SharedPack() : found->second;
}

Status PreviewCache::insert(const std::string& id, SharedPack pack) {
  std::unique_lock lock(mutex_, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return Error(kPoisoned);
  }
  packs_.insert_or_assign(id, std::move(pack));
  return {};
}

}  // namespace vorpell::commands::fetch

// Catalogue previews built during this run, by catalogue id. Entries are never evicted: a pack
// heard once starts again at once, without the network. The mutex is held only for one lookup
// or one insert.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/error.hpp"
#include "vorpell/common/sound_pack.hpp"

namespace vorpell::commands::fetch {

class PreviewCache {
 public:
  using SharedPack = std::shared_ptr<const soundpack::SoundPack>;

  PreviewCache() = default;
  PreviewCache(const PreviewCache&) = delete;
  PreviewCache& operator=(const PreviewCache&) = delete;

  // The cached pack for `id` (null when there is none), or "preview cache poisoned" when the
  // lock cannot be taken.
  [[nodiscard]] Result<SharedPack> find(const std::string& id) const;
  // Stores `pack` under `id`, replacing an entry that a concurrent preview may have added.
  [[nodiscard]] Status insert(const std::string& id, SharedPack pack);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SharedPack, std::less<>> packs_;
};

}  // namespace vorpell::commands::fetch

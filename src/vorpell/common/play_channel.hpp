// The one channel on which every sound reaches the playback thread, and the handle that the
// senders hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "support/bounded_channel.hpp"
#include "vorpell/common/play_request.hpp"

namespace vorpell::klep {

inline constexpr std::size_t PLAY_CHANNEL_CAPACITY = 256;

using PlaySender = ChannelSender<PlayRequest, PLAY_CHANNEL_CAPACITY>;
using PlayReceiver = ChannelReceiver<PlayRequest, PLAY_CHANNEL_CAPACITY>;

// The receiving end and the first sending end of a new play channel.
std::pair<PlaySender, PlayReceiver> make_play_channel();

// Never waits. When 256 requests are waiting or the receiver is gone, the request is dropped
// and the status says why; no caller reports it.
SendStatus send_play_request(const PlaySender& sender, PlayRequest request);

// A sending end of the play channel and a share of the preview generation counter. Copies are
// further sending ends of the same channel and shares of the same counter.
struct AudioPlayer {
  PlaySender sender;
  std::shared_ptr<std::atomic<std::uint64_t>> preview_generation;

  explicit AudioPlayer(PlaySender s)
      : sender(std::move(s)), preview_generation(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
};

}  // namespace vorpell::klep

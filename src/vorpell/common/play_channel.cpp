/*
 * Creates the play channel with its fixed capacity and passes each send's status back to the
 * caller.
 */
#include "vorpell/common/play_channel.hpp"

namespace vorpell::klep {

std::pair<PlaySender, PlayReceiver> make_play_channel() {
  return make_bounded_channel<PlayRequest, PLAY_CHANNEL_CAPACITY>();
}

SendStatus send_play_request(const PlaySender& sender, PlayRequest request) {
  return sender.try_send(request);
}

}  // namespace vorpell::klep

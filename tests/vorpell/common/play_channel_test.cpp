/*
 * Exercises the bounded channel that carries play requests from any number of senders to one
 * receiver, and the state that copied players and sounds share. Requests carry plain numbers as
 * key codes, so a receiver can tell from the code alone whether something was lost, repeated or
 * reordered. The channel closes when its last sending end is destroyed, which the tests bring
 * about by moving that end into a short scope. Several tests block in recv on a second thread, so
 * a missed wake-up shows as a hang in join rather than as a failed comparison.
 */
#include "vorpell/common/play_channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vorpell::klep {
namespace {

using listen_key::Key;
using listen_key::KeyEvent;

PlayRequest press_with_code(std::uint32_t code) {
  return PlayRequest::Event(KeyEvent::press(Key::unknown(code)));
}

// A value-returning function cannot use ASSERT_NE, so a request without an event records a failure
// and yields ~0u, a code no test sends.
std::uint32_t code_of(const PlayRequest& request) {
  const KeyEvent* event = request.event();
  EXPECT_NE(event, nullptr);
  return event == nullptr ? ~0u : event->key.code;
}

TEST(PlayChannel, FullAtCapacityDropsThenRecoversAfterOneReceive) {
  auto [sender, receiver] = make_play_channel();
  for (std::uint32_t i = 0; i < PLAY_CHANNEL_CAPACITY; ++i) {
    ASSERT_EQ(send_play_request(sender, press_with_code(i)), SendStatus::Sent) << i;
  }
  // The refused request comes back to its sender untouched.
  PlayRequest extra = press_with_code(1000);
  EXPECT_EQ(sender.try_send(extra), SendStatus::Full);
  EXPECT_EQ(code_of(extra), 1000u);
  // A full ring is reported at once. Waiting for room would hang here, since the only receiver is
  // on this same thread.
  EXPECT_EQ(send_play_request(sender, press_with_code(1001)), SendStatus::Full);

  auto first = receiver.recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(code_of(*first), 0u);
  // The loop below expects codes 1 to PLAY_CHANNEL_CAPACITY with this request last, so the literal
  // 256 has to equal the capacity.
  EXPECT_EQ(send_play_request(sender, press_with_code(256)), SendStatus::Sent);
  EXPECT_EQ(send_play_request(sender, press_with_code(257)), SendStatus::Full);

  // First in, first out across the wrap of the ring.
  for (std::uint32_t i = 1; i <= PLAY_CHANNEL_CAPACITY; ++i) {
    auto next = receiver.try_recv();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(code_of(*next), i);
  }
  // Nothing follows code 256, so the refused 1000, 1001 and 257 left no trace in the ring.
  EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST(PlayChannel, ClosesAfterTheLastSenderOnceDrained) {
  auto [sender, receiver] = make_play_channel();
  {
    // Moving the sender in leaves the player and its copy as the only sending ends, and both die
    // at the closing brace with two requests still queued.
    AudioPlayer player(std::move(sender));
    AudioPlayer copy = player;  // a second sending end
    EXPECT_EQ(send_play_request(player.sender, press_with_code(1)), SendStatus::Sent);
    EXPECT_EQ(send_play_request(copy.sender, press_with_code(2)), SendStatus::Sent);
  }
  auto a = receiver.recv();
  auto b = receiver.recv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(code_of(*a), 1u);
  EXPECT_EQ(code_of(*b), 2u);
  // Closing is lasting: once drained, each further recv returns empty at once instead of blocking.
  EXPECT_FALSE(receiver.recv().has_value());
  EXPECT_FALSE(receiver.recv().has_value());
}

TEST(PlayChannel, ReceiverSleepingWhenTheLastSenderLeavesIsWoken) {
  auto [sender, receiver] = make_play_channel();
  std::thread waiter([&receiver] { EXPECT_FALSE(receiver.recv().has_value()); });
  // Gives the waiter time to fall asleep in recv. If it is slower than that, it finds the channel
  // already closed and the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  { auto gone = std::move(sender); }
  waiter.join();
}

TEST(PlayChannel, SleepingReceiverIsWokenBySendsAtAnyMoment) {
  auto [sender, receiver] = make_play_channel();
  constexpr std::uint32_t kRounds = 200;
  std::thread consumer([&receiver] {
    for (std::uint32_t i = 0; i < kRounds; ++i) {
      auto request = receiver.recv();
      // A fatal assertion in the lambda returns from the lambda only, so it ends the consumer
      // thread and not the test.
      ASSERT_TRUE(request.has_value());
      EXPECT_EQ(code_of(*request), i);
    }
  });
  // Delays from none to well past the receiver's spin, so sends land before, during and after
  // it goes to sleep.
  for (std::uint32_t i = 0; i < kRounds; ++i) {
    // The pause grows with the square of the last digit of i: none for 0, 180 microseconds for 3,
    // 1620 for 9. The 200 rounds are fewer than the ring's slots, so a send cannot meet a full
    // ring even if the consumer lags.
    std::this_thread::sleep_for(std::chrono::microseconds((i % 10) * (i % 10) * 20));
    ASSERT_EQ(send_play_request(sender, press_with_code(i)), SendStatus::Sent);
  }
  consumer.join();
}

TEST(PlayChannel, TimedReceiveGivesUpAtItsDeadlineAndTellsATimeOutFromTheClosing) {
  auto [sender, receiver] = make_play_channel();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(receiver.recv_until(deadline).has_value());
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  // A time-out and a closed channel both give an empty result. Only closed() tells them apart.
  EXPECT_FALSE(receiver.closed());

  // A request sent while the receiver sleeps towards a far deadline wakes it.
  std::thread waiter([&receiver] {
    // The deadline is far enough away that a missed wake-up cannot pass for a quick time-out.
    auto request = receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(code_of(*request), 7u);
    // So does the closing.
    EXPECT_FALSE(
        receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1)).has_value());
    EXPECT_TRUE(receiver.closed());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(send_play_request(sender, press_with_code(7)), SendStatus::Sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { auto gone = std::move(sender); }
  waiter.join();
}

TEST(PlayChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_play_channel();
  { auto gone = std::move(receiver); }
  // The ring is empty here, so the refusal comes from the missing receiver and must not be
  // reported as Full, which callers may retry.
  EXPECT_EQ(send_play_request(sender, press_with_code(1)), SendStatus::Disconnected);
}

TEST(PlayChannel, ManyProducersLoseNothingAndDuplicateNothing) {
  constexpr std::uint32_t kProducers = 8;
  constexpr std::uint32_t kPerProducer = 50'000;
  auto [sender, receiver] = make_play_channel();
  AudioPlayer player(std::move(sender));

  // Written by the consumer alone and read by the test after the join, so it needs no lock.
  std::vector<std::uint32_t> next_expected(kProducers, 0);
  std::uint32_t received = 0;
  bool in_order = true;
  std::thread consumer([&] {
    while (auto request = receiver.recv()) {
      const std::uint32_t code = code_of(*request);
      // The producer number sits in the top 8 bits and its sequence number in the low 24, so
      // producer 3 sends its sixth request as 0x03000005. Counts per producer must stay below
      // 2^24.
      const std::uint32_t producer = code >> 24;
      const std::uint32_t seq = code & 0xFFFFFF;
      // Order is promised per producer, not between producers. A lost request skips a number and a
      // duplicate repeats one, and either clears the flag.
      if (producer >= kProducers || next_expected[producer] != seq) in_order = false;
      if (producer < kProducers) next_expected[producer] = seq + 1;
      ++received;
    }
  });

  std::atomic<std::uint64_t> full_count{0};
  {
    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
      // Each thread owns a copy of the player, and with it a sending end of its own.
      producers.emplace_back([p, copy = player, &full_count] {
        for (std::uint32_t i = 0; i < kPerProducer; ++i) {
          PlayRequest request = press_with_code((p << 24) | i);
          // Retry on a full ring so that every request must arrive exactly once.
          while (copy.sender.try_send(request) == SendStatus::Full) {
            full_count.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
          }
        }
      });
    }
    for (auto& t : producers) t.join();
  }
  { AudioPlayer last = std::move(player); }  // closes the channel
  // The consumer's loop ends only when recv finds the channel closed, so the last player has to be
  // gone before this join.
  consumer.join();

  EXPECT_TRUE(in_order);
  EXPECT_EQ(received, kProducers * kPerProducer);
  for (std::uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next_expected[p], kPerProducer);
  std::printf("ring was full %llu times\n", static_cast<unsigned long long>(full_count.load()));
}

TEST(AudioSource, CopiesShareTheSamples) {
  auto samples = std::make_shared<const SampleBuffer>(48'000, 0.25f);
  const AudioSource source{samples, 0, 48'000, 2};
  std::vector<AudioSource> copies(1000, source);
  // The owners are `samples`, `source` and the 1000 copies, 1002 in all.
  EXPECT_EQ(samples.use_count(), 1002);
  for (const auto& copy : copies) EXPECT_EQ(copy.samples.get(), samples.get());

  auto [sender, receiver] = make_play_channel();
  ASSERT_EQ(send_play_request(sender, PlayRequest::Resolved(source)), SendStatus::Sent);
  auto got = receiver.recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_NE(got->resolved(), nullptr);
  EXPECT_EQ(got->resolved()->samples.get(), samples.get());
  // The length counts single samples, not frames: two channels do not halve it to 24,000.
  EXPECT_EQ(got->resolved()->length(), 48'000u);
}

TEST(AudioPlayer, CopiesShareTheGenerationCounter) {
  auto [sender, receiver] = make_play_channel();
  AudioPlayer player(std::move(sender));
  AudioPlayer copy = player;
  EXPECT_EQ(player.preview_generation->load(), 0u);
  // The counter sits behind a shared pointer, so an increment through one copy shows in the other.
  copy.preview_generation->fetch_add(1);
  EXPECT_EQ(player.preview_generation->load(), 1u);
}

}  // namespace
}  // namespace vorpell::klep

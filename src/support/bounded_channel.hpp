// A bounded multi-producer, single-consumer channel.
//
// Sending never waits and never locks: a producer claims a slot of a ring with one
// compare-and-swap, moves its value in and publishes it. The receiver sleeps on a futex word
// when the ring is empty; a producer issues the wake syscall only when the receiver has
// announced that it is about to sleep, so a burst of sends to an awake receiver costs no
// syscall at all.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "support/futex.hpp"

namespace vorpell {

enum class SendStatus {
  Sent,
  Full,          // every slot holds a value the receiver has not taken yet
  Disconnected,  // the receiving end is gone
};

namespace detail {

inline constexpr std::size_t kCacheLine = 64;

template <class T, std::size_t Capacity>
class ChannelCore {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0,
                "capacity must be a power of two");

 public:
  ChannelCore() {
    for (std::size_t i = 0; i < Capacity; ++i) {
      slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
  }
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;
  ~ChannelCore() {
    while (try_pop()) {
    }
  }

  // On failure `value` is left as it was: the caller gets its value back.
  SendStatus try_send(T& value) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (!receiver_alive_.load(std::memory_order_acquire)) return SendStatus::Disconnected;
    std::size_t pos = enqueue_pos_.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
      slot = &slots_[pos & kMask];
      const std::size_t seq = slot->sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
      if (diff == 0) {
        // Sequentially consistent: the sleep protocol in recv() relies on this claim and the
        // load of receiver_sleeping_ below being ordered against the receiver's own pair.
        if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                               std::memory_order_relaxed)) {
          break;
        }
      } else if (diff < 0) {
        return SendStatus::Full;
      } else {
        pos = enqueue_pos_.load(std::memory_order_relaxed);
      }
    }
    ::new (static_cast<void*>(slot->storage)) T(std::move(value));
    slot->sequence.store(pos + 1, std::memory_order_release);
    if (receiver_sleeping_.load(std::memory_order_seq_cst) != 0) wake_receiver();
    return SendStatus::Sent;
  }

  // Receiver only.
  std::optional<T> try_pop() {
    Slot& slot = slots_[dequeue_pos_ & kMask];
    const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
    if (seq != dequeue_pos_ + 1) return std::nullopt;
    T* item = std::launder(reinterpret_cast<T*>(slot.storage));
    std::optional<T> out(std::move(*item));
    item->~T();
    slot.sequence.store(dequeue_pos_ + Capacity, std::memory_order_release);
    ++dequeue_pos_;
    return out;
  }

  // Receiver only: the next value, or nothing once every sender is gone and the ring is empty.
  std::optional<T> recv() { return wait(std::nullopt); }

  // Receiver only: as recv(), but also nothing once `deadline` has passed; closed() tells the
  // two apart.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    return wait(deadline);
  }

  // Receiver only: every sender is gone and nothing is left to take.
  [[nodiscard]] bool closed() const noexcept {
    return senders_.load(std::memory_order_acquire) == 0 &&
           enqueue_pos_.load(std::memory_order_acquire) == dequeue_pos_;
  }

  void add_sender() noexcept { senders_.fetch_add(1, std::memory_order_relaxed); }
  void remove_sender() noexcept {
    if (senders_.fetch_sub(1, std::memory_order_acq_rel) == 1) wake_receiver();
  }
  void close_receiver() noexcept { receiver_alive_.store(false, std::memory_order_release); }

 private:
  std::optional<T> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      // Requests tend to come in bursts (a key's press, then its release, several keys at once):
      // look again for a moment before paying for a sleep and the sender for a wake.
      for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        if (auto item = try_pop()) return item;
        cpu_relax();
      }
      if (senders_.load(std::memory_order_acquire) == 0 ||
          (deadline && std::chrono::steady_clock::now() >= *deadline)) {
        // A send may have completed just before the last sender left or the time ran out.
        return try_pop();
      }
      const std::uint32_t epoch = wake_epoch_.load(std::memory_order_acquire);
      // Announce the sleep, then look at the claimed positions. Every sender claims its slot
      // (sequentially consistent) before it reads the flag, so either it sees the flag and
      // wakes us, or we see its claim here and stay awake.
      receiver_sleeping_.store(1, std::memory_order_seq_cst);
      if (enqueue_pos_.load(std::memory_order_seq_cst) != dequeue_pos_) {
        receiver_sleeping_.store(0, std::memory_order_relaxed);
        // Claimed: the value is being moved in right now.
        continue;
      }
      if (senders_.load(std::memory_order_acquire) != 0) {
        if (deadline) {
          futex_wait_until(wake_epoch_, epoch, *deadline);
        } else {
          futex_wait(wake_epoch_, epoch);
        }
      }
      receiver_sleeping_.store(0, std::memory_order_relaxed);
    }
  }

  static constexpr std::size_t kMask = Capacity - 1;
  static constexpr int kSpinsBeforeSleep = 64;

  struct alignas(kCacheLine) Slot {
    std::atomic<std::size_t> sequence{0};
    alignas(T) std::byte storage[sizeof(T)];
  };

  static void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  void wake_receiver() noexcept {
    wake_epoch_.fetch_add(1, std::memory_order_release);
    futex_wake_one(wake_epoch_);
  }

  alignas(kCacheLine) std::atomic<std::size_t> enqueue_pos_{0};
  alignas(kCacheLine) std::size_t dequeue_pos_ = 0;
  alignas(kCacheLine) std::atomic<std::uint32_t> wake_epoch_{0};
  std::atomic<std::uint32_t> receiver_sleeping_{0};
  std::atomic<std::size_t> senders_{0};
  std::atomic<bool> receiver_alive_{true};
  std::array<Slot, Capacity> slots_;
};

}  // namespace detail

template <class T, std::size_t Capacity>
class ChannelSender {
  using Core = detail::ChannelCore<T, Capacity>;

 public:
  explicit ChannelSender(std::shared_ptr<Core> core) : core_(std::move(core)) {
    core_->add_sender();
  }
  ChannelSender(const ChannelSender& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~ChannelSender() {
    if (core_) core_->remove_sender();
  }

  // Never waits. On failure `value` is left untouched.
  SendStatus try_send(T& value) const { return core_->try_send(value); }

 private:
  std::shared_ptr<Core> core_;
};

template <class T, std::size_t Capacity>
class ChannelReceiver {
  using Core = detail::ChannelCore<T, Capacity>;

 public:
  explicit ChannelReceiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (core_) core_->close_receiver();
  }

  // Waits for the next value; nothing once the channel is closed and drained.
  std::optional<T> recv() { return core_->recv(); }
  // Waits at most until `deadline`; nothing once it has passed or the channel is closed and
  // drained, and closed() says which.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    return core_->recv_until(deadline);
  }
  // Takes the next value if one is waiting.
  std::optional<T> try_recv() { return core_->try_pop(); }
  // Every sender is gone and nothing is left to take.
  [[nodiscard]] bool closed() const noexcept { return core_->closed(); }

 private:
  std::shared_ptr<Core> core_;
};

template <class T, std::size_t Capacity>
std::pair<ChannelSender<T, Capacity>, ChannelReceiver<T, Capacity>> make_bounded_channel() {
  auto core = std::make_shared<detail::ChannelCore<T, Capacity>>();
  return {ChannelSender<T, Capacity>(core), ChannelReceiver<T, Capacity>(core)};
}

}  // namespace vorpell

// The play channel next to the obvious alternative, a mutex + condition-variable queue of the
// same capacity with the same non-blocking send. Compare the two columns of one run.
#include <benchmark/benchmark.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "vorpell/common/play_channel.hpp"

namespace {

using vorpell::SendStatus;
using vorpell::klep::PLAY_CHANNEL_CAPACITY;
using vorpell::klep::PlayRequest;
using vorpell::listen_key::Key;
using vorpell::listen_key::KeyEvent;

class MutexQueue {
 public:
  SendStatus try_send(PlayRequest& request) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return SendStatus::Disconnected;
      if (count_ == PLAY_CHANNEL_CAPACITY) return SendStatus::Full;
      ring_[(head_ + count_) % PLAY_CHANNEL_CAPACITY] = std::move(request);
      ++count_;
    }
    ready_.notify_one();
    return SendStatus::Sent;
  }
  std::optional<PlayRequest> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return count_ > 0 || closed_; });
    if (count_ == 0) return std::nullopt;
    std::optional<PlayRequest> out(std::move(*ring_[head_]));
    ring_[head_].reset();
    head_ = (head_ + 1) % PLAY_CHANNEL_CAPACITY;
    --count_;
    return out;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::array<std::optional<PlayRequest>, PLAY_CHANNEL_CAPACITY> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
};

struct LockFree {
  LockFree() {
    auto [s, r] = vorpell::klep::make_play_channel();
    sender.emplace(std::move(s));
    receiver.emplace(std::move(r));
  }
  SendStatus try_send(PlayRequest& request) { return sender->try_send(request); }
  std::optional<PlayRequest> recv() { return receiver->recv(); }
  void close() { sender.reset(); }
  std::optional<vorpell::klep::PlaySender> sender;
  std::optional<vorpell::klep::PlayReceiver> receiver;
};

PlayRequest request(std::uint32_t code) {
  return PlayRequest::Event(KeyEvent::press(Key::unknown(code)));
}

// One thread: send then receive, nothing ever waits. The cost a key press pays when the
// playback thread is awake.
template <class Queue>
void BM_SendReceiveSameThread(benchmark::State& state) {
  Queue queue;
  std::uint32_t i = 0;
  for (auto _ : state) {
    PlayRequest r = request(i++);
    benchmark::DoNotOptimize(queue.try_send(r));
    benchmark::DoNotOptimize(queue.recv());
  }
  state.SetItemsProcessed(state.iterations());
}

// Ping-pong between two threads over two queues: each hop hands a request to a receiver that is
// waiting for it. Time per iteration is one round trip.
template <class Queue>
void BM_WakeRoundTrip(benchmark::State& state) {
  Queue ping;
  Queue pong;
  std::thread echo([&] {
    while (auto r = ping.recv()) {
      while (pong.try_send(*r) == SendStatus::Full) {
      }
    }
    pong.close();
  });
  std::uint32_t i = 0;
  for (auto _ : state) {
    PlayRequest r = request(i++);
    while (ping.try_send(r) == SendStatus::Full) {
    }
    benchmark::DoNotOptimize(pong.recv());
  }
  ping.close();
  while (pong.recv()) {
  }
  echo.join();
}

// Producers flood one consumer; the producers retry on a full queue. Items per second.
template <class Queue>
void BM_Throughput(benchmark::State& state) {
  const auto producers = static_cast<int>(state.range(0));
  constexpr std::uint32_t kPerProducer = 100'000;
  for (auto _ : state) {
    Queue queue;
    std::thread consumer([&] {
      std::uint64_t n = 0;
      while (queue.recv()) {
        if (++n == std::uint64_t{kPerProducer} * producers) break;
      }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&queue, p] {
        for (std::uint32_t i = 0; i < kPerProducer; ++i) {
          PlayRequest r = request((static_cast<std::uint32_t>(p) << 24) | i);
          while (queue.try_send(r) == SendStatus::Full) std::this_thread::yield();
        }
      });
    }
    for (auto& t : threads) t.join();
    consumer.join();
    queue.close();
  }
  state.SetItemsProcessed(state.iterations() * kPerProducer * producers);
}

BENCHMARK(BM_SendReceiveSameThread<LockFree>)->Name("same_thread/lock_free");
BENCHMARK(BM_SendReceiveSameThread<MutexQueue>)->Name("same_thread/mutex_condvar");
BENCHMARK(BM_WakeRoundTrip<LockFree>)->Name("round_trip/lock_free")->UseRealTime();
BENCHMARK(BM_WakeRoundTrip<MutexQueue>)->Name("round_trip/mutex_condvar")->UseRealTime();
BENCHMARK(BM_Throughput<LockFree>)->Name("throughput/lock_free")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_Throughput<MutexQueue>)
    ->Name("throughput/mutex_condvar")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

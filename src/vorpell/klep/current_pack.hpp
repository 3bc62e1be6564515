// The cell through which the playback thread sees the loaded pack: swapped whole by pack
// selection, read for every key event without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "vorpell/common/sound_pack.hpp"

namespace vorpell::klep {

// Holds the current pack, or none.
//
// Readers never block, lock, allocate or free; writers may do all four. The pack is published
// as a slot, a small heap node holding the cell's share of the pack, and never changed after
// it is published. The cell keeps one counter of readers inside a read section.
//
//   reader: readers_ += 1; slot = slot_; ...use slot...; readers_ -= 1
//   writer: old = exchange(slot_, fresh); wait until readers_ == 0; delete old
//
// Why a deleted slot is never in use: every access to slot_ and readers_ above is
// sequentially consistent but the decrement, so they fall into one total order. A reader
// that saw `old` did its load, and before it its increment, ahead of the writer's exchange,
// hence ahead of the writer's read of the counter; the writer therefore counts that reader
// until its decrement. The counter is only ever changed by read-modify-writes, so the value
// zero that the writer finally reads comes at the end of a release sequence that holds every
// earlier reader's decrement (a release): all that those readers did with `old` happens
// before the writer deletes it. A reader whose increment comes after the writer's read of the
// counter comes after the exchange too, and sees the fresh slot.
//
// Dropping the slot drops the cell's share of the pack, so a replaced pack is freed by the
// writer unless someone else still holds a share. read() hands out no share at all, which is
// why the playback thread uses it: a share that a reader drops could be a pack's last. A read
// section lasts one look-up, so a writer waits at most that long; with several readers that
// overlap without a break it could wait longer, which the program, with its one playback
// thread, never does.
class CurrentPack {
 public:
  using SharedPack = std::shared_ptr<const soundpack::SoundPack>;

  CurrentPack() noexcept = default;
  explicit CurrentPack(SharedPack pack);
  ~CurrentPack();  // no reader may be left
  CurrentPack(const CurrentPack&) = delete;
  CurrentPack& operator=(const CurrentPack&) = delete;

  // Any thread. Calls `f` with the current pack, or with nullptr, and gives what it returns,
  // which must not point into the pack. The pack stays alive while `f` runs; `f` must not store
  // into this cell.
  template <class F>
  auto read(F&& f) const {
    const ReadSection section(readers_);
    const Slot* slot = slot_.load(std::memory_order_seq_cst);
    return std::forward<F>(f)(slot != nullptr ? slot->pack.get() : nullptr);
  }

  // Any thread. A share of the current pack, or none. Whoever drops the share may be the one
  // that frees the pack.
  [[nodiscard]] SharedPack load() const noexcept {
    const ReadSection section(readers_);
    const Slot* slot = slot_.load(std::memory_order_seq_cst);
    return slot != nullptr ? slot->pack : nullptr;
  }

  // Any thread outside a read section of this cell. Makes `pack` (or none) current, waits for
  // the readers that may still see the pack it replaces, and drops the cell's share of that.
  void store(SharedPack pack);

 private:
  struct Slot {
    SharedPack pack;  // never null
  };

  class ReadSection {
   public:
    explicit ReadSection(std::atomic<std::uint32_t>& readers) noexcept : readers_(readers) {
      readers_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~ReadSection() { readers_.fetch_sub(1, std::memory_order_release); }
    ReadSection(const ReadSection&) = delete;
    ReadSection& operator=(const ReadSection&) = delete;

   private:
    std::atomic<std::uint32_t>& readers_;
  };

  std::atomic<const Slot*> slot_{nullptr};  // none while the cell is empty
  mutable std::atomic<std::uint32_t> readers_{0};
  static_assert(std::atomic<const Slot*>::is_always_lock_free);
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace vorpell::klep

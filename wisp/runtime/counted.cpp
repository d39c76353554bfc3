/*
 * Keeps a counted object's memory alive while another thread may still be reading its count. A
 * taker posts the object's word, then checks its holder again; the thread that drops the last
 * reference waits for that word to leave each entry in turn, and only then are the destructor run
 * and the block freed.
 */
#include "wisp/runtime/counted.h"

#include <new>
#include <thread>

namespace Wisp {

namespace CountGuard {

namespace {

constexpr u32 kEntries = 64;
std::atomic<u32> g_Entries[kEntries];
std::atomic<u32> g_NextStart{0};

}  // namespace

u32 Enter(u32 word) {
  thread_local const u32 start = g_NextStart.fetch_add(1, std::memory_order_relaxed) % kEntries;
  for (;;) {
    for (u32 i = 0; i < kEntries; ++i) {
      const u32 entry = (start + i) % kEntries;
      // Zero marks a free entry, so the posted word must not be 0.
      u32 expected = 0;
      if (g_Entries[entry].compare_exchange_strong(expected, word, std::memory_order_seq_cst)) return entry;
    }
    std::this_thread::yield();
  }
}

void Leave(u32 entry) { g_Entries[entry].store(0, std::memory_order_seq_cst); }

void WaitUnguarded(const void* object) {
  // A counted object held by holders lies in the arena: its word is its low 32 bits.
  const u32 word = static_cast<u32>(reinterpret_cast<Keel::uptr>(object));
  for (u32 i = 0; i < kEntries; ++i)
    while (g_Entries[i].load(std::memory_order_seq_cst) == word) std::this_thread::yield();
}

}  // namespace CountGuard

void CountedObject::DestroyAndFree() {
  this->~CountedObject();
  MemFree(this);
}

LivenessToken* LivenessToken::Create(void* target) { return NewCounted<LivenessToken>(target); }

}  // namespace Wisp

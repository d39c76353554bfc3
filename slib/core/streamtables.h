// The two refill lists the streaming thread serves, and its error handler. Table A holds up to
// 128 voices that play wave data held in memory, guarded by mutex A, and is refilled under that
// mutex. Table B holds the voices that stream their data from files (min(2 x the maximum stream
// count, 100) entries), guarded by mutex B only while the streaming thread copies the voices that
// want data into its snapshot; it refills them outside the lock, each held by its refill guard.
// The tables exist from the streaming start to the streaming stop (ready flag).
#pragma once

#include <atomic>

#include "engine/base/error/interface.h"
#include "keel/core/types.h"

namespace Keel {
class CriticalSection;
}

namespace SLib {

// A voice in a refill list, as the streaming thread sees it.
class RefillVoice {
 public:
  // Buffers queued on the voice; below kWantsData the voice wants data.
  static constexpr u32 kWantsData = 4;
  virtual u32 GetQueuedBuffers() const = 0;
  // Reads and queues the voice's next buffers (streaming thread).
  virtual void Refill() = 0;
  // Raised while the streaming thread refills the voice outside mutex B.
  std::atomic<u32> refillGuard{0};

 protected:
  ~RefillVoice() = default;
};

struct StreamTables {
  static constexpr u32 kMemoryCapacity = 128;
  static constexpr u32 kStreamLimit = 100;

  Keel::CriticalSection* mutexA = nullptr;
  RefillVoice* memoryVoices[kMemoryCapacity] = {};
  u32 memoryCount = 0;
  Keel::CriticalSection* mutexB = nullptr;
  RefillVoice** streamVoices = nullptr;  // global allocator, streamCapacity entries
  u32 streamCapacity = 0;
  u32 streamCount = 0;
  RefillVoice* snapshot[kStreamLimit] = {};  // streaming thread only
  u32 snapshotCount = 0;
  std::atomic<u32> ready{0};
  // Counts the streaming starts: a voice listed under an earlier one is in no list now.
  u32 generation = 0;
};

StreamTables& GetStreamTables();
// Table B's size for a maximum stream count: min(2 x count, 100).
u32 StreamTableSize(s32 maxStream);

// The streaming thread's error handler: errors of kind 1 are handled (2), every other kind asks
// to be called again (1).
class StreamErrorHandler final : public error::ErrorHandler {
 public:
  u32 OnError(u32 code, u32 argument) override;
};

}  // namespace SLib

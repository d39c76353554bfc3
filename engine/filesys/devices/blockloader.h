// The block loader and expander threads behind compressed big files. Readers
// queue requests for stored blocks: a demand on a cache miss (the reader then
// waits) and read-ahead after every hit. The loader thread reads a request's
// stored bytes into a pooled read buffer and checks them; the expander thread
// expands loaded requests into the owner's cache. One loader exists while at
// least one compressed big file is open.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "engine/base/thread/thread.h"
#include "engine/filesys/devices/blockcache.h"

class CompressedBigFileReader;

struct BlockRequest {
  CompressedBigFileReader* owner = nullptr;
  BlockDescriptor block;
  u8* buffer = nullptr;  // stored bytes once loaded
  u8 demand = 0;         // 1: a reader waits for it
  u32 priority = 0;      // smaller first
  f32 stamp = 0;         // clock seconds when made or last re-prioritised

  bool Is(const CompressedBigFileReader* reader, u64 filePosition) const {
    return owner == reader && block.filePosition == filePosition;
  }
};

// Clocks and waits of the block threads, replaceable by tests.
struct BlockLoaderClock {
  f32 (*now)();            // seconds; the engine timer by default
  void (*sleep)(u32 ms);  // the pause between reopen attempts and a waiting reader's 1 ms
};
void SetBlockLoaderClock(const BlockLoaderClock& clock);
const BlockLoaderClock& GetBlockLoaderClock();

// Error code posted once to the error service when a stored block fails its checksum seven times.
constexpr u32 kBlockUnreadableError = 1501090;

// A step RecoverFailedPack takes between closing the failing file and reopening it (the file system
// that reads packs around a failing one sets it); null for none.
using PackRecoveryStep = void (*)(CompressedBigFileReader* failing);
void SetPackRecoveryStep(PackRecoveryStep step);

// Closes reader's file, takes the recovery step, then reopens the file every second until it opens or
// stopRequested answers true. True when the file is open again.
bool RecoverFailedPack(CompressedBigFileReader* reader, bool (*stopRequested)(void* context), void* context);

// 64-byte aligned read buffers reused lowest address first.
class ReadBufferPool {
 public:
  explicit ReadBufferPool(u32 size) : m_Size(size) {}
  ~ReadBufferPool();
  ReadBufferPool(const ReadBufferPool&) = delete;
  ReadBufferPool& operator=(const ReadBufferPool&) = delete;

  // A buffer of at least Size() bytes; null when memory runs out.
  u8* Acquire(u32* size);
  void Release(u8* buffer);
  void Raise(u32 size);
  u32 Size();

 private:
  std::mutex m_Mutex;
  u32 m_Size;
  std::map<u8*, u32> m_Free;
  std::map<u8*, u32> m_InUse;
};

class BlockLoader;

class BlockExpander : public thr::WorkerThreadBase {
 public:
  explicit BlockExpander(BlockLoader& loader);
  u32 Run() override;
  // Holds the thread between two expansions (the calling thread owns the hold until Resume).
  void Pause();
  void Resume();
  // Requests the stop and joins the thread.
  void StopThread();
  void WakeUp() { m_RequestEvent.Set(); }
  thr::Event& ProcessedEvent() { return m_ProcessedEvent; }

 private:
  bool ExpandOne();

  BlockLoader& m_Loader;
  std::atomic<bool> m_Paused{false};
  std::mutex m_Busy;
  thr::Event m_ProcessedEvent;
  thr::Event m_RequestEvent;
};

class BlockLoader : public thr::WorkerThreadBase {
 public:
  // Seconds after which read-ahead that was never served is dropped.
  static constexpr f32 kStaleSeconds = 120.0f;
  static constexpr u32 kLoadAttempts = 7;

  explicit BlockLoader(u32 readBufferSize);
  ~BlockLoader() override;

  // The loader of the open compressed big files, or null.
  static BlockLoader* Instance();
  // Counts an open reader, creating the loader and starting both threads for the first one; waits
  // until the expander runs. Called by CompressedBigFileReader::Open; the loader lives until the
  // reader's DetachReader.
  static BlockLoader* AttachReader(u32 readBufferSize);
  // Drops a closing reader's requests; the last one stops both threads and destroys the loader.
  static void DetachReader(CompressedBigFileReader* reader);

  // Queues read-ahead of count blocks after block (demandMode: at the reader's priority). Any thread.
  u32 Prefetch(u32 count, const BlockDescriptor& block, CompressedBigFileReader* reader, bool demandMode);
  // Queues block as a demand of reader, cancelling its read-ahead that is not loaded yet. Any thread.
  void Demand(CompressedBigFileReader* reader, const BlockDescriptor& block);
  // Removes reader's requests with both threads held; answers the open readers left.
  u32 RemoveReader(CompressedBigFileReader* reader);
  void RaiseBufferSize(u32 size) { m_Pool.Raise(size); }
  // Stops the expander, then the loader (joins both).
  void Stop();

  // True once reader's demand for block failed (the record is taken) or the loader stopped on a bad block.
  bool TakeFailure(const CompressedBigFileReader* reader, const BlockDescriptor& block);
  // True after a block failed its checksum every time: nothing more is loaded.
  bool HasStopped() const { return m_Stopped.load(std::memory_order_acquire); }

  // Holds both threads between two requests so that the queue can be inspected; the calling
  // thread must call Resume.
  void Pause();
  void Resume();
  std::vector<BlockRequest> QueueCopy();
  BlockExpander& Expander() { return m_Expander; }
  thr::Event& ProcessedEvent() { return m_Expander.ProcessedEvent(); }
  // Readers waiting in RequestAndWait: a reader passes a wake-up on only when others wait.
  std::atomic<u32>& Waiters() { return m_Waiters; }
  u32 Run() override;

 private:
  friend class BlockExpander;
  enum class LoadResult { kLoaded, kTooBig, kUnreadable, kAbandoned };

  u32 PrefetchLocked(u32 count, BlockDescriptor block, CompressedBigFileReader* reader, bool demandMode);
  // Demand under the queue mutex; true when the loader has a new request to wake for.
  bool DemandLocked(CompressedBigFileReader* reader, const BlockDescriptor& block);
  void Sort();
  s32 FindQueued(const CompressedBigFileReader* reader, u64 filePosition) const;
  LoadResult Load(const BlockRequest& request, u8* buffer, u32 bufferSize);
  void RecordFailure(const BlockRequest& request);

  std::mutex m_Busy;
  std::mutex m_QueueMutex;  // guards the queue, the request being loaded, the reader count and failures
  std::vector<BlockRequest> m_Queue;
  BlockRequest m_Loading;
  std::vector<BlockRequest> m_Failures;
  thr::Event m_WakeEvent;
  thr::Event m_ExpanderStarted;  // set once the loader thread has started the expander
  std::atomic<bool> m_Paused{false};
  std::atomic<bool> m_Stopped{false};
  std::atomic<const CompressedBigFileReader*> m_Removing{nullptr};
  u32 m_OpenReaders = 0;
  std::atomic<u32> m_Waiters{0};
  ReadBufferPool m_Pool;
  BlockExpander m_Expander;
};

// The preloader "loa::Implementation", published as "loa::Interface".
// Each thread that loads keeps a ring of requests in thread-local storage (loa::CreateThreadRing) and
// carries it out with Flush; loaded objects are shared process-wide through two ordered maps (key ->
// {object, use count}, object -> key) guarded by one table mutex, so the main thread and the loading
// thread may flush at once: a key that one thread is loading is waited for by the others, never loaded
// twice. Each object keeps the loader that made it (its kind): a request naming another loader is
// refused, said once per key, and never handed an object it would take for something else.
// Requested keys found in the remapping table ("SwapRef", LoadSwapRef) are replaced by their
// partner before they are queued.
#pragma once

#include <atomic>

#include "engine/base/com/classrecord.h"
#include "engine/base/loa/interface.h"

namespace loa {

// Slots of a ring; it grows (keeping the order) rather than overwrite a request not carried out yet.
constexpr u32 kRingSlots = 15000;

// Engine initialisation, on the main thread: prepares the remapping table (room for 100 pairs) and
// creates the calling thread's ring. False when the table cannot be prepared.
bool Init();
// Engine shutdown, on the main thread: frees the calling thread's ring and empties both maps and the
// remapping table (the objects themselves are not destroyed). An object still in use keeps its
// use count: AddRef and Release go on counting for it, and its last Release answers true.
void Shutdown();
// Creates the calling thread's ring (nothing when it has one); false when it cannot be allocated.
bool CreateThreadRing();
// Frees the calling thread's ring; its pending requests are dropped.
void FreeThreadRing();
bool HasThreadRing();
// The key whose loader is running in the calling thread's flush, or the null key.
u32 CurrentKey();
// The partner of a remapped key, or the key itself; pairs in the remapping table.
u32 RemapKey(u32 key);
u32 RemapTableSize();

class Implementation : public Interface {
 public:
  static constexpr u32 kVersion = 2;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  Implementation() = default;
  ~Implementation() override;
  Implementation(const Implementation&) = delete;
  Implementation& operator=(const Implementation&) = delete;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Reads the file through the big-file service under the remapping mutex. A missing file logs
  // "[Loading]ERR0006: ..." and leaves the table empty; at most the pairs the file's bytes hold are read.
  void LoadSwapRef(u32 fileKey) override;
  // Any thread with a ring; the flag is for the file-preloading variant.
  s32 Request(u32 key, u32* output, Loader loader, u32 userValue, u32 flag) override;
  bool Release(void* object) override;
  void Register(u32 key, void* object) override;
  void RegisterAs(u32 key, void* object, Loader kind) override;
  void AddRef(void* object) override;
  // Nothing for an object that is not in the tables.
  void SetUseCount(void* object, s32 count) override;
  u32 KeyOf(void* object) override;
  void* ObjectOf(u32 key) override;
  Loader KindOf(u32 key) override;
  s32 UseCountOfKey(u32 key) override;
  s32 UseCountOfObject(void* object) override;
  void FormatObjectName(char* buffer, u32 size, void* object) override;
  // On the thread that made the requests; loaders run outside the table mutex. May wait for a key
  // that another thread is loading.
  void Flush() override;
  u32 RequestMark() override;
  void Withdraw(u32 mark) override;
  // The loading thread swaps the callback while other threads read it; the callback itself
  // acts only on the loading thread.
  NotifyCallback GetNotifyCallback() override { return m_NotifyCallback.load(std::memory_order_acquire); }
  void SetNotifyCallback(NotifyCallback callback) override { m_NotifyCallback.store(callback, std::memory_order_release); }
  void RestoreTables() override;
  void SaveTables() override;
  void Abort() override;
  bool IsAborted() override;
  // The plain preloader reads nothing ahead: size 0, null.
  void* TakePreloaded(u32 key, u32* size) override;

 private:
  std::atomic<NotifyCallback> m_NotifyCallback{nullptr};
  std::atomic<bool> m_Aborted{false};
};

// The engine that reads whole files ahead for the file-preloading variant (the disk-reading service's
// asynchronous reader). Called on the requesting thread and on the file system's thread.
class PreloadEngine {
 public:
  virtual ~PreloadEngine() = default;
  // Takes the key for reading; false when it refuses. The handle names the read afterwards.
  virtual bool Accept(u32 key, u32* handle) = 0;
  // Starts reading the whole file into the block (size bytes); timing in seconds, priority -1 lowest.
  virtual void StartRead(u32 handle, void* block, u32 size, f32 timing, s32 priority) = 0;
  // True once the whole file is in the block.
  virtual bool IsComplete(u32 handle) = 0;
  // Stops an unfinished read; when it returns the engine no longer touches the block.
  virtual void Cancel(u32 handle) = 0;
};

// The file-preloading variant: a request with the flag set starts reading the file ahead into a block
// that the file system then takes (TakePreloaded) instead of reading the pack; the size comes from the
// big-file service (GetFileSize), files of unknown size are not read ahead. Nothing in this
// configuration creates it (the disk-reading service is never set up).
class impPreload : public Implementation {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // engine may be null (no reading ahead). The table of preloads starts empty.
  explicit impPreload(PreloadEngine* engine);
  // Cancels the reads still running and frees every block not taken.
  ~impPreload() override;

  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  s32 Request(u32 key, u32* output, Loader loader, u32 userValue, u32 flag) override;
  // A completed read: its block (the caller frees it through the engine allocator) and size. An
  // unfinished one is cancelled and freed: null, size 0. Either way the entry is forgotten.
  void* TakePreloaded(u32 key, u32* size) override;

  // Preloads started and not taken.
  u32 PendingPreloads() const;

 private:
  struct Table;
  PreloadEngine* m_Engine;
  Table* m_Table;
};

}  // namespace loa

#include "engine/base/preloader/preloader.h"

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/containers/dynarray.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "keel/pattern/map.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadid.h"

namespace loa {

com::ClassRecord Implementation::s_ClassRecord = {"loa::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};
com::ClassRecord impPreload::s_ClassRecord = {"loa::impPreload", &impPreload::Create, sizeof(impPreload),
                                              nullptr, nullptr, nullptr};

namespace {

com::ClassRecordLink s_Link(Implementation::s_ClassRecord);
com::ClassRecordLink s_PreloadLink(impPreload::s_ClassRecord);

// A mutex made when the program starts and closed when it ends. The lowercase spellings let a
// condition variable wait on it.
class StaticMutex {
 public:
  StaticMutex() { m_Section.Init(); }
  ~StaticMutex() { m_Section.Destroy(); }
  void Lock() { m_Section.Enter(); }
  void Unlock() { m_Section.Leave(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  Keel::CriticalSection m_Section;
};

using Lock = Keel::ScopedLock<StaticMutex>;

StaticMutex g_TableMutex;
StaticMutex g_SwapMutex;
// Signalled under the table mutex whenever a key's load ends. Made on first use: its
// construction allocates, and a program whose engine arena could not be reserved gets null
// from operator new during static initialisation, before it reports why it cannot start.
std::condition_variable_any& LoadEnded() {
  static std::condition_variable_any loadEnded;
  return loadEnded;
}

// Keel maps are keyed by signed 32-bit words; keys and references keep their bits.
s32 MapKey(u32 value) { return static_cast<s32>(value); }

struct KeyEntry {
  u32 object;  // the object's 32-bit arena reference
  s32 useCount;
  Loader kind;  // the loader that made the object; null for one registered without a kind
};

// The shared-object tables. Made on first use (the library's allocator exists by then) and kept for
// the whole process.
struct Tables {
  Keel::Map<KeyEntry> byKey;
  Keel::Map<u32> byObject;
  Keel::Map<KeyEntry> backupByKey;
  Keel::Map<u32> backupByObject;
  // Keys whose loader is running, with the id of the loading thread.
  Keel::Map<u32> loading;
  // Keys whose request of another kind was refused and said (once per key).
  Keel::Map<u32> refusedKeys;
  // The objects still in use when the tables were emptied, by reference, with their use counts:
  // no request finds them any more, but their holders' uses go on counting, so that only the
  // last release frees the object.
  Keel::Map<s32> outliving;
};

Tables& GetTables() {
  static Tables* tables = new Tables;
  return *tables;
}

// The key-remapping table: from key -> to key, ordered by the from key.
KeyedArray g_SwapRef;

// One thread's queue of requests. Slots hold copies of the requests; they are carried out from the
// read index to the write index.
struct Ring {
  u32 first;  // not used
  RequestSlot* slots;
  u32 capacity;
  u32 read;
  u32 write;
  u32 currentKey;
  bool grownLogged;
  u32 queued;  // requests queued since the ring was made (wraps): marks for Withdraw
};

thread_local Ring* t_Ring = nullptr;

RequestSlot* AllocateSlots(u32 count) {
  return static_cast<RequestSlot*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(RequestSlot)), 8));
}

// Doubles the ring, keeping the pending requests in order from slot 0. False when no memory.
bool GrowRing(Ring* ring) {
  const u32 pending = (ring->write + ring->capacity - ring->read) % ring->capacity;
  if (ring->capacity > 0x7FFFFFFFu / sizeof(RequestSlot)) return false;
  const u32 capacity = ring->capacity * 2;
  RequestSlot* slots = AllocateSlots(capacity);
  if (!slots) return false;
  for (u32 i = 0; i < pending; ++i) slots[i] = ring->slots[(ring->read + i) % ring->capacity];
  mem::AllocatorFree(ring->slots);
  ring->slots = slots;
  ring->capacity = capacity;
  ring->read = 0;
  ring->write = pending;
  if (!ring->grownLogged) {
    ring->grownLogged = true;
    Keel::DebugPrintDefault("[Loading]Request ring full: %u requests wait for a flush; it grows to %u slots\n",
                            pending, capacity);
  }
  return true;
}

// The partner of a remapped key, else the key itself. Read without the remapping mutex: the table
// is replaced only while no thread requests keys.
u32 Remap(u32 key) {
  if (!g_SwapRef.Count()) return key;
  const u32* partner = static_cast<const u32*>(g_SwapRef.Get(key, nullptr));
  return partner ? *partner : key;
}

// Under the table mutex.
void RegisterLocked(u32 key, void* object, Loader kind) {
  Tables& t = GetTables();
  const u32 ref = Keel::ToRef32(object);
  Keel::MapBase::Node* node = t.byKey.Find(MapKey(key));
  if (node != t.byKey.End()) {
    KeyEntry& entry = Keel::Map<KeyEntry>::Value(node);
    // The replaced object no longer names this key.
    if (entry.object != ref) {
      Keel::MapBase::Node* old = t.byObject.Find(MapKey(entry.object));
      if (old != t.byObject.End() && Keel::Map<u32>::Value(old) == key) t.byObject.Erase(old);
    }
    entry = {ref, 1, kind};
  } else {
    t.byKey.Insert(MapKey(key), {ref, 1, kind});
  }
  Keel::MapBase::Node* back = t.byObject.Find(MapKey(ref));
  if (back != t.byObject.End()) {
    Keel::Map<u32>::Value(back) = key;
  } else {
    t.byObject.Insert(MapKey(ref), key);
  }
}

// The key entry of an object, or null; under the table mutex.
KeyEntry* EntryOfObject(void* object) {
  if (!object) return nullptr;
  Tables& t = GetTables();
  Keel::MapBase::Node* back = t.byObject.Find(MapKey(Keel::ToRef32(object)));
  if (back == t.byObject.End()) return nullptr;
  Keel::MapBase::Node* node = t.byKey.Find(MapKey(Keel::Map<u32>::Value(back)));
  return node != t.byKey.End() ? &Keel::Map<KeyEntry>::Value(node) : nullptr;
}

template <class V>
void CopyMap(const Keel::Map<V>& from, Keel::Map<V>& to) {
  to.Clear();
  for (Keel::MapBase::Node* n = from.Begin(); n != from.End(); n = from.Next(n)) {
    to.Insert(Keel::Map<V>::Key(n), Keel::Map<V>::Value(n));
  }
}

// Replaces the pair of maps "to" by copies of the pair "from"; under the table mutex.
void CopyMaps(const Keel::Map<KeyEntry>& fromByKey, const Keel::Map<u32>& fromByObject, Keel::Map<KeyEntry>& toByKey,
              Keel::Map<u32>& toByObject) {
  CopyMap(fromByKey, toByKey);
  CopyMap(fromByObject, toByObject);
}

// Blanks the ring's requests queued after the mark that still wait (the flush skips a null key).
void WithdrawSince(Ring* ring, u32 mark) {
  const u32 pending = (ring->write + ring->capacity - ring->read) % ring->capacity;
  const u32 since = ring->queued - mark;
  const u32 count = since < pending ? since : pending;
  for (u32 i = 1; i <= count; ++i) {
    RequestSlot& slot = ring->slots[(ring->write + ring->capacity - i) % ring->capacity];
    slot.key = 0;
    slot.output = nullptr;
  }
}

// The refusal of a request whose key holds an object of another kind; said once per key. Under
// the table mutex.
void RefuseOtherKind(u32 key) {
  Tables& t = GetTables();
  if (t.refusedKeys.Find(MapKey(key)) != t.refusedKeys.End()) return;
  t.refusedKeys.Insert(MapKey(key), key);
  Keel::DebugPrintDefault("[Loading]Request of $k%08X refused: the object loaded under that key is of another kind\n",
                          key);
}

// The object of a non-null key: a use more of the registered one when it is of the kind the slot
// asks for (null when it is of another), or what the slot's loader gives (registered when not
// null; a loader that gives null has its requests still waiting withdrawn, since they point into
// what it freed). A key that another thread is loading is waited for.
void* Resolve(Ring* ring, RequestSlot& slot) {
  Tables& t = GetTables();
  const u32 self = Keel::CurrentThreadId();
  {
    std::unique_lock<StaticMutex> lock(g_TableMutex);
    for (;;) {
      Keel::MapBase::Node* node = t.byKey.Find(MapKey(slot.key));
      if (node != t.byKey.End()) {
        KeyEntry& entry = Keel::Map<KeyEntry>::Value(node);
        if (entry.kind != slot.loader) {
          RefuseOtherKind(slot.key);
          return nullptr;
        }
        ++entry.useCount;
        return Keel::FromRef32(entry.object);
      }
      Keel::MapBase::Node* busy = t.loading.Find(MapKey(slot.key));
      // A loader of this very thread that flushes its own key loads it again rather than wait on itself.
      if (busy == t.loading.End() || Keel::Map<u32>::Value(busy) == self) break;
      LoadEnded().wait(lock);
    }
    t.loading.Insert(MapKey(slot.key), self);
  }

  ring->currentKey = slot.key;
  const u32 queuedBefore = ring->queued;
  void* object = slot.loader ? slot.loader(&slot) : nullptr;
  if (!object) WithdrawSince(ring, queuedBefore);

  Lock lock(g_TableMutex);
  // This thread's mark of the key (a key flushed again by its own loader is marked twice).
  Keel::MapBase::Node* mark = t.loading.Find(MapKey(slot.key));
  while (mark != t.loading.End() && Keel::Map<u32>::Key(mark) == MapKey(slot.key)) {
    if (Keel::Map<u32>::Value(mark) == self) {
      t.loading.Erase(mark);
      break;
    }
    mark = t.loading.Next(mark);
  }
  if (object) RegisterLocked(slot.key, object, slot.loader);
  LoadEnded().notify_all();
  return object;
}

// The file's byte order is marked in the header's short 0: 1 for big-endian data.
bool IsBigEndianFile(const DataFileHeader& header) { return header.Short0() == 1; }

}  // namespace

bool CreateThreadRing() {
  if (t_Ring) return true;
  Ring* ring = static_cast<Ring*>(mem::AllocatorAlloc(sizeof(Ring), 8));
  if (!ring) return false;
  RequestSlot* slots = AllocateSlots(kRingSlots);
  if (!slots) {
    mem::AllocatorFree(ring);
    return false;
  }
  *ring = {0, slots, kRingSlots, 0, 0, 0, false, 0};
  t_Ring = ring;
  return true;
}

void FreeThreadRing() {
  Ring* ring = t_Ring;
  if (!ring) return;
  t_Ring = nullptr;
  mem::AllocatorFree(ring->slots);
  mem::AllocatorFree(ring);
}

bool HasThreadRing() { return t_Ring != nullptr; }

u32 CurrentKey() { return t_Ring ? t_Ring->currentKey : 0; }

u32 RemapKey(u32 key) { return Remap(key); }

u32 RemapTableSize() { return g_SwapRef.Count(); }

bool Init() {
  {
    Lock lock(g_TableMutex);
    GetTables().outliving.Clear();
  }
  {
    Keel::ScopedLock<StaticMutex> lock(g_SwapMutex);
    g_SwapRef.Free();
    if (!g_SwapRef.Init(4, 100, true)) return false;
  }
  return CreateThreadRing();
}

void Shutdown() {
  FreeThreadRing();
  {
    Lock lock(g_TableMutex);
    Tables& t = GetTables();
    t.outliving.Clear();
    for (Keel::MapBase::Node* n = t.byKey.Begin(); n != t.byKey.End(); n = t.byKey.Next(n)) {
      const KeyEntry& entry = Keel::Map<KeyEntry>::Value(n);
      if (entry.useCount > 0) t.outliving.Insert(MapKey(entry.object), entry.useCount);
    }
    t.byKey.Clear();
    t.byObject.Clear();
    t.backupByKey.Clear();
    t.backupByObject.Clear();
    t.refusedKeys.Clear();
  }
  Keel::ScopedLock<StaticMutex> lock(g_SwapMutex);
  g_SwapRef.Free();
}

com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

Implementation::~Implementation() {
  if (GetInterface() == this) SetInterface(nullptr);
}

void Implementation::LoadSwapRef(u32 fileKey) {
  if (!fileKey) return;
  Keel::ScopedLock<StaticMutex> lock(g_SwapMutex);
  g_SwapRef.Clear();

  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(fileKey, &stream, 0) || !stream) {
    // A failed open may leave its stream to the caller.
    if (files && stream && !files->ReleaseFile(stream)) delete stream;
    Keel::DebugPrintDefault("[Loading]ERR0006: SwapRef file $k%08X can't be found in project\n", fileKey);
    return;
  }

  DataFileHeader header(true);
  StreamReader reader(stream, false);
  header.Read(reader);
  reader.Init(stream, IsBigEndianFile(header));
  // No more pairs than the file's bytes hold, whatever the header claims.
  const u32 size = stream->GetSize(), position = stream->Tell();
  const u32 present = position < size ? (size - position) / 8 : 0;
  const u32 count = header.PayloadSize() / 8 < present ? header.PayloadSize() / 8 : present;

  g_SwapRef.Free();
  g_SwapRef.Init(4, count, true);
  for (u32 i = 0; i < count; ++i) {
    u32 from = 0, to = 0;
    reader.ReadU32(&from);
    reader.ReadU32(&to);
    g_SwapRef.Insert(from, &to);
  }
  files->ReleaseFile(stream);
}

s32 Implementation::Request(u32 key, u32* output, Loader loader, u32 userValue, u32) {
  if (!key) {
    if (output) *output = 0;
    return 0;
  }
  key = Remap(key);
  Ring* ring = t_Ring;
  if (!ring) {
    Keel::DebugPrintDefault("[Loading]Request of $k%08X on a thread without a request ring\n", key);
    if (output) *output = 0;
    return 0;
  }
  // Never overwrite a request that has not been carried out.
  if ((ring->write + 1) % ring->capacity == ring->read && !GrowRing(ring)) {
    Keel::DebugPrintDefault("[Loading]Request of $k%08X dropped: the request ring cannot grow\n", key);
    if (output) *output = 0;
    return 0;
  }
  ring->slots[ring->write] = {key, userValue, output, loader};
  ring->write = (ring->write + 1) % ring->capacity;
  ++ring->queued;
  return ring->write == 0 ? 1 : 0;
}

void Implementation::Flush() {
  Ring* ring = t_Ring;
  if (!ring) return;
  ring->currentKey = 0;
  while (ring->read != ring->write && !m_Aborted.load(std::memory_order_acquire)) {
    // A copy: loaders may grow the ring, or flush it themselves, while this request is carried out.
    RequestSlot slot = ring->slots[ring->read];
    ring->read = (ring->read + 1) % ring->capacity;
    void* object = slot.key ? Resolve(ring, slot) : nullptr;
    if (slot.output) *slot.output = Keel::ToRef32(object);
  }
  ring->read = 0;
  ring->write = 0;
  ring->currentKey = 0;
}

bool Implementation::Release(void* object) {
  if (!object) return true;
  Lock lock(g_TableMutex);
  Tables& t = GetTables();
  Keel::MapBase::Node* back = t.byObject.Find(MapKey(Keel::ToRef32(object)));
  if (back == t.byObject.End()) {
    Keel::MapBase::Node* held = t.outliving.Find(MapKey(Keel::ToRef32(object)));
    if (held == t.outliving.End()) return true;
    if (--Keel::Map<s32>::Value(held) > 0) return false;
    t.outliving.Erase(held);
    return true;
  }
  Keel::MapBase::Node* node = t.byKey.Find(MapKey(Keel::Map<u32>::Value(back)));
  if (node != t.byKey.End() && --Keel::Map<KeyEntry>::Value(node).useCount > 0) return false;
  t.byKey.Erase(node);
  t.byObject.Erase(back);
  return true;
}

void Implementation::Register(u32 key, void* object) { RegisterAs(key, object, nullptr); }

void Implementation::RegisterAs(u32 key, void* object, Loader kind) {
  Lock lock(g_TableMutex);
  RegisterLocked(key, object, kind);
}

u32 Implementation::RequestMark() { return t_Ring ? t_Ring->queued : 0; }

void Implementation::Withdraw(u32 mark) {
  if (Ring* ring = t_Ring) WithdrawSince(ring, mark);
}

void Implementation::AddRef(void* object) {
  Lock lock(g_TableMutex);
  if (KeyEntry* entry = EntryOfObject(object)) {
    ++entry->useCount;
    return;
  }
  Tables& t = GetTables();
  Keel::MapBase::Node* held = object ? t.outliving.Find(MapKey(Keel::ToRef32(object))) : t.outliving.End();
  if (held != t.outliving.End()) ++Keel::Map<s32>::Value(held);
}

void Implementation::SetUseCount(void* object, s32 count) {
  Lock lock(g_TableMutex);
  if (KeyEntry* entry = EntryOfObject(object)) entry->useCount = count;
}

u32 Implementation::KeyOf(void* object) {
  if (!object) return 0;
  Lock lock(g_TableMutex);
  Tables& t = GetTables();
  Keel::MapBase::Node* back = t.byObject.Find(MapKey(Keel::ToRef32(object)));
  return back != t.byObject.End() ? Keel::Map<u32>::Value(back) : 0;
}

void* Implementation::ObjectOf(u32 key) {
  Lock lock(g_TableMutex);
  Tables& t = GetTables();
  Keel::MapBase::Node* node = t.byKey.Find(MapKey(key));
  return node != t.byKey.End() ? Keel::FromRef32(Keel::Map<KeyEntry>::Value(node).object) : nullptr;
}

Loader Implementation::KindOf(u32 key) {
  Lock lock(g_TableMutex);
  Tables& t = GetTables();
  Keel::MapBase::Node* node = t.byKey.Find(MapKey(key));
  return node != t.byKey.End() ? Keel::Map<KeyEntry>::Value(node).kind : nullptr;
}

s32 Implementation::UseCountOfKey(u32 key) {
  Lock lock(g_TableMutex);
  Tables& t = GetTables();
  Keel::MapBase::Node* node = t.byKey.Find(MapKey(key));
  return node != t.byKey.End() ? Keel::Map<KeyEntry>::Value(node).useCount : 0;
}

s32 Implementation::UseCountOfObject(void* object) {
  Lock lock(g_TableMutex);
  const KeyEntry* entry = EntryOfObject(object);
  return entry ? entry->useCount : 0;
}

void Implementation::FormatObjectName(char* buffer, u32 size, void* object) {
  if (!buffer || !size) return;
  std::snprintf(buffer, size, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(object));
}

void Implementation::RestoreTables() {
  Lock lock(g_TableMutex);
  Tables& t = GetTables();
  CopyMaps(t.backupByKey, t.backupByObject, t.byKey, t.byObject);
}

void Implementation::SaveTables() {
  Lock lock(g_TableMutex);
  Tables& t = GetTables();
  CopyMaps(t.byKey, t.byObject, t.backupByKey, t.backupByObject);
  t.byKey.Clear();
  t.byObject.Clear();
}

void Implementation::Abort() { m_Aborted.store(true, std::memory_order_release); }

bool Implementation::IsAborted() { return m_Aborted.load(std::memory_order_acquire); }

void* Implementation::TakePreloaded(u32, u32* size) {
  if (size) *size = 0;
  return nullptr;
}

// ---- the file-preloading variant

struct impPreload::Table {
  struct Entry {
    void* block;
    u32 size;
    u32 handle;
  };
  Keel::CriticalSection mutex;
  Keel::Map<Entry> entries;
};

com::Interface* impPreload::Create(void* memory) {
  // The disk-reading service that would give the preload engine is never set up.
  return memory ? new (memory) impPreload(nullptr) : new impPreload(nullptr);
}

impPreload::impPreload(PreloadEngine* engine) : m_Engine(engine), m_Table(new Table) { m_Table->mutex.Init(); }

impPreload::~impPreload() {
  for (Keel::MapBase::Node* n = m_Table->entries.Begin(); n != m_Table->entries.End(); n = m_Table->entries.Next(n)) {
    const Table::Entry& entry = Keel::Map<Table::Entry>::Value(n);
    if (!m_Engine->IsComplete(entry.handle)) m_Engine->Cancel(entry.handle);
    mem::AllocatorFree(entry.block);
  }
  m_Table->mutex.Destroy();
  delete m_Table;
}

u32 impPreload::PendingPreloads() const {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_Table->mutex);
  return m_Table->entries.Count();
}

s32 impPreload::Request(u32 key, u32* output, Loader loader, u32 userValue, u32 flag) {
  // The file read ahead is the one the loader will open: the remapped key.
  const u32 file = key ? Remap(key) : 0;
  big::Interface* files = big::GetInterface();
  if (flag && file && m_Engine && files && !ObjectOf(file)) {
    Keel::ScopedLock<Keel::CriticalSection> lock(m_Table->mutex);
    u32 size = 0, handle = 0;
    if (m_Table->entries.Find(MapKey(file)) == m_Table->entries.End() && (size = files->GetFileSize(file)) != 0 &&
        m_Engine->Accept(file, &handle)) {
      void* block = mem::AllocatorAlloc(size, 16);
      if (block) {
        m_Table->entries.Insert(MapKey(file), {block, size, handle});
        m_Engine->StartRead(handle, block, size, 0.02f, -1);
      } else {
        m_Engine->Cancel(handle);
      }
    }
  }
  return Implementation::Request(key, output, loader, userValue, flag);
}

void* impPreload::TakePreloaded(u32 key, u32* size) {
  if (size) *size = 0;
  if (!m_Engine) return nullptr;
  Table::Entry entry;
  {
    Keel::ScopedLock<Keel::CriticalSection> lock(m_Table->mutex);
    Keel::MapBase::Node* node = m_Table->entries.Find(MapKey(key));
    if (node == m_Table->entries.End()) return nullptr;
    entry = Keel::Map<Table::Entry>::Value(node);
    m_Table->entries.Erase(node);
  }
  if (m_Engine->IsComplete(entry.handle)) {
    if (size) *size = entry.size;
    return entry.block;
  }
  // The read is still running: stop it before its block is freed.
  m_Engine->Cancel(entry.handle);
  mem::AllocatorFree(entry.block);
  return nullptr;
}

}  // namespace loa

/*
 * Implements thread-local slots on top of a single platform key that caches each thread's record.
 * Records sit in an AVL tree ordered by thread id, which lets other threads' values be read and
 * all ids be walked. A thread's first access takes a record from a fixed pool, sweeping out those
 * of ended threads when the pool is empty; AttachStorage can put a caller-owned record in its
 * place. The tree, the free list and slot allocation are changed under m_Lock, while a thread
 * reaches its own slots without it once the key is set.
 */
#include "keel/thread/tls.h"

#include <new>

#include "core/initializer_steps.h"
#include "keel/core/system.h"
#include "keel/thread/raceannotations.h"
#include "keel/thread/threadid.h"
#include "thread/posix/tlskey.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(Tls);

namespace {

constexpr const char* kTlsFile = "src\\thread\\tls";
constexpr const char* kTreeFile = "inc\\keel/container/binarytree";
// Enough for any balanced tree in practice: an AVL tree 33 levels high needs at least 9,227,464
// records.
constexpr u32 kTreeStackLevels = 32;

// Balanced (AVL) tree over the storage records. Thread ids on this platform
// only grow, so a plain search tree would degenerate into a list.
s32 Height(const TlsStorage* n) { return n ? n->m_Height : 0; }

// Both children must already have correct heights. An empty subtree counts 0, so a leaf gets 1.
void Update(TlsStorage* n) {
  const s32 l = Height(n->m_Left), r = Height(n->m_Right);
  n->m_Height = (l > r ? l : r) + 1;
}

TlsStorage* RotateRight(TlsStorage* n) {
  TlsStorage* l = n->m_Left;
  n->m_Left = l->m_Right;
  l->m_Right = n;
  // n is now a child of l, so its height has to be computed first.
  Update(n);
  Update(l);
  return l;
}

TlsStorage* RotateLeft(TlsStorage* n) {
  TlsStorage* r = n->m_Right;
  n->m_Right = r->m_Left;
  r->m_Left = n;
  Update(n);
  Update(r);
  return r;
}

// Restores the AVL rule at n, given balanced subtrees whose heights differ by at most 2, and
// returns the subtree's new top. Ids 1, 2, 3 added in order give node 1 heights 0 and 2, a
// difference of -2, so one left rotation puts 2 on top.
TlsStorage* Balance(TlsStorage* n) {
  Update(n);
  const s32 diff = Height(n->m_Left) - Height(n->m_Right);
  if (diff > 1) {
    // A left child leaning right needs turning first. With 3, 1, 2 this lifts 2 above 1, and the
    // right rotation then lifts it above 3.
    if (Height(n->m_Left->m_Left) < Height(n->m_Left->m_Right)) n->m_Left = RotateLeft(n->m_Left);
    return RotateRight(n);
  }
  if (diff < -1) {
    if (Height(n->m_Right->m_Right) < Height(n->m_Right->m_Left)) n->m_Right = RotateRight(n->m_Right);
    return RotateLeft(n);
  }
  return n;
}

// Returns the new top of the subtree, which the caller must store because balancing may change it.
// Equal ids would go right, but Insert rules them out beforehand.
TlsStorage* TreeInsert(TlsStorage* root, TlsStorage* node) {
  if (!root) {
    node->m_Left = node->m_Right = nullptr;
    node->m_Height = 1;
    return node;
  }
  if (node->m_ThreadId < root->m_ThreadId)
    root->m_Left = TreeInsert(root->m_Left, node);
  else
    root->m_Right = TreeInsert(root->m_Right, node);
  return Balance(root);
}

// Detaches the greatest record of a subtree into *greatest.
TlsStorage* TreeRemoveMax(TlsStorage* root, TlsStorage** greatest) {
  if (!root->m_Right) {
    *greatest = root;
    // The detached record's left subtree moves up. Its own m_Left stays stale until TreeRemove
    // overwrites it.
    return root->m_Left;
  }
  root->m_Right = TreeRemoveMax(root->m_Right, greatest);
  return Balance(root);
}

// Descends by thread id but matches by address, so m_ThreadId must not change while a record is
// linked. A record that is not found leaves the tree's contents alone.
TlsStorage* TreeRemove(TlsStorage* root, TlsStorage* node) {
  if (!root) return nullptr;
  if (root == node) {
    TlsStorage* replacement;
    if (root->m_Left && root->m_Right) {
      // The greatest record of the left subtree takes the removed record's place.
      TlsStorage* greatest = nullptr;
      // The left child may itself be the greatest, so the remaining subtree is taken from the
      // return value, not from root->m_Left.
      TlsStorage* left = TreeRemoveMax(root->m_Left, &greatest);
      greatest->m_Left = left;
      greatest->m_Right = root->m_Right;
      replacement = Balance(greatest);
    } else {
      replacement = root->m_Left ? root->m_Left : root->m_Right;
    }
    // Cleared only after the replacement has taken over both subtrees.
    node->m_Left = node->m_Right = nullptr;
    node->m_Height = 0;
    return replacement;
  }
  if (node->m_ThreadId < root->m_ThreadId)
    root->m_Left = TreeRemove(root->m_Left, node);
  else
    root->m_Right = TreeRemove(root->m_Right, node);
  return Balance(root);
}

// In-order walk with an explicit stack; the callback answers false to stop.
template <class F>
void TreeWalk(TlsStorage* root, F&& visit) {
  // Holds the nodes whose left side is being visited. Popping one visits it before its right side,
  // which gives ascending thread ids.
  TlsStorage* stack[kTreeStackLevels];
  u32 level = 0;
  TlsStorage* n = root;
  while (n || level) {
    while (n) {
      if (!(level < kTreeStackLevels)) {
        AssertFailed("this->m_CurrentStackLevel < BINARYTREELEVEL",
                     "Too much level in binary tree, the tree must be balance or auto-balanced before calling this "
                     "method, this will reduce greatly the number or level in the binary tree.",
                     kTreeFile, __LINE__);
        return;
      }
      stack[level++] = n;
      n = n->m_Left;
    }
    n = stack[--level];
    if (!visit(n)) return;
    n = n->m_Right;
  }
}

}  // namespace

Tls::Tls() {
  for (auto& record : m_Pool) {
    record.m_Left = record.m_Right = nullptr;
    record.m_ThreadId = 0;
    record.m_Height = 0;
    record.ClearSlots();
  }
  m_HasKey = Platform::CreateTlsKey(&m_Key);
  if (!m_HasKey) AssertFailed("Result != TLS_OUT_OF_INDEXES", "", kTlsFile, __LINE__);
  for (auto& record : m_Pool) {
    if (record.IsLinked() || record.m_Left) AssertFailed("!IsLinked(NewNode, LISTNB)", "", kTlsFile, __LINE__);
    PushFree(&record);
  }
  m_Notifier.DeclareEvent(EVENT_STORAGE_CREATED);
  m_Notifier.DeclareEvent(EVENT_STORAGE_DESTROYED);
}

// Empties the tree through Remove, so no destroyed events are sent. Caller-owned records are
// unlinked but their memory is left alone.
Tls::~Tls() {
  while (m_Root) Remove(m_Root);
  m_FreeHead = m_FreeTail = nullptr;
  for (auto& record : m_Pool) {
    record.m_Left = record.m_Right = nullptr;
    record.m_ThreadId = 0;
    record.m_Height = 0;
    record.ClearSlots();
  }
  if (m_HasKey) Platform::DeleteTlsKey(m_Key);
  KEEL_RACE_FORGET(&m_Lock, sizeof(m_Lock));
}

bool Tls::IsPooled(const TlsStorage* storage) const {
  // The address range tells pool records from those handed in through AttachStorage.
  return storage >= m_Pool && storage < m_Pool + kPoolSize;
}

// Appends to a queue chained through m_Left, the same field the tree uses. A record must therefore
// have left the tree before it comes here.
void Tls::PushFree(TlsStorage* storage) {
  storage->m_Left = storage->m_Right = nullptr;
  if (m_FreeTail)
    m_FreeTail->m_Left = storage;
  else
    m_FreeHead = storage;
  m_FreeTail = storage;
}

TlsStorage* Tls::PopFree() {
  TlsStorage* head = m_FreeHead;
  if (!head) return nullptr;
  m_FreeHead = head->m_Left;
  // Without this, the next PushFree would chain onto a record already handed out.
  if (!m_FreeHead) m_FreeTail = nullptr;
  head->m_Left = nullptr;
  return head;
}

u32 Tls::GetFreeCount() {
  ScopedLock<SpinLock> lock(m_Lock);
  u32 n = 0;
  for (TlsStorage* s = m_FreeHead; s; s = s->m_Left) ++n;
  return n;
}

TlsStorage* Tls::Find(u32 threadId) const {
  TlsStorage* n = m_Root;
  while (n && n->m_ThreadId != threadId) n = threadId < n->m_ThreadId ? n->m_Left : n->m_Right;
  return n;
}

void Tls::Insert(TlsStorage* storage) {
  if (Find(storage->m_ThreadId)) {
    AssertFailed("(Find(NewNode.GetKey())).Empty()", "Cannot add the same node twice!\n", kTreeFile, __LINE__);
    return;
  }
  m_Root = TreeInsert(m_Root, storage);
}

// Pool records return to the free list; attached ones simply stay with their owner.
void Tls::Remove(TlsStorage* storage) {
  m_Root = TreeRemove(m_Root, storage);
  if (IsPooled(storage)) PushFree(storage);
}

void Tls::ReleaseRecord(TlsStorage* storage) {
  // Sinks are told while the record is still linked and its values are in place.
  m_Notifier.Notify(EVENT_STORAGE_DESTROYED, reinterpret_cast<uptr>(storage));
  Remove(storage);
}

s32 Tls::AllocSlot() {
  ScopedLock<SpinLock> lock(m_Lock);
  for (s32 i = 0; i < KEEL_CFG_TLS_MAX_SLOTS; ++i) {
    // Bit i marks slot i as taken. With bits 0, 1 and 3 set, the first free one is 2.
    if (m_UsedSlots & (1u << i)) continue;
    m_UsedSlots |= 1u << i;
    // Clears what an earlier user of the slot left in linked records. Records on the free list are
    // cleared when GetLocalStorage hands them out.
    TreeWalk(m_Root, [i](TlsStorage* s) {
      s->m_Slots[i].store(0, std::memory_order_relaxed);
      return true;
    });
    return i;
  }
  return VOID_INDEX;
}

void Tls::FreeSlot(s32 index) {
  if (!(index >= 0 && index < KEEL_CFG_TLS_MAX_SLOTS)) {
    AssertFailed("Index < KEEL_CFG_TLS_MAX_SLOTS", "", kTlsFile, __LINE__);
    return;
  }
  if (!(m_UsedSlots & (1u << index))) {
    AssertFailed("m_usedSlots.Get(Index)", "", kTlsFile, __LINE__);
    return;
  }
  ScopedLock<SpinLock> lock(m_Lock);
  m_UsedSlots &= ~(1u << index);
}

// Removes the records of ended threads; answers how many went.
u32 Tls::Sweep() {
  u32 removed = 0;
  for (;;) {
    // Collect first, remove after: the walk never sees a changing tree.
    TlsStorage* dead[16];
    u32 count = 0;
    TreeWalk(m_Root, [&](TlsStorage* s) {
      if (!IsThreadAlive(s->m_ThreadId)) dead[count++] = s;
      // Stops the walk once the array is full, which keeps the next write in bounds.
      return count < KEEL_ARRAY_COUNT(dead);
    });
    for (u32 i = 0; i < count; ++i) ReleaseRecord(dead[i]);
    removed += count;
    if (count < KEEL_ARRAY_COUNT(dead)) return removed;
  }
}

TlsStorage* Tls::GetLocalStorage() {
  // The usual path: after the first access the key answers without taking the lock.
  if (auto* storage = static_cast<TlsStorage*>(Platform::GetTlsKeyValue(m_Key))) return storage;
  ScopedLock<SpinLock> lock(m_Lock);
  const u32 self = CurrentThreadId();
  // A record for this id may be linked while the key is unset, for instance if another thread
  // attached it.
  TlsStorage* result = Find(self);
  if (!result) {
    result = PopFree();
    if (!result) {
      Sweep();
      result = PopFree();
    }
    if (!result) {
      AssertFailed("pResult", "", kTlsFile, __LINE__);
      return nullptr;
    }
    result->m_ThreadId = self;
    // A reused record still carries its former thread's values.
    result->ClearSlots();
    Insert(result);
    m_Notifier.Notify(EVENT_STORAGE_CREATED, reinterpret_cast<uptr>(result));
  }
  Platform::SetTlsKeyValue(m_Key, result);
  return result;
}

uptr Tls::GetValue(s32 index) {
  // Storage is fetched before the index is checked, so even a bad index can take a pool record.
  TlsStorage* storage = GetLocalStorage();
  if (!storage) {
    AssertFailed("KEEL_GOBJ(Tls).GetLocalStorage()", "", kTlsFile, __LINE__);
    return 0;
  }
  if (!(index >= 0 && index < KEEL_CFG_TLS_MAX_SLOTS)) {
    AssertFailed("Index < KEEL_CFG_TLS_MAX_SLOTS", "", kTlsFile, __LINE__);
    return 0;
  }
  return storage->m_Slots[index].load(std::memory_order_relaxed);
}

void Tls::SetValue(s32 index, uptr value) {
  TlsStorage* storage = GetLocalStorage();
  if (!storage) {
    AssertFailed("KEEL_GOBJ(Tls).GetLocalStorage()", "", kTlsFile, __LINE__);
    return;
  }
  if (!(index >= 0 && index < KEEL_CFG_TLS_MAX_SLOTS)) {
    AssertFailed("Index < KEEL_CFG_TLS_MAX_SLOTS", "", kTlsFile, __LINE__);
    return;
  }
  storage->m_Slots[index].store(value, std::memory_order_relaxed);
}

// Reads another thread's slot under the lock, which keeps the record linked meanwhile. When it
// returns false, *value is untouched.
bool Tls::GetThreadValue(s32 index, u32 threadId, uptr* value) {
  if (!(index >= 0 && index < KEEL_CFG_TLS_MAX_SLOTS)) {
    AssertFailed("Index < KEEL_CFG_TLS_MAX_SLOTS", "", kTlsFile, __LINE__);
    return false;
  }
  ScopedLock<SpinLock> lock(m_Lock);
  TlsStorage* storage = Find(threadId);
  if (!storage) return false;
  *value = storage->m_Slots[index].load(std::memory_order_relaxed);
  return true;
}

void Tls::AttachStorage(TlsStorage* storage) {
  if (!storage) {
    AssertFailed("pStorage", "", kTlsFile, __LINE__);
    return;
  }
  ScopedLock<SpinLock> lock(m_Lock);
  TlsStorage* old = Find(storage->m_ThreadId);
  // Already linked under this id, so only the calling thread's key needs setting.
  if (old == storage) {
    Platform::SetTlsKeyValue(m_Key, storage);
    return;
  }
  if (old) {
    for (u32 i = 0; i < KEEL_CFG_TLS_MAX_SLOTS; ++i)
      storage->m_Slots[i].store(old->m_Slots[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The old record must go first, since Insert refuses an id that is present. Remove sends no
    // destroyed event, so a replacement stays silent.
    Remove(old);
  }
  Insert(storage);
  if (!old) m_Notifier.Notify(EVENT_STORAGE_CREATED, reinterpret_cast<uptr>(storage));
  Platform::SetTlsKeyValue(m_Key, storage);
}

void Tls::DetachStorage(u32 threadId) {
  ScopedLock<SpinLock> lock(m_Lock);
  TlsStorage* storage = Find(threadId);
  if (!storage) return;
  Platform::SetTlsKeyValue(m_Key, nullptr);
  ReleaseRecord(storage);
}

// Counts positions from 0 in ascending id order, walking from the smallest id each time. Past the
// end it returns false and leaves *threadId alone.
bool Tls::GetThreadIdAt(u32 position, u32* threadId) {
  ScopedLock<SpinLock> lock(m_Lock);
  u32 at = 0;
  bool found = false;
  TreeWalk(m_Root, [&](TlsStorage* s) {
    if (at++ == position) {
      *threadId = s->m_ThreadId;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

u32 Tls::ForEachThreadId(ThreadIdCallback callback, void* context) {
  ScopedLock<SpinLock> lock(m_Lock);
  u32 count = 0;
  TreeWalk(m_Root, [&](TlsStorage* s) {
    ++count;
    // Runs with m_Lock held. A null callback just gives the count.
    if (callback) callback(s->m_ThreadId, context);
    return true;
  });
  return count;
}

namespace {
// Static storage for the instance, which is why StopTls calls the destructor directly.
alignas(Tls) unsigned char g_TlsBuffer[sizeof(Tls)];
}

namespace Steps {
void StartTls() { KEEL_PUBLISH(Tls, new (g_TlsBuffer) Tls()); }
void StopTls() {
  Tls* tls = Tls::s_Instance;
  tls->~Tls();
  KEEL_RETIRE(Tls);
}
}  // namespace Steps

}  // namespace Keel

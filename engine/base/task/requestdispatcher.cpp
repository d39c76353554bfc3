/*
 * Carries requests from their channel queue to a provider and back. Update first finishes what
 * providers have reported, then sorts each queue and passes ready requests to Issue, which obtains
 * capacity and lets StartRequest call the provider. A slot from a process-wide pool travels with
 * the call, and OnRequestDone uses it to find the dispatcher and request again. Only the completed
 * list and the pool are locked; queues and request states are not, so Add, Remove and Update must
 * not run concurrently.
 */
#include "engine/base/task/requestdispatcher.h"

#include <algorithm>
#include <vector>

#include "engine/base/containers/pointerarray.h"
#include "engine/base/memory/allocator.h"
#include "keel/thread/spinlock.h"

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

// The completion slot pool: blocks of entries {dispatcher, request}; a free
// entry holds the index of the next free one.
constexpr s32 kBlockEntries = 32;

// The union's live member depends on whether the entry is taken: request while in use, nextFree
// while in the free list.
struct SlotEntry {
  RequestDispatcher* dispatcher;
  union {
    AsyncRequest* request;
    s32 nextFree;
  };
};

// freeHead is -1 when every entry is taken. Blocks stay at their address while in use, so a slot
// pointer remains valid when the pool's array changes.
struct SlotBlock {
  s32 freeHead;
  u32 entryCount;
  u32 used;
  SlotEntry entries[kBlockEntries];
};

class CompletionSlotPool {
 public:
  CompletionSlotPool() { m_Mutex.Init(); }

  SlotEntry* Take(RequestDispatcher* dispatcher, AsyncRequest* request) {
    Lock lock(m_Mutex);
    SlotBlock* block = nullptr;
    for (u32 i = 0; i < m_Blocks.Count() && !block; ++i)
      if (Block(i)->freeHead >= 0) block = Block(i);
    // Every block is full, so a new one is chained as 0, 1, up to 31, then -1. The allocation is
    // raw memory, hence the fields set by hand.
    if (!block) {
      block = static_cast<SlotBlock*>(mem::AllocatorAlloc(sizeof(SlotBlock), 4));
      if (!block) return nullptr;
      block->entryCount = kBlockEntries;
      block->used = 0;
      block->freeHead = 0;
      for (s32 i = 0; i < kBlockEntries; ++i) block->entries[i].nextFree = i + 1 < kBlockEntries ? i + 1 : -1;
      if (!m_Blocks.Append(block)) {
        mem::AllocatorFree(block);
        return nullptr;
      }
    }
    SlotEntry* entry = &block->entries[block->freeHead];
    block->freeHead = entry->nextFree;
    ++block->used;
    entry->dispatcher = dispatcher;
    entry->request = request;
    return entry;
  }

  // The owning block is found by address range. With free entries 2 and 7, giving back 5 stops at
  // the link out of 2 and yields 2, 5, 7. A block whose last used entry returns is freed at once.
  void Give(SlotEntry* entry) {
    Lock lock(m_Mutex);
    for (u32 b = 0; b < m_Blocks.Count(); ++b) {
      SlotBlock* block = Block(b);
      if (entry < block->entries || entry >= block->entries + kBlockEntries) continue;
      const s32 index = static_cast<s32>(entry - block->entries);
      // Back into the free list in ascending index order.
      s32* link = &block->freeHead;
      while (*link >= 0 && *link < index) link = &block->entries[*link].nextFree;
      entry->dispatcher = nullptr;
      entry->nextFree = *link;
      *link = index;
      if (--block->used == 0) {
        mem::AllocatorFree(block);
        m_Blocks.RemoveSwap(b);
      }
      return;
    }
  }

  u32 BlockCount() {
    Lock lock(m_Mutex);
    return m_Blocks.Count();
  }

 private:
  SlotBlock* Block(u32 i) const { return static_cast<SlotBlock*>(m_Blocks[i]); }

  Keel::CriticalSection m_Mutex;
  PointerArray m_Blocks;
};

// The pool is never deleted, so completions arriving during static destruction still find it.
CompletionSlotPool& SlotPool() {
  static CompletionSlotPool* pool = new CompletionSlotPool();
  return *pool;
}

}  // namespace

u32 CompletionSlotBlockCount() { return SlotPool().BlockCount(); }

RequestDispatcher::RequestDispatcher(ProviderResolver* resolver) : m_Resolver(resolver) { m_CompletionMutex.Init(); }

RequestDispatcher::~RequestDispatcher() { m_CompletionMutex.Destroy(); }

void RequestDispatcher::Add(AsyncRequest* request) { m_Queues[request->GetChannelKey()].Append(request); }

// A request that is not queued stays in its queue even after cancelling, and Update keeps reading
// it there, so it must outlive this call.
bool RequestDispatcher::Remove(AsyncRequest* request) {
  if (request->state == AsyncRequest::STATE_QUEUED) {
    auto it = m_Queues.find(request->GetChannelKey());
    if (it != m_Queues.end()) {
      const s32 index = it->second.Find(request);
      if (index >= 0) it->second.RemoveN(static_cast<u32>(index), 1);
    }
    return true;
  }
  Cancel(request);
  return false;
}

// The highest priority in the whole subtree wins: a request at 1 with a grandchild at 5 counts as
// 5. The children must not form a cycle, or the recursion would not end.
f32 RequestDispatcher::EffectivePriority(AsyncRequest* request) {
  f32 best = request->priority;
  for (u32 i = 0; i < request->children.Count(); ++i) {
    const f32 child = EffectivePriority(request->children[i]);
    if (child > best) best = child;
  }
  return best;
}

void RequestDispatcher::Update() {
  ++m_Frame;

  // The list is copied under the lock and handled outside it, so OnComplete does not hold up
  // threads reporting completions. Doing this before the queues lets dependents of a finished
  // request start in the same Update.
  Array<AsyncRequest*> completed;
  {
    Lock lock(m_CompletionMutex);
    for (u32 i = 0; i < m_Completed.Count(); ++i) completed.Append(m_Completed[i]);
    m_Completed.Free();
  }
  for (u32 i = 0; i < completed.Count(); ++i) {
    AsyncRequest* request = completed[i];
    RequestProvider* provider = nullptr;
    void* info = nullptr;
    if (m_Resolver->Resolve(request->providerKey, &provider, &info) && provider) {
      const void* data = nullptr;
      u32 size = 0;
      // The pointer is asked for again, so GetData must still answer the one given to Start.
      request->GetData(&data, &size);
      provider->ReleaseData(data);
    }
    request->state = AsyncRequest::STATE_DONE;
    request->failureCount = 0;
    request->lastFailureFrame = 0;
    request->OnComplete();
  }
  completed.Free();

  for (auto& [key, queue] : m_Queues) {
    struct Entry {
      AsyncRequest* request;
      f32 priority;
    };
    std::vector<Entry> order;
    order.reserve(queue.Count());
    // Priorities are computed once, before sorting. Equal ones keep their queue order, and the
    // sorted order is stored back for the next frame.
    for (u32 i = 0; i < queue.Count(); ++i) order.push_back({queue[i], EffectivePriority(queue[i])});
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
    for (u32 i = 0; i < order.size(); ++i) queue[i] = order[i].request;

    for (const Entry& e : order) {
      AsyncRequest* request = e.request;
      // Done, in flight and cancelled requests are never issued (again).
      if (request->state != AsyncRequest::STATE_QUEUED) continue;
      if (request->enabled == 0) continue;
      bool ready = true;
      for (u32 d = 0; d < request->GetDependencyCount() && ready; ++d) {
        AsyncRequest* dependency = request->GetDependency(d);
        ready = dependency && dependency->state == AsyncRequest::STATE_DONE;
      }
      if (!ready || !(e.priority > 0.0f)) continue;
      // True means something was evicted, which ends this queue's turn for the frame; a plain
      // refusal moves on to the next request.
      if (Issue(request, e.priority)) break;
    }
  }
}

// On false the request is still queued, so Issue returns the capacity and a later Update can try
// again.
bool RequestDispatcher::StartRequest(AsyncRequest* request) {
  RequestProvider* provider = nullptr;
  void* info = nullptr;
  if (!m_Resolver->Resolve(request->providerKey, &provider, &info) || !provider) return false;
  const void* data = nullptr;
  u32 size = 0;
  request->GetData(&data, &size);
  if (!data || size == 0) return false;
  request->state = AsyncRequest::STATE_IN_FLIGHT;
  SlotEntry* slot = SlotPool().Take(this, request);
  RequestDescriptor descriptor{slot, info, 10.0, size, 0, -1, &RequestDispatcher::OnRequestDone};
  provider->Start(descriptor, data);
  return true;
}

bool RequestDispatcher::Issue(AsyncRequest* request, f32 effectivePriority) {
  RequestChannel* channel = request->GetChannel();
  void* handle = channel->Acquire(request->GetChannelKey(), effectivePriority);
  if (handle) {
    request->capacityHandle = handle;
    if (!StartRequest(request)) channel->Release(handle);
    return false;
  }
  // Counts refusals in consecutive frames; a frame without one restarts at 0. Victims are sought
  // when the count is a multiple of 8: the first refusal asks for 0, the ninth in a row (count 8)
  // for 2, the seventeenth for 4.
  if (request->lastFailureFrame != 0 && request->lastFailureFrame == m_Frame - 1)
    ++request->failureCount;
  else
    request->failureCount = 0;
  request->lastFailureFrame = m_Frame;
  if (request->failureCount % 8 != 0) return false;
  m_Victims.Clear();
  channel->FindVictims(request->GetChannelKey(), effectivePriority, request->failureCount / 4, this);
  const bool evicted = m_Victims.Count() > 0;
  for (u32 i = 0; i < m_Victims.Count(); ++i) Cancel(m_Victims[i]);
  m_Victims.Clear();
  return evicted;
}

// A request in flight must first be withdrawn; if the provider refuses, it stays in flight and
// completes normally. Cancelling twice calls OnCancel once.
void RequestDispatcher::Cancel(AsyncRequest* request) {
  if (request->state == AsyncRequest::STATE_IN_FLIGHT) {
    RequestProvider* provider = nullptr;
    void* info = nullptr;
    if (!m_Resolver->Resolve(request->providerKey, &provider, &info) || !provider) return;
    const void* data = nullptr;
    u32 size = 0;
    request->GetData(&data, &size);
    if (!provider->Withdraw(data)) return;
  }
  if (request->state == AsyncRequest::STATE_CANCELLED) return;
  request->state = AsyncRequest::STATE_CANCELLED;
  request->failureCount = 0;
  request->lastFailureFrame = 0;
  request->OnCancel();
}

// Both slot fields are read before Give, which clears them and may free the block. The two locks
// are taken one after the other, never nested.
void RequestDispatcher::OnRequestDone(void* slot) {
  auto* entry = static_cast<SlotEntry*>(slot);
  RequestDispatcher* dispatcher = entry->dispatcher;
  {
    Lock lock(dispatcher->m_CompletionMutex);
    dispatcher->m_Completed.Append(entry->request);
  }
  SlotPool().Give(entry);
}

/*
 * Charges byte counts to named nodes of one shared tree, following a stack of node pointers kept
 * for each registered thread. A push finds or makes a child of the current node and stacks it, a
 * pop drops it, and byte counts go to the top of the stack. Threads without a table entry share
 * one fallback entry, whose stack is never pushed or popped. The private helpers take no lock
 * themselves and rely on the caller holding m_Lock, except during construction.
 */
#include "engine/base/memory/contexttracker.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "keel/thread/spinlock.h"
#include "keel/thread/threadid.h"

namespace trace {

com::ClassRecord ContextTracker::s_ClassRecord = {"trace::ContextTracker", &ContextTracker::Create,
                                                  sizeof(ContextTracker), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ContextTrackerLink(ContextTracker::s_ClassRecord);
}  // namespace

com::Interface* ContextTracker::Create(void* memory) {
  // With null memory the object comes from CHeapObject's operator new, so the result is null when
  // that heap is exhausted.
  return memory ? new (memory) ContextTracker() : new ContextTracker();
}

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

// Bucket of an interned name: h = h * 33 + c over the characters taken as signed bytes.
u32 NameBucket(const char* name) {
  // For "ab" this gives 97 * 33 + 98 = 3299, and 3299 % 128 puts it in bucket 99.
  u32 h = 0;
  for (const char* c = name; *c; ++c) h = h * 33 + static_cast<u32>(static_cast<s32>(static_cast<s8>(*c)));
  return h % ContextTracker::kNameBuckets;
}

// Child bucket of a context: the same hash over the part after the last '/', kept to 8 bits.
u32 ChildBucket(const char* name) {
  // Only the bucket depends on the leaf: "a/b" and "b" share one, and the full-name comparison in
  // PushContext keeps them apart.
  const char* leaf = std::strrchr(name, '/');
  leaf = leaf ? leaf + 1 : name;
  u8 h = 0;
  for (const char* c = leaf; *c; ++c) h = static_cast<u8>(h * 33 + static_cast<u8>(*c));
  return h % kChildBuckets;
}

void ResetEntry(auto& entry, u32 threadId, ContextNode* bottom) {
  std::memset(&entry, 0, sizeof(entry));
  entry.threadId = threadId;
  entry.stack[1] = bottom;
  entry.depth = 1;
}

}  // namespace

// The order matters: the root and name table must be cleared before MakeUnknownContext links into
// them, and the lock must be initialised before RegisterThread takes it.
ContextTracker::ContextTracker() : m_NodeCount(0), m_SuspendCount(0) {
  std::memset(&m_Root, 0, sizeof(m_Root));
  m_Root.name = "Root";
  for (ThreadEntry& e : m_Threads) ResetEntry(e, kFreeThread, nullptr);
  std::memset(m_Names, 0, sizeof(m_Names));
  m_Lock.Init();
  MakeUnknownContext();
  RegisterThread();
}

ContextTracker::~ContextTracker() {
  {
    // The inner scope lets go of the lock before it is destroyed.
    Lock lock(m_Lock);
    FreeNodesAndNames();
  }
  m_Lock.Destroy();
}

void ContextTracker::MakeUnknownContext() {
  const char* name = Intern(kUnknownName);
  ContextNode* node = name ? NewNode(name, 0, &m_Root, ChildBucket(kUnknownName)) : nullptr;
  if (node) node->flags |= ContextNode::UNKNOWN_THREAD;
  m_Root.flags |= ContextNode::HAS_CHILDREN;
  ResetEntry(m_Fallback, kFreeThread, node);
}

// Never null: callers compare the result with &m_Fallback to detect an unregistered thread.
ContextTracker::ThreadEntry* ContextTracker::FindEntry() {
  const u32 id = Keel::CurrentThreadId();
  for (ThreadEntry& e : m_Threads)
    if (e.threadId == id) return &e;
  return &m_Fallback;
}

ContextNode* ContextTracker::CurrentOf(ThreadEntry& entry) {
  return entry.override ? entry.override : entry.stack[entry.depth];
}

bool ContextTracker::RegisterThread() {
  Lock lock(m_Lock);
  // A thread already in the table keeps its one entry.
  if (FindEntry() != &m_Fallback) return false;
  for (ThreadEntry& e : m_Threads) {
    if (e.threadId == kFreeThread) {
      ResetEntry(e, Keel::CurrentThreadId(), &m_Root);
      return true;
    }
  }
  return false;
}

void ContextTracker::UnregisterThread() {
  Lock lock(m_Lock);
  ThreadEntry* e = FindEntry();
  // Only the id is given up here; RegisterThread wipes the rest when it reuses the slot.
  if (e != &m_Fallback) e->threadId = kFreeThread;
}

u32 ContextTracker::PushContext(const char* name, ContextNode* parent, u32 key) {
  Lock lock(m_Lock);
  ThreadEntry* entry = FindEntry();
  ++entry->nesting;
  // A push while suspended reports 1 but stacks nothing, and a pop while suspended leaves the
  // stack alone. A push and its pop must therefore see the same suspension state, or the depth
  // drifts.
  if (m_SuspendCount != 0) return 1;
  // A full stack refuses the push rather than writing past its slots.
  if (entry == &m_Fallback || entry->depth == 0 || entry->depth >= kStackSlots) return 0;

  // The name is cut to what an interned name can hold, so that lookups and the
  // interned copy agree.
  std::strncpy(m_PushName, name ? name : "???", kNameMax);
  // strncpy writes no terminator when the name has 127 characters or more.
  m_PushName[kNameMax] = 0;
  // An override node, when set, becomes the parent here in place of the top of the stack.
  if (!parent) parent = CurrentOf(*entry);
  if (!parent) return 0;
  parent->flags |= ContextNode::HAS_CHILDREN;

  const u32 bucket = ChildBucket(m_PushName);
  ContextNode* node = parent->children[bucket];
  while (node && !(node->key == key && strcasecmp(node->name, m_PushName) == 0)) node = node->next;
  if (!node) {
    const char* interned = Intern(m_PushName);
    node = interned ? NewNode(interned, key, parent, bucket) : nullptr;
    if (!node) return 0;
  }
  // The bottom sits at depth 1, so the first push fills slot 2. Depth 127 may still push into slot
  // 128, the last of the array's 129 elements.
  entry->stack[++entry->depth] = node;
  return 1;
}

u32 ContextTracker::PushNamedContext(const char* name) { return PushContext(name, nullptr, 0); }

void ContextTracker::PopContext() {
  Lock lock(m_Lock);
  ThreadEntry* entry = FindEntry();
  if (m_SuspendCount != 0) {
    --entry->nesting;
    return;
  }
  if (entry == &m_Fallback) return;
  --entry->nesting;
  // A surplus pop removes the bottom too; at depth 0 pushes are refused and byte counts dropped
  // until the entry is reset.
  if (entry->depth != 0) entry->stack[entry->depth--] = nullptr;
}

void ContextTracker::AddBytes(u32 bytes) {
  Lock lock(m_Lock);
  if (m_SuspendCount != 0) return;
  ThreadEntry* entry = FindEntry();
  if (entry == &m_Fallback || entry->depth == 0) return;
  // Ancestors are not charged, so a subtree's total has to be summed over its nodes.
  entry->stack[entry->depth]->bytes += bytes;
}

ContextNode* ContextTracker::GetCurrentContext() {
  Lock lock(m_Lock);
  return CurrentOf(*FindEntry());
}

void ContextTracker::SetOverrideContext(ContextNode* node) {
  Lock lock(m_Lock);
  ThreadEntry* entry = FindEntry();
  if (entry != &m_Fallback) entry->override = node;
}

void ContextTracker::Reset() {
  Lock lock(m_Lock);
  // Node pointers handed out earlier by GetCurrentContext dangle from here on.
  FreeNodesAndNames();
  // Nothing may keep pointing at freed nodes: every registered thread is back at
  // the root and the unknown-thread context is made again.
  for (ThreadEntry& e : m_Threads) {
    if (e.threadId == kFreeThread) continue;
    // ResetEntry zeroes the whole entry, but pushes still open will be popped later, so their
    // count is carried over.
    const s32 nesting = e.nesting;
    ResetEntry(e, e.threadId, &m_Root);
    e.nesting = nesting;
  }
  MakeUnknownContext();
}

void ContextTracker::Resume() {
  Lock lock(m_Lock);
  --m_SuspendCount;
}

void ContextTracker::Suspend() {
  Lock lock(m_Lock);
  // Suspensions nest and apply to all threads: two calls need two Resume calls before tracking is
  // active again.
  ++m_SuspendCount;
}

bool ContextTracker::IsActive() {
  Lock lock(m_Lock);
  return m_SuspendCount == 0;
}

const char* ContextTracker::Intern(const char* name) {
  // A reference to the bucket head, so that assigning it below links the new name into the table.
  InternedName*& head = m_Names[NameBucket(name)];
  for (InternedName* n = head; n; n = n->next)
    if (strcasecmp(n->text, name) == 0) return n->text;
  auto* n = static_cast<InternedName*>(mem::crt::Malloc(sizeof(InternedName)));
  if (!n) return nullptr;
  std::strncpy(n->text, name, kNameMax);
  n->text[kNameMax] = 0;
  n->next = head;
  head = n;
  return n->text;
}

// The name is not copied and must outlive the node. Zeroing the node empties its child buckets,
// which lookups and FreeChildren depend on.
ContextNode* ContextTracker::NewNode(const char* internedName, u32 key, ContextNode* parent, u32 bucket) {
  auto* node = static_cast<ContextNode*>(mem::crt::Malloc(sizeof(ContextNode)));
  if (!node) return nullptr;
  std::memset(node, 0, sizeof(ContextNode));
  node->name = internedName;
  node->key = key;
  node->parent = parent;
  node->next = parent->children[bucket];
  parent->children[bucket] = node;
  ++m_NodeCount;
  return node;
}

void ContextTracker::FreeChildren(ContextNode& node) {
  for (ContextNode*& head : node.children) {
    while (ContextNode* child = head) {
      // The list moves on before the child is freed, since its next pointer dies with it.
      head = child->next;
      FreeChildren(*child);
      mem::crt::Free(child);
    }
  }
  node.flags &= ~ContextNode::HAS_CHILDREN;
}

void ContextTracker::FreeNodesAndNames() {
  FreeChildren(m_Root);
  m_NodeCount = 0;
  for (InternedName*& head : m_Names) {
    while (InternedName* n = head) {
      head = n->next;
      mem::crt::Free(n);
    }
  }
  // The fallback's bottom node was just freed. Registered threads' stacks still point at freed
  // nodes, and Reset must clear those before releasing the lock.
  ResetEntry(m_Fallback, kFreeThread, nullptr);
}

}  // namespace trace

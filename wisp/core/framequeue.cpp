/*
 * Keeps queued script actions in order and owns what a run of them needs. Append, Prepend and
 * MoveClipItems fill a FrameQueue; PopFront frees items from the head, and DropClip blanks them in
 * place. An item's count on its holder is given back by whichever of those two reaches it first.
 * An ActionContext carries the queue, blocks and objects of one run, and Destroy lets go of them.
 */
#include "wisp/core/framequeue.h"

#include <new>

#include "wisp/core/movieclip.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/security.h"
#include "wisp/core/value.h"
#include "wisp/runtime/sanitizer.h"

namespace Wisp {

namespace {

thread_local ThreadSpareBlocks<sizeof(FrameQueueItem), FrameQueueItem::kMaxSpares> t_ItemSpares;

}  // namespace

void* FrameQueueItem::operator new(std::size_t size, const std::nothrow_t&) noexcept { return t_ItemSpares.New(size); }

void FrameQueueItem::operator delete(void* block, std::size_t size) noexcept { t_ItemSpares.Delete(block, size); }

void FrameQueueItem::BeginKeepingSpares() { ++t_ItemSpares.keeping; }
void FrameQueueItem::EndKeepingSpares() { t_ItemSpares.EndKeeping(); }
u32 FrameQueueItem::SpareCount() { return t_ItemSpares.count; }

void FrameQueueItem::Advance(u32& consumed) {
  if (data) data += consumed;
  if (position != kUntracked) position += consumed;
  if (remaining != kUntracked) remaining = consumed < remaining ? remaining - consumed : 0;
  // Zeroed so that a second call cannot count the same bytes twice.
  consumed = 0;
}

void FrameQueue::Link(FrameQueueItem* item) {
  item->next = nullptr;
  if (m_Tail) m_Tail->next = item; else m_Head = item;
  m_Tail = item;
}

FrameQueueItem* FrameQueue::Append(const u8* data, s32 position, MovieClip* clip, s32 kind, SecurityScope* holder,
                                   u32 remaining) {
  if (m_Closed || !clip) return nullptr;
  auto* item = new (std::nothrow) FrameQueueItem();
  if (!item) return nullptr;
  if (!holder)
    if (ScriptObject* object = clip->GetScriptObject()) holder = object->Holder();
  if (holder) holder->AddRef();
  item->position = position < 0 ? kUntracked : static_cast<u32>(position);
  item->data = data;
  item->clip = clip;
  item->kind = kind;
  item->holder = holder;
  item->remaining = remaining;
  // Read before Link, which makes the new item the tail.
  FrameQueueItem* previous = m_Tail ? m_Tail : item;
  Link(item);
  return previous;
}

void FrameQueue::PopFront() {
  FrameQueueItem* item = m_Head;
  if (!item) return;
  // The head is unlinked before its holder is released, so the queue is already consistent if the
  // release leads back here.
  m_Head = item->next;
  if (!m_Head) m_Tail = nullptr;
  SecurityScope::Release(item->holder);
  delete item;
}

void FrameQueue::Clear() {
  while (m_Head) PopFront();
}

void FrameQueue::Prepend(FrameQueue& other) {
  if (!other.m_Head) return;
  // Splices in constant time without visiting the items; other must be a different queue.
  other.m_Tail->next = m_Head;
  if (!m_Head) m_Tail = other.m_Tail;
  m_Head = other.m_Head;
  other.m_Head = other.m_Tail = nullptr;
}

void FrameQueue::DropClip(MovieClip* clip, bool keep) {
  for (FrameQueueItem* item = m_Head; item; item = item->next) {
    if (item->clip != clip) continue;
    if (keep && clip && item->data && clip->Events().Owns(item->data)) continue;
    // The item stays linked, so a pointer that Append handed out still holds until the item is
    // popped.
    item->data = nullptr;
    item->clip = nullptr;
    item->kind = -1;
    SecurityScope* holder = item->holder;
    item->holder = nullptr;
    SecurityScope::Release(holder);
  }
}

void FrameQueue::MoveClipItems(MovieClip* p, FrameQueue& destination, bool leadingOnly) {
  auto matches = [p](const FrameQueueItem* item) {
    return item->clip && (item->clip == p || item->clip->ParentClip() == p);
  };
  if (leadingOnly) {
    while (m_Head && matches(m_Head)) {
      FrameQueueItem* item = m_Head;
      m_Head = item->next;
      if (!m_Head) m_Tail = nullptr;
      destination.Link(item);
    }
    return;
  }
  // The head stays put even when it matches. With items of clips p, q, p, r, where q and r are not
  // children of p, the third moves and p, q, r remain.
  if (!m_Head) return;
  FrameQueueItem* keep = m_Head;
  while (FrameQueueItem* item = keep->next) {
    if (matches(item)) {
      // keep does not move on here, so the item after the removed one is tested next. This link
      // must be read before Link clears it.
      keep->next = item->next;
      if (m_Tail == item) m_Tail = keep;
      destination.Link(item);
    } else {
      keep = item;
    }
  }
}

u32 FrameQueue::Count() const {
  u32 n = 0;
  for (const FrameQueueItem* item = m_Head; item; item = item->next) ++n;
  return n;
}

void ActionContext::Destroy() {
  // Pointers are cleared once their objects are freed, so a second call, such as the destructor's,
  // finds nothing left. The blocks must come from the global operator new.
  while (m_Nodes) {
    Node* node = m_Nodes;
    m_Nodes = node->next;
    ::operator delete(node->block);
    delete node;
  }
  ReleaseObjects();
  if (m_Queue && m_OwnsQueue) delete m_Queue;
  m_Queue = nullptr;
}

void ActionContext::ReleaseObjects() {
  if (m_Activation) m_Activation->Release();
  m_Activation = nullptr;
  if (thisObject) thisObject->Release();
  thisObject = nullptr;
  scope = nullptr;
}

ScriptObject* ActionContext::EnsureActivation() {
  if (!m_Activation && m_Core) m_Activation = m_Core->CreateObject();
  return m_Activation;
}

// Ownership of block passes over when this returns true; on false the caller still has to free it.
bool ActionContext::AddNode(void* block) {
  auto* node = new (std::nothrow) Node{m_Nodes, block};
  if (!node) return false;
  m_Nodes = node;
  return true;
}

}  // namespace Wisp

// What a player runs between frames: queues of action blocks and clip events (a singly
// linked list with a tail, closed while the player tears its actions down) and the
// contexts in which a run of queued actions executes. Items name their clip; a clip that
// dies clears itself out of every queue without unlinking the items. Used under the
// player's lock.
#pragma once

#include <cstddef>
#include <new>

#include "keel/core/types.h"

namespace Wisp {

class MovieClip;
class ScriptObject;
class ScriptCore;
class FunctionContext;
class SecurityScope;

inline constexpr u32 kUntracked = 0x7FFFFFFF;

struct FrameQueueItem {
  u32 position = kUntracked;  // stream position of the data in its movie
  const u8* data = nullptr;   // the action bytecode (null for an event without bytecode)
  MovieClip* clip = nullptr;  // cleared when the clip dies
  s32 kind = -1;              // -1 a block of bytecode, else an event number
  SecurityScope* holder = nullptr;  // the global holder the actions run in (one count)
  FrameQueueItem* next = nullptr;
  u32 remaining = kUntracked;  // bytes the block may read

  // Moves data and position on by consumed; remaining goes down (untracked values stay).
  void Advance(u32& consumed);

  // Every script call queues its body as an item. Between BeginKeepingSpares and the
  // matching EndKeepingSpares (the interpreter's outermost run) a freed item's block waits
  // on the thread's short list of spares for the next one.
  static constexpr u32 kMaxSpares = 8;
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, std::size_t size) noexcept;
  static void BeginKeepingSpares();
  static void EndKeepingSpares();
  static u32 SpareCount();
};

class FrameQueue {
 public:
  FrameQueue() = default;
  ~FrameQueue() { Clear(); }
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // The previous tail (the new item itself when the queue was empty), or null when the
  // queue is closed, without a clip, or out of memory. A negative position is untracked.
  // Without a holder the item takes the holder of the clip's script object; the item
  // counts its holder until it runs, is neutralised or freed.
  FrameQueueItem* Append(const u8* data, s32 position, MovieClip* clip, s32 kind, SecurityScope* holder,
                         u32 remaining);
  // Unlinks and frees the head (its holder released).
  void PopFront();
  void Clear();
  // other's items go in front of this queue's; other is left empty.
  void Prepend(FrameQueue& other);
  // Neutralises the clip's items in place; with keep, event blocks the clip still owns
  // stay.
  void DropClip(MovieClip* clip, bool keep);
  // Moves the items of clip p (and of clips whose parent clip is p) to destination's
  // tail in order: with leadingOnly the matching items at the head, otherwise every
  // matching item after the first item.
  void MoveClipItems(MovieClip* p, FrameQueue& destination, bool leadingOnly);

  FrameQueueItem* Head() const { return m_Head; }
  FrameQueueItem* Tail() const { return m_Tail; }
  bool Empty() const { return m_Head == nullptr; }
  u32 Count() const;
  void Close() { m_Closed = true; }
  bool Closed() const { return m_Closed; }

 private:
  void Link(FrameQueueItem* item);

  FrameQueueItem* m_Head = nullptr;
  FrameQueueItem* m_Tail = nullptr;
  bool m_Closed = false;
};

// The frame of one run of queued actions.
class ActionContext {
 public:
  explicit ActionContext(ScriptCore* core) : m_Core(core) {}
  // Virtual: the player's function calls push contexts of their own kind.
  virtual ~ActionContext() { Destroy(); }
  ActionContext(const ActionContext&) = delete;
  ActionContext& operator=(const ActionContext&) = delete;

  // The context as a function context (the player's calls and frame code), else null.
  virtual FunctionContext* AsFunctionContext() { return nullptr; }
  // Frees the node list, releases the objects, empties an owned queue.
  void Destroy();
  // Releases the activation object and the this-object; clears scope and this.
  void ReleaseObjects();
  // The activation object, made on first use; null on no memory.
  ScriptObject* EnsureActivation();

  // Takes a queue of its own (freed with the context) or drains the display list's.
  void SetQueue(FrameQueue* queue, bool owns) {
    m_Queue = queue;
    m_OwnsQueue = owns;
  }
  FrameQueue* Queue() const { return m_Queue; }
  bool OwnsQueue() const { return m_OwnsQueue; }
  // A block the interpreter allocated for this run; freed with the context.
  bool AddNode(void* block);

  ActionContext* next = nullptr;
  MovieClip* target = nullptr;
  bool targetValid = false;
  MovieClip* scope = nullptr;
  ScriptObject* thisObject = nullptr;  // one count held
  u8 callKind = 0;                     // 0 queued actions; a function call: 1 a call, 2 a construction
  ScriptObject* Activation() const { return m_Activation; }

 private:
  struct Node {
    Node* next;
    void* block;
  };
  ScriptCore* m_Core;
  FrameQueue* m_Queue = nullptr;
  ScriptObject* m_Activation = nullptr;
  Node* m_Nodes = nullptr;
  bool m_OwnsQueue = true;
};

}  // namespace Wisp

// Command buffers: growable byte buffers of variable-size command records that one
// side appends during a frame and another executes later in one pass. Each record
// names the CommandTarget it is for; targets count their pending records so that a
// target being destroyed can take its records out of every buffer first.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "keel/memory/ref32.h"
#include "keel/thread/criticalsection.h"

class CommandTarget;

// The part of a record this layer reads. Writers lay out their own fields in bytes
// 4 to 9 and from byte 12 on; records lie back to back.
struct CommandRecord {
  Keel::Ref32<CommandTarget> target;  // null: a cancelled record, skipped
  u8 writer[6];
  u16 length;  // whole record in bytes, this header included
};
static_assert(sizeof(CommandRecord) == 12, "a command record header is 12 bytes");

class CommandTarget {
 public:
  CommandTarget() = default;
  CommandTarget(const CommandTarget&) = delete;
  CommandTarget& operator=(const CommandTarget&) = delete;
  // Takes this target's pending records out of every buffer.
  virtual ~CommandTarget();
  // Runs one record (the result is not used).
  virtual u32 Execute(CommandRecord* record);
  // Drops one record without running it.
  virtual void Discard(CommandRecord* record);

  s32 PendingCount() const { return m_Pending.load(); }
  // The count itself, for queues that hand its address back to the caller.
  std::atomic<s32>* PendingCountWord() { return &m_Pending; }

 private:
  friend class CommandBuffer;
  std::atomic<s32> m_Pending{0};
};

// Decides which records RemoveMatching cancels.
class CommandRecordVisitor {
 public:
  virtual ~CommandRecordVisitor() = default;
  virtual bool Matches(CommandRecord* record, void* context) = 0;
};

class CommandBuffer {
 public:
  // Empty, and listed in the process-wide buffer list.
  CommandBuffer();
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;
  ~CommandBuffer();

  // Grows the storage to exactly that many bytes when it is smaller. False when the
  // storage could not grow (it is left as it was).
  bool Reserve(u32 bytes);
  // Copies a record to the end, doubling the capacity as needed, and counts it on its
  // target. False, with nothing written, for a record shorter than its 12-byte header
  // or when the storage cannot grow. Appending takes no lock: the owner appends only
  // while no other thread works on the buffer.
  bool Append(const CommandRecord* record);
  // Runs every record that still has a target, in order. Returns true. The pending counts
  // of the run records are lowered by the end of the call, once per target rather than once
  // per record: meanwhile a count may be higher than the records left, never lower.
  bool ExecuteAll();
  // Hands every record with a target to its Discard; pending counts stay.
  void DiscardAll();
  // Empties the buffer (the storage stays), discarding the records first when asked.
  void Reset(bool discardFirst);
  // Holds the buffer's lock across several calls (recursive; the calls above take it
  // too). Buffers that several threads append to while another executes them are
  // appended to and emptied under it.
  void Lock() { m_Lock.Enter(); }
  void Unlock() { m_Lock.Leave(); }
  // Cancels the records the visitor matches (pending counts are not changed).
  void RemoveMatching(CommandRecordVisitor* visitor, void* context);
  // Cancels every record of that target and lowers its pending count for each.
  void CancelTarget(CommandTarget* target);
  // CancelTarget on every listed buffer, one buffer at a time.
  static void CancelTargetInAll(CommandTarget* target);

  u32 Used() const { return m_Used; }
  u32 Capacity() const { return m_Capacity; }
  u8* Storage() const { return m_Storage; }

  // The process-wide list (for tests and diagnostics).
  static u32 GlobalCount();

 private:
  struct OwedCounts;

  static void RegisterGlobal(CommandBuffer* buffer);
  static void UnregisterGlobal(CommandBuffer* buffer);
  template <class Fn>
  void ForEachRecord(Fn&& fn);

  u32 m_Used = 0;
  u32 m_Capacity = 0;
  u8* m_Storage = nullptr;
  // The decrements that the ExecuteAll calls running on this buffer (innermost first) still
  // owe; only the thread holding the lock touches them.
  OwedCounts* m_Owed = nullptr;
  Keel::CriticalSection m_Lock;
};

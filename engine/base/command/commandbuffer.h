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

  // The records pending for this target in every buffer. Buffers raise the count word once
  // for a target's first record and owe it the rest (see CommandBuffer), so this asks them.
  s32 PendingCount() const;
  // The count word itself, for queues that hand its address back to the caller. It is above
  // 0 whenever a buffer holds a record for this target, and exact for whoever holds the lock
  // of a buffer that is being visited or cancelled.
  std::atomic<s32>* PendingCountWord() { return &m_Pending; }

 private:
  friend class CommandBuffer;
  std::atomic<s32> m_Pending{0};
};

// Decides which records RemoveMatching cancels. A visitor made for one target is only asked
// about that target's records, and not at all in a buffer that has none.
class CommandRecordVisitor {
 public:
  explicit CommandRecordVisitor(const CommandTarget* only = nullptr) : m_Only(only) {}
  virtual ~CommandRecordVisitor() = default;
  virtual bool Matches(CommandRecord* record, void* context) = 0;
  const CommandTarget* Only() const { return m_Only; }

 private:
  const CommandTarget* m_Only;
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
  // Runs every record that still has a target, in order. Returns true. What the buffer owes
  // its targets' counts, the run records included, is paid by the end of the call, once per
  // target; meanwhile a target's word stays above 0 while the buffer holds its records. In a
  // buffer with nothing paid or cancelled since it was emptied, each target ran one record
  // more than its entry holds, so the records are not counted one by one.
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
  // Cancels the records the visitor matches (pending counts are not changed). The owed counts
  // are paid first, so that a visitor that lowers a count finds it exact.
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
  // The target's count word plus what every listed buffer owes it.
  static s32 CountPending(const CommandTarget* target);

 private:
  // What the buffer owes its targets' count words, by target: the appends after a target's
  // first (that one raised the word at once) less the records run since. Paid in one atomic
  // operation per target when a run ends, before a visit or a cancel looks at the records,
  // when the buffer is emptied, or when a target finds no slot near its home slot (chosen by
  // its address) and takes the home slot over. Touched by the appender or the lock's holder.
  struct OwedCounts {
    static constexpr u32 kSlotBits = 6;
    static constexpr u32 kSlots = 1u << kSlotBits;
    static constexpr u32 kProbes = 4;
    CommandTarget* targets[kSlots] = {};
    s32 counts[kSlots] = {};
    u32 taken = 0;
  };
  // Targets present since the buffer was last emptied, one bit per address hash.
  static constexpr u32 kTargetBitWords = 4;

  // Doubles the capacity until it is above needed (out of line: the usual append has room).
  [[gnu::noinline]] bool Grow(u64 needed);
  // Append's other cases: a run going on, a record too short, too long for the inline copy or
  // without room.
  [[gnu::noinline]] bool AppendSlow(const CommandRecord* record);
  static void RegisterGlobal(CommandBuffer* buffer);
  static void UnregisterGlobal(CommandBuffer* buffer);
  template <class Fn>
  void ForEachRecord(Fn&& fn);
  // Adds delta to the target's entry; a new entry from an append raises the word instead.
  void Owe(CommandTarget* target, s32 delta, bool raiseFirst);
  [[gnu::noinline]] void OweAway(CommandTarget* target, s32 delta, bool raiseFirst, u32 home);
  void PaySlot(u32 slot);
  void PayAll();
  // Owes the records a run has executed so far without counting them (see ExecuteAll), and
  // counts the rest of the run record by record.
  [[gnu::noinline]] void SettleRun();
  void PayTarget(const CommandTarget* target);
  s32 OwedTo(const CommandTarget* target) const;
  bool MayHold(const CommandTarget* target) const;

  u32 m_Used = 0;
  u32 m_Capacity = 0;
  u8* m_Storage = nullptr;
  Keel::CriticalSection m_Lock;
  u64 m_TargetBits[kTargetBitWords] = {};
  // Nothing paid and no record cancelled since the buffer was last emptied: every record with
  // a target is owed in the table, a target's entry one less than its records (the first
  // raised the word).
  bool m_Clean = true;
  // A run of a clean buffer is executing records without owing them: those before
  // m_RunCursor (the end of the record running) are owed at once by SettleRun when anything
  // else needs the table or the records during the run.
  bool m_Uncounted = false;
  u32 m_RunCursor = 0;
  // The end of the records a run has taken off their targets' counts (the record running
  // included); a cancel clears those records without lowering the counts a second time.
  // Emptying the buffer sets it back to 0.
  u32 m_Lowered = 0;
  OwedCounts m_Owed;
};

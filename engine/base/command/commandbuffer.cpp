#include "engine/base/command/commandbuffer.h"

#include <cstdint>
#include <cstring>

#include "engine/base/memory/globalservices.h"

namespace {

constexpr u32 kAlignment = 16;
// The list grows by this many entries at a time.
constexpr u32 kListStep = 10;
// Growth of an empty buffer starts from here; doubling 0 would never make room.
constexpr u32 kFirstCapacity = 16;
// A waiter for the buffer's lock spins this many pauses (about 2 us) before it sleeps. The
// sections are a record copy long; the library's default spin (4096 pauses, over 100 us
// where a pause takes tens of nanoseconds) outlasts any of them many times over and, on a
// machine with more runnable threads than cores, burns the processor that a preempted
// owner needs to finish its section.
constexpr u32 kLockSpinCount = 64;

struct GlobalList {
  CommandBuffer** entries = nullptr;
  u32 count = 0;
  u32 capacity = 0;
};
GlobalList g_Buffers;

// Copies a record: the usual records (up to 64 bytes) in 16-byte steps, the last step ending
// at the record's end (a record is at least its 12-byte header), without a library call.
inline void CopyRecord(u8* to, const u8* from, u32 length) {
  if (length > 64) {
    std::memcpy(to, from, length);
  } else if (length >= 16) {
    __builtin_memcpy(to, from, 16);
    if (length > 32) __builtin_memcpy(to + 16, from + 16, 16);
    if (length > 48) __builtin_memcpy(to + 32, from + 32, 16);
    __builtin_memcpy(to + length - 16, from + length - 16, 16);
  } else {
    __builtin_memcpy(to, from, 8);
    __builtin_memcpy(to + length - 8, from + length - 8, 8);
  }
}

u32 HomeOf(const CommandTarget* target, u32 bits) {
  return static_cast<u32>((reinterpret_cast<uintptr_t>(target) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

// --- CommandTarget ---

CommandTarget::~CommandTarget() {
  if (m_Pending.load() > 0) CommandBuffer::CancelTargetInAll(this);
}

s32 CommandTarget::PendingCount() const { return CommandBuffer::CountPending(this); }

u32 CommandTarget::Execute(CommandRecord*) { return 0; }

void CommandTarget::Discard(CommandRecord*) {}

// --- CommandBuffer ---

CommandBuffer::CommandBuffer() {
  m_Lock.Init(kLockSpinCount);
  RegisterGlobal(this);
}

CommandBuffer::~CommandBuffer() {
  PayAll();
  UnregisterGlobal(this);
  m_Used = 0;
  if (m_Storage) {
    if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(m_Storage);
  }
  m_Storage = nullptr;
  m_Capacity = 0;
  m_Lock.Destroy();
}

void CommandBuffer::RegisterGlobal(CommandBuffer* buffer) {
  for (u32 i = 0; i < g_Buffers.count; ++i) {
    if (g_Buffers.entries[i] == buffer) return;
  }
  if (g_Buffers.count == g_Buffers.capacity) {
    const u32 capacity = g_Buffers.capacity + kListStep;
    mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
    void* entries = allocator ? allocator->ReallocatePlain(g_Buffers.entries, capacity * sizeof(CommandBuffer*)) : nullptr;
    if (!entries) return;
    g_Buffers.entries = static_cast<CommandBuffer**>(entries);
    g_Buffers.capacity = capacity;
  }
  g_Buffers.entries[g_Buffers.count++] = buffer;
}

void CommandBuffer::UnregisterGlobal(CommandBuffer* buffer) {
  for (u32 i = 0; i < g_Buffers.count; ++i) {
    if (g_Buffers.entries[i] != buffer) continue;
    std::memmove(&g_Buffers.entries[i], &g_Buffers.entries[i + 1], (g_Buffers.count - i - 1) * sizeof(CommandBuffer*));
    if (--g_Buffers.count == 0) {
      if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->Free(g_Buffers.entries);
      g_Buffers = GlobalList{};
    }
    return;
  }
}

u32 CommandBuffer::GlobalCount() { return g_Buffers.count; }

s32 CommandBuffer::CountPending(const CommandTarget* target) {
  s32 count = target->m_Pending.load();
  for (u32 i = 0; i < g_Buffers.count; ++i) {
    CommandBuffer* buffer = g_Buffers.entries[i];
    buffer->m_Lock.Enter();
    buffer->SettleRun();
    count += buffer->OwedTo(target);
    buffer->m_Lock.Leave();
  }
  return count;
}

// Owing is safe because a target's word is raised with its first record in a buffer and
// lowered for run records only when the debt is paid: the word stays above 0 while any
// buffer holds a record for the target, which is all that the target's destructor asks.
inline void CommandBuffer::Owe(CommandTarget* target, s32 delta, bool raiseFirst) {
  OwedCounts& owed = m_Owed;
  const u32 home = HomeOf(target, OwedCounts::kSlotBits);
  // The entry is found here, near its home slot; a new entry (or one that pushes another
  // out) is made out of line.
  for (u32 probe = 0; probe < OwedCounts::kProbes; ++probe) {
    const u32 slot = (home + probe) & (OwedCounts::kSlots - 1);
    const CommandTarget* held = owed.targets[slot];
    if (held == target) {
      owed.counts[slot] += delta;
      return;
    }
    if (!held) break;
  }
  OweAway(target, delta, raiseFirst, home);
}

void CommandBuffer::OweAway(CommandTarget* target, s32 delta, bool raiseFirst, u32 home) {
  OwedCounts& owed = m_Owed;
  u32 slot = home;
  for (u32 probe = 0;; ++probe) {
    if (probe == OwedCounts::kProbes) {
      slot = home;
      PaySlot(slot);
      break;
    }
    slot = (home + probe) & (OwedCounts::kSlots - 1);
    if (owed.targets[slot] == target) {
      owed.counts[slot] += delta;
      return;
    }
    if (!owed.targets[slot]) break;
  }
  // A target's first record since the debts were last paid: every target of the records
  // held since the buffer was last emptied passes here.
  if (raiseFirst) {
    target->m_Pending.fetch_add(1);
    delta -= 1;
    const u32 bit = HomeOf(target, 8);
    m_TargetBits[bit >> 6] |= 1ull << (bit & 63);
  }
  owed.targets[slot] = target;
  owed.counts[slot] = delta;
  ++owed.taken;
}

void CommandBuffer::PaySlot(u32 slot) {
  OwedCounts& owed = m_Owed;
  if (!owed.targets[slot]) return;
  m_Clean = false;
  if (owed.counts[slot]) owed.targets[slot]->m_Pending.fetch_add(owed.counts[slot]);
  owed.targets[slot] = nullptr;
  owed.counts[slot] = 0;
  --owed.taken;
}

void CommandBuffer::PayAll() {
  SettleRun();
  for (u32 slot = 0; m_Owed.taken && slot < OwedCounts::kSlots; ++slot) PaySlot(slot);
}

// Emptying a slot in the middle of a probe run would hide the entries past it, so the run's
// other entries are paid too.
void CommandBuffer::PayTarget(const CommandTarget* target) {
  const u32 home = HomeOf(target, OwedCounts::kSlotBits);
  bool found = false;
  for (u32 probe = 0; probe < OwedCounts::kProbes; ++probe)
    found = found || m_Owed.targets[(home + probe) & (OwedCounts::kSlots - 1)] == target;
  if (found) PayAll();
}

s32 CommandBuffer::OwedTo(const CommandTarget* target) const {
  const u32 home = HomeOf(target, OwedCounts::kSlotBits);
  for (u32 probe = 0; probe < OwedCounts::kProbes; ++probe) {
    const u32 slot = (home + probe) & (OwedCounts::kSlots - 1);
    if (m_Owed.targets[slot] == target) return m_Owed.counts[slot];
  }
  return 0;
}

// A clean buffer has owed every target of its records in the table since it was emptied and
// has let no entry go, so the table answers exactly; otherwise the target bits answer, which
// may say yes for a target that has no records here.
bool CommandBuffer::MayHold(const CommandTarget* target) const {
  if (m_Clean) {
    const u32 home = HomeOf(target, OwedCounts::kSlotBits);
    for (u32 probe = 0; probe < OwedCounts::kProbes; ++probe) {
      if (m_Owed.targets[(home + probe) & (OwedCounts::kSlots - 1)] == target) return true;
    }
    return false;
  }
  const u32 bit = HomeOf(target, 8);
  return (m_TargetBits[bit >> 6] >> (bit & 63)) & 1;
}

bool CommandBuffer::Reserve(u32 bytes) {
  if (m_Capacity >= bytes) return true;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* storage = allocator ? allocator->ReallocateAlignedPlain(m_Storage, bytes, kAlignment) : nullptr;
  if (!storage) return false;
  m_Storage = static_cast<u8*>(storage);
  m_Capacity = bytes;
  return true;
}

bool CommandBuffer::Grow(u64 needed) {
  u64 capacity = m_Capacity ? m_Capacity : kFirstCapacity;
  while (capacity <= needed) capacity *= 2;
  if (capacity > 0xFFFFFFFFull) return false;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* storage = allocator ? allocator->ReallocateAlignedPlain(m_Storage, static_cast<u32>(capacity), kAlignment) : nullptr;
  if (!storage) return false;
  m_Storage = static_cast<u8*>(storage);
  m_Capacity = static_cast<u32>(capacity);
  return true;
}

// The usual record (up to 64 bytes, with room for it, no run going on) is copied without a
// call; everything else goes to AppendSlow.
bool CommandBuffer::Append(const CommandRecord* record) {
  const u32 length = record->length;
  const u64 needed = static_cast<u64>(m_Used) + length;
  if (length < sizeof(CommandRecord) || length > 64 || needed >= m_Capacity || m_Uncounted) [[unlikely]]
    return AppendSlow(record);
  CopyRecord(m_Storage + m_Used, reinterpret_cast<const u8*>(record), length);
  m_Used = static_cast<u32>(needed);
  if (CommandTarget* target = record->target.Get()) Owe(target, 1, true);
  return true;
}

bool CommandBuffer::AppendSlow(const CommandRecord* record) {
  const u32 length = record->length;
  if (length < sizeof(CommandRecord)) return false;
  SettleRun();
  const u64 needed = static_cast<u64>(m_Used) + length;
  if (needed >= m_Capacity && !Grow(needed)) return false;
  CopyRecord(m_Storage + m_Used, reinterpret_cast<const u8*>(record), length);
  m_Used += length;
  if (CommandTarget* target = record->target.Get()) Owe(target, 1, true);
  return true;
}

template <class Fn>
void CommandBuffer::ForEachRecord(Fn&& fn) {
  for (u32 offset = 0; offset < m_Used;) {
    auto* record = reinterpret_cast<CommandRecord*>(m_Storage + offset);
    offset += record->length;
    if (record->target) fn(record);
  }
}

bool CommandBuffer::ExecuteAll() {
  m_Lock.Enter();
  u32 offset = 0;
  if (m_Clean && !m_Uncounted) {
    // Every record with a target is owed in the table: the run leaves the table alone and
    // each entry's target is lowered by its records at the end, unless something else
    // needs the table first (a record appended or cancelled, a payment, a count asked for:
    // all from a record's own execution, as the lock is held), which owes the records run
    // so far and leaves the rest of the run to count its records one by one.
    m_Uncounted = true;
    while (offset < m_Used) {
      auto* record = reinterpret_cast<CommandRecord*>(m_Storage + offset);
      offset += record->length;
      CommandTarget* target = record->target.Get();
      if (!target) continue;
      m_RunCursor = offset;
      m_Lowered = offset;
      target->Execute(record);
      if (!m_Uncounted) [[unlikely]]
        break;
    }
    if (m_Uncounted) {
      m_Uncounted = false;
      for (u32 slot = 0; m_Owed.taken && slot < OwedCounts::kSlots; ++slot) {
        if (!m_Owed.targets[slot]) continue;
        m_Owed.counts[slot] = -1;
        PaySlot(slot);
      }
    }
  }
  while (offset < m_Used) {
    auto* record = reinterpret_cast<CommandRecord*>(m_Storage + offset);
    offset += record->length;
    CommandTarget* target = record->target.Get();
    if (!target) continue;
    Owe(target, -1, false);
    m_Lowered = offset;
    target->Execute(record);
  }
  PayAll();
  m_Lock.Leave();
  return true;
}

void CommandBuffer::SettleRun() {
  if (!m_Uncounted) return;
  m_Uncounted = false;
  for (u32 offset = 0; offset < m_RunCursor;) {
    auto* record = reinterpret_cast<CommandRecord*>(m_Storage + offset);
    offset += record->length;
    if (CommandTarget* target = record->target.Get()) Owe(target, -1, false);
  }
}

void CommandBuffer::DiscardAll() {
  m_Lock.Enter();
  ForEachRecord([](CommandRecord* record) { record->target->Discard(record); });
  m_Lock.Leave();
}

// The dropped records stay counted, as their targets were never told otherwise.
void CommandBuffer::Reset(bool discardFirst) {
  if (discardFirst) DiscardAll();
  PayAll();
  m_Used = 0;
  m_Lowered = 0;
  for (u64& word : m_TargetBits) word = 0;
  m_Clean = true;
}

void CommandBuffer::RemoveMatching(CommandRecordVisitor* visitor, void* context) {
  m_Lock.Enter();
  const CommandTarget* only = visitor->Only();
  if (!only) {
    PayAll();
    m_Clean = false;
    ForEachRecord([&](CommandRecord* record) {
      if (visitor->Matches(record, context)) record->target = nullptr;
    });
  } else if (MayHold(only)) {
    PayAll();
    m_Clean = false;
    ForEachRecord([&](CommandRecord* record) {
      if (record->target.Get() == only && visitor->Matches(record, context)) record->target = nullptr;
    });
  }
  m_Lock.Leave();
}

void CommandBuffer::CancelTarget(CommandTarget* target) {
  m_Lock.Enter();
  SettleRun();
  m_Clean = false;
  PayTarget(target);
  for (u32 offset = 0; offset < m_Used;) {
    auto* record = reinterpret_cast<CommandRecord*>(m_Storage + offset);
    offset += record->length;
    if (record->target.Get() != target) continue;
    record->target = nullptr;
    // A record a run has already executed (or is executing) was counted off then.
    if (offset > m_Lowered) target->m_Pending.fetch_sub(1);
  }
  m_Lock.Leave();
}

void CommandBuffer::CancelTargetInAll(CommandTarget* target) {
  for (u32 i = 0; i < g_Buffers.count; ++i) g_Buffers.entries[i]->CancelTarget(target);
}

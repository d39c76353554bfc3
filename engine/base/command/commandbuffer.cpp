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

}  // namespace

// The pending-count decrements an ExecuteAll owes, gathered per target in a small table
// and paid when the run ends, or when a target finds no slot near its home slot (chosen
// by its address) and takes the home slot over: one atomic operation per target and run
// where one per record would cost more than the records' own work. Owing only keeps counts
// high, so a target destroyed meanwhile still cancels, and its CancelTarget forgets what is
// owed to it.
struct CommandBuffer::OwedCounts {
  static constexpr u32 kSlotBits = 6;
  static constexpr u32 kSlots = 1u << kSlotBits;
  static constexpr u32 kProbes = 4;
  CommandTarget* targets[kSlots] = {};
  s32 counts[kSlots] = {};
  OwedCounts* outer = nullptr;

  static u32 HomeOf(const CommandTarget* target) {
    return static_cast<u32>((reinterpret_cast<uintptr_t>(target) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  }
  void Owe(CommandTarget* target) {
    const u32 home = HomeOf(target);
    for (u32 probe = 0; probe < kProbes; ++probe) {
      const u32 slot = (home + probe) & (kSlots - 1);
      if (targets[slot] == target) {
        ++counts[slot];
        return;
      }
      if (!targets[slot]) {
        targets[slot] = target;
        counts[slot] = 1;
        return;
      }
    }
    Pay(home);
    targets[home] = target;
    counts[home] = 1;
  }
  void Pay(u32 slot) {
    if (counts[slot]) targets[slot]->m_Pending.fetch_sub(counts[slot]);
    counts[slot] = 0;
  }
  void PayAll() {
    for (u32 slot = 0; slot < kSlots; ++slot) Pay(slot);
  }
  // Keeps the slot taken (with nothing owed) so that the probes past it still find theirs.
  void Forget(const CommandTarget* target) {
    const u32 home = HomeOf(target);
    for (u32 probe = 0; probe < kProbes; ++probe) {
      const u32 slot = (home + probe) & (kSlots - 1);
      if (targets[slot] == target) counts[slot] = 0;
    }
  }
};

// --- CommandTarget ---

CommandTarget::~CommandTarget() {
  if (m_Pending.load() > 0) CommandBuffer::CancelTargetInAll(this);
}

u32 CommandTarget::Execute(CommandRecord*) { return 0; }

void CommandTarget::Discard(CommandRecord*) {}

// --- CommandBuffer ---

CommandBuffer::CommandBuffer() {
  m_Lock.Init(kLockSpinCount);
  RegisterGlobal(this);
}

CommandBuffer::~CommandBuffer() {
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

bool CommandBuffer::Reserve(u32 bytes) {
  if (m_Capacity >= bytes) return true;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* storage = allocator ? allocator->ReallocateAlignedPlain(m_Storage, bytes, kAlignment) : nullptr;
  if (!storage) return false;
  m_Storage = static_cast<u8*>(storage);
  m_Capacity = bytes;
  return true;
}

bool CommandBuffer::Append(const CommandRecord* record) {
  const u32 length = record->length;
  if (length < sizeof(CommandRecord)) return false;
  const u64 needed = static_cast<u64>(m_Used) + length;
  if (needed >= m_Capacity) {
    u64 capacity = m_Capacity ? m_Capacity : kFirstCapacity;
    while (capacity <= needed) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) return false;
    mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
    void* storage = allocator ? allocator->ReallocateAlignedPlain(m_Storage, static_cast<u32>(capacity), kAlignment) : nullptr;
    if (!storage) return false;
    m_Storage = static_cast<u8*>(storage);
    m_Capacity = static_cast<u32>(capacity);
  }
  std::memcpy(m_Storage + m_Used, record, length);
  m_Used += length;
  if (CommandTarget* target = record->target.Get()) target->m_Pending.fetch_add(1);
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
  OwedCounts owed;
  owed.outer = m_Owed;
  m_Owed = &owed;
  ForEachRecord([&owed](CommandRecord* record) {
    CommandTarget* target = record->target.Get();
    owed.Owe(target);
    target->Execute(record);
  });
  owed.PayAll();
  m_Owed = owed.outer;
  m_Lock.Leave();
  return true;
}

void CommandBuffer::DiscardAll() {
  m_Lock.Enter();
  ForEachRecord([](CommandRecord* record) { record->target->Discard(record); });
  m_Lock.Leave();
}

void CommandBuffer::Reset(bool discardFirst) {
  if (discardFirst) DiscardAll();
  m_Used = 0;
}

void CommandBuffer::RemoveMatching(CommandRecordVisitor* visitor, void* context) {
  m_Lock.Enter();
  ForEachRecord([&](CommandRecord* record) {
    if (visitor->Matches(record, context)) record->target = nullptr;
  });
  m_Lock.Leave();
}

void CommandBuffer::CancelTarget(CommandTarget* target) {
  m_Lock.Enter();
  ForEachRecord([&](CommandRecord* record) {
    if (record->target.Get() != target) return;
    record->target = nullptr;
    target->m_Pending.fetch_sub(1);
  });
  for (OwedCounts* owed = m_Owed; owed; owed = owed->outer) owed->Forget(target);
  m_Lock.Leave();
}

void CommandBuffer::CancelTargetInAll(CommandTarget* target) {
  for (u32 i = 0; i < g_Buffers.count; ++i) g_Buffers.entries[i]->CancelTarget(target);
}

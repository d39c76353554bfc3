#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "engine/base/command/commandbuffer.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "keel/memory/arena.h"

namespace {

// Records keep their target as a 32-bit reference, so targets live in the arena.
class ArenaBlock {
 public:
  ArenaBlock() {
    m_Base = Keel::Arena::Reserve(nullptr, kSize, false);
    if (m_Base) Keel::Arena::Commit(m_Base, kSize);
  }
  ~ArenaBlock() {
    if (m_Base) Keel::Arena::Release(m_Base);
  }
  template <class T>
  T* New() {
    void* p = static_cast<u8*>(m_Base) + m_Top;
    m_Top += (sizeof(T) + 15) & ~15u;
    return new (p) T();
  }

 private:
  static constexpr u32 kSize = 0x10000;
  void* m_Base = nullptr;
  u32 m_Top = 0;
};

struct RecordingTarget : CommandTarget {
  std::vector<u32>* log = nullptr;
  u32 Execute(CommandRecord* record) override {
    u32 tag;
    std::memcpy(&tag, reinterpret_cast<u8*>(record) + 12, 4);
    log->push_back(tag);
    return 0;
  }
  void Discard(CommandRecord* record) override {
    u32 tag;
    std::memcpy(&tag, reinterpret_cast<u8*>(record) + 12, 4);
    log->push_back(1000 + tag);
  }
};

// A record of the given length with a tag word at offset 12.
struct Record {
  alignas(16) u8 bytes[64] = {};
  Record(CommandTarget* target, u16 length, u32 tag = 0) {
    auto* r = reinterpret_cast<CommandRecord*>(bytes);
    r->target = target;
    r->length = length;
    if (length >= 16) std::memcpy(bytes + 12, &tag, 4);
  }
  const CommandRecord* get() const { return reinterpret_cast<const CommandRecord*>(bytes); }
};

TEST(CommandBuffer, CapacityDoublesPastTheNeed) {
  CommandBuffer b;
  ASSERT_TRUE(b.Reserve(64));
  ASSERT_TRUE(b.Append(Record(nullptr, 20).get()));
  ASSERT_TRUE(b.Append(Record(nullptr, 20).get()));
  EXPECT_EQ(b.Capacity(), 64u);
  ASSERT_TRUE(b.Append(Record(nullptr, 24).get()));  // 40 + 24 reaches 64
  EXPECT_EQ(b.Capacity(), 128u);
  EXPECT_EQ(b.Used(), 64u);
  ASSERT_TRUE(b.Append(Record(nullptr, 64).get()));  // 64 + 64 reaches 128
  EXPECT_EQ(b.Capacity(), 256u);
  EXPECT_EQ(reinterpret_cast<Keel::uptr>(b.Storage()) % 16, 0u);
  b.Reserve(100);  // smaller: nothing changes
  EXPECT_EQ(b.Capacity(), 256u);
}

TEST(CommandBuffer, EmptyBufferGrowsAndShortRecordsAreRefused) {
  CommandBuffer b;
  EXPECT_EQ(b.Capacity(), 0u);
  ASSERT_TRUE(b.Append(Record(nullptr, 12).get()));
  EXPECT_EQ(b.Capacity(), 16u);
  ASSERT_TRUE(b.Append(Record(nullptr, 40).get()));
  EXPECT_EQ(b.Capacity(), 64u);
  EXPECT_FALSE(b.Append(Record(nullptr, 0).get()));
  EXPECT_FALSE(b.Append(Record(nullptr, 11).get()));
  EXPECT_EQ(b.Used(), 52u);
}

// A growth the allocator refuses leaves the buffer as it was: same storage,
// capacity and records, and the record is not added.
TEST(CommandBuffer, RefusedGrowthKeepsTheBuffer) {
  CommandBuffer b;
  ASSERT_TRUE(b.Append(Record(nullptr, 12, 7).get()));
  const u8* storage = b.Storage();
  const u32 capacity = b.Capacity();
  auto big = Record(nullptr, 40, 8);
  bool appended = true, reserved = true;
  {
    memtest::RefusingAllocator refusing;
    refusing.RefuseAfter(0);
    appended = b.Append(big.get());
    reserved = b.Reserve(4096);
    refusing.Stop();
    EXPECT_EQ(refusing.Refused(), 2u);
  }
  EXPECT_FALSE(appended);
  EXPECT_FALSE(reserved);
  EXPECT_EQ(b.Storage(), storage);
  EXPECT_EQ(b.Capacity(), capacity);
  EXPECT_EQ(b.Used(), 12u);
  EXPECT_EQ(std::memcmp(b.Storage(), Record(nullptr, 12, 7).get(), 12), 0);
  // Once memory comes again the same record goes in.
  ASSERT_TRUE(b.Append(big.get()));
  EXPECT_EQ(b.Used(), 52u);
}

TEST(CommandBuffer, ExecutesInOrderAndSkipsCancelledRecords) {
  ArenaBlock arena;
  std::vector<u32> log;
  auto* t = arena.New<RecordingTarget>();
  t->log = &log;
  CommandBuffer b;
  b.Reserve(64);
  b.Append(Record(t, 16, 1).get());
  b.Append(Record(nullptr, 20, 9).get());  // skipped, still counted in the bytes
  b.Append(Record(t, 24, 2).get());
  b.Append(Record(t, 16, 3).get());
  EXPECT_EQ(t->PendingCount(), 3);
  EXPECT_EQ(b.Used(), 76u);
  EXPECT_TRUE(b.ExecuteAll());
  EXPECT_EQ(log, (std::vector<u32>{1, 2, 3}));
  EXPECT_EQ(t->PendingCount(), 0);
  b.Reset(false);
  EXPECT_EQ(b.Used(), 0u);
  EXPECT_EQ(b.Capacity(), 128u);  // the storage stays
  t->~RecordingTarget();
}

TEST(CommandBuffer, DestroyedTargetLeavesNoRecordInAnyBuffer) {
  ArenaBlock arena;
  std::vector<u32> log;
  auto* doomed = arena.New<RecordingTarget>();
  auto* other = arena.New<RecordingTarget>();
  doomed->log = other->log = &log;
  CommandBuffer a, b;
  a.Reserve(64);
  b.Reserve(64);
  a.Append(Record(doomed, 16, 1).get());
  a.Append(Record(other, 16, 2).get());
  b.Append(Record(doomed, 16, 3).get());
  EXPECT_EQ(doomed->PendingCount(), 2);
  doomed->~RecordingTarget();
  EXPECT_EQ(reinterpret_cast<const CommandRecord*>(a.Storage())->target.GetRef(), 0u);
  EXPECT_EQ(reinterpret_cast<const CommandRecord*>(b.Storage())->target.GetRef(), 0u);
  a.ExecuteAll();
  b.ExecuteAll();
  EXPECT_EQ(log, (std::vector<u32>{2}));
  other->~RecordingTarget();
}

TEST(CommandBuffer, DiscardCancelAndRemoveMatching) {
  ArenaBlock arena;
  std::vector<u32> log;
  auto* t = arena.New<RecordingTarget>();
  auto* u = arena.New<RecordingTarget>();
  t->log = u->log = &log;
  CommandBuffer b;
  b.Reserve(128);
  b.Append(Record(t, 16, 1).get());
  b.Append(Record(u, 16, 2).get());
  b.Append(Record(t, 16, 3).get());

  b.DiscardAll();
  EXPECT_EQ(log, (std::vector<u32>{1001, 1002, 1003}));
  EXPECT_EQ(t->PendingCount(), 2);  // discarding leaves the counts

  struct MatchTag : CommandRecordVisitor {
    bool Matches(CommandRecord* record, void* context) override {
      return std::memcmp(reinterpret_cast<u8*>(record) + 12, context, 4) == 0;
    }
  } visitor;
  u32 three = 3;
  b.RemoveMatching(&visitor, &three);
  EXPECT_EQ(t->PendingCount(), 2);  // not changed by RemoveMatching

  b.CancelTarget(u);
  EXPECT_EQ(u->PendingCount(), 0);
  log.clear();
  b.ExecuteAll();
  EXPECT_EQ(log, (std::vector<u32>{1}));
  EXPECT_EQ(t->PendingCount(), 1);

  log.clear();
  b.Reset(true);
  EXPECT_EQ(log, (std::vector<u32>{1001}));
  EXPECT_EQ(b.Used(), 0u);
  t->~RecordingTarget();
  u->~RecordingTarget();
}

// Counts are lowered once per target at the end of a run: with more targets than the run
// keeps apart at once, and with a target destroyed by another's record in mid-run (its
// place taken by a new target at once), every count ends exact and nothing is paid to the
// destroyed one.
struct DestroyingTarget : RecordingTarget {
  RecordingTarget* victim = nullptr;
  u32 Execute(CommandRecord* record) override {
    RecordingTarget::Execute(record);
    if (victim) {
      victim->~RecordingTarget();
      new (victim) RecordingTarget();  // same address, count 0
      victim = nullptr;
    }
    return 0;
  }
};

TEST(CommandBuffer, CountsAfterARunWithManyTargetsAndADestroyedOne) {
  ArenaBlock arena;
  std::vector<u32> log;
  std::vector<RecordingTarget*> many;
  for (u32 i = 0; i < 100; ++i) {
    many.push_back(arena.New<RecordingTarget>());
    many.back()->log = &log;
  }
  CommandBuffer b, other;
  for (u32 round = 0; round < 3; ++round) {
    for (u32 i = 0; i < many.size(); ++i) b.Append(Record(many[(i * 37) % many.size()], 16, i).get());
  }
  EXPECT_EQ(many[5]->PendingCount(), 3);
  b.ExecuteAll();
  EXPECT_EQ(log.size(), 300u);
  for (RecordingTarget* t : many) EXPECT_EQ(t->PendingCount(), 0);
  b.Reset(false);

  auto* victim = arena.New<RecordingTarget>();
  auto* killer = arena.New<DestroyingTarget>();
  victim->log = killer->log = &log;
  log.clear();
  b.Append(Record(victim, 16, 1).get());
  b.Append(Record(killer, 16, 2).get());
  b.Append(Record(victim, 16, 3).get());
  other.Append(Record(victim, 16, 4).get());
  killer->victim = victim;
  b.ExecuteAll();
  EXPECT_EQ(log, (std::vector<u32>{1, 2}));
  EXPECT_EQ(victim->PendingCount(), 0);  // the new target: nothing owed to the old one reached it
  EXPECT_EQ(killer->PendingCount(), 0);
  EXPECT_EQ(reinterpret_cast<const CommandRecord*>(other.Storage())->target.GetRef(), 0u);
  victim->~RecordingTarget();
  killer->~DestroyingTarget();
  for (RecordingTarget* t : many) t->~RecordingTarget();
}

// Appends raise a target's word once per buffer and owe it the rest: the word stays above 0
// while any buffer holds a record for the target, whatever ran or was cancelled elsewhere,
// and a visitor made for one target is asked about its records only, and in no buffer
// without them.
TEST(CommandBuffer, OwedCountsKeepTheWordAboveZeroAndTargetedVisitsSkip) {
  ArenaBlock arena;
  std::vector<u32> log;
  auto* t = arena.New<RecordingTarget>();
  auto* u = arena.New<RecordingTarget>();
  t->log = u->log = &log;
  CommandBuffer a, b;
  for (u32 i = 0; i < 3; ++i) a.Append(Record(t, 16, i).get());
  b.Append(Record(t, 16, 9).get());
  b.Append(Record(u, 16, 8).get());
  EXPECT_EQ(t->PendingCount(), 4);
  EXPECT_GT(t->PendingCountWord()->load(), 0);
  a.ExecuteAll();
  a.Reset(false);
  EXPECT_GT(t->PendingCountWord()->load(), 0);  // b still holds one
  EXPECT_EQ(t->PendingCount(), 1);

  struct Asked : CommandRecordVisitor {
    explicit Asked(const CommandTarget* only) : CommandRecordVisitor(only) {}
    bool Matches(CommandRecord* record, void*) override {
      seen.push_back(record->target.Get());
      return true;
    }
    std::vector<const CommandTarget*> seen;
  } onlyU(u);
  a.Append(Record(t, 16, 7).get());
  a.RemoveMatching(&onlyU, nullptr);
  EXPECT_TRUE(onlyU.seen.empty());
  b.RemoveMatching(&onlyU, nullptr);
  EXPECT_EQ(onlyU.seen, (std::vector<const CommandTarget*>{u}));
  EXPECT_EQ(u->PendingCount(), 1);  // the visitor's business
  u->PendingCountWord()->fetch_sub(1);

  t->~RecordingTarget();  // cancels its records in both buffers
  log.clear();
  a.ExecuteAll();
  b.ExecuteAll();
  EXPECT_TRUE(log.empty());
  u->~RecordingTarget();
}

// A buffer with nothing paid since it was emptied knows exactly which targets it holds: a
// visit for any other target leaves it alone (nothing is paid, so each word stays at the one
// its first record raised), however the targets' addresses hash; a visit for a held target
// pays what the buffer owes first.
TEST(CommandBuffer, ACleanBufferIsLeftAloneByVisitsForTargetsItLacks) {
  ArenaBlock arena;
  std::vector<u32> log;
  struct NeverAsked : CommandRecordVisitor {
    explicit NeverAsked(const CommandTarget* only) : CommandRecordVisitor(only) {}
    bool Matches(CommandRecord*, void*) override {
      ++asked;
      return false;
    }
    u32 asked = 0;
  };
  CommandBuffer buffer;
  RecordingTarget* held[8];
  for (RecordingTarget*& target : held) {
    target = arena.New<RecordingTarget>();
    target->log = &log;
    buffer.Append(Record(target, 16, 1).get());
    buffer.Append(Record(target, 16, 2).get());
  }
  // Enough absent targets that some share a held target's hash bit.
  for (u32 i = 0; i < 300; ++i) {
    NeverAsked visitor(arena.New<RecordingTarget>());
    buffer.RemoveMatching(&visitor, nullptr);
    EXPECT_EQ(visitor.asked, 0u);
  }
  for (RecordingTarget* target : held) EXPECT_EQ(target->PendingCountWord()->load(), 1);
  NeverAsked visitor(held[3]);
  buffer.RemoveMatching(&visitor, nullptr);
  EXPECT_EQ(visitor.asked, 2u);
  for (RecordingTarget* target : held) EXPECT_EQ(target->PendingCountWord()->load(), 2);
  buffer.ExecuteAll();
  buffer.Reset(false);
  for (RecordingTarget* target : held) EXPECT_EQ(target->PendingCount(), 0);
}

// A run of a buffer with nothing paid since it was emptied counts its records at the end; a
// record whose execution appends to the same buffer or asks for a count first has the
// records run so far counted, and the rest of the run counts record by record.
struct MidRunTarget : RecordingTarget {
  CommandBuffer* buffer = nullptr;
  CommandTarget* asked = nullptr;
  std::vector<s32> counts;
  u32 Execute(CommandRecord* record) override {
    RecordingTarget::Execute(record);
    if (!buffer) return 0;
    counts.push_back(asked->PendingCount());
    buffer->Append(Record(this, 16, 40).get());
    counts.push_back(asked->PendingCount());
    buffer = nullptr;
    return 0;
  }
};

TEST(CommandBuffer, ARunCountsAtTheEndUnlessARecordNeedsTheCountsFirst) {
  ArenaBlock arena;
  std::vector<u32> log;
  auto* t = arena.New<RecordingTarget>();
  auto* m = arena.New<MidRunTarget>();
  t->log = m->log = &log;
  CommandBuffer b;
  for (u32 frame = 0; frame < 2; ++frame) {
    log.clear();
    b.Append(Record(t, 16, 1).get());
    b.Append(Record(m, 16, 2).get());
    b.Append(Record(t, 16, 3).get());
    b.Append(Record(t, 16, 4).get());
    EXPECT_EQ(t->PendingCount(), 3);
    b.ExecuteAll();
    b.Reset(false);
    EXPECT_EQ(log, (std::vector<u32>{1, 2, 3, 4}));
    EXPECT_EQ(t->PendingCountWord()->load(), 0);
    EXPECT_EQ(m->PendingCountWord()->load(), 0);
  }
  log.clear();
  m->buffer = &b;
  m->asked = t;
  b.Append(Record(t, 16, 1).get());
  b.Append(Record(m, 16, 2).get());
  b.Append(Record(t, 16, 3).get());
  b.ExecuteAll();
  EXPECT_EQ(log, (std::vector<u32>{1, 2, 3, 40}));  // the appended record runs in the same pass
  EXPECT_EQ(m->counts, (std::vector<s32>{1, 1}));
  EXPECT_EQ(t->PendingCount(), 0);
  EXPECT_EQ(m->PendingCount(), 0);
  b.Reset(false);
  EXPECT_EQ(t->PendingCountWord()->load(), 0);
  EXPECT_EQ(m->PendingCountWord()->load(), 0);
  t->~RecordingTarget();
  m->~MidRunTarget();
}

// A record whose execution cancels its own target's records, and a cancel after the run: the
// records already run were counted off when they ran and are not counted off again, in a
// clean buffer's run (counted at the end) and in a run that counts record by record.
struct SelfCancellingTarget : RecordingTarget {
  CommandBuffer* buffer = nullptr;
  u32 Execute(CommandRecord* record) override {
    RecordingTarget::Execute(record);
    if (buffer) buffer->CancelTarget(this);
    buffer = nullptr;
    return 0;
  }
};

TEST(CommandBuffer, ACancelNeverCountsOffARecordTheRunAlreadyCountedOff) {
  ArenaBlock arena;
  std::vector<u32> log;
  auto* t = arena.New<SelfCancellingTarget>();
  auto* u = arena.New<RecordingTarget>();
  auto* other = arena.New<RecordingTarget>();
  t->log = u->log = other->log = &log;
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "clean run" : "counted run");
    CommandBuffer b;
    if (!clean) {
      b.Append(Record(other, 16, 9).get());
      b.CancelTarget(other);  // the buffer is no longer clean
    }
    log.clear();
    b.Append(Record(t, 16, 1).get());
    b.Append(Record(u, 16, 2).get());
    b.Append(Record(t, 16, 3).get());
    b.Append(Record(t, 16, 4).get());
    b.Append(Record(u, 16, 5).get());
    t->buffer = &b;
    b.ExecuteAll();  // record 1 cancels t: records 3 and 4 never run
    EXPECT_EQ(log, (std::vector<u32>{1, 2, 5}));
    EXPECT_EQ(t->PendingCount(), 0);
    EXPECT_EQ(u->PendingCount(), 0);
    b.CancelTarget(u);  // after the run: u's records ran and were counted off
    EXPECT_EQ(u->PendingCount(), 0);
    EXPECT_EQ(u->PendingCountWord()->load(), 0);
    b.Reset(false);
    EXPECT_EQ(t->PendingCountWord()->load(), 0);
    EXPECT_EQ(u->PendingCountWord()->load(), 0);
  }
  t->~SelfCancellingTarget();
  u->~RecordingTarget();
  other->~RecordingTarget();
}

TEST(CommandBuffer, GlobalListFollowsBuffers) {
  const u32 before = CommandBuffer::GlobalCount();
  {
    std::vector<CommandBuffer*> buffers;
    for (int i = 0; i < 25; ++i) buffers.push_back(new CommandBuffer);
    EXPECT_EQ(CommandBuffer::GlobalCount(), before + 25);
    delete buffers[3];
    buffers.erase(buffers.begin() + 3);
    EXPECT_EQ(CommandBuffer::GlobalCount(), before + 24);
    for (CommandBuffer* b : buffers) delete b;
  }
  EXPECT_EQ(CommandBuffer::GlobalCount(), before);
}

}  // namespace

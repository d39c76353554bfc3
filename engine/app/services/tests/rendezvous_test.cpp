/*
 * Checks that the stub services answer zero or fixed values, and that a block passed to them by
 * value is released exactly once through the engine allocator. A test makes its block, runs one
 * call inside Watch, and compares the Released record it gets back with that block. Blocks are
 * made before Watch arms the recorder, and results are checked after it disarms, so that only the
 * call's own releases are recorded. Results that come back as objects belong to the test, which
 * deletes them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "engine/app/services/rendezvous.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/base/str/strutil.h"

namespace {

using namespace rendezvous;

// What one call released through the engine allocator.
struct Released {
  // Only the first four releases are kept and the counter stops there, so a count of 4 means four
  // or more.
  void* freed[4] = {};
  u32 frees = 0;
  void* shrunk[4] = {};  // reallocated to 0 bytes
  u32 shrinks = 0;
};

// The global allocator, recording the blocks freed while armed. Fixed arrays: recording
// must not allocate.
class RecordingAllocator final : public memtest::RefusingAllocator {
 public:
  void Free(void* block) override {
    // The address is noted before the block goes back. It is only compared later and never read
    // through, so it may be stale by then.
    Note(block);
    RefusingAllocator::Free(block);
  }
  void FreeAligned(void* block) override {
    Note(block);
    RefusingAllocator::FreeAligned(block);
  }
  void* ReallocateAlignedPlain(void* block, u32 size, u32 alignment) override {
    // A request for 0 bytes counts as a release of its own kind, kept apart from frees so that a
    // test can tell which way a block went. Requests for other sizes pass through unrecorded.
    if (m_Armed && size == 0 && m_Released.shrinks < 4) m_Released.shrunk[m_Released.shrinks++] = block;
    return RefusingAllocator::ReallocateAlignedPlain(block, size, alignment);
  }
  // Starts from an empty record, so successive calls in one test do not add up. The callable
  // should hold just the call under test, since any other free inside it would be recorded too;
  // its answer leaves through a captured reference.
  template <class Call>
  Released Watch(Call call) {
    m_Released = Released{};
    m_Armed = true;
    call();
    m_Armed = false;
    return m_Released;
  }

 private:
  // Freeing null releases nothing, so it is not counted; the null case of UserStorage relies on
  // this to see 0 frees.
  void Note(void* block) {
    if (m_Armed && block && m_Released.frees < 4) m_Released.freed[m_Released.frees++] = block;
  }
  bool m_Armed = false;
  Released m_Released;
};

struct Stubs : ::testing::Test {
  // The call under test takes this block over, so a test must not free it afterwards.
  static void* Buffer() { return mem::AllocatorAlloc(16, 4); }
  // A heap copy, because the receiving call frees it; a literal could not be freed.
  static char* Text() { return StrDup("by value"); }
  // The call released exactly these blocks (in this order) and reallocated none.
  static void ExpectFreed(const Released& r, void* a, void* b = nullptr) {
    // A null b means one block is expected. The count is asserted first because unused entries are
    // null. A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_EQ(r.frees, b ? 2u : 1u);
    EXPECT_EQ(r.freed[0], a);
    if (b) {
      EXPECT_EQ(r.freed[1], b);
    }
    EXPECT_EQ(r.shrinks, 0u);
  }
  template <class T>
  static void ExpectRecord(const char* className, u32 version) {
    std::unique_ptr<com::Interface> object(T::Create(nullptr));
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetClassRecord()->className, className);
    // The class name without its ending must begin the interface name. For
    // "rendezvous::SkiffImplementation" that is 31 - 14 = 17 characters, so "rendezvous::Skiff" is
    // compared.
    EXPECT_EQ(std::strncmp(T::kInterfaceName, className, std::strlen(className) - std::strlen("Implementation")), 0)
        << T::kInterfaceName;
    // T is the concrete class, so a record that carries another class's size fails here.
    EXPECT_EQ(object->GetClassRecord()->objectSize, sizeof(T));
    EXPECT_EQ(object->GetInterfaceVersion(), version);
  }
  RecordingAllocator allocator;
};

TEST_F(Stubs, ClassRecordsAndVersions) {
  LinkAnchor();
  ExpectRecord<Implementation>("rendezvous::Implementation", 2);
  ExpectRecord<UserStorageImplementation>("rendezvous::UserStorageImplementation", 0);
  ExpectRecord<UserContentStoreImplementation>("rendezvous::UserContentStoreImplementation", 0);
  ExpectRecord<TitleStorageImplementation>("rendezvous::TitleStorageImplementation", 0);
  ExpectRecord<TrackingImplementation>("rendezvous::TrackingImplementation", 1);
  ExpectRecord<MessageStoreImplementation>("rendezvous::MessageStoreImplementation", 0);
  ExpectRecord<LeaderboardImplementation>("rendezvous::LeaderboardImplementation", 1);
  ExpectRecord<FriendImplementation>("rendezvous::FriendImplementation", 0);
  ExpectRecord<NotificationImplementation>("rendezvous::NotificationImplementation", 1);
  ExpectRecord<SkiffImplementation>("rendezvous::SkiffImplementation", 0);
  ExpectRecord<ProfileImplementation>("rendezvous::ProfileImplementation", 2);
}

TEST_F(Stubs, Root) {
  Implementation s;
  s.Call3(1);
  EXPECT_EQ(s.Call4(1), 0u);
  s.Call5(1);
  s.Call6();
  EXPECT_TRUE(s.Call7());
  EXPECT_EQ(s.Call8(), 0u);
  EXPECT_EQ(s.Call9(), 0u);
  EXPECT_EQ(s.Call10(), 0u);
  // Starts non-zero, so a GetKey that returned the pointer without writing through it would fail.
  u32 key = 0xDEADBEEF;
  EXPECT_EQ(s.GetKey(&key), &key);
  EXPECT_EQ(key, 0u);
}

TEST_F(Stubs, UserStorage) {
  UserStorageImplementation s;
  char* text = Text();
  // Starts at 1, so the zero seen later must have come from the call.
  u32 answer = 1;
  ExpectFreed(allocator.Watch([&] { answer = s.Call3(1, text, 3, 4, 5, 6, 7); }), text);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(s.Call4(1, 2, 3), 0u);
  EXPECT_EQ(s.Call5(1, 2, 3), 0u);
  EXPECT_EQ(s.Call6(1, 2), 0u);
  EXPECT_EQ(s.Call7(1, 2), 0u);
  EXPECT_EQ(s.Call8(1, 2, 3), 0u);
  EXPECT_EQ(s.Call9(1, 2, 3), 0u);
  EXPECT_EQ(s.Call10(1, 2), 0u);
  void* buffer = Buffer();
  ExpectFreed(allocator.Watch([&] { answer = s.Call11(buffer, 2, 3, 4, 5, 6); }), buffer);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(allocator.Watch([&] { s.Call11(nullptr, 2, 3, 4, 5, 6); }).frees, 0u);  // null: nothing
}

TEST_F(Stubs, UserContentStore) {
  UserContentStoreImplementation s;
  EXPECT_EQ(s.Call3(1, 2, 3), 0u);
  EXPECT_EQ(s.Call4(1, 2), 0u);
  EXPECT_EQ(s.Call5(1, 2, 3), 0u);
  EXPECT_EQ(s.Call6(1, 2), 0u);
  EXPECT_EQ(s.Call7(1, 2), 0u);
  EXPECT_EQ(s.Call8(1, 2), 0u);
  EXPECT_EQ(s.Call9(1), 0u);
  EXPECT_EQ(s.Call10(1), 0u);
}

TEST_F(Stubs, TitleStorage) {
  TitleStorageImplementation s;
  char* text = Text();
  u32 answer = 1;
  ExpectFreed(allocator.Watch([&] { answer = s.Call3(1, 2, text, 4); }), text);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(s.Call4(1, 2, 3), 0u);
  EXPECT_EQ(s.Call5(1, 2), 0u);
  EXPECT_EQ(s.Call6(1, 2), 0u);
}

TEST_F(Stubs, Tracking) {
  TrackingImplementation s;
  s.Call3();
  s.Call4(1, 2, 3);
  char* name = nullptr;
  EXPECT_EQ(s.GetName(&name), &name);
  EXPECT_STREQ(name, "unknown");
  // The name is handed over as a block of the caller's own, so it is released once compared.
  FreeAndClear(&name);
  u32 key = 77;
  EXPECT_EQ(s.GetKey(&key), &key);
  EXPECT_EQ(key, 0u);
}

TEST_F(Stubs, MessageStore) {
  MessageStoreImplementation s;
  EXPECT_EQ(s.Call3(1, 2, 3), 0u);
  EXPECT_EQ(s.Call4(1, 2), 0u);
  EXPECT_EQ(s.Call5(1), 0u);
  EXPECT_EQ(s.Call6(1, 2), 0u);
  EXPECT_EQ(s.Call7(1, 2), 0u);
  EXPECT_EQ(s.Call8(1, 2), 0u);
  EXPECT_EQ(s.Call9(1, 2), 0u);
  EXPECT_EQ(s.Call10(1, 2), 0u);
  EXPECT_EQ(s.Call11(), 0u);
}

TEST_F(Stubs, Leaderboard) {
  LeaderboardImplementation s;
  s.Call3();
  u32 answer = 1;
  void* buffer = Buffer();
  ExpectFreed(allocator.Watch([&] { answer = s.Call4(1, 2, 3, buffer, 5, 6); }), buffer);
  EXPECT_EQ(answer, 0u);

  // Slot 5: the first entry of kind 103 gives the word; the list is released.
  const LeaderboardEntry entries[] = {{7, 70}, {103, 1030}, {103, 2060}};
  // With count 3 the first entry of kind 103 gives 1030, not the later 2060. Counts 1 and 0 reach
  // no such entry and give 0. The list holds all three entries each time, so a search that ran
  // past count would find 1030 and fail.
  for (u32 count : {3u, 1u, 0u}) {
    // FindRank frees the list, so each round needs its own copy.
    auto* list = static_cast<LeaderboardEntry*>(mem::AllocatorAlloc(sizeof(entries), 4));
    std::memcpy(list, entries, sizeof(entries));
    LeaderboardRow* row = nullptr;
    ExpectFreed(allocator.Watch([&] { row = s.FindRank(42, 0, list, count, 0); }), list);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->value, 42u);
    EXPECT_EQ(row->word, count == 3 ? 1030u : 0u) << count;
    delete row;
  }

  // The words expected in the handle are the first three arguments, except that slot 8 puts a
  // fixed 100 in place of its third argument, 13. The request block is the fifth argument in all
  // three calls.
  struct HandleCase {
    const char* slot;
    std::function<platform::OperationHandle*(void*)> call;
    u32 words[3];
  } handles[] = {
      {"6", [&](void* b) { return s.Call6(11, 12, 13, 14, b, 16, 17, 18, 19, 20); }, {11, 12, 13}},
      {"7", [&](void* b) { return s.Call7(11, 12, 13, 14, b, 16, 17, 18, 19); }, {11, 12, 13}},
      {"8", [&](void* b) { return s.Call8(11, 12, 13, 14, b, 16, 17, 18); }, {11, 12, 100}},
  };
  for (const HandleCase& c : handles) {
    void* request = Buffer();
    platform::OperationHandle* handle = nullptr;
    ExpectFreed(allocator.Watch([&] { handle = c.call(request); }), request);
    ASSERT_NE(handle, nullptr) << c.slot;
    EXPECT_EQ(handle->GetWordCount(), 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(handle->GetWord(i), c.words[i]) << c.slot;
    // The handle comes back not done, and only the test's own MarkDone changes that.
    EXPECT_EQ(handle->GetDone(), 0u);
    handle->MarkDone();
    EXPECT_EQ(handle->GetDone(), 1u);
    delete handle;
  }

  buffer = Buffer();
  ExpectFreed(allocator.Watch([&] { answer = s.Call9(1, 2, 3, 4, buffer, 6, 7, 8, 9, 10); }), buffer);
  EXPECT_EQ(answer, 0u);
  void* first = Buffer();
  void* second = Buffer();
  // Two blocks go in, as the fifth and ninth arguments, and the order counts: the fifth must be
  // freed before the ninth.
  ExpectFreed(allocator.Watch([&] { answer = s.Call10(1, 2, 3, 4, first, 6, 7, 8, second, 10, 11, 12); }), first,
              second);
  EXPECT_EQ(answer, 0u);
  std::unique_ptr<platform::OperationHandle> one(s.Call11(99));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->GetWordCount(), 1u);
  EXPECT_EQ(one->GetWord(0), 99u);
  s.Call12();
  EXPECT_EQ(s.Call13(), 0u);
  EXPECT_TRUE(s.Call14());
}

TEST_F(Stubs, Friend) {
  FriendImplementation s;
  EXPECT_EQ(s.Call3(), 0u);
}

TEST_F(Stubs, Notification) {
  NotificationImplementation s;
  EXPECT_EQ(s.Call3(), 0u);
  s.Call4();
  EXPECT_EQ(s.Call5(), 0u);
  s.Call6();
  EXPECT_EQ(s.Call7(), 0u);
  s.Call8();
  EXPECT_EQ(s.Call9(), 0u);
  s.Call10();
  EXPECT_EQ(s.Call11(1), 0u);
}

TEST_F(Stubs, Skiff) {
  SkiffImplementation s;
  EXPECT_EQ(s.Call3(1, 2), 0u);
  s.Call4(1, 2);
  s.Call5();
  EXPECT_EQ(s.Call6(), 0u);
  EXPECT_EQ(s.Call7(), 0u);
  EXPECT_EQ(s.Call8(), 0u);
  void* buffer = Buffer();
  u32 answer = 1;
  // ExpectFreed cannot be used here: it wants a recorded free and no shrinks, while this call
  // leaves one shrink and no frees.
  const Released shrunk = allocator.Watch([&] { answer = s.Call9(buffer); });
  EXPECT_EQ(answer, 0u);
  ASSERT_EQ(shrunk.shrinks, 1u);  // released by reallocating it to 0 bytes
  EXPECT_EQ(shrunk.shrunk[0], buffer);
  EXPECT_EQ(shrunk.frees, 0u);
  char* text = Text();
  ExpectFreed(allocator.Watch([&] { answer = s.Call10(text, 2, 3, 4); }), text);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(s.Call11(1), 0u);
  EXPECT_EQ(s.Call12(1), 0u);
  EXPECT_EQ(s.Call13(1), 0u);
  EXPECT_EQ(s.Call14(1), 0u);
}

TEST_F(Stubs, Profile) {
  ProfileImplementation s;
  ProfileSummary summary;
  // Filled with a non-zero pattern so that a field GetSummary leaves unwritten shows up.
  std::memset(&summary, 0xAB, sizeof(summary));
  EXPECT_EQ(s.GetSummary(&summary), &summary);
  EXPECT_EQ(summary.flags, 0u);
  for (u32 word : summary.words) EXPECT_EQ(word, 0u);
  EXPECT_EQ(s.Call4(1), 0u);
  EXPECT_EQ(s.Call5(1, 2), 0u);
  char* text = Text();
  u32 answer = 1;
  ExpectFreed(allocator.Watch([&] { answer = s.Call6(1, text, 3, 4, 5); }), text);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(s.Call7(), 0u);
  EXPECT_EQ(s.Call8(), 0u);
  s.Call9();
  // The caller owns the new record, whose bytes must all be zero, not whatever the heap held.
  std::unique_ptr<ProfileRecord> record(s.NewRecord());
  ASSERT_NE(record, nullptr);
  for (u8 byte : record->bytes) EXPECT_EQ(byte, 0u);
}

}  // namespace

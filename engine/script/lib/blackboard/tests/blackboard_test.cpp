// The BB_ functions without a blackboard (the engine's own state) and with a recording
// blackboard installed in a users object: user creation and deletion, subscriptions,
// posts by type, the outside handler and the release of an instance's users.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/script/lib/blackboard/blackboard.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptvmfixture.h"

namespace {

// Registers users with ids from 10 up and records every call.
class RecordingBlackboard : public Blackboard {
 public:
  // The payload is copied out because the message is valid just for the duration of Post. The
  // pointer inside the saved message must not be followed afterwards, so the tests compare this
  // copy instead.
  struct Posted {
    BlackboardMessage message;
    ScriptMessagePayload payload;
    u32 payloadType;
    u32 payloadSize;
    u32 refsWhilePosting;
  };
  // Ids are handed out in rising order and not reused, so a test can tell its users apart by
  // creation order: the first is 10, the next 11. The hub is not set here; a test that registers a
  // user by hand has to set it as well.
  void RegisterUser(BlackboardUser* user) override {
    user->id = nextId++;
    registered.push_back(user->id);
  }
  // The id is recorded before it is reset. The reset to -1 is what makes a later Unregister of the
  // same user skip the blackboard, so one user leaves one entry here.
  void UnregisterUser(BlackboardUser* user) override {
    unregistered.push_back(user->id);
    user->id = -1;
  }
  // Subscriptions and unsubscriptions share one list so that their order can be checked too. A
  // subscription is stored with the user's id as it is, an unsubscription with the id negated;
  // that stays unambiguous because ids start at 10.
  void Subscribe(BlackboardUser* user, s32 p1, s32 p2, s32 p3, s32 zero) override {
    calls.push_back({user->id, p1, p2, p3, zero});
  }
  void Unsubscribe(BlackboardUser* user, s32 p1, s32 p2, s32 p3) override {
    calls.push_back({-user->id, p1, p2, p3, 0});
  }
  // No reference is taken on the payload, unlike a blackboard that keeps it, so the recorded count
  // shows what the poster alone holds.
  void Post(const BlackboardMessage& message, s32 zero) override {
    EXPECT_EQ(0, zero);
    posts.push_back({message, message.payload->Payload(), message.payload->Type(), message.payload->Size(),
                     message.payload->RefCount()});
  }

  s32 nextId = 10;
  std::vector<s32> registered;
  std::vector<s32> unregistered;
  std::vector<std::vector<s32>> calls;
  std::vector<Posted> posts;
};

// Each word depends on both seed and position: seed 3 gives 3000 to 3034. Payloads of different
// seeds therefore differ in every word, and a shifted or shortened copy shows up in a comparison.
ScriptMessagePayload BbTestPayload(u32 seed) {
  ScriptMessagePayload p;
  for (u32 i = 0; i < 35; ++i) p.words[i] = seed * 1000 + i;
  return p;
}

// Runs each test on a fresh script VM with the library registered. No users object is installed at
// first, so a test that needs the exchange calls WithBlackboard.
class BlackboardLib : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    // The hooks have to be saved before RegisterBb, which installs the library's own release hook;
    // saved afterwards, that hook would outlive the test.
    m_SavedHooks = ScrModifier::Hooks();
    ASSERT_TRUE(ScriptLibraries::RegisterBb(8900, 8907));
    ASSERT_TRUE(ScriptLibraries::RegisterBb(8949, 8949));
  }
  void TearDown() override {
    // The process-wide pointer may refer to the fixture's own users member, which dies with the
    // fixture, so it is cleared here before the next test can reach it.
    ScriptBlackboardUsers::Install(nullptr);
    ScriptBlackboardUsers::SetOutsideHandler(nullptr);
    ScrModifier::Hooks() = m_SavedHooks;
    ScriptVmTest::TearDown();
  }
  // Installs users with the recording blackboard.
  void WithBlackboard() {
    users.blackboard = &board;
    ScriptBlackboardUsers::Install(&users);
  }
  static void Call(u32 number) { scripttest::CallLibraryFunction(number); }

  // The board is declared before users on purpose: members are destroyed in reverse order, so
  // users can still unregister its remaining users with a living board.
  RecordingBlackboard board;
  ScriptBlackboardUsers users;

 private:
  ScriptInstanceHooks m_SavedHooks;
};

TEST_F(BlackboardLib, EveryNumberIsRegisteredUnderItsName) {
  const char* const names[] = {"BB_CreateAScriptUser",    "BB_DeleteAScriptUser",     "BB_SubscribeToMessage",
                               "BB_UnsubscribeToMessage", "BB_WriteMessage",          "BB_GetCurrentMessageData",
                               "BB_DeclareMessageType",   "BB_UndeclareMessageType"};
  // The names are listed in number order, so entry i belongs to 8900 + i: BB_WriteMessage, entry
  // 4, is 8904.
  for (u32 i = 0; i < 8; ++i) {
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptRegistry::MakeId(8900 + i, 0));
    ASSERT_NE(nullptr, record) << names[i];
    EXPECT_STREQ(names[i], record->name);
  }
  const ScriptFunctionRecord* anonymous = ScriptRegistry::Find(ScriptRegistry::MakeId(8949, 0));
  ASSERT_NE(nullptr, anonymous);
  EXPECT_STREQ("BB_WriteScriptMessage", anonymous->name);
  // The natives of the writes are the ones that answer 1 or 0.
  EXPECT_EQ(reinterpret_cast<ScriptNative>(&BB_WriteScriptMessage), anonymous->native);
  EXPECT_EQ(&BlackboardRemoveUsersOf, ScrModifier::Hooks().removeBlackboardUsers);
}

TEST_F(BlackboardLib, WithoutABlackboardNothingIsMadeOrPosted) {
  ScrModifier instance;
  const ScriptMessagePayload payload = BbTestPayload(1);
  for (bool withUsers : {false, true}) {
    // No users object, then a users object without a blackboard.
    if (withUsers) ScriptBlackboardUsers::Install(&users);
    // The users object holds a non-zero payload in both rounds. In the second round it is
    // installed, so reading zeros there shows that a missing blackboard hides the stored data.
    users.currentMessageData = payload;
    EXPECT_EQ(-1, BB_CreateAScriptUser(&instance));
    EXPECT_EQ(0, BB_WriteMessage(10, 2, 0, 0, 0, &payload));
    EXPECT_EQ(0, BB_WriteScriptMessage(2, 0, 0, 0, &payload));
    BB_DeleteAScriptUser(10);
    BB_SubscribeToMessage(10, 1, 2, 3);
    // Filled with other values first, so that the zeros must have been written by the call and not
    // simply left in place.
    ScriptMessagePayload out = BbTestPayload(9);
    BB_GetCurrentMessageData(&out);
    const ScriptMessagePayload zero = {};
    EXPECT_EQ(0, std::memcmp(&zero, &out, sizeof(out)));

    // Through the adapters: the create call pushes -1, the read 140 zero bytes.
    Call(8900);
    ASSERT_EQ(1u, ScriptStack::Count());
    EXPECT_EQ(-1, ScriptStack::PopInt());
    Call(8905);
    ASSERT_EQ(1u, ScriptStack::Count());
    ASSERT_EQ(140u, ScriptStack::ByteTop());
    EXPECT_EQ(0, std::memcmp(&zero, ScriptStack::Pop(140), 140));
  }
  EXPECT_EQ(0u, users.Count());
}

TEST_F(BlackboardLib, DeclareAndUndeclareAnswerOne) {
  // The last type, 2 to the power of 40, does not fit in 32 bits; the answer is 1 for it as for
  // the negative and zero types.
  for (s64 type : {-5ll, 0ll, 2ll, 900000001ll, 1ll << 40}) {
    EXPECT_EQ(1, BB_DeclareMessageType(type, type * 3));
    EXPECT_EQ(1, BB_UndeclareMessageType(type, -1));
  }
  // Two integers go in and one 4-byte integer comes out, which shows that the adapter takes both
  // arguments off the stack.
  ScriptStack::PushInt(7);
  ScriptStack::PushInt(8);
  Call(8906);
  ASSERT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(4u, ScriptStack::ByteTop());
  EXPECT_EQ(1, ScriptStack::PopInt());
}

TEST_F(BlackboardLib, UsersAreRegisteredAndOwnedByTheTargetInstance) {
  WithBlackboard();
  // The instance is referenced by a 32-bit word: it lives in the engine arena.
  auto instance = std::make_unique<ScrModifier>();
  ScrModifier& a = *instance;
  // The script form has no instance argument: nothing is pushed before the call, and the new
  // user's owner is the instance begun here.
  ScriptVm::BeginInstance(&a, nullptr);
  Call(8900);
  ASSERT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(10, ScriptStack::PopInt());
  ASSERT_EQ(1u, users.Count());
  const BlackboardScriptUser* user = users.At(0);
  EXPECT_EQ(&a, user->scriptModifier);
  EXPECT_EQ(&board, user->hub);
  EXPECT_EQ(&users, user->owner);
  EXPECT_EQ(0u, user->flags & BlackboardScriptUser::kFlagBit0);
  // The native takes the owner directly, without going through the script stack.
  EXPECT_EQ(11, BB_CreateAScriptUser(&a));
  EXPECT_EQ(users.At(1), users.Find(11));
  EXPECT_EQ(nullptr, users.Find(12));
}

TEST_F(BlackboardLib, DeletingMovesTheLastUserIntoTheSlot) {
  WithBlackboard();
  ScrModifier instance;
  for (s32 id = 10; id < 13; ++id) ASSERT_EQ(id, BB_CreateAScriptUser(&instance));
  // The pointer is kept to show that deletion moves the list entry and not the user: ids 10, 11,
  // 12 become 12, 11 after 10 is deleted, with the third user still at its old address.
  BlackboardScriptUser* third = users.At(2);
  ScriptStack::PushInt(10);
  Call(8901);
  scripttest::ExpectStacksEmpty();
  ASSERT_EQ(2u, users.Count());
  EXPECT_EQ(third, users.At(0));
  EXPECT_EQ(std::vector<s32>{10}, board.unregistered);
  EXPECT_EQ(nullptr, users.Find(10));
  EXPECT_NE(nullptr, users.Find(11));
  EXPECT_NE(nullptr, users.Find(12));
  // Deleting an absent id must change nothing, neither the count nor the list of unregistered ids
  // checked at the end.
  BB_DeleteAScriptUser(10);  // no such user any more
  BB_DeleteAScriptUser(-1);
  EXPECT_EQ(2u, users.Count());
  BB_DeleteAScriptUser(12);
  BB_DeleteAScriptUser(11);
  EXPECT_EQ(0u, users.Count());
  EXPECT_EQ((std::vector<s32>{10, 12, 11}), board.unregistered);
}

TEST_F(BlackboardLib, ReleasingAnInstanceDeletesExactlyItsUsers) {
  WithBlackboard();
  ScrModifier keep;
  {
    ScrModifier gone;
    // Interleaved owners, the released instance's users also at the end of the list.
    for (ScrModifier* owner : {&gone, &keep, &gone, &gone, &keep, &gone}) BB_CreateAScriptUser(owner);
    // The users get ids 10 to 15 in the order of the loop, so gone owns 10, 12, 13 and 15, and
    // keep owns 11 and 14. Because a removal moves the last user into the hole, the slot just
    // filled has to be examined again; user 15 at the end covers that case.
    ASSERT_EQ(6u, users.Count());
  }  // the instance's teardown runs the release hook
  ASSERT_EQ(2u, users.Count());
  for (u32 i = 0; i < users.Count(); ++i) EXPECT_EQ(&keep, users.At(i)->scriptModifier);
  EXPECT_NE(nullptr, users.Find(11));
  EXPECT_NE(nullptr, users.Find(14));
  EXPECT_EQ(4u, board.unregistered.size());
  // Without a users object the hook deletes nothing.
  ScriptBlackboardUsers::Install(nullptr);
  // The users object still lists two users of keep, but the hook reaches it through the installed
  // pointer, which is null now.
  BlackboardRemoveUsersOf(&keep);
  EXPECT_EQ(2u, users.Count());
}

TEST_F(BlackboardLib, SubscriptionsGoToRegisteredUsersOnly) {
  WithBlackboard();
  ScrModifier instance;
  BB_CreateAScriptUser(&instance);
  // Arguments are pushed in the order of the native's parameters: the user id first, then the
  // three subscription values.
  for (s32 v : {10, 4, 5, 6}) ScriptStack::PushInt(v);
  Call(8902);
  scripttest::ExpectStacksEmpty();
  BB_UnsubscribeToMessage(10, 7, 8, 9);
  BB_SubscribeToMessage(99, 1, 1, 1);  // no such user
  // A user the blackboard has let go (id -1) is not passed on.
  users.At(0)->Unregister();
  // The user is still listed with id -1, so a plain search for -1 would find it. The subscribe
  // call has to reject that id itself, or the blackboard would be handed a user it no longer
  // knows.
  BB_SubscribeToMessage(-1, 1, 1, 1);
  EXPECT_EQ((std::vector<std::vector<s32>>{{10, 4, 5, 6, 0}, {-10, 7, 8, 9, 0}}), board.calls);
}

TEST_F(BlackboardLib, WriteMessagePostsBlackboardTypesOnly) {
  WithBlackboard();
  ScrModifier instance;
  BB_CreateAScriptUser(&instance);
  const ScriptMessagePayload payload = BbTestPayload(3);
  struct Case {
    s64 type;
    s64 posted;
  };
  // The cases sit on both edges of the range: 900000001 and 999999999 are posted, their outer
  // neighbours 900000000 and 1000000000 are not. Type 2 is the single posted value below the
  // range.
  const Case cases[] = {{5, 0},         {2, 1},          {900000001, 1}, {999999999, 1},
                        {900000000, 0}, {1000000000, 0}, {1, 0},         {-2, 0}};
  for (const Case& c : cases) {
    const size_t before = board.posts.size();
    // The expected answer doubles as the number of new posts, so an answer of 1 without a post, or
    // a post answered with 0, fails.
    EXPECT_EQ(c.posted, BB_WriteMessage(10, c.type, 21, 22, 6, &payload)) << c.type;
    EXPECT_EQ(before + static_cast<size_t>(c.posted), board.posts.size()) << c.type;
  }
  EXPECT_EQ(0, BB_WriteMessage(11, 2, 0, 0, 0, &payload));  // no such user
  ASSERT_EQ(3u, board.posts.size());
  const RecordingBlackboard::Posted& p = board.posts[0];
  EXPECT_EQ(2, p.message.type);
  EXPECT_EQ(-1, p.message.reserved);
  EXPECT_EQ(21, p.message.paramA);
  EXPECT_EQ(10, p.message.senderId);
  // The flags arrive unchanged at 6; the script message bit is added by BB_WriteScriptMessage and
  // not here.
  EXPECT_EQ(6, p.message.flags);
  EXPECT_EQ(22, p.message.paramB);
  EXPECT_EQ(0, std::memcmp(&payload, &p.payload, sizeof(payload)));
  EXPECT_EQ(3u, p.payloadType);
  // The size counts an 8-byte header and the 140-byte payload, 148 in all.
  EXPECT_EQ(148u, p.payloadSize);
  EXPECT_EQ(1u, p.refsWhilePosting);  // the poster's reference only
}

TEST_F(BlackboardLib, ScriptFormsOfTheWritesPushNothing) {
  WithBlackboard();
  ScrModifier instance;
  BB_CreateAScriptUser(&instance);
  const ScriptMessagePayload payload = BbTestPayload(4);
  // BB_WriteMessage: id, type, a, b, flags, payload.
  for (s32 v : {10, 900000001, 1, 2, 0}) ScriptStack::PushInt(v);
  ScriptStack::Push(&payload, sizeof(payload));
  Call(8904);
  scripttest::ExpectStacksEmpty();
  // BB_WriteScriptMessage: type, a, b, flags, payload.
  for (s32 v : {77, 3, 4, 6}) ScriptStack::PushInt(v);
  ScriptStack::Push(&payload, sizeof(payload));
  Call(8949);
  scripttest::ExpectStacksEmpty();
  ASSERT_EQ(2u, board.posts.size());
  EXPECT_EQ(900000001, board.posts[0].message.type);
  EXPECT_EQ(1, board.posts[0].message.paramA);
  EXPECT_EQ(2, board.posts[0].message.paramB);
  const BlackboardMessage& anonymous = board.posts[1].message;
  EXPECT_EQ(77, anonymous.type);  // any type is posted anonymously
  EXPECT_EQ(-1, anonymous.senderId);
  // The 6 that was pushed gains kFlagScriptMessage: 6 | 1 is 7.
  EXPECT_EQ(7, anonymous.flags);
  EXPECT_EQ(3, anonymous.paramA);
  EXPECT_EQ(4, anonymous.paramB);
  EXPECT_EQ(0, std::memcmp(&payload, &board.posts[1].payload, sizeof(payload)));
}

// Keeps the first payload word by value, so that nothing depends on the payload pointer after the
// handler has returned.
struct BbOutsideCall {
  BlackboardScriptUser* user;
  s64 type, b, a, flags;
  u32 firstWord;
};
std::vector<BbOutsideCall> g_BbOutsideCalls;
// Answers 42, which cannot be mistaken for the 0 or 1 of a normal write, so the test can see that
// the handler's own answer is passed through.
s64 BbRecordOutside(BlackboardScriptUser* user, s64 type, s64 b, s64 a, s64 flags,
                    const ScriptMessagePayload* payload) {
  g_BbOutsideCalls.push_back({user, type, b, a, flags, payload->words[0]});
  return 42;
}

TEST_F(BlackboardLib, OutsideTypesGoToTheOutsideHandler) {
  WithBlackboard();
  ScrModifier instance;
  BB_CreateAScriptUser(&instance);
  const ScriptMessagePayload payload = BbTestPayload(5);
  EXPECT_EQ(0, BB_WriteMessage(10, 1000000001, 1, 2, 3, &payload));  // no handler
  // The record is a global that lives on between tests, so it is emptied before the handler is
  // set.
  g_BbOutsideCalls.clear();
  ScriptBlackboardUsers::SetOutsideHandler(&BbRecordOutside);
  EXPECT_EQ(42, BB_WriteMessage(10, 1000000001, 1, 2, 3, &payload));
  // This type is 8589934592, whose low 32 bits are zero. Narrowed to 32 bits it would become 0 and
  // miss the handler, so the range check has to use the full value.
  EXPECT_EQ(42, BB_WriteMessage(10, 1ll << 33, 1, 2, 3, &payload));
  // 1000000000 lies between the last blackboard type and the first outside type and goes to
  // neither.
  EXPECT_EQ(0, BB_WriteMessage(10, 1000000000, 1, 2, 3, &payload));
  EXPECT_TRUE(board.posts.empty());
  ASSERT_EQ(2u, g_BbOutsideCalls.size());
  const BbOutsideCall& c = g_BbOutsideCalls[0];
  EXPECT_EQ(users.At(0), c.user);
  EXPECT_EQ(1000000001, c.type);
  EXPECT_EQ(2, c.b);  // handed over as (b, a)
  EXPECT_EQ(1, c.a);
  EXPECT_EQ(3, c.flags);
  EXPECT_EQ(5000u, c.firstWord);
}

TEST_F(BlackboardLib, CurrentMessageDataIsCopiedOut) {
  WithBlackboard();
  users.currentMessageData = BbTestPayload(6);
  Call(8905);
  ASSERT_EQ(140u, ScriptStack::ByteTop());
  EXPECT_EQ(0, std::memcmp(&users.currentMessageData, ScriptStack::Pop(140), 140));
}

TEST(ScriptMessageData, TypeSizeEqualityCloneAndReferences) {
  auto* a = new ScriptMessageData(BbTestPayload(1));
  EXPECT_EQ(3u, a->Type());
  EXPECT_EQ(148u, a->Size());
  EXPECT_EQ(1u, a->RefCount());
  ScriptMessageData* copy = a->Clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_TRUE(a->Equals(*copy));
  EXPECT_EQ(1u, copy->RefCount());
  ScriptMessagePayload changed = BbTestPayload(1);
  // Word 34 goes from 1034 to 1035, the smallest possible difference in the last place a
  // comparison reaches.
  changed.words[34] ^= 1;  // the last word counts
  auto* b = new ScriptMessageData(changed);
  EXPECT_FALSE(a->Equals(*b));
  // The count goes to 2 and back to 1, so the object survives this pair. The three releases at the
  // end each drop a last reference and delete their object; nothing may be deleted directly.
  a->AddRef();
  a->Release();
  EXPECT_EQ(1u, a->RefCount());
  a->Release();
  b->Release();
  copy->Release();
}

TEST_F(BlackboardLib, AUserThatCannotBeListedIsNotKept) {
  RecordingBlackboard other;
  ScriptBlackboardUsers local;
  local.blackboard = &other;
  ScrModifier instance;
  // Fills the list to its 16-bit limit of 65535 users, with ids 10 to 65544. The next user is
  // registered as 65545 before the list refuses it, which is why it has to be unregistered again.
  for (u32 i = 0; i < ScriptBlackboardUsers::kMaxUsers; ++i) ASSERT_NE(-1, local.CreateUser(&instance));
  // The list is full: the new user was registered, is unregistered again and freed.
  EXPECT_EQ(-1, local.CreateUser(&instance));
  EXPECT_EQ(ScriptBlackboardUsers::kMaxUsers, local.Count());
  ASSERT_EQ(1u, other.unregistered.size());
  EXPECT_EQ(other.registered.back(), other.unregistered.back());
  local.DeleteUsersOf(&instance);
  EXPECT_EQ(0u, local.Count());
}

TEST_F(BlackboardLib, DestroyingTheUsersObjectUnregistersItsUsers) {
  RecordingBlackboard other;
  {
    ScriptBlackboardUsers local;
    local.blackboard = &other;
    ScrModifier instance;
    // With 32 users to a block, 80 users take three blocks: 32, 32 and 16. The instance is
    // destroyed before local, but local is not installed, so the release hook leaves these users
    // for local's destructor.
    for (u32 i = 0; i < 80; ++i) local.CreateUser(&instance);  // more than one pool page
    EXPECT_EQ(80u, local.Count());
  }
  EXPECT_EQ(80u, other.unregistered.size());
}

// The pool's free lists over a pool of four users per block, with bare slots.
std::vector<s32> BbFreeList(const BlackboardUserPool::Block* block, u32 slotSize) {
  std::vector<s32> list;
  // A free slot holds the index of the next free slot in its first four bytes, and -1 ends the
  // chain. The walk therefore reads slot memory and suits a block whose free slots have not been
  // written to since.
  for (s32 at = block->firstFree; at != -1; at = *reinterpret_cast<const s32*>(block->firstSlot + at * slotSize))
    list.push_back(at);
  return list;
}

TEST(BlackboardUserPool, FreedSlotsKeepAnAscendingFreeListAndTheLowestIsHandedOutFirst) {
  BlackboardUserPool pool(4);
  void* slots[4];
  for (void*& slot : slots) slot = pool.Allocate();
  ASSERT_EQ(1u, pool.PageCount());
  const BlackboardUserPool::Block* block = pool.GetPage(0);
  EXPECT_EQ(-1, block->firstFree);
  // The slots are freed out of order, yet the list reads 0, 2, 3, so each one is linked in at its
  // place by index. One of four slots is still used.
  for (u32 i : {2u, 0u, 3u}) pool.Free(slots[i]);
  EXPECT_EQ((std::vector<s32>{0, 2, 3}), BbFreeList(block, pool.SlotSize()));
  EXPECT_EQ(1u, block->used);
  EXPECT_EQ(slots[0], pool.Allocate());
  int outside = 0;
  pool.Free(&outside);  // in no block: nothing changes
  EXPECT_EQ(2u, block->used);
  pool.Free(slots[0]);
  // Slots 2 and 3 were free already, so this empties the block and frees it; the block pointer
  // must not be used from here on.
  pool.Free(slots[1]);
  EXPECT_EQ(0u, pool.PageCount());  // its last slot freed the block
}

TEST(BlackboardUserPool, FullBlocksAreSkippedAndAnEmptiedBlockMakesWayForTheLast) {
  BlackboardUserPool pool(2);
  void* slots[6];
  for (void*& slot : slots) slot = pool.Allocate();
  ASSERT_EQ(3u, pool.PageCount());  // A, B, C, each full
  const BlackboardUserPool::Block* b = pool.GetPage(1);
  const BlackboardUserPool::Block* c = pool.GetPage(2);
  EXPECT_EQ(c->firstSlot, slots[4]);  // a new block hands out its slot 0
  pool.Free(slots[0]);
  pool.Free(slots[1]);
  ASSERT_EQ(2u, pool.PageCount());
  // Emptying A moves the last block, C, to index 0, while B stays at index 1. The search for a
  // free slot now meets C before B.
  EXPECT_EQ(c, pool.GetPage(0));
  EXPECT_EQ(b, pool.GetPage(1));
  pool.Free(slots[3]);
  EXPECT_EQ(slots[3], pool.Allocate());  // C is full again: B's free slot
  for (void* slot : {slots[2], slots[3], slots[4], slots[5]}) pool.Free(slot);
  EXPECT_EQ(0u, pool.PageCount());
}

TEST_F(BlackboardLib, AUserWithoutAnIdIsDestroyedWithoutCallingItsHub) {
  RecordingBlackboard other;
  ScriptBlackboardUsers owner;
  ScrModifier instance;
  // Create alone neither registers nor lists the user, so the test controls its id and hub
  // separately.
  BlackboardScriptUser* user = BlackboardScriptUser::Create(&owner, &instance);
  ASSERT_NE(nullptr, user);
  EXPECT_EQ(-1, user->id);
  EXPECT_EQ(nullptr, user->hub);
  EXPECT_EQ(0u, user->flags & BlackboardScriptUser::kFlagBit0);
  // A hub with an id of -1 is the case under test: the destructor goes by the id, not by the hub
  // pointer.
  user->hub = &other;
  delete user;  // back to the pool
  EXPECT_TRUE(other.unregistered.empty());
  // A registered one is taken out by its destructor.
  user = BlackboardScriptUser::Create(&owner, &instance);
  ASSERT_NE(nullptr, user);
  user->hub = &other;
  other.RegisterUser(user);
  delete user;
  EXPECT_EQ(std::vector<s32>{10}, other.unregistered);
}

TEST_F(BlackboardLib, TheShutdownDestroysTheUsersLeftInThePoolAndFreesItsBlocks) {
  RecordingBlackboard other;
  ScriptBlackboardUsers owner;
  ScrModifier instance;
  BlackboardScriptUser* users[3];
  for (BlackboardScriptUser*& user : users) {
    user = BlackboardScriptUser::Create(&owner, &instance);
    ASSERT_NE(nullptr, user);
  }
  // The first and third users get ids 10 and 11; the second stays unregistered and is deleted
  // before the shutdown.
  for (BlackboardScriptUser* user : {users[0], users[2]}) {
    user->hub = &other;
    other.RegisterUser(user);
  }
  delete users[1];  // handed back: its slot is free and is not destroyed again
  // The two remaining users are destroyed in place here, so their pointers in the array are dead
  // from this line on.
  BlackboardUserPool::Release();
  EXPECT_EQ(other.registered, other.unregistered) << "each user left was unregistered, in slot order";
  // Asking for the pool again makes a new one, which has no block until a slot is first allocated.
  BlackboardUserPool* fresh = BlackboardUserPool::Get();
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(0u, fresh->PageCount());
}

}  // namespace

/*
 * Drives the mailbox through the MSSG_ natives, through its own methods and, in the last test,
 * through the script adapters with arguments on the script stack. The fixture puts a fake file
 * source and a loading service in place, builds the engine type table and fixes the frame time, so
 * that each Apply is one known step. Tests push messages whose fields follow from their id, then
 * compare the queue's ids in order. They cover loading, ageing, index ranges, sender lifetime,
 * network posts and the registered records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/mssg/mssglibrary.h"
#include "engine/types/mssg/mssgmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "keel/memory/ref32.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kMssgFileKey = 0x00300151;
constexpr u32 kPostedObjectKey = 0x00200090;

// A loading service that knows one object by key.
class KnownObject : public NullPreloader {
 public:
  // Any key but the one posted to answers null, which stands for an object that does not exist.
  void* ObjectOf(u32 key) override { return key == kPostedObjectKey ? object : nullptr; }
  GameObject* object = nullptr;
};

class MssgFixture : public scripttest::ScriptAdapterTest<WorldObjectsFixture> {
 protected:
  void SetUp() override {
    ScriptAdapterTest::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&service);
    // Registering a library is a method of the modifier, so the factory is set before the
    // libraries are registered.
    EngineTypeTable::SetPrototypeFactory(MssgModifier::kType, &MssgModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
    // 0.125 is exact in binary, so a lifetime of 0.25 is used up after exactly two steps with no
    // rounding left over.
    FrameTimer::SetDeltaTime(0.125f);
  }
  void TearDown() override {
    // Destroy asks the loading service whether the modifier is still used, so this runs while the
    // service and the type table are still in place.
    for (Modifier* m : m_Made) m->Destroy(1);
    ScriptAdapterTest::TearDown();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // Hands the modifier to TearDown for destruction and passes null through, so that the caller can
  // still test for it. Modifiers attached to an object do not go through here.
  MssgModifier* Keep(Modifier* m) {
    if (m) m_Made.push_back(m);
    return static_cast<MssgModifier*>(m);
  }
  MssgModifier* Make(GameObject* owner) {
    return Keep(EngineTypeTable::GetPrototype(MssgModifier::kType)->Create(owner, nullptr));
  }
  // The last int and the third vector are derived from the id, so a field read shows which message
  // it came from: id 3 gives ints[4] = 30 and vectors[2].x = 3. By default a message has no time
  // limit and no sender.
  static MssgMessage Message(u32 id, f32 lifetime = 0.0f, GameObject* sender = nullptr) {
    MssgMessage m{};
    m.id = id;
    m.lifetime = lifetime;
    m.sender = Keel::ToRef32(sender);
    m.ints[4] = static_cast<s32>(id) * 10;
    m.vectors[2] = {1.0f * id, 2.0f, 3.0f};
    return m;
  }
  // Reads through the public Read, so the ids come in the order scripts see them, without the
  // next-frame list.
  static std::vector<u32> Ids(const MssgModifier* m) {
    std::vector<u32> ids;
    for (u32 i = 0; i < m->Count(); ++i) ids.push_back(m->Read(i).id);
    return ids;
  }
  // The script running on behalf of object.
  static void RunAs(GameObject* object) { ScriptVm::Context()->meObject = object; }

  FakeBigFiles files;
  KnownObject service;
  std::vector<Modifier*> m_Made;
};

TEST_F(MssgFixture, FilesOfHeadersOnlyLoadInBothByteOrdersWithEmptyLists) {
  // The same description is compiled for each byte order, and the loader has to cope with both.
  for (const char* head : {"", "bigendian\n"}) {
    SCOPED_TRACE(head);
    std::vector<pack::PackFile> out;
    std::string error;
    const std::string description = std::string("modifier\ntag MSSG\ntype 2\nversion 0\nflags 1\n") + head;
    ASSERT_TRUE(pack::CompileWorldSource(description, "0x00300151_m.wtx", kMssgFileKey, out, &error)) << error;
    files.files[kMssgFileKey] = out[0].data;
    GameObject* owner = MakeObject();
    // The owner travels as a 32-bit reference in the slot's user value, which the loader turns
    // back into a pointer.
    loa::RequestSlot slot = {kMssgFileKey, Keel::ToRef32(owner), nullptr, &LoadMssgObject};
    MssgModifier* mssg = Keep(static_cast<Modifier*>(LoadMssgObject(&slot)));
    ASSERT_NE(mssg, nullptr);
    EXPECT_EQ(mssg->owner, owner);
    EXPECT_EQ(mssg->flags & Modifier::kRequestApply, Modifier::kRequestApply);
    EXPECT_EQ(mssg->Count() + mssg->NextFrameCount(), 0u);
  }
  // With the file gone the open fails, and the loader has to answer null instead of a half-made
  // mailbox.
  files.files.erase(kMssgFileKey);
  loa::RequestSlot missing = {kMssgFileKey, 0, nullptr, &LoadMssgObject};
  EXPECT_EQ(LoadMssgObject(&missing), nullptr);
}

TEST_F(MssgFixture, ApplyAgesTheQueueAndHandsTheNextFrameListOver) {
  MssgModifier* mssg = Make(MakeObject());
  ASSERT_NE(mssg, nullptr);
  const MssgMessage shortLived = Message(1, 0.25f);
  // Flag 0 goes to the current queue, so this message is aged by the very next Apply.
  MSSG_Push(mssg, &shortLived, 0);
  const MssgMessage later = Message(2);
  MSSG_Push(mssg, &later, 1);
  EXPECT_EQ(MSSG_GetCount(mssg), 1);  // the next frame's message is not counted yet
  mssg->Apply();                       // 0.125 s of 0.25 s: still there; 2 joins
  // Message 2 comes last because the hand-over follows the ageing and appends to the end.
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{1, 2}));
  mssg->Apply();  // the lifetime is used up in this step
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{2}));
  mssg->Apply();  // no lifetime: stays
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{2}));
  // Duplicates start empty; Reinit and MSSG_Clear empty both lists.
  MssgModifier* copy = Keep(mssg->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Count(), 0u);
  // Posted to the next-frame list on purpose: Reinit must empty that one too, not only the visible
  // queue.
  MSSG_Push(mssg, &later, 1);
  mssg->Reinit();
  EXPECT_EQ(mssg->Count() + mssg->NextFrameCount(), 0u);
  MSSG_Push(mssg, &later, 0);
  MSSG_Push(mssg, &later, 1);
  // One message waits in each list here, which shows that this call spares the next-frame list and
  // MSSG_Clear does not.
  MSSG_CurFrameClear(mssg);
  EXPECT_EQ(mssg->Count(), 0u);
  EXPECT_EQ(mssg->NextFrameCount(), 1u);
  MSSG_Clear(mssg);
  EXPECT_EQ(mssg->NextFrameCount(), 0u);
}

TEST_F(MssgFixture, DeletePopsAndReadsKeepTheirOrderAndAnswerZerosOutsideTheQueue) {
  MssgModifier* mssg = Make(MakeObject());
  ASSERT_NE(mssg, nullptr);
  // Brings the queue back to 1, 2, 3, so that each part below starts from the same order.
  auto fill = [&] {
    MSSG_Clear(mssg);
    for (u32 id : {1u, 2u, 3u}) {
      const MssgMessage m = Message(id);
      MSSG_Push(mssg, &m, 0);
    }
  };
  fill();
  MSSG_Delete(mssg, 0);
  // Message 3 moved into the place of message 1; an ordered removal would have given 2, 3.
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{3, 2}));
  fill();
  MssgMessage out;
  MSSG_PopFirst(mssg, &out);
  EXPECT_EQ(out.id, 1u);
  // Unlike a delete, popping the first message keeps the others in order.
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{2, 3}));
  MSSG_Pop(mssg, &out);
  EXPECT_EQ(out.id, 3u);
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{2}));

  fill();
  EXPECT_EQ(MSSG_SearchId(mssg, 2), 1);
  EXPECT_EQ(MSSG_SearchId(mssg, 9), -1);
  // Index 2 holds id 3, whose fifth int is 3 * 10.
  EXPECT_EQ(MSSG_ReadInt5(mssg, 2), 30);
  mth::Vector3 v{};
  MSSG_ReadVec3(mssg, 1, &v);
  // Index 1 holds id 2, so the third vector starts with 2.
  EXPECT_EQ(v.x, 2.0f);
  // Indexes outside [0, count): zeros, and writes and deletes change nothing.
  const MssgMessage zero{};
  // One index below the range, one just past the end, and one whose low 32 bits are all zero,
  // which would pass for index 0 if it were narrowed before the check.
  for (s64 index : {s64{-1}, s64{3}, s64{1} << 40}) {
    SCOPED_TRACE(index);
    // Filled with a non-zero pattern, so the comparison proves that zeros were written and not
    // just left there.
    std::memset(&out, 0xAB, sizeof(out));
    MSSG_Read(mssg, index, &out);
    // Comparing bytes works because the message is made of 4-byte words without padding: 39 words
    // are 156 bytes.
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
    EXPECT_EQ(MSSG_ReadInt5(mssg, index), 0);
    EXPECT_EQ(MSSG_ReadObj1(mssg, index), nullptr);
    const MssgMessage other = Message(7);
    MSSG_Write(mssg, index, &other);
    MSSG_Delete(mssg, index);
    EXPECT_EQ(Ids(mssg), (std::vector<u32>{1, 2, 3}));
  }
  const MssgMessage seven = Message(7);
  MSSG_Write(mssg, 1, &seven);
  // A write replaces the message in place; its neighbours and the count stay as they were.
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{1, 7, 3}));
  // Popping an empty queue answers zeros.
  MSSG_Clear(mssg);
  std::memset(&out, 0xAB, sizeof(out));
  MSSG_PopFirst(mssg, &out);
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
  std::memset(&out, 0xAB, sizeof(out));
  // Needs no queued message: it only zeroes the variable passed in.
  MSSG_SetNull(mssg, &out);
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
}

TEST_F(MssgFixture, SendersAreTheCallingObjectAndDyingOrFreedSendersTakeTheirMessages) {
  GameObject* poster = MakeObject();
  MssgModifier* mssg = Make(MakeObject());
  ASSERT_NE(mssg, nullptr);
  // From here on pushes are made on behalf of poster, as they would be from a script running on
  // it.
  RunAs(poster);
  const MssgMessage plain = Message(1);
  MSSG_Push(mssg, &plain, 0);
  // The message named no sender, so Post filled in the calling object.
  EXPECT_EQ(MSSG_ReadSender(mssg, 0), poster);
  // A sender queued for deletion takes its message at the next Apply.
  poster->statusFlags |= GameObject::kStDisabled;
  // The message has no time limit, so only the state of its sender can remove it.
  mssg->Apply();
  EXPECT_EQ(mssg->Count(), 0u);

  // A sender freed while the mailbox did not run: read as gone, and its message goes.
  auto* freed = new GameObject;
  // Created with new rather than MakeObject, because the test itself deletes it below.
  ASSERT_NE(freed, nullptr);
  const MssgMessage fromFreed = Message(2, 0.0f, freed);
  GameObject* other = MakeObject();
  const MssgMessage fromOther = Message(3, 0.0f, other);
  MSSG_Push(mssg, &fromFreed, 0);
  MSSG_Push(mssg, &fromOther, 0);
  delete freed;
  // The answer comes from the weak handle; the freed object is not touched.
  EXPECT_EQ(MSSG_ReadSender(mssg, 0), nullptr);
  MssgMessage read;
  MSSG_Read(mssg, 0, &read);
  EXPECT_EQ(read.sender, 0u);
  EXPECT_EQ(MSSG_ReadSender(mssg, 1), other);  // a sender given in the message is kept
  mssg->Apply();
  // Message 2 went with its freed sender, while message 3 stays because its own sender is still
  // alive.
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{3}));
  // The script context is shared, so later calls must not find this test's object in it.
  RunAs(nullptr);
}

TEST_F(MssgFixture, ASenderNoHandleCanBeTakenOfIsDroppedAndItsDestructionIsNeverRead) {
  MssgModifier* mssg = Make(MakeObject());
  ASSERT_NE(mssg, nullptr);
  // Objects whose weak-reference block could not be made (memory ran out when they were built).
  auto handleless = [] {
    auto* object = new GameObject;
    // Gives back the object's own weak reference and clears the pointer, so that GetHandle has
    // nothing to hand out.
    object->handle->ReleaseWeak();
    object->handle = nullptr;
    return object;
  };
  GameObject* poster = handleless();
  GameObject* named = handleless();
  GameObject* kept = MakeObject();
  const MssgMessage posted = Message(1), fromNamed = Message(2, 0.0f, named), fromKept = Message(3, 0.0f, kept);
  RunAs(poster);
  // Names no sender, so the handleless poster is tried and dropped.
  MSSG_Push(mssg, &posted, 0);
  // Takes the other way in, through the next-frame list, with the handleless sender named in the
  // message itself.
  MSSG_Push(mssg, &fromNamed, 1);
  MSSG_Push(mssg, &fromKept, 0);
  RunAs(nullptr);
  // Rewriting a kept sender's message to name a handleless one drops that sender too.
  MssgMessage rewritten = fromKept;
  rewritten.sender = Keel::ToRef32(named);
  // Index 1 is message 3: the queue holds 1 and 3, since 2 still waits in the next-frame list. The
  // sender word changes, so the old handle is released and a new one is asked for.
  mssg->Write(1, rewritten);
  delete poster;
  delete named;
  // Nothing reads the destroyed senders: each message answers no sender and stays queued.
  for (s64 i = 0; i < 2; ++i) {
    EXPECT_EQ(MSSG_ReadSender(mssg, i), nullptr) << i;
    MssgMessage read;
    MSSG_Read(mssg, i, &read);
    EXPECT_EQ(read.sender, 0u) << i;
  }
  // The first Apply appends message 2, and the second one checks all three. An entry without a
  // handle does not count as having lost its sender, so none of them is removed.
  mssg->Apply();
  mssg->Apply();
  EXPECT_EQ(Ids(mssg), (std::vector<u32>{1, 3, 2}));
  EXPECT_EQ(mssg->Read(2).sender, 0u);
}

TEST_F(MssgFixture, NetworkPostsDeliverOnlyForThisStation) {
  GameObject* target = MakeObject();
  // Two mailboxes on one object: occurrence 0 means the first, occurrence 1 the second.
  MssgModifier* first = Attach(target, new MssgModifier);
  MssgModifier* second = Attach(target, new MssgModifier);
  service.object = target;
  const MssgMessage m = Message(4);
  // Any station other than -1 delivers nothing, on either of the two ways to post.
  MSSG_NetPush(target, 5, 0, &m, 0);
  MSSG_NetPushStatic(5, kPostedObjectKey, 0, &m, 0);
  EXPECT_EQ(first->Count() + second->Count(), 0u);
  // Occurrence 1 reaches the second mailbox; the keyed post on the next line reaches the first.
  MSSG_NetPush(target, -1, 1, &m, 0);
  MSSG_NetPushStatic(-1, kPostedObjectKey, 0, &m, 0);
  MSSG_NetPushStatic(-1, kPostedObjectKey + 1, 0, &m, 0);  // no such object
  MSSG_NetPush(target, -1, 2, &m, 0);                       // no third mailbox
  // One message in each mailbox shows that the two good posts arrived and that the unknown key and
  // the missing third mailbox delivered nothing.
  EXPECT_EQ(first->Count(), 1u);
  EXPECT_EQ(second->Count(), 1u);
}

TEST_F(MssgFixture, LibraryNamesAndMessagesThroughTheAdapters) {
  u32 count = 0;
  const ScriptFunctionRecord* records = MssgLibraryFunctions(&count);
  for (u32 i = 0; i < count; ++i) {
    // The low 16 bits of a record's id are the engine type, the bits above them the entry number.
    EXPECT_EQ(records[i].id & 0xFFFFu, MssgModifier::kType);
    const ScriptFunctionRecord* record = ScriptRegistry::Find(records[i].id);
    ASSERT_NE(record, nullptr) << records[i].name;
    EXPECT_STREQ(record->name, records[i].name);
  }
  // Written out by hand, because the loop above only compares the table with the registry and
  // would not notice a renumbered entry. It takes in the first and last numbers of the field
  // readers' range as well as both ends of the message's field entries.
  const struct {
    u32 entry;
    const char* name;
    u32 kind;
  } names[] = {{1, "TYPE_message", kScriptKindType},           {100, "MSSG_GetCount", kScriptKindFunction},
               {110, "MSSG_NetPushStatic", kScriptKindFunction}, {112, "MSSG_NetPush", kScriptKindFunction},
               {114, "MSSG_PopFirst", kScriptKindFunction},      {120, "MSSG_ReadVec1", kScriptKindFunction},
               {129, "MSSG_ReadFloat5", kScriptKindFunction},    {130, "MSSG_ReadInt1", kScriptKindFunction},
               {139, "MSSG_ReadObj5", kScriptKindFunction},      {144, "MSSG_ReadMdf5", kScriptKindFunction},
               {147, "MSSG_ReadIdStationSource", kScriptKindFunction},
               {200, "SCR_eval_KEYWORD_field", kScriptKindField}, {204, "SCR_eval_KEYWORD_field", kScriptKindField}};
  for (const auto& n : names) {
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptRegistry::MakeId(n.entry, MssgModifier::kType));
    ASSERT_NE(record, nullptr) << n.name;
    EXPECT_STREQ(record->name, n.name);
    EXPECT_EQ(record->kind, n.kind) << n.name;
  }
  const ScriptFunctionRecord* type = ScriptRegistry::Find(ScriptRegistry::MakeId(1, MssgModifier::kType));
  // The registered value size must equal the size of MssgMessage, since the value is stored whole.
  EXPECT_EQ(type->valueSize, 156u);
  EXPECT_EQ(type->flags, 16u);

  MssgModifier* mssg = Make(MakeObject());
  ASSERT_NE(mssg, nullptr);
  const MssgMessage written = Message(9);
  const s32 nextFrame = 1;
  // The arguments go on in the order of the native's parameters, the message first and then the
  // flag; the mailbox is passed to the adapter separately.
  ScriptStack::Push(&written, sizeof(written));
  ScriptStack::Push(&nextFrame, 4);
  EXPECT_EQ(CallAdapter(102, MssgModifier::kType, mssg), 8u);  // MSSG_Push
  // The adapter must take both arguments off again, as a push answers nothing.
  EXPECT_EQ(ScriptStack::Count(), 0u);
  EXPECT_EQ(mssg->NextFrameCount(), 1u);
  // Flag 1 put the message in the next-frame list, so MSSG_Read could not see it before this
  // hand-over.
  mssg->Apply();
  const s32 index = 0;
  ScriptStack::Push(&index, 4);
  CallAdapter(104, MssgModifier::kType, mssg);  // MSSG_Read
  // The result is left on the script stack as one whole message and has to be popped at that size.
  const MssgMessage read = ScriptStack::Read<MssgMessage>(ScriptStack::Pop(sizeof(MssgMessage)));
  // The comparison takes in the sender word, so it also shows that the push added no sender.
  EXPECT_EQ(std::memcmp(&read, &written, sizeof(read)), 0);
  CallAdapter(100, MssgModifier::kType, mssg);  // MSSG_GetCount
  // The native answers an s64, but on the script stack the count takes up 4 bytes.
  EXPECT_EQ(ScriptStack::Read<s32>(ScriptStack::Pop(4)), 1);
}

}  // namespace

/*
 * Runs container sounds in a real engine and checks which children each play mode starts and what
 * a container hands down to them. The fixture builds child lists by hand, has the engine create
 * containers from them and reads the children back slot by slot. Frames are stepped by hand, so a
 * state change can be checked in the frame where it is due. Sounds point into lists and records
 * the fixture owns, so the base teardown comes before their deletion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "slib/data/containerdata.h"
#include "slib/objects/containersound.h"
#include "slib/objects/soundvariables.h"
#include "slib/objects/tests/testsound.h"
#include "tools/pack/containerwriter.h"

namespace {

using SLib::ContainerData;
using SLib::ContainerSound;
using SLib::SoundObject;
using slibtest::TestData;
using slibtest::TestSound;

// Containers over test children (kind 3, made as test sounds); lists are made by hand, their
// children named by 32-bit references as the reader leaves them.
class Containers : public slibtest::SoundObjects {
 protected:
  void SetUp() override {
    SoundObjects::SetUp();
    // The base fixture makes test sounds for kind 7 too. Clearing that class brings back the
    // engine's real container, without which the cast in Play would give null.
    SLib::SetSoundObjectClass(7, nullptr);
    for (u32 i = 0; i < 3; ++i) kids.push_back(new TestData());
  }
  void TearDown() override {
    // The switch test hands the engine data held by a local pointer. If an assertion ends that
    // test early, this detaches the freed data before the base teardown runs.
    if (engine && engine->GetSoundVariables()) engine->GetSoundVariables()->SetData(nullptr);
    SoundObjects::TearDown();
    // Several lists may name the same kid, so no list may delete its children; the kids go once
    // each in the loop below.
    for (ContainerData* list : lists) {
      list->childCount = 0;  // the children are the test's
      delete list;
    }
    for (TestData* kid : kids) delete kid;
  }
  // A list of the mode over the children (null for an empty slot).
  ContainerData& List(u32 mode, const std::vector<SLib::SoundData*>& children) {
    auto* list = new ContainerData();
    lists.push_back(list);
    list->playMode = mode;
    list->childCount = list->childSlots = static_cast<u32>(children.size());
    // One element more than needed gives an empty list an array too, and the trailing parentheses
    // zero it.
    list->children = new u32[children.size() + 1]();
    for (u32 i = 0; i < children.size(); ++i) list->children[i] = Keel::ToRef32(children[i]);
    return *list;
  }
  ContainerSound* Play(ContainerData& list, void* owner = nullptr) {
    // The keep flag holds a stopped container alive so that its end state can be read. The cast
    // gives null both when nothing was created and when the object is no container.
    return dynamic_cast<ContainerSound*>(engine->CreateInstance(&list, SLib::EngineBase::kCreateKeepWhenStopped, 128,
                                                                nullptr, nullptr, owner));
  }
  static TestSound* Child(const ContainerSound* container, u32 slot = 0) {
    // Null for an empty slot and also for a child that is not a test sound, such as a nested
    // container.
    return dynamic_cast<TestSound*>(container->Slot(slot));
  }
  void Frame() {
    engine->BeginFrame(0);
    engine->Update(0);
  }

  std::vector<TestData*> kids;
  std::vector<ContainerData*> lists;
};

TEST_F(Containers, ASequencePlaysItsChildrenInTurnAndLetsTheLastOneGo) {
  ContainerData& list = List(ContainerData::kModeSequence, {kids[0], kids[1], kids[2]});
  ContainerSound* container = Play(list);
  ASSERT_NE(nullptr, container) << "kind 7 is a container sound";
  EXPECT_EQ(3u, container->slotCount) << "one slot per child, slot 0 used";
  EXPECT_EQ(ContainerSound::kBasePriority, container->priority);
  std::vector<const SLib::SoundData*> played;
  TestSound* previous = nullptr;
  for (u32 play = 0; play < 4; ++play) {
    // Creating the container already played the first child, so only the later rounds stop and
    // play again. Four plays of three children wrap round to kids[0].
    if (play) {
      container->Stop();
      container->Play(0);
    }
    TestSound* child = Child(container);
    ASSERT_NE(nullptr, child);
    played.push_back(child->data);
    EXPECT_EQ(SoundObject::kStatePlaying, child->state) << "started by the hand-down";
    EXPECT_EQ(container, child->parent);
    EXPECT_EQ(0u, child->flags & SoundObject::kFlagParentUpdates) << "its table updates it";
    EXPECT_NE(0u, child->flags & SoundObject::kFlagChainedChild);
    if (previous) {
      // The old child can still be read here because a released object is deleted by a later flush
      // or update, and none runs in this loop.
      EXPECT_EQ(SoundObject::kStateReleased, previous->state) << "the child of the last play";
    }
    previous = child;
  }
  EXPECT_EQ((std::vector<const SLib::SoundData*>{kids[0], kids[1], kids[2], kids[0]}), played);

  // A list holding this one is one deeper.
  ContainerData& outer = List(ContainerData::kModeAll, {&list, kids[0]});
  // The depth counts lists inside lists: the outer list holds one flat list, so it is 1. It is
  // added to the base priority, and as tables sort the highest first, an outer container comes
  // ahead of one at the base.
  EXPECT_EQ(1u, ContainerSound::NestingDepth(&outer));
  ContainerSound* nested = Play(outer);
  ASSERT_NE(nullptr, nested);
  EXPECT_EQ(ContainerSound::kBasePriority + 1, nested->priority);
  EXPECT_NE(nullptr, dynamic_cast<ContainerSound*>(nested->Slot(0)));
}

TEST_F(Containers, AllModeStartsEveryChildPausesThemAndReleasesThemWithItself) {
  ContainerData& list = List(ContainerData::kModeAll, {kids[0], nullptr, kids[2]});
  ContainerSound* container = Play(list);
  ASSERT_NE(nullptr, container);
  ASSERT_EQ(3u, container->slotCount);
  TestSound* first = Child(container, 0);
  TestSound* third = Child(container, 2);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, third);
  EXPECT_EQ(nullptr, container->Slot(1)) << "an empty slot starts nothing";
  container->SetVariable(3, 0.5f);
  EXPECT_FLOAT_EQ(0.5f, third->variables[3]);
  container->AddPauseMask(0x800);
  EXPECT_EQ(ContainerSound::kChildPause, first->pauseMask & ContainerSound::kChildPause);
  EXPECT_EQ(4u, container->GetActivity());
  container->RemovePauseMask(0x800);
  EXPECT_EQ(0u, third->pauseMask);
  EXPECT_EQ(1u, container->GetActivity());

  // A child that ends by itself leaves its slot through the end callback.
  first->Release();
  EXPECT_EQ(nullptr, container->Slot(0));
  // The first child is released by now but not yet deleted, so the flush deletes two test sounds,
  // this one and the third. The container is no test sound and does not count.
  const u32 deleted = TestSound::s_Deleted;
  engine->ReleaseInstance(container);
  engine->FlushReleasedInstances(true);
  EXPECT_EQ(deleted + 2, TestSound::s_Deleted) << "the child that ended and the one the container held";
}

TEST_F(Containers, AContainerStopsTheUpdateAfterItsOnlyChildEndsUnlessItsListKeepsIt) {
  for (const bool keep : {false, true}) {
    // Each round needs a list of its own, as the keep flag is stored in the list and not in the
    // container.
    ContainerData& list = List(ContainerData::kModeSequence, {kids[0]});
    if (keep) list.flags |= ContainerSound::kKeepPlaying;
    ContainerSound* container = Play(list);
    ASSERT_NE(nullptr, container);
    Frame();
    EXPECT_EQ(SoundObject::kStatePlaying, container->state);
    // Zero activity is how a test sound reports its end. The next frame moves the container to
    // stopping and the one after to stopped, while the keep flag holds it in playing through both.
    Child(container)->activity = 0;
    Frame();
    EXPECT_EQ(keep ? SoundObject::kStatePlaying : SoundObject::kStateStopping, container->state) << keep;
    Frame();
    EXPECT_EQ(keep ? SoundObject::kStatePlaying : SoundObject::kStateStopped, container->state) << keep;
    engine->ReleaseInstance(container);
  }
}

TEST_F(Containers, AChildGetsTheNarrowerFilterAndTheContainersVolume) {
  ContainerData& list = List(ContainerData::kModeAll, {kids[0], kids[1]});
  ContainerSound* container = Play(list);
  ASSERT_NE(nullptr, container);
  TestSound* filtered = Child(container, 0);
  TestSound* plain = Child(container, 1);
  engine->BeginFrame(0);
  filtered->filterType = 0;
  filtered->lowPassCutoff = 12000;
  filtered->highPassCutoff = 100;
  container->filterType = 1;
  container->lowPassCutoff = 8000;
  container->highPassCutoff = 300;
  container->volumeOffset = -600;
  container->Update(engine);
  // Each cutoff takes the narrower side: low-pass min(12000, 8000) = 8000, high-pass max(100, 300)
  // = 300.
  EXPECT_EQ(8000, filtered->lowPassCutoff);
  EXPECT_EQ(300, filtered->highPassCutoff);
  EXPECT_EQ(20000, plain->lowPassCutoff) << "a child without a filter request keeps its own";
  EXPECT_EQ(50, plain->highPassCutoff);
  EXPECT_EQ(-600, plain->volumeOffset);
  // Now the child is the narrower on both sides, so 5000 and 400 must survive the container's 8000
  // and 300.
  filtered->lowPassCutoff = 5000;
  filtered->highPassCutoff = 400;
  container->Update(engine);
  EXPECT_EQ(5000, filtered->lowPassCutoff);
  EXPECT_EQ(400, filtered->highPassCutoff);
}

// Switch containers choose by their owner's value of the variable and, following it, choose again
// when it changes.
TEST_F(Containers, ASwitchPlaysTheChildOfItsOwnersValueAndFollowsItsChanges) {
  pack::SoundVariablesFileDesc desc;
  desc.variables = {{3, 1, 0, {0, 1, 2}}};
  std::vector<u8> file = pack::WriteSoundVariablesFile(desc);
  // The writer puts a file header first. The stream starts behind it because Read takes the header
  // as a separate object.
  MemoryStream stream(file.data() + DataFileHeader::kSize, static_cast<u32>(file.size() - DataFileHeader::kSize));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  auto variablesFile = std::make_unique<SLib::SoundVariablesData>();
  ASSERT_EQ(1u, variablesFile->Read(reader, header));
  SLib::SoundVariables& variables = *engine->GetSoundVariables();
  variables.SetData(variablesFile.get());

  ContainerData& list = List(ContainerData::kModeSwitch, {kids[0], kids[1]});
  list.switchVariableId = 1;
  list.followFlag = 1;
  // The values run parallel to the children: 0 picks kids[0], 2 picks kids[1], and 1 matches
  // neither.
  list.switchValues = new u8[2]{0, 2};
  // Only the addresses matter: each one is the key under which an owner's variable values are
  // kept.
  int ownerA = 0, ownerB = 0;
  variables.SetValue(&ownerA, 1, 1);
  ContainerSound* a = Play(list, &ownerA);
  ContainerSound* b = Play(list, &ownerB);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(nullptr, a->Slot(0)) << "value 1 is in no entry";
  ASSERT_NE(nullptr, Child(b));
  EXPECT_EQ(kids[0], Child(b)->data) << "owner B reads the default";

  variables.SetValue(&ownerA, 1, 2);
  // No frame runs between the change and this check, so the container must choose again inside
  // SetValue itself.
  ASSERT_NE(nullptr, Child(a));
  EXPECT_EQ(kids[1], Child(a)->data);
  EXPECT_EQ(SoundObject::kStatePlaying, Child(a)->state);
  TestSound* before = Child(a);
  variables.SetValue(&ownerA, 1, 2);
  EXPECT_EQ(before, Child(a)) << "the same value restarts nothing";
  variables.SetValue(&ownerA, 1, 0);
  EXPECT_EQ(kids[0], Child(a)->data);
  EXPECT_EQ(SoundObject::kStateStopped, before->state);
  EXPECT_EQ(kids[0], Child(b)->data) << "owner B's container did not change";

  // A released container stops following: a later change reaches nothing freed.
  engine->ReleaseInstance(a);
  engine->FlushReleasedInstances(true);
  variables.SetValue(&ownerA, 1, 2);
  // A stopped one has stopped following.
  b->Stop();
  // A stopped container still holds its child. Value 2 would pick kids[1], so an unchanged pointer
  // shows that no new choice was made.
  TestSound* kept = Child(b);
  variables.SetValue(&ownerB, 1, 2);
  EXPECT_EQ(kept, Child(b));
  engine->ReleaseInstance(b);
  engine->FlushReleasedInstances(true);
  variables.SetData(nullptr);
}

}  // namespace

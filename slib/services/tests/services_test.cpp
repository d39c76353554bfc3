// The two services over a started engine whose objects are the tests' kind: handle checks
// and defaults, play flags, the state codes, parameters, priorities, orientations, markers,
// the output mute, the per-channel setters and the notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/base/com/classrecord.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/core/outputdevices.h"
#include "slib/data/clusterdata.h"
#include "slib/data/containerdata.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "slib/mix/auxbus.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/audiblesound.h"
#include "slib/objects/clustersound.h"
#include "slib/objects/soundvariables.h"
#include "slib/objects/tests/testsound.h"
#include "slib/propagation/propagation.h"
#include "slib/services/ai.h"
#include "slib/services/engineinterface.h"
#include "tools/pack/containerwriter.h"

namespace {

using slibtest::FakeObject;
using slibtest::TestData;
using slibtest::TestSound;
using SLib::SoundObject;

// The engine of the tests with both services published.
class Services : public slibtest::SoundObjects {
 protected:
  // The base fixture comes first because the services work on the engine it starts. Register
  // receives the addresses of the two members below, so both records have to be cleared again
  // before the fixture is destroyed.
  void SetUp() override {
    SoundObjects::SetUp();
    slib::EngineImplementation::s_ClassRecord.Register(&notifications, "slib::EngineInterface");
    slib::ai_Implementation::s_ClassRecord.Register(&sound, "slib::ai");
  }
  void TearDown() override {
    // Undone in the reverse of the set-up order, while the engine of the base fixture still
    // exists.
    slib::ai_Implementation::s_ClassRecord.Unregister();
    slib::EngineImplementation::s_ClassRecord.Unregister();
    SoundObjects::TearDown();
  }
  // Plays the data through the service: the handle and its object.
  u32 Play(TestData& data, u32 flags = 1, TestSound** object = nullptr) {
    // The cast is unchecked, so only data whose kind creates a TestSound may ask for the object. A
    // handle that resolves to nothing gives a null object, which the callers assert against before
    // they use it.
    u32 handle = 0;
    sound.PlaySound(&handle, &data, flags, nullptr, nullptr, nullptr);
    if (object) *object = static_cast<TestSound*>(SLib::InstanceFromHandle(handle));
    return handle;
  }

  slib::EngineImplementation notifications;
  slib::ai_Implementation sound;
};

// Compares exactly, without a tolerance. That suits values that are stored and read back or that
// are fixed defaults; computed positions are checked with EXPECT_NEAR instead.
bool Same(const mth::Vector3& a, const mth::Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST_F(Services, AStaleHandleChangesNothingAndEveryGetterAnswersItsDefault) {
  EXPECT_EQ(5u, notifications.GetInterfaceVersion());
  EXPECT_STREQ("slib::EngineImplementation", notifications.GetClassRecord()->className);
  EXPECT_EQ(15u, sound.GetInterfaceVersion());
  EXPECT_STREQ("slib::ai_Implementation", sound.GetClassRecord()->className);
  TestData data;
  TestSound* object = nullptr;
  const u32 handle = Play(data, 1, &object);
  ASSERT_NE(nullptr, object);
  // Releasing the object is what makes the handle stale: the number stays the same but no longer
  // resolves. The loop then tries it beside 0 and a value with all bits set, neither of which was
  // ever handed out.
  object->Release();
  ASSERT_EQ(nullptr, SLib::InstanceFromHandle(handle));
  for (u32 stale : {handle, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stale);
    // The same code that a live sound gives with no pause, no request and no activity, as the last
    // row of the state table in the next test shows.
    EXPECT_EQ(1u, sound.InstanceState(stale));
    EXPECT_EQ(0u, sound.InstanceHasVoice(stale));
    EXPECT_EQ(0.0f, sound.InstanceSeekTimeGet(stale, 1));
    EXPECT_EQ(0.0f, sound.InstanceDurationGet(stale));
    EXPECT_EQ(0.0f, sound.InstanceParamGet(stale, 110));
    EXPECT_EQ(nullptr, sound.InstanceOwnerGet(stale));
    EXPECT_EQ(nullptr, sound.InstanceKeepAlive(stale));
    // Starting values that no default would produce: the code still being 5 after the call shows
    // that a getter answering -1 leaves its outputs as they were.
    s32 code = 5, number = 6;
    EXPECT_EQ(-1, sound.InstanceMarkerGet(stale, &code, &number));
    EXPECT_EQ(5, code);
    // Filled with 9 so that the default has to be written by the getter. Unlike the marker getter,
    // the vector getters do write for a stale handle: an up vector for the directions, zero for
    // the position.
    mth::Vector3 out{9.0f, 9.0f, 9.0f};
    sound.InstanceBankingGet(stale, &out);
    EXPECT_TRUE(Same({0.0f, 1.0f, 0.0f}, out));
    sound.InstanceHorizonGet(stale, &out);
    EXPECT_TRUE(Same({0.0f, 1.0f, 0.0f}, out));
    sound.InstanceSightGet(stale, &out);
    EXPECT_TRUE(Same({0.0f, 1.0f, 0.0f}, out));
    sound.InstancePosGet(stale, &out);
    EXPECT_TRUE(Same({0.0f, 0.0f, 0.0f}, out));
    // The setters and commands return nothing that could be compared; for a stale handle they only
    // have to come back without reaching an object.
    const mth::Vector3 v{1.0f, 2.0f, 3.0f};
    sound.InstancePosSet(stale, &v);
    sound.InstanceHorizonSet(stale, &v, &v);
    sound.InstanceStop(stale);
    sound.InstancePause(stale);
    sound.InstanceSeekTimeSet(stale, 0.5f);
    sound.InstanceOwnerSet(stale, FakeObject(0), 1, 1, 255);
    EXPECT_EQ(0u, sound.InstanceHasSource(stale, FakeObject(0)));
  }
  // Null outputs are left alone: nothing is written through them.
  TestSound* live = nullptr;
  // A live sound is needed here: with a stale handle a getter might return before it ever looked
  // at the output pointer.
  const u32 valid = Play(data, 1, &live);
  sound.InstancePosGet(valid, nullptr);
  sound.InstanceBankingGet(valid, nullptr);
  sound.InstanceMarkerGet(valid, nullptr, nullptr);
  sound.InstanceMarkerGetByName(valid, nullptr, nullptr);
  sound.MicroPosGet(0, nullptr);
  sound.FindSoundData(nullptr, 1);
}

TEST_F(Services, PlaySoundTranslatesItsFlagsAndTheStateCodeFollowsPauseDelayAndActivity) {
  // Starts at 7 so that the 0 expected for null data must have been written by PlaySound.
  u32 handle = 7;
  sound.PlaySound(&handle, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(0u, handle) << "null data";
  TestData data;
  data.dataPriority = 77;
  // Each row gives the play flags and what they turn into. Bit 0x1 releases the sound when it
  // stops, 0x4 sets the loop (0x5 is both) and 0x8 starts at a random place. The last row, 0x20
  // with 0x2, sets none of the three and still leaves a play request.
  struct Case {
    u32 flags;
    s32 loop;
    bool releasedWhenStopped;
    bool randomStart;
  } cases[] = {{0x0, 0, false, false}, {0x1, 0, true, false}, {0x5, 1, true, false},
               {0x8 | 0x1, 0, true, false}, {0x20 | 0x2, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TestSound* object = nullptr;
    ASSERT_NE(0u, Play(data, c.flags, &object));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(c.loop, object->loop);
    EXPECT_EQ(c.releasedWhenStopped, (object->flags & SoundObject::kFlagReleaseWhenStopped) != 0);
    EXPECT_EQ(c.randomStart, (object->flags & SoundObject::kFlagRandomStart) != 0);
    EXPECT_EQ(SoundObject::kRequestPlay, object->request) << "flag 0x20: deferred to the next update";
    EXPECT_EQ(77, object->priority) << "the data's priority";
  }

  TestSound* object = nullptr;
  const u32 played = Play(data, 1, &object);
  EXPECT_EQ(3u, sound.InstanceState(played)) << "a play request waiting for the update";
  // The rows show which input wins. A pause mask gives 5 although activity 1 alone would give 3; a
  // play request gives 3 without any activity; activity bit 0x2 gives 4 even with 0x1 set; and
  // with all three at zero the sound counts as stopped, code 1.
  struct State {
    u32 pause;
    s32 request;
    u32 activity;
    u32 code;
  } states[] = {{0x800, 0, 1, 5}, {0, SoundObject::kRequestPlay, 0, 3}, {0, 0, 0x8, 2}, {0, 0, 0x2 | 0x1, 4},
                {0, 0, 0x1, 3},   {0, 0, 0, 1}};
  for (const State& s : states) {
    // All three inputs are written for every row, so nothing is carried over from the row before
    // or from the play request of the call above.
    object->pauseMask = s.pause;
    object->request = s.request;
    object->activity = s.activity;
    EXPECT_EQ(s.code, sound.InstanceState(played)) << s.activity;
  }
}

TEST_F(Services, SeeksStayInsideTheSoundAndParametersAddressVariablesOrTheGlobalTable) {
  SLib::WaveData wave;
  wave.sampleRate = 1000;
  wave.mu32_SampleCount = 2000;  // two seconds
  TestData data;
  // The wave is a local of this test, so the link to it is cut again in the last line, before the
  // locals go out of scope.
  data.data = &wave;
  TestSound* object = nullptr;
  const u32 handle = Play(data, 1, &object);
  // Seek times must lie from 0 up to, but not including, the duration. With 2000 samples at 1000
  // per second that is 2 seconds, so 2.0 is refused just like -0.5 and 2.5, and the object's
  // record of the last seek keeps its initial -1.
  for (f32 at : {2.0f, -0.5f, 2.5f}) {
    sound.InstanceSeekTimeSet(handle, at);
    EXPECT_EQ(-1.0f, object->sought) << at;
  }
  sound.InstanceSeekTimeSet(handle, 1.5f);
  EXPECT_EQ(1.5f, object->sought);
  // A looping sound has no duration to report, hence -1. Time 0.0 would be in range for a sound
  // that does not loop, so the unchanged 1.5 shows that the loop alone blocks the seek.
  object->loop = 1;
  EXPECT_EQ(-1.0f, sound.InstanceDurationGet(handle));
  sound.InstanceSeekTimeSet(handle, 0.0f);
  EXPECT_EQ(1.5f, object->sought) << "a looping sound never seeks";
  // 500 samples at 1000 per second make 0.5 seconds.
  object->played = 500;
  EXPECT_EQ(0.5f, sound.InstanceSeekTimeGet(handle, 1));

  // Ids 110 to 125 address the sound's 16 variables and 150 to 181 the 32 global parameters, each
  // by its distance from the first id: 125 is variable 15, 181 is global 31. The ids 126, 149 and
  // 182 lie just outside the two ranges and must be dropped.
  sound.InstanceParamSet(handle, 149, 1.0f);
  sound.InstanceParamSet(handle, 126, 2.0f);
  sound.InstanceParamSet(handle, 110, 3.0f);
  sound.InstanceParamSet(handle, 125, 4.0f);
  sound.InstanceParamSet(0, 150, 5.0f);  // no handle needed
  sound.InstanceParamSet(0, 181, 6.0f);
  sound.InstanceParamSet(0, 182, 7.0f);
  EXPECT_EQ(3.0f, object->variables[0]);
  EXPECT_EQ(4.0f, object->variables[15]);
  // The variables between the two ends stay 0, so the writes to 126 and 149 did not land in a
  // neighbour.
  for (u32 i = 1; i < 15; ++i) EXPECT_EQ(0.0f, object->variables[i]) << i;
  EXPECT_EQ(5.0f, engine->GetGlobalParameter(0));
  EXPECT_EQ(6.0f, engine->GetGlobalParameter(31));
  EXPECT_EQ(4.0f, sound.InstanceParamGet(handle, 125));
  EXPECT_EQ(5.0f, sound.InstanceParamGet(0, 150));
  EXPECT_EQ(0.0f, sound.InstanceParamGet(handle, 149));
  EXPECT_EQ(0.0f, sound.InstanceParamGet(handle, 182));
  data.data = nullptr;
}

TEST_F(Services, StopsClampTheirPriorityAndSpareChildren) {
  // The three priorities sit around the clamped limits: 0 is the lowest limit, 254 is just under
  // the highest one and 260 is above it.
  TestData low, high, top;
  low.dataPriority = 0;
  high.dataPriority = 254;
  top.dataPriority = 260;
  TestSound *a = nullptr, *b = nullptr, *c = nullptr, *child = nullptr;
  Play(low, 1, &a);
  Play(high, 1, &b);
  Play(top, 1, &c);
  Play(low, 1, &child);
  // Marks the sound as a child. Its priority of 0 would make it the first to stop, so its survival
  // below is due to this flag alone.
  child->flags |= SoundObject::kFlagParentUpdates;
  // The comparison is strict: with the limit raised to 0, a sound of priority 0 is not under it
  // and goes on.
  sound.StopAllUnderPriority(-5);
  for (TestSound* o : {a, b, c, child}) EXPECT_NE(SoundObject::kStateStopped, o->state) << "-5 acts as 0";
  // Limited to 255, so 254 stops while 260 does not. Without the clamp 260 would be under 300 and
  // stop as well.
  sound.StopAllUnderPriority(300);
  EXPECT_EQ(SoundObject::kStateStopped, a->state);
  EXPECT_EQ(SoundObject::kStateStopped, b->state);
  EXPECT_NE(SoundObject::kStateStopped, c->state) << "300 acts as 255";
  EXPECT_NE(SoundObject::kStateStopped, child->state);

  // Takes away the sounds of priority 0 and 254, which leaves two of the four. Their pointers a
  // and b must not be used from here on.
  sound.DestroyAllUnderPriority(255);
  EXPECT_EQ(2u, engine->GetLiveObjectCount()) << "the priority-260 sound and the child stay";
  // Has no priority limit, so it reaches the sound of priority 260 as well, yet the child is still
  // passed over.
  sound.StopAll();
  EXPECT_EQ(SoundObject::kStateStopped, c->state);
  EXPECT_NE(SoundObject::kStateStopped, child->state);
}

TEST_F(Services, OrientationBuildersGiveOrthonormalFramesAlsoFromParallelVectors) {
  using Builder = void (*)(const mth::Vector3&, const mth::Vector3&, f32*);
  // The builders share one signature, so one table drives them all. firstRow names the row of the
  // result that must hold the first vector: 0 for the horizon, 1 for the sight, 2 for the banking.
  // In all but the second row the two vectors are parallel and span no plane, so the builder has
  // to find another direction by itself.
  const struct {
    Builder build;
    mth::Vector3 first, second;
    u32 firstRow;
  } cases[] = {
      {&slib::OrientationFromHorizon, {2.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}, 0},
      {&slib::OrientationFromHorizon, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 5.0f}, 0},
      {&slib::OrientationFromSight, {0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, 1},
      {&slib::OrientationFromBanking, {0.0f, 4.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 2},
  };
  for (const auto& c : cases) {
    f32 rows[9];
    c.build(c.first, c.second, rows);
    for (u32 i = 0; i < 3; ++i)
      for (u32 j = 0; j < 3; ++j) {
        // The product of two rows: 1 for a row with itself means unit length, 0 for two different
        // rows means a right angle.
        const f32 dot = rows[i * 3] * rows[j * 3] + rows[i * 3 + 1] * rows[j * 3 + 1] + rows[i * 3 + 2] * rows[j * 3 + 2];
        EXPECT_NEAR(i == j ? 1.0f : 0.0f, dot, 1e-6f) << i << " " << j;
      }
    // The first vector keeps its direction and only loses its length: (2, 0, 0) has to come back
    // as (1, 0, 0). It is the second one that gives way when the two are not at right angles.
    const mth::Vector3 unit = mth::Normalize(c.first);
    EXPECT_FLOAT_EQ(unit.x, rows[c.firstRow * 3]);
    EXPECT_FLOAT_EQ(unit.y, rows[c.firstRow * 3 + 1]);
    EXPECT_FLOAT_EQ(unit.z, rows[c.firstRow * 3 + 2]);
  }
  // Through an instance: the frame is its orientation.
  TestData data;
  TestSound* object = nullptr;
  const u32 handle = Play(data, 1, &object);
  const mth::Vector3 x{1.0f, 0.0f, 0.0f};
  // The same vector is passed twice to reach the parallel case through the service too. The
  // banking is then the direction the builder chose, here exactly (0, 1, 0).
  sound.InstanceHorizonSet(handle, &x, &x);
  object->UpdateTransform(engine);
  mth::Vector3 banking;
  sound.InstanceBankingGet(handle, &banking);
  EXPECT_TRUE(Same({0.0f, 1.0f, 0.0f}, banking));
}

TEST_F(Services, MarkerNamesAreLookedUpInLowerCase) {
  SLib::WaveData wave;
  wave.sampleRate = 1000;
  wave.cueCount = 2;
  // The codes are four plain characters without a terminator, a shorter name being filled up with
  // a space. The last value of each cue is the number the marker getters hand out.
  wave.cues = new SLib::CuePoint[2]{{1, 10, {'l', 'o', 'o', 'p'}, 3}, {2, 20, {'e', 'n', 'd', ' '}, 4}};
  TestData data;
  data.data = &wave;
  TestSound* object = nullptr;
  const u32 handle = Play(data, 1, &object);
  sound.InstanceFlagSet(handle, 1);
  // The crossed cues are set by hand, as if playback had just passed both, so no update has to
  // run.
  object->crossedCues = new u32[2]{0, 1};
  object->crossedCueCount = 2;
  // The code is input and output at once: the lookup turns the caller's own characters into lower
  // case, so the array must be writable. Having no terminator, it is compared over exactly four
  // bytes.
  char code[4] = {'L', 'O', 'O', 'P'};
  s32 number = -1;
  EXPECT_EQ(1, sound.InstanceMarkerGetByName(handle, code, &number));
  EXPECT_EQ(0, std::memcmp(code, "loop", 4));
  EXPECT_EQ(3, number);
  s32 anyCode = -1, anyNumber = -1;
  // Without a name the result counts both crossed cues, while the outputs come from the first of
  // them: number 3, not 4.
  EXPECT_EQ(2, sound.InstanceMarkerGet(handle, &anyCode, &anyNumber));
  EXPECT_EQ(3, anyNumber);
  // The sound goes first, while its data still points to the wave; only then is the link cut.
  object->Release();
  data.data = nullptr;
}

TEST_F(Services, TheOutputMuteSilencesTheAuxBusesAndRestoresThem) {
  SLib::AuxBus* bus = engine->GetAuxBus(0);
  ASSERT_NE(nullptr, bus);
  // The bus volume follows from the fade and effect levels. Muting sets the fade to -20000 but the
  // volume ends at its floor of -10000; unmuting brings back the saved -600, and with an effect
  // level of 0 the volume is -600 too.
  bus->fadeLevel = -600;
  bus->effectLevel = 0;
  sound.SetOutputMute(1);
  // The mute also moves device record 0 to output 1, and unmuting returns it to output 0.
  EXPECT_EQ(1u, engine->GetOutputDevices()->Record(0)->outputIndex);
  EXPECT_EQ(-20000, bus->fadeLevel);
  EXPECT_EQ(-10000, bus->volume);
  sound.SetOutputMute(0);
  EXPECT_EQ(0u, engine->GetOutputDevices()->Record(0)->outputIndex);
  EXPECT_EQ(-600, bus->fadeLevel);
  EXPECT_EQ(-600, bus->volume);
  sound.SetDeviceStateWord(0x55);
  EXPECT_EQ(0x55u, engine->GetOutputDevices()->Record(0)->deviceState);
}

// The audible sound of the per-channel tests.
class ChannelSound final : public SLib::AudibleSound {
 public:
  // Playback is reduced to empty bodies and fixed answers, so the test sees only the channel
  // records, the volume offset and the position that the base class keeps.
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return -1; }
  SLib::WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return 1; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
};

TEST_F(Services, ChannelSettersReachTheChannelRecordsOfAudibleKindsOnly) {
  // Kind 10 passes the services' check for audible kinds; the kind 5 used at the end of the test
  // does not.
  TestData data(10);
  ChannelSound stereo;
  stereo.data = &data;
  stereo.channels = 2;
  ASSERT_TRUE(stereo.ResizeChannelRecords(2, false));
  stereo.EndFrame();
  // One call changes all six outputs of the channel it names and leaves the other channel alone.
  // Index 5 is beyond the two records and must change neither.
  notifications.AddChannelVolume(&stereo, 1, -300);
  notifications.AddChannelVolume(&stereo, 5, -300);  // no such channel
  for (u32 output = 0; output < 6; ++output) {
    EXPECT_EQ(-300, stereo.channelRecords[1].outputs[output].level) << output;
    EXPECT_EQ(0, stereo.channelRecords[0].outputs[output].level) << output;
  }
  // 0x3F has its six lowest bits set, as many as there are outputs.
  EXPECT_EQ(0x3Fu, stereo.channelRecords[1].microFlags);
  // The position is only stored as the next one, with a flag to mark it.
  notifications.SetChannelPosition(&stereo, 0, {1.0f, 2.0f, 3.0f});
  EXPECT_NE(0u, stereo.channelRecords[0].flags & SLib::ChannelRecord::kNextPosition);
  EXPECT_EQ(3.0f, stereo.channelRecords[0].nextPosition[2]);

  // A one-channel sound gets no channel records in this test: its volume and position calls go to
  // the sound's own volumeOffset and localPosition. Channel 0 is then the only valid index.
  ChannelSound mono;
  mono.data = &data;
  mono.channels = 1;
  notifications.AddChannelVolume(&mono, 1, -100);
  EXPECT_EQ(0, mono.volumeOffset) << "channel 1 of a one-channel sound";
  notifications.AddChannelVolume(&mono, 0, -100);
  EXPECT_EQ(-100, mono.volumeOffset);
  notifications.SetChannelPosition(&mono, 0, {4.0f, 5.0f, 6.0f});
  EXPECT_EQ(4.0f, mono.localPosition.x);
  // Only the kind of the data changes. If the call still went through, the offset would go from
  // -100 to -200.
  TestData mix(5);
  mono.data = &mix;
  notifications.AddChannelVolume(&mono, 0, -100);
  EXPECT_EQ(-100, mono.volumeOffset) << "not an audible kind";
}

TEST_F(Services, ADestroyedObjectLeavesItsSoundsWhereTheyWereAndStopsThoseThatAskIt) {
  // The matrix is twelve floats: nine for the rotation, here the identity with ones at 0, 4 and 8,
  // then the position from index 9 on. Every object therefore stands at x = 7.
  SLib::Host host;
  host.objectMatrix = [](GameObject*, f32* out) {
    for (int i = 0; i < 12; ++i) out[i] = 0.0f;
    out[0] = out[4] = out[8] = 1.0f;
    out[9] = 7.0f;
    return true;
  };
  SLib::SetHost(host);
  TestData plain, stopping;
  // This bit in the data asks for the sound to be stopped when its object is destroyed; the plain
  // data lacks it.
  stopping.flags = 0x100;
  TestSound *placed = nullptr, *parented = nullptr, *kept = nullptr;
  Play(plain, 1, &placed);
  Play(stopping, 1, &parented);
  Play(plain, 1, &kept);
  // The first sound uses the object as the source of its position, the other two have it as their
  // parent. Each counts a use of it, and that is how the notification finds them.
  placed->Attach(nullptr, FakeObject(1), SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
  parented->Attach(FakeObject(1), nullptr, SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
  kept->Attach(FakeObject(1), nullptr, SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
  // Playing left a play request behind. It is cleared so that a stop request, or the lack of one,
  // can only come from the notification.
  parented->request = kept->request = SoundObject::kRequestNone;
  notifications.Notify(14, FakeObject(2), 0);  // no sound counts it: nothing happens
  notifications.Notify(14, FakeObject(1), 0);
  EXPECT_EQ(nullptr, placed->positionSource);
  // The position is read from the object's matrix before the link is dropped, so the sound stays
  // at 7 and does not jump to the origin.
  EXPECT_EQ(7.0f, placed->localPosition.x) << "its last position";
  EXPECT_EQ(nullptr, parented->parent);
  EXPECT_EQ(SoundObject::kRequestStop, parented->request) << "data flag 0x100";
  EXPECT_EQ(nullptr, kept->parent);
  EXPECT_EQ(SoundObject::kRequestNone, kept->request);
  EXPECT_EQ(0u, engine->EngineObjectUses(FakeObject(1)));

  // The owner operation attaches by its flags; an owner being destroyed is reported instead.
  TestSound* owned = nullptr;
  const u32 handle = Play(plain, 1, &owned);
  // The two numbers after the object choose the position and the orientation: 0 and 1 attach the
  // orientation only, to bone 4.
  sound.InstanceOwnerSet(handle, FakeObject(2), 0, 1, 4);
  EXPECT_EQ(FakeObject(2), sound.InstanceOwnerGet(handle));
  EXPECT_EQ(nullptr, owned->positionSource);
  EXPECT_EQ(FakeObject(2), owned->orientationSource);
  EXPECT_EQ(4u, owned->orientationBone);
  // The host is passed to SetHost again after the new callback is filled in.
  host.objectDying = [](GameObject* object) { return object == FakeObject(2); };
  SLib::SetHost(host);
  // Both links are asked for, yet neither is made. The object is handled as in a destroy
  // notification, which also removes the orientation link from the earlier call.
  sound.InstanceOwnerSet(handle, FakeObject(2), 1, 1, 255);
  EXPECT_EQ(nullptr, sound.InstanceOwnerGet(handle)) << "the dying owner was reported destroyed";
  EXPECT_EQ(nullptr, owned->orientationSource);
}

TEST_F(Services, ParentsSuspendedOrResumedPauseOrStopTheirSoundsByTheDataFlags) {
  // Kinds 15 and 16 use pause bit 0x200, kinds 17 and 18 use 0x400. For 15, data flag 0x400
  // pauses, 0x200 requests a stop and no flag does nothing; for 17 the flags are 0x1000 and 0x800.
  // Kinds 16 and 18 clear their own bit only: in the last row kind 18 leaves 0x200 in place.
  const struct {
    u32 kind;
    u16 dataFlags;
    u32 pauseBefore;
    u32 pauseAfter;
    s32 request;
  } cases[] = {
      {15, 0x400, 0, 0x200, 0},   {15, 0x200, 0, 0, SoundObject::kRequestStop}, {15, 0, 0, 0, 0},
      {16, 0x400, 0x200, 0, 0},   {17, 0x1000, 0, 0x400, 0},
      {17, 0x800, 0, 0, SoundObject::kRequestStop},   {18, 0x1000, 0x400, 0, 0}, {18, 0x400, 0x200, 0x200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.dataFlags);
    TestData data;
    data.flags = c.dataFlags;
    TestSound* object = nullptr;
    Play(data, 1, &object);
    object->Attach(FakeObject(3), nullptr, SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
    // Clears the play request from Play, so the request checked below can only come from the
    // notification.
    object->request = SoundObject::kRequestNone;
    object->pauseMask = c.pauseBefore;
    notifications.Notify(c.kind, FakeObject(3), 0);
    EXPECT_EQ(c.pauseAfter, object->pauseMask);
    EXPECT_EQ(c.request, object->request);
    // The data lives for one turn of the loop, so its sound has to go before it. It would also
    // still be attached to the same object when the next row sends its notification.
    engine->ReleaseAllInstances();
  }
}

TEST_F(Services, NotificationsStartFadesAndSetTheFocusAndTheGlobalReasons) {
  notifications.Notify(0, nullptr, 0);
  EXPECT_NE(0u, engine->GetStateWord() & SLib::EngineBase::kFadeOutFlag);
  notifications.Notify(3, nullptr, 0);
  // The shift binds tighter than the &, so the bit tested is kFadeInFlag moved up by one place.
  EXPECT_NE(0u, engine->GetStateWord() & SLib::EngineBase::kFadeInFlag << 1);
  notifications.Notify(4, FakeObject(4), 0);
  EXPECT_EQ(FakeObject(4), engine->GetFocusObject());
  EXPECT_EQ(0x2u, engine->GetPauseReasons());
  // Takes back the pause reason 0x2 as well as the focus: the loop below compares the whole word
  // and would otherwise find the bit still set.
  notifications.Notify(5, nullptr, 0);
  EXPECT_EQ(nullptr, engine->GetFocusObject());
  const u32 reasons[] = {0x100, 0x20, 0x40, 0x80};
  // The kinds come in pairs, the even one setting a reason and the odd one after it clearing it.
  // For i = 2, kind 10 sets 0x40 and kind 11 removes it.
  for (u32 i = 0; i < 4; ++i) {
    notifications.Notify(6 + 2 * i, nullptr, 0);
    EXPECT_EQ(reasons[i], engine->GetPauseReasons());
    notifications.Notify(7 + 2 * i, nullptr, 0);
    EXPECT_EQ(0u, engine->GetPauseReasons());
  }
  notifications.Notify(19, nullptr, 0);
  EXPECT_EQ(2u, notifications.ReservedConstant());
}

TEST_F(Services, MicroTransformsAreReadBackAfterTheNextFrameStartForListedMicrosOnly) {
  // A micro configuration that lists micro 0, over a scene mix of one root group.
  SLib::MixData scene;
  scene.groupCount = 1;
  scene.groups = new SLib::GroupDef*[1]();
  scene.groups[0] = new SLib::GroupDef();
  scene.groups[0]->mu_GroupId = 2;
  scene.groups[0]->mu_OutputId = 0x80000001u;
  SLib::MicroConfigData config;
  config.microCount = 1;
  config.micros = new SLib::MicroDef[1];
  SLib::MixState* mix = engine->GetMixState();
  ASSERT_NE(nullptr, mix);
  // The mix state works on the two local objects from here on, which is why the test ends by
  // adopting null for both.
  mix->Adopt(&scene, &config);
  engine->Update(1);
  // The micro checks below depend on this: only micro 0 is listed, so micro 3 can serve as the one
  // that is ignored.
  ASSERT_EQ(1u, mix->ListedMicroCount());

  const mth::Vector3 here = {1.0f, 2.0f, 3.0f};
  const mth::Vector3 sight = {0.0f, 0.0f, 1.0f};
  sound.MicroPosSet(0, &here);
  sound.MicroPosSet(3, &here);
  sound.MicroSightSet(0, &sight, nullptr);
  // Filled with 9 to show that the getter writes zeros before the frame start instead of leaving
  // the vector alone.
  mth::Vector3 out = {9.0f, 9.0f, 9.0f};
  sound.MicroPosGet(0, &out);
  EXPECT_TRUE(Same({0.0f, 0.0f, 0.0f}, out)) << "not before the next frame start";
  // The step that makes the values set above readable. The listed micro then answers with them,
  // while micro 3, given the same position, still answers zero.
  engine->BeginFrame(1);
  sound.MicroPosGet(0, &out);
  EXPECT_TRUE(Same(here, out));
  sound.MicroSightGet(0, &out);
  EXPECT_TRUE(Same(sight, out));
  sound.MicroPosGet(3, &out);
  EXPECT_TRUE(Same({0.0f, 0.0f, 0.0f}, out)) << "micro 3 is not listed";

  // Group offsets enter the group's level at the next frame.
  sound.GroupOffsetSetMillibels(2, -300);
  EXPECT_EQ(-300, sound.GroupOffsetGetMillibels(2));
  engine->Update(1);
  EXPECT_EQ(-300, mix->GroupRecord(2).level);
  // The scene and the configuration are locals, so the mix state has to let go of them before the
  // test returns.
  mix->Adopt(nullptr, nullptr);
}

TEST_F(Services, PropagationOperationsAddressTheManagersSettings) {
  ASSERT_NE(nullptr, engine->GetPropagation());
  SLib::PropagationSettings& settings = engine->GetPropagation()->Settings();
  // Selector and setting number are not always equal: 34 leads to setting 31, while 0 and 13 lead
  // to themselves. Selector 5 leads nowhere, marked by ~0u, and reads back as 0.
  struct Case {
    u32 selector;
    u32 setting;  // -1: addresses none
  };
  for (const Case& c : {Case{0, 0}, Case{13, 13}, Case{34, 31}, Case{5, ~0u}}) {
    SCOPED_TRACE(c.selector);
    sound.PropagationSetSetting(c.selector, 77);
    s32 value = -1;
    sound.PropagationGetSetting(&value, c.selector);
    EXPECT_EQ(c.setting == ~0u ? 0 : 77, value);
    if (c.setting != ~0u) {
      EXPECT_EQ(77u, settings.U(c.setting));
    }
  }
  // The float parameters are 1 to 14 without 13. Setting 13 holds the whole number 77 from the
  // loop above, so a float written there by mistake would show; 0 and 15 are the indexes just
  // outside the range.
  for (u32 index : {1u, 2u, 9u, 12u, 14u, 13u, 0u, 15u}) {
    SCOPED_TRACE(index);
    const bool addressed = index >= 1 && index != 13 && index <= 14;
    const u32 before = settings.U(index);
    sound.PropagationSetParameter(index, 2.5f);
    f32 value = -1.0f;
    sound.PropagationGetParameter(&value, index);
    EXPECT_EQ(addressed ? 2.5f : 0.0f, value);
    if (!addressed) {
      EXPECT_EQ(before, settings.U(index)) << "a whole-number setting stays";
    }
  }
  sound.PropagationEnable(1);
  EXPECT_TRUE(engine->GetPropagation()->Enabled());
  sound.PropagationEnable(0);
  EXPECT_FALSE(engine->GetPropagation()->Enabled());
}

TEST_F(Services, PropagationEmittersAndTheReferenceObjectHoldTheObjectUntilItGoes) {
  SLib::Host host;
  host.objectMatrix = [](GameObject*, f32* out) {
    for (int i = 0; i < 12; ++i) out[i] = 0.0f;
    out[0] = out[4] = out[8] = 1.0f;
    out[9] = 7.0f;
    return true;
  };
  SLib::SetHost(host);
  SLib::PropagationManager* manager = engine->GetPropagation();
  ASSERT_NE(nullptr, manager);
  // The second call must add neither an emitter nor a use: the counts below are still 1.
  sound.PropagationRegisterEmitter(FakeObject(5), 255);
  sound.PropagationRegisterEmitter(FakeObject(5), 255);  // there already: nothing
  const SLib::PropagationEmitter* emitter = manager->ObjectEmitter(FakeObject(5), 255);
  ASSERT_NE(nullptr, emitter);
  EXPECT_EQ(7.0f, emitter->position.x);
  EXPECT_EQ(1u, manager->LingeringCount()) << "without users it lingers";
  EXPECT_EQ(1u, engine->EngineObjectUses(FakeObject(5)));

  sound.PropagationSetReferenceObject(FakeObject(6));
  EXPECT_EQ(1u, engine->EngineObjectUses(FakeObject(6)));
  // Changing the reference gives back the use of the old object. The new one now has two, one for
  // its emitter and one for being the reference.
  sound.PropagationSetReferenceObject(FakeObject(5));
  EXPECT_EQ(0u, engine->EngineObjectUses(FakeObject(6))) << "the reference moves to the new object";
  EXPECT_EQ(2u, engine->EngineObjectUses(FakeObject(5)));

  // The destroy notification removes the emitter and the reference together, so both uses are
  // given back.
  notifications.Notify(14, FakeObject(5), 0);
  EXPECT_EQ(nullptr, manager->ObjectEmitter(FakeObject(5), 255));
  EXPECT_EQ(0u, manager->LingeringCount());
  EXPECT_EQ(nullptr, manager->ReferenceObject());
  EXPECT_EQ(0u, engine->EngineObjectUses(FakeObject(5)));
}

TEST_F(Services, APropagatedSoundIsPlacedAtItsVirtualPosition) {
  SLib::PropagationManager* manager = engine->GetPropagation();
  ASSERT_NE(nullptr, manager);
  manager->Enable(true);
  manager->Settings().SetF(1, 0.0f);  // ears on the reference point
  TestData plain;
  TestSound* placed = nullptr;
  Play(plain, 1, &placed);
  ASSERT_NE(nullptr, placed);
  placed->SetPosition({10.0f, 0.0f, 0.0f});
  // Registering only sets the flag; the first update then gives the sound a heard position to turn
  // away from.
  manager->RegisterInstance(placed);
  ASSERT_TRUE(placed->flags & SoundObject::kFlagPropagated);
  manager->Update(0.2f);  // no physics to ask: the line is clear, heard where it is
  // It moves a quarter turn about the ears: the heard position turns half of the way.
  placed->localPosition = {0.0f, 10.0f, 0.0f};
  // A fifth of a second covers half of the 90 degrees. At distance 10 and 45 degrees, x and y are
  // both 10 * 0.70710678 = 7.0710678, so the sound moves on an arc and keeps its distance.
  manager->Update(0.2f);
  placed->UpdateTransform(engine);
  EXPECT_NEAR(7.0710678f, placed->worldPosition.x, 1e-4f);
  EXPECT_NEAR(7.0710678f, placed->worldPosition.y, 1e-4f);
  // Once the sound is no longer registered, the next transform uses its real position, (0, 10, 0),
  // with no turn left over.
  manager->UnregisterInstance(placed);
  EXPECT_FALSE(placed->flags & SoundObject::kFlagPropagated);
  placed->UpdateTransform(engine);
  EXPECT_EQ(0.0f, placed->worldPosition.x);
  EXPECT_EQ(10.0f, placed->worldPosition.y);
  manager->Enable(false);
}

}  // namespace

namespace {

// Switch values and cluster emitters go through the engine's holders by the service.
TEST_F(Services, SwitchValuesContainerSelectionsAndClusterEmittersReachTheEngine) {
  // Describes one variable with id 1 and the values 4 and 2. An owner that has set nothing yet
  // gets 4, the first of them.
  pack::SoundVariablesFileDesc desc;
  desc.variables = {{3, 1, 0, {4, 2}}};
  std::vector<u8> bytes = pack::WriteSoundVariablesFile(desc);
  // The stream starts behind the file header, because Read takes the header as an argument of its
  // own.
  MemoryStream stream(bytes.data() + DataFileHeader::kSize, static_cast<u32>(bytes.size() - DataFileHeader::kSize));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  SLib::SoundVariablesData file;
  ASSERT_EQ(1u, file.Read(reader, header));
  engine->GetSoundVariables()->SetData(&file);
  EXPECT_EQ(1u, sound.SwitchVariableIsValid(1));
  EXPECT_EQ(0u, sound.SwitchVariableIsValid(2));
  int owner = 0;
  EXPECT_EQ(4u, sound.SwitchGetValue(&owner, 1));
  sound.SwitchSetValue(&owner, 1, 2);
  EXPECT_EQ(2u, sound.SwitchGetValue(&owner, 1));
  // The file data is a local, so the engine's holder must drop it before the test ends.
  engine->GetSoundVariables()->SetData(nullptr);

  SLib::ContainerData list;
  // In switch mode the selection is 1, the same as switchVariableId. Another mode gives 0xFFFF,
  // and data that is no container gives -1.
  list.playMode = SLib::ContainerData::kModeSwitch;
  list.switchVariableId = 1;
  s32 selection = 0;
  sound.GetContainerSelection(&selection, &list);
  EXPECT_EQ(1, selection);
  list.playMode = SLib::ContainerData::kModeSequence;
  sound.GetContainerSelection(&selection, &list);
  EXPECT_EQ(0xFFFF, selection);
  TestData other;
  sound.GetContainerSelection(&selection, &other);
  EXPECT_EQ(-1, selection);

  // Clears the class set for kind 11 first, since the cluster data has to create a real
  // ClusterSound; the dynamic_cast below checks that it did.
  SLib::SetSoundObjectClass(11, nullptr);
  SLib::ClusterData cluster;
  cluster.variants[0] = 10;
  cluster.variantCount = 1;
  u32 handle = 0;
  sound.PlaySound(&handle, &cluster, 0, nullptr, nullptr, nullptr);
  auto* clusterSound = dynamic_cast<SLib::ClusterSound*>(SLib::InstanceFromHandle(handle));
  ASSERT_NE(nullptr, clusterSound);
  const mth::Vector3 at{1.0f, 2.0f, 3.0f}, moved{1.0f, 2.0f, 5.0f};
  // The result is the index of the new element, which the update and unregister calls below take.
  // The value must be one of the cluster's variants, here only 10; for 11 the answer is
  // 0xFFFFFFFF.
  EXPECT_EQ(0u, sound.ClusteringRegisterElement(handle, &at, 10));
  EXPECT_EQ(0xFFFFFFFFu, sound.ClusteringRegisterElement(handle, &at, 11)) << "a value not in the list";
  sound.ClusteringUpdateElement(handle, 0, &moved, 10);
  EXPECT_EQ(5.0f, clusterSound->Emitter(0)->position[2]);
  sound.ClusteringUnregisterElement(handle, 0);
  // The emitter can still be reached by its number after unregistering; an index of -1 marks it as
  // free.
  EXPECT_EQ(-1, clusterSound->Emitter(0)->index);
  const u32 test = Play(other);
  EXPECT_EQ(0u, sound.ClusteringRegisterElement(test, &at, 10)) << "another kind";
  EXPECT_EQ(0u, sound.ClusteringRegisterElement(0, &at, 10));
  // The sound refers to the local cluster data, so it is released and flushed here and not left to
  // the fixture's TearDown.
  engine->ReleaseInstance(clusterSound);
  engine->FlushReleasedInstances(true);
}

}  // namespace

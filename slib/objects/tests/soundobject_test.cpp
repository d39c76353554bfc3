/*
 * Drives sound objects through a test engine and checks pitch and filter limits, values derived
 * from the wave, pausing and requests, keep-alive, cue reporting, transforms and parent chains.
 * The tests fill a TestData, get an object from Create, write fields such as played or pitchFactor
 * by hand in place of real playback, then call the frame, transform or request methods and read
 * the results. Order matters: the sample rate is set before Create, and a frame's volume and pitch
 * changes go between FrameUpdate and EndFrame. Reference counts held by the engine show whether
 * links between objects are taken and given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/math/constants.h"
#include "slib/services/engineinterface.h"
#include "slib/objects/tests/testsound.h"

namespace {

using slibtest::FakeObject;
using slibtest::SoundObjects;
using slibtest::TestData;
using slibtest::TestSound;
using SLib::SoundObject;

TEST_F(SoundObjects, PitchIsClampedAndTheHighPassStaysBelowTheLowPass) {
  TestData data;
  TestSound* object = Create(data);
  // GetPitch limits the product of basePitch and pitchFactor to the range 0.001 to 20: 5 x 5 = 25
  // becomes 20, while 1 x 0 and -2 x 1 both become 0.001, so the pitch stays above zero.
  const struct {
    f32 base, factor, pitch;
  } pitches[] = {{1.0f, 0.0f, 0.001f}, {-2.0f, 1.0f, 0.001f}, {5.0f, 5.0f, 20.0f}, {2.0f, 0.5f, 1.0f}};
  for (const auto& p : pitches) {
    object->basePitch = p.base;
    object->pitchFactor = p.factor;
    EXPECT_FLOAT_EQ(p.pitch, object->GetPitch()) << p.base << " x " << p.factor;
  }
  // The kept values fit a gap of 50 under the low pass: 100 - 50 = 50 pulls the 80 down, and 130 -
  // 50 = 80 is the exact edge where 80 survives. FrameUpdate writes the corrected cutoff back into
  // highPassCutoff, so each row must set both fields again.
  const struct {
    s32 lowPass, highPass, kept;
  } filters[] = {{100, 80, 50}, {20000, 80, 80}, {130, 80, 80}};
  for (const auto& f : filters) {
    object->lowPassCutoff = f.lowPass;
    object->highPassCutoff = f.highPass;
    object->FrameUpdate(engine);
    EXPECT_EQ(f.kept, object->highPassCutoff) << f.lowPass << " / " << f.highPass;
  }
}

TEST_F(SoundObjects, DurationFrequencyAndPlayedRatioFollowTheWave) {
  TestData noWave;
  TestSound* silent = Create(noWave);
  EXPECT_EQ(0u, silent->sampleRate);
  EXPECT_FLOAT_EQ(0.0f, silent->GetDuration());
  // With a sample rate of 0 the ratio must come out as 0 and not divide by the rate, even though
  // played is nonzero.
  silent->played = 100;
  EXPECT_FLOAT_EQ(0.0f, silent->GetPlayedRatio(false));
  silent->FrameUpdate(engine);
  silent->EndFrame();
  EXPECT_EQ(0, silent->finalFrequency);

  SLib::WaveData wave;
  wave.sampleRate = 22050;
  wave.channels = 2;
  wave.mu32_SampleCount = 44100;
  TestData waveData(10);
  waveData.data = &wave;
  TestSound* object = Create(waveData);
  EXPECT_EQ(22050u, object->sampleRate);
  EXPECT_EQ(2u, object->channels);
  // 44100 / 22050 = 2 seconds. The ratio of 0.5 checked next equals 11025 / 22050; dividing by the
  // sample count would give 0.25.
  EXPECT_FLOAT_EQ(2.0f, object->GetDuration());
  object->played = 11025;
  EXPECT_FLOAT_EQ(0.5f, object->GetPlayedRatio(false));
  object->baseVolume = -300;
  object->FrameUpdate(engine);
  // These changes belong to the current frame, and EndFrame combines them with the base values:
  // -300 - 200 = -500 and 22050 x 2 = 44100.
  object->volumeOffset -= 200;
  object->pitchFactor = 2.0f;
  object->EndFrame();
  EXPECT_EQ(44100, object->finalFrequency);
  EXPECT_EQ(-500, object->finalVolume);
  EXPECT_EQ(0, object->volumeOffset) << "the accumulators start again";
  EXPECT_FLOAT_EQ(1.0f, object->pitchFactor);
  // The accumulators are now neutral, so working the volume out again from baseVolume would give
  // -300 here.
  object->EndFrame();
  EXPECT_EQ(-500, object->finalVolume) << "nothing added this frame: the final values stay";

  // A looped sound has no end, so its duration is -1 and not the 2 seconds of the same wave.
  TestSound* looping = Create(waveData, SLib::EngineBase::kCreateLooped);
  EXPECT_FLOAT_EQ(-1.0f, looping->GetDuration());

  // Surround modes by channel count and mask.
  const struct {
    u16 channels;
    u32 mask;
    s32 mode;
  } layouts[] = {{6, 0x3F, 3}, {4, 0x33 | 0x8, 2}, {2, 0xF, -1}, {6, 0x37, -1}};
  // Only the wave changes between rows, so GetSurroundMode has to read it at each call. 0x33 | 0x8
  // has five bits set for four channels and still gives 2, while 0x37 is 0x3F without 0x8 and
  // gives -1.
  for (const auto& l : layouts) {
    wave.channels = l.channels;
    wave.mu32_ChannelMask = l.mask;
    EXPECT_EQ(l.mode, object->GetSurroundMode()) << l.channels << " 0x" << std::hex << l.mask;
  }
}

TEST_F(SoundObjects, PauseMaskFiltersAndRequests) {
  TestData data;
  data.flags = SLib::SoundData::kNoPauseLevel0;
  TestSound* object = Create(data);
  EXPECT_EQ(0u, object->FilterPauseMask(0x4)) << "exempt from pause level 0";
  object->AddPauseMask(0x4);
  EXPECT_EQ(0u, object->pauseMask);
  // pausedWith receives the whole mask, 0x8 | 0x10 = 0x18, while pauseMask keeps 0x8 alone.
  // Removing 0x8 therefore empties the mask, and the sound resumes although 0x10 was never
  // removed.
  object->AddPauseMask(0x8 | 0x10);
  EXPECT_EQ(0x8u, object->pauseMask) << "reason 0x10 is never recorded";
  EXPECT_EQ(0x18u, object->pausedWith);
  object->RemovePauseMask(0x8);
  EXPECT_EQ(1u, object->resumes);

  // The general pause leaves a sound attached to the focus object playing.
  engine->SetFocusObject(FakeObject(0));
  // The first argument is the parent, and its being the focus object is what exempts this sound.
  // The exemption depends on the whole mask passed in, not on the 0x2 bit: 0x2 alone is dropped,
  // but 0x2 | 0x20 is recorded as 0x22.
  object->Attach(FakeObject(0), nullptr, SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
  object->AddPauseMask(0x2);
  EXPECT_EQ(0u, object->pauseMask);
  EXPECT_EQ(SoundObject::kStatePlaying, object->state);
  object->AddPauseMask(0x2 | 0x20);
  EXPECT_EQ(0x22u, object->pauseMask) << "only the general pause alone is filtered";
  object->Stop();
  EXPECT_EQ(0u, object->pauseMask) << "Stop lifts every recorded reason";
  engine->SetFocusObject(nullptr);

  // Release at once, even while a delayed start waits.
  TestSound* delayed = Create(data);
  delayed->SetStartDelay(5.0f);
  EXPECT_TRUE(delayed->IsDelayPending());
  // A release takes effect inside Request, without a ProcessRequest, and cancels the pending
  // delay. It is final: the play request that follows does not replace the stored one.
  delayed->Request(SoundObject::kRequestRelease);
  EXPECT_FALSE(delayed->IsDelayPending());
  EXPECT_EQ(SoundObject::kStateReleased, delayed->state);
  EXPECT_EQ(1u, engine->GetReleasedCount());
  delayed->Request(SoundObject::kRequestPlay);
  EXPECT_EQ(SoundObject::kRequestRelease, delayed->request) << "nothing more once released";

  // Stop requests and the recorded-only stop.
  TestSound* stopping = Create(data);
  stopping->Request(SoundObject::kRequestStopRecorded);
  stopping->ProcessRequest();
  EXPECT_EQ(SoundObject::kStatePlaying, stopping->state);
  // The same object still accepts this request, so the one before it neither stopped the sound nor
  // blocked later requests.
  stopping->Request(SoundObject::kRequestStop);
  stopping->ProcessRequest();
  EXPECT_EQ(SoundObject::kStateStopped, stopping->state);
}

TEST_F(SoundObjects, KeepAliveStopsAnObjectThatIsNotRenewed) {
  TestData data;
  TestSound* object = Create(data);
  object->KeepAlive();
  // Five counted updates leave the sound playing. The update under kFlagPauseLevel0 would be the
  // sixth but does not count, so the stop comes on the seventh call.
  for (int frame = 0; frame < 5; ++frame) engine->Update(1);
  EXPECT_EQ(SoundObject::kStatePlaying, object->state);
  object->flags |= SoundObject::kFlagPauseLevel0;
  engine->Update(1);
  EXPECT_EQ(SoundObject::kStatePlaying, object->state) << "no countdown within a pause level";
  object->flags &= ~SoundObject::kFlagPauseLevel0;
  engine->Update(1);
  EXPECT_EQ(SoundObject::kStateStopped, object->state);
}

// A wave with cues at 100, 200 and 300 (stored out of order) and their position order.
struct CueWave {
  CueWave() {
    // The wave owns its cue tables.
    SLib::CuePoint* cues = wave.cues = new SLib::CuePoint[3];
    // Holds indexes into cues by rising position: cues[1] at 100, cues[2] at 200, cues[0] at 300.
    // A cue added to the table needs an entry here and a larger cueCount.
    wave.cueOrder = new u32[3]{1, 2, 0};
    cues[0] = {1, 300, {'e', 'n', 'd', 0}, 3};
    cues[1] = {2, 100, {'m', 'a', 'r', 'k'}, 1};
    cues[2] = {3, 200, {'m', 'a', 'r', 'k'}, 2};
    wave.sampleRate = 1000;
    wave.mu32_SampleCount = 400;
    wave.cueCount = 3;
    data.data = &wave;
  }
  // Packs four characters into a word in the machine's own byte order, to compare with the codes
  // that QueryCrossedCues returns. The text must have at least four readable bytes.
  static s32 Code(const char* text) {
    s32 word = 0;
    std::memcpy(&word, text, 4);
    return word;
  }
  // The numbers are indexes into cues, not places in cueOrder, so 0 means the cue at 300.
  std::vector<u32> Crossed(const SoundObject& object) const {
    return std::vector<u32>(object.GetCrossedCues(), object.GetCrossedCues() + object.GetCrossedCueCount());
  }

  // Declared before data, which points at it, so the wave is destroyed after data.
  SLib::WaveData wave;
  TestData data{10};
};

TEST_F(SoundObjects, CueMarkersReportWhatEachFrameCrossedAcrossALoop) {
  CueWave w;
  TestSound* object = Create(w.data, SLib::EngineBase::kCreateLooped);
  object->EnableCueMarkers(false, true);
  object->played = 200;
  object->FrameUpdate(engine);
  EXPECT_EQ((std::vector<u32>{1, 2}), w.Crossed(*object)) << "a cue at the position is reported";
  EXPECT_EQ(2, object->lastCueIndex);
  object->played = 250;
  object->FrameUpdate(engine);
  EXPECT_EQ((std::vector<u32>{}), w.Crossed(*object)) << "the cue at 200 was reported once";
  // 120 is below the previous 250, which is taken as a loop. The stretch from the start to 120
  // gives index 1 (position 100), and the stretch from 250 to the end gives index 0 (position
  // 300). The cue at 200 lies in neither.
  object->played = 120;  // looped
  object->FrameUpdate(engine);
  EXPECT_EQ((std::vector<u32>{1, 0}), w.Crossed(*object)) << "from the start, then to the end";

  // Both arguments work in two directions: going in, -1 matches anything and another value
  // filters; coming out, they hold the first match. They must be reset before each call, or the
  // last answer becomes the next filter.
  s32 code = -1, number = -1;
  EXPECT_EQ(2u, object->QueryCrossedCues(&code, &number));
  EXPECT_EQ(CueWave::Code("mark"), code);
  EXPECT_EQ(1, number);
  code = -1;
  number = 3;
  EXPECT_EQ(1u, object->QueryCrossedCues(&code, &number));
  EXPECT_EQ(CueWave::Code("end\0"), code);
  code = CueWave::Code("mark");
  number = -1;
  EXPECT_EQ(1u, object->QueryCrossedCues(&code, &number));
  EXPECT_EQ(1, number);

  object->played = -1;
  object->FrameUpdate(engine);
  EXPECT_EQ(0u, object->GetCrossedCueCount()) << "no position, no cues";
  object->EnableCueMarkers(false, false);
  EXPECT_EQ(-1, object->lastCueIndex);
  code = number = -1;
  EXPECT_EQ(0u, object->QueryCrossedCues(&code, &number));
}

TEST_F(SoundObjects, UpdateTransformReadsSourcesAndReportsADyingOne) {
  // Static locals can be used in the host lambdas without a capture. They outlive the test body,
  // hence the reset before use.
  static std::vector<std::string> calls;
  static bool boneFound;
  calls.clear();
  boneFound = false;
  SLib::Host host;
  host.objectDying = [](GameObject* object) { return object == FakeObject(1); };
  host.objectMatrix = [](GameObject* object, f32* out) {
    calls.push_back("matrix");
    for (int i = 0; i < 12; ++i) out[i] = 0.0f;
    // Elements 0 to 8 are the orientation and 9 to 11 the position, so x is 10 for FakeObject(1)
    // and 20 for other objects.
    out[0] = out[4] = out[8] = -1.0f;
    out[9] = object == FakeObject(1) ? 10.0f : 20.0f;
    return true;
  };
  host.boneMatrix = [](GameObject*, u32 bone, f32* out) {
    calls.push_back("bone " + std::to_string(bone));
    // The matrix is filled even when the bone counts as missing, so a caller that ignored the
    // return value would move the sound to x = 9.
    for (int i = 0; i < 12; ++i) out[i] = static_cast<f32>(i);
    return boneFound;
  };
  SLib::SetHost(host);
  slib::EngineImplementation service;
  // The service is a local, so it is unregistered again at the end of the test, before it is
  // destroyed.
  slib::EngineImplementation::s_ClassRecord.Register(&service, "slib::EngineInterface");

  TestData data;
  TestSound* object = Create(data);
  EXPECT_EQ(0, std::memcmp(object->worldOrientation, mth::DefaultOrientation, sizeof(object->worldOrientation)));
  object->SetPosition({1.0f, 2.0f, 3.0f});
  EXPECT_FLOAT_EQ(1.0f, object->worldPosition.x);
  EXPECT_FLOAT_EQ(0.0f, object->velocity.x) << "no velocity on the first update";
  // A dying source is reported (kind 14) before its matrix is read: the sound keeps where it
  // last was and loses the source.
  object->Attach(nullptr, FakeObject(1), SoundObject::kOwnMatrix, FakeObject(1), SoundObject::kOwnMatrix);
  EXPECT_EQ(2u, engine->EngineObjectUses(FakeObject(1))) << "as position and orientation source";
  object->UpdateTransform(engine);
  EXPECT_EQ(nullptr, object->positionSource);
  EXPECT_EQ(nullptr, object->orientationSource);
  EXPECT_EQ(0u, engine->EngineObjectUses(FakeObject(1)));
  EXPECT_FLOAT_EQ(10.0f, object->worldPosition.x);
  EXPECT_FLOAT_EQ(-1.0f, object->worldOrientation[4]);
  // The sound moved from x = 1 to x = 10 in one update, and velocity is that difference of 9 times
  // the inverse time step.
  EXPECT_FLOAT_EQ(9.0f * engine->GetInverseTimeStep(), object->velocity.x);

  // A missing bone keeps the previous position and orientation.
  calls.clear();
  object->Attach(nullptr, FakeObject(2), 7, FakeObject(2), 9);
  object->UpdateTransform(engine);
  // The bone passed last to Attach is read first.
  EXPECT_EQ((std::vector<std::string>{"bone 9", "bone 7"}), calls);
  EXPECT_FLOAT_EQ(10.0f, object->worldPosition.x);
  EXPECT_FLOAT_EQ(0.0f, object->velocity.x);
  boneFound = true;
  object->UpdateTransform(engine);
  EXPECT_FLOAT_EQ(9.0f, object->worldPosition.x);
  EXPECT_FLOAT_EQ(11.0f, object->worldPosition.z);
  EXPECT_FLOAT_EQ(1.0f, object->worldOrientation[1]);
  mth::Vector3 position{};
  object->GetWorldPosition(position);
  EXPECT_FLOAT_EQ(10.0f, position.y);

  slib::EngineImplementation::s_ClassRecord.Unregister();
}

TEST_F(SoundObjects, AdoptedChildrenFollowTheirParentAndDetachToTheDirectAncestor) {
  TestData data;
  TestSound* top = Create(data);
  TestSound* middle = Create(data);
  TestSound* child = Create(data);
  top->Attach(FakeObject(3), FakeObject(4), SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
  top->AddPauseMask(0x20);
  // Builds the chain FakeObject(3), top, middle, child. The pause on top is set before the
  // adoption, so it reaches middle as it is adopted.
  top->AdoptChild(middle);
  middle->AdoptChild(child);
  EXPECT_EQ(SoundObject::kFlagParentUpdates | SoundObject::kFlagChainedChild,
            child->flags & (SoundObject::kFlagParentUpdates | SoundObject::kFlagChainedChild));
  EXPECT_EQ(SoundObject::kLinkChained, child->parentKind);
  EXPECT_EQ(0x20u, middle->pauseMask) << "a child takes its parent's pause reasons";
  EXPECT_EQ(1u, engine->EngineObjectUses(top));
  child->callback = [](SoundObject*, void*) {};
  // The search climbs from middle through top, whose own link is direct, and gives child top's
  // parent. FakeObject(3) then has two users, top and child. Detaching also stops the sound and
  // clears its callback.
  middle->DetachChild(child);
  EXPECT_EQ(FakeObject(3), child->parent) << "up the chained links to the direct parent's";
  EXPECT_EQ(SoundObject::kLinkDirect, child->parentKind);
  EXPECT_EQ(0u, child->flags & (SoundObject::kFlagParentUpdates | SoundObject::kFlagChainedChild));
  EXPECT_NE(0u, child->flags & SoundObject::kFlagReleaseWhenStopped);
  EXPECT_EQ(SoundObject::kStateStopped, child->state);
  EXPECT_EQ(nullptr, child->callback);
  EXPECT_EQ(2u, engine->EngineObjectUses(FakeObject(3)));
  EXPECT_EQ(0u, engine->EngineObjectUses(middle));
  child->SetVariable(15, 2.0f);
  child->SetVariable(16, 3.0f);
  // Checked after both writes, to show that the one with index 16 leaves slot 15 alone.
  EXPECT_FLOAT_EQ(2.0f, child->variables[15]);
  // top, middle and child must not be used after this call.
  engine->ReleaseAllInstances();
  EXPECT_EQ(0u, engine->EngineObjectUses(FakeObject(3))) << "deleted objects give their references back";
}

}  // namespace

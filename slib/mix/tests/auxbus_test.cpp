// Aux buses: the mixes' contributions (priority, weights), the transitions between parameter
// sets (fade-out, switch, fade-in, crossfade, a new target while fading out) and the levels the
// bus applies. A bus without voice records what it would send.
#include "slib/mix/auxbus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixdata.h"
#include "slib/objects/mixsound.h"

namespace {

using SLib::AuxBus;
using SLib::EchoParams;
using SLib::EffectParams;
using SLib::MixData;
using SLib::MixSound;
using SLib::ReverbParams;


// Records the level, kind and parameter calls of the frame update.
class RecordingBus : public AuxBus {
 public:
  // The mixes built here put their set in auxEffects[0], so the bus has to read slot 0.
  RecordingBus() { index = 0; }
  // The base runs first and the value is recorded whether or not it changed anything, so an empty
  // list proves that no level call was made at all.
  void SetLevel(s32 millibels) override {
    AuxBus::SetLevel(millibels);
    levels.push_back(millibels);
  }
  void SetEffectKind(s32 effectType) override {
    AuxBus::SetEffectKind(effectType);
    kinds.push_back(effectType);
  }
  // Either set may be null and is then recorded as type -1, which cannot be confused with type 0,
  // the echo.
  void SetEffectParameters(const EffectParams* a, const EffectParams* b, f32 x) override {
    AuxBus::SetEffectParameters(a, b, x);
    parameterCalls.push_back({a ? a->type : -1, b ? b->type : -1, x});
  }
  struct ParameterCall {
    s32 a, b;
    f32 x;
  };
  std::vector<s32> levels;
  std::vector<s32> kinds;
  std::vector<ParameterCall> parameterCalls;
};

// The delay is in seconds, while the effect block holds milliseconds: 0.2 here shows up as 200 in
// echoBlock. The caller passes the set to a Mix, whose data then owns it.
EchoParams* Echo(f32 delay, f32 feedback, s32 level = 0) {
  auto* set = new EchoParams();
  set->block = {level, delay, feedback};
  return set;
}

// The defaults go in first because the two assignments after them cover just the level and the
// decay time.
ReverbParams* Reverb(f32 decayTime, s32 level = 0) {
  auto* set = new ReverbParams();
  set->SetDefaults();
  set->block.level = level;
  set->block.decayTime = decayTime;
  return set;
}

// A playing mix of the priority and weight whose set for bus 0 is `set` (owned by the data).
struct Mix {
  // The weight is written directly, without Init or Play, so no fade or priority clamping of the
  // mix takes part. The sound keeps a pointer to the data member beside it, so a copied Mix would
  // still point into its source.
  Mix(u32 priority, f32 weight, EffectParams* set) {
    data.mu_Priority = priority;
    data.auxEffects[0] = set;
    sound.data = &data;
    sound.weight = weight;
  }
  // Declared before the sound, so that it is destroyed after the sound that points to it.
  MixData data;
  MixSound sound;
};

// The engine gives the frame time (1/60 s) and the mix state without scene mix.
class AuxBuses : public testing::Test {
 protected:
  // The dummy driver lets the engine start without audio hardware. A failed assertion here keeps
  // the test body from running, so the tests can use GetEngine() without checking it.
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SLib::ClearFlags();
    ASSERT_NE(nullptr, SLib::CreateEngine(6));
  }
  void TearDown() override { SLib::DestroyEngine(); }
};

TEST_F(AuxBuses, ContributionsFollowPriorityAndWeights) {
  // The weights are normalised among the mixes of the highest priority. The second row gives 0.025
  // + 0.375 = 0.4, and the last row expects the full 0.5 although its winner weighs only 0.5. That
  // row also has the lower priority arrive first, so a later and higher one must discard what was
  // gathered.
  struct Case {
    const char* name;
    u32 priorityA;
    f32 weightA;
    u32 priorityB;
    f32 weightB;
    f32 delay;  // of the target, -1 when no mix counts
  } cases[] = {
      {"weight 0 contributes nothing", 128, 0.0f, 128, 0.0f, -1.0f},
      {"equal priorities give the weighted mean", 128, 0.25f, 128, 0.75f, 0.25f * 0.1f + 0.75f * 0.5f},
      {"a higher priority wins", 200, 0.25f, 128, 0.75f, 0.1f},
      {"a lower priority is ignored", 100, 1.0f, 128, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    Mix a(c.priorityA, c.weightA, Echo(0.1f, 0.2f));
    Mix b(c.priorityB, c.weightB, Echo(0.5f, 0.6f));
    RecordingBus bus;
    // The order matters: the contributions of a frame are gathered between ClearFrame and
    // FrameUpdate, and FrameUpdate turns them into the target set.
    bus.ClearFrame();
    bus.ContributeMix(a.sound);
    bus.ContributeMix(b.sound);
    bus.FrameUpdate(SLib::GetEngine());
    // Without a counting mix there is no current set, and the checks further down would
    // dereference null.
    if (c.delay < 0.0f) {
      EXPECT_EQ(nullptr, bus.current) << c.name;
      continue;
    }
    ASSERT_NE(nullptr, bus.current) << c.name;
    const auto& block = static_cast<const EchoParams*>(bus.current)->block;
    EXPECT_NEAR(c.delay, block.delay, 1e-5f) << c.name;
    ASSERT_FALSE(bus.kinds.empty()) << c.name;
    // effectKind is the set's type plus one, which leaves 0 for no effect: the echo of type 0
    // gives 1, the reverb of type 1 gives 2.
    EXPECT_EQ(1, bus.effectKind) << c.name;
  }
}

// Runs frames with the set of one mix, recording the fade gain and crossfade position.
struct FrameTrace {
  std::vector<f32> fadeGains, crossfades;
};

// The mix contributes again in each frame because ClearFrame drops the previous contribution. The
// values are read after the update, so entry f is the state after f + 1 frames.
FrameTrace Frames(RecordingBus& bus, Mix& mix, u32 frames) {
  FrameTrace run;
  for (u32 f = 0; f < frames; ++f) {
    bus.ClearFrame();
    bus.ContributeMix(mix.sound);
    bus.FrameUpdate(SLib::GetEngine());
    run.fadeGains.push_back(bus.fadeGain);
    run.crossfades.push_back(bus.crossfade);
  }
  return run;
}

TEST_F(AuxBuses, TransitionsFadeSwitchAndCrossfadeByTenthsWithoutCurve) {
  RecordingBus bus;
  Mix echo(128, 1.0f, Echo(0.2f, 0.3f));
  // Ten steps of 0.1 reach full gain and two more frames let the bus settle: entry 0 is 0.1, entry
  // 4 is 0.5 and entry 11 is 1.0.
  FrameTrace in = Frames(bus, echo, 12);
  EXPECT_NEAR(0.1f, in.fadeGains[0], 1e-5f);
  EXPECT_NEAR(0.5f, in.fadeGains[4], 1e-5f);
  EXPECT_FLOAT_EQ(1.0f, in.fadeGains[11]);
  EXPECT_EQ(AuxBus::kIdle, bus.transition);
  EXPECT_EQ(0, bus.fadeLevel);

  // Another kind: fade out, one frame of switch (the kind changes), a second at 0, fade in.
  Mix reverb(128, 1.0f, Reverb(2.0f));
  // Drops the call of the echo's start, so that the count below covers this change alone.
  bus.kinds.clear();
  // Ten frames fade out, two stay at 0 for the switch and ten fade in, which makes 22 of the 24
  // frames.
  FrameTrace change = Frames(bus, reverb, 24);
  EXPECT_NEAR(0.9f, change.fadeGains[0], 1e-5f);
  u32 silent = 0;
  // The comparison is exact, so the fade-out has to end on 0.0 itself and not on the remainder of
  // ten subtractions of 0.1.
  for (f32 gain : change.fadeGains) silent += gain == 0.0f;
  EXPECT_EQ(3u, silent) << "the last fade-out frame and the two switch frames";
  ASSERT_EQ(1u, bus.kinds.size());
  EXPECT_EQ(1, bus.kinds[0]);
  EXPECT_EQ(2, bus.effectKind);
  EXPECT_FLOAT_EQ(1.0f, change.fadeGains.back());
  EXPECT_EQ(1, bus.current->type);

  // The same kind: the parameters crossfade and the level never dips.
  Mix longer(128, 1.0f, Reverb(4.0f));
  bus.levels.clear();
  bus.parameterCalls.clear();
  // Ten tenths complete the crossfade, and the eleventh frame gives the bus time to be idle again.
  FrameTrace cross = Frames(bus, longer, 11);
  for (f32 gain : cross.fadeGains) EXPECT_FLOAT_EQ(1.0f, gain);
  EXPECT_NEAR(0.1f, cross.crossfades[0], 1e-5f);
  EXPECT_NEAR(0.5f, cross.crossfades[4], 1e-5f);
  // Both reverbs have level 0 and the fade gain stays at 1, so there is no new level to send.
  EXPECT_TRUE(bus.levels.empty());
  ASSERT_FALSE(bus.parameterCalls.empty());
  // The blend position reaches the effect in the same frame in which the crossfade moves.
  EXPECT_NEAR(0.1f, bus.parameterCalls[0].x, 1e-5f);
  EXPECT_EQ(AuxBus::kIdle, bus.transition);
  // Once the crossfade is over, the target has become the current set.
  EXPECT_FLOAT_EQ(4.0f, static_cast<const ReverbParams*>(bus.current)->block.decayTime);
}

TEST_F(AuxBuses, NewTargetWhileFadingOutZeroesTheCurrentSetAndStartsAtFullGain) {
  RecordingBus bus;
  Mix echo(128, 1.0f, Echo(0.2f, 0.3f, -500));
  // Brings the echo to full gain and idle, so the next change starts a fade-out from 1.0.
  Frames(bus, echo, 12);
  Mix reverb(128, 1.0f, Reverb(2.0f));
  // Three steps leave the gain near 0.7, well inside the fade-out, with the reverb as the pending
  // target.
  Frames(bus, reverb, 3);
  ASSERT_EQ(AuxBus::kFadeOut, bus.transition);
  Mix eq(128, 1.0f, SLib::CreateEffectParams(2));
  // One frame is enough to tell the cases apart: a fade that simply went on would give 0.6, a
  // restarted one gives 0.9.
  FrameTrace after = Frames(bus, eq, 1);
  // The cast holds because the current set is still the echo; its values are zeroed but its type
  // changes only at the switch.
  const auto& block = static_cast<const EchoParams*>(bus.current)->block;
  EXPECT_EQ(0, block.level);
  EXPECT_EQ(0.0f, block.delay);
  EXPECT_EQ(0.0f, block.feedback);
  EXPECT_NEAR(0.9f, after.fadeGains[0], 1e-5f) << "the new fade-out starts from 1.0";
  ASSERT_NE(nullptr, bus.next);
  EXPECT_EQ(2, bus.next->type);
}

TEST_F(AuxBuses, MutedBusKeepsItsStateAndUnmutingRestoresTheLevel) {
  RecordingBus bus;
  Mix echo(128, 1.0f, Echo(0.2f, 0.3f, -300));
  Frames(bus, echo, 12);
  bus.levels.clear();
  bus.SetMute(true);
  // The mix keeps contributing while the bus is muted, and these frames must not send a level of
  // their own.
  Frames(bus, echo, 3);
  bus.SetMute(false);
  // One level for muting and one for unmuting. The -300 comes from effectLevel, which muting
  // leaves alone.
  ASSERT_EQ(2u, bus.levels.size());
  EXPECT_EQ(-10000, bus.levels[0]);
  EXPECT_EQ(-300, bus.levels[1]);
  EXPECT_EQ(-300, bus.effectLevel);
}

TEST(AuxBusParameters, SetsAreConvertedAndClampedToTheEffectsLimits) {
  // This test needs no engine: without a voice the converted blocks stay in the bus, where they
  // can be read.
  RecordingBus bus;
  bus.SetEffectKind(2);  // equaliser
  EXPECT_FLOAT_EQ(800.0f, bus.eqBlock.bands[1].frequencyCenter) << "the defaults of the kind";
  SLib::EqParams eq;
  // A gain is 10^(millibels / 2000), so 600 gives 1.995 and 700 gives 2.239. The last two rows lie
  // outside the range and stop at 0.126 and 7.94, about -18 dB and +18 dB.
  const struct {
    s32 millibels;
    f32 gain;
  } bands[] = {{600, 1.995f}, {700, 2.239f}, {-10000, 0.126f}, {2000, 7.94f}};
  // Band 0 lies below the lower limits of frequency and bandwidth, the other bands above the upper
  // ones.
  for (u32 b = 0; b < 4; ++b) eq.block.bands[b] = {b == 0 ? 5.0f : 30000.0f, bands[b].millibels, b == 0 ? 0.0f : 3.0f};
  // The same set on both sides at position 0 sends that set unblended.
  bus.SetEffectParameters(&eq, &eq, 0.0f);
  for (u32 b = 0; b < 4; ++b) EXPECT_NEAR(bands[b].gain, bus.eqBlock.bands[b].gain, 0.001f) << bands[b].millibels;
  EXPECT_FLOAT_EQ(20.0f, bus.eqBlock.bands[0].frequencyCenter);
  EXPECT_FLOAT_EQ(20000.0f, bus.eqBlock.bands[1].frequencyCenter);
  EXPECT_FLOAT_EQ(0.1f, bus.eqBlock.bands[0].bandwidth);
  EXPECT_FLOAT_EQ(2.0f, bus.eqBlock.bands[1].bandwidth);

  bus.SetEffectKind(1);
  ReverbParams high, low;
  // The first member is the level, which has no place in the effect's block; the block begins with
  // a fixed 100 instead. The values from 1000 onwards all lie above their limits, for example 1000
  // becomes 300 and 30000 becomes 20000.
  high.block = {0, 1000, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                30000.0f, 5.0f, 5.0f, 50.0f, 50.0f, 20.0f, 200.0f, 200.0f};
  low.block = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f, -200.0f, -200.0f, -200.0f, -200.0f, 0.0f, -5.0f, -5.0f};
  bus.SetEffectParameters(&high, &high, 0.0f);
  const AuxBus::ReverbParameters top = bus.reverbBlock;
  const AuxBus::ReverbParameters expectTop = {100.0f, 300, 85, 5, 30, 30, 30, 30, 15, 15, 12, 9, 8, 14,
                                              20000.0f, 0.0f, 0.0f, 20.0f, 20.0f, 10.0f, 100.0f, 100.0f};
  // The bytes are compared, so a clamped float has to equal its limit exactly.
  EXPECT_EQ(0, std::memcmp(&expectTop, &top, sizeof(top)));
  bus.SetEffectParameters(&low, &low, 0.0f);
  const AuxBus::ReverbParameters expectBottom = {100.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 20.0f, -100.0f, -100.0f, -100.0f, -100.0f, 0.1f, 0.0f, 0.0f};
  EXPECT_EQ(0, std::memcmp(&expectBottom, &bus.reverbBlock, sizeof(expectBottom)));

  bus.SetEffectKind(0);  // echo; a blend half-way between two sets
  EchoParams shortEcho, longEcho;
  shortEcho.block = {0, 0.0001f, 1.5f};
  longEcho.block = {0, 5.0f, 1.5f};
  bus.SetEffectParameters(&shortEcho, &shortEcho, 0.0f);
  // 0.0001 s is 0.1 ms and is raised to the lower limit of 1 ms; the feedback of 1.5 is cut to 1.
  EXPECT_FLOAT_EQ(1.0f, bus.echoBlock.Delay);
  EXPECT_FLOAT_EQ(1.0f, bus.echoBlock.Feedback);
  bus.SetEffectParameters(&shortEcho, &longEcho, 0.5f);
  // The sets are blended before the clamping: half-way between 0.0001 s and 5 s is about 2500 ms,
  // which is cut to 2000. Clamping each set first would have given about 1000.
  EXPECT_FLOAT_EQ(2000.0f, bus.echoBlock.Delay);
  bus.SetEffectParameters(&high, &high, 0.0f);
  EXPECT_FLOAT_EQ(1.0f, bus.echoBlock.Feedback) << "a set of another kind is not sent";
}

namespace control = pxaudio2::control;

// "SetVolume g 0" as the stand-in records it for a level in millibels.
std::string VolumeCall(s32 millibels) {
  char line[48];
  std::snprintf(line, sizeof(line), "SetVolume %.4f 0\n", static_cast<double>(SLib::MillibelsToGain(millibels)));
  return line;
}

// The engine's own buses, on their voices, as the recorded stand-in calls show them.
class AuxBusVoices : public AuxBuses {
 protected:
  void SetUp() override {
    AuxBuses::SetUp();
    // Switched on after the engine exists, so the calls of its creation stay out of the record.
    control::RecordCalls(true);
  }
  void TearDown() override {
    // The engine goes first, because the check at the end expects its destruction to have released
    // the effects.
    AuxBuses::TearDown();
    control::RecordCalls(false);
    EXPECT_EQ(0u, control::LiveEffects());
  }
  static void Frame(AuxBus& bus, const Mix& mix) {
    bus.ClearFrame();
    bus.ContributeMix(mix.sound);
    bus.FrameUpdate(SLib::GetEngine());
  }
};

TEST_F(AuxBusVoices, TheChainTakesTheKindsEffectItsBlocksAndTheLevel) {
  AuxBus* bus = SLib::GetEngine()->GetAuxBus(0);
  ASSERT_NE(nullptr, bus);
  ASSERT_NE(nullptr, bus->voice);
  // Kind 0 means no effect, so the slots that hold one start at 1.
  for (u32 kind = 1; kind < AuxBus::kEffectKinds; ++kind) {
    EXPECT_NE(nullptr, bus->effects[kind].pEffect) << kind;
    EXPECT_EQ(0, bus->effects[kind].InitialState) << "disabled until its parameters are sent";
    EXPECT_EQ(1u, bus->effects[kind].OutputChannels);
  }
  EXPECT_EQ(12u, control::LiveEffects()) << "echo, reverb and equaliser of four buses";
  EXPECT_EQ(0, bus->volume) << "the new voice's own volume";

  // An empty chain only takes a silencing level.
  bus->SetLevel(-600);
  bus->SetLevel(-10000);
  EXPECT_EQ(VolumeCall(-10000), control::TakeCalls());

  // The first set: its effect goes in with the level of the first fade-in step, its kind's
  // defaults, then its own block, and the effect is enabled.
  Mix echo(128, 1.0f, Echo(0.2f, 0.3f));
  Frame(*bus, echo);
  // A gain of 0.1 is about -2000 mB. The effect enters at this level, so the chain change is not
  // heard at full volume.
  const s32 firstStep = SLib::GainToMillibels(0.1f);
  EXPECT_EQ("SetEffectChain 0\nSetEffectChain 1\n" + VolumeCall(firstStep) +
                "SetEffectParameters 0 12 0\nSetEffectParameters 0 12 0\nEnableEffect 0 0\n",
            control::TakeCalls());
  EXPECT_FLOAT_EQ(200.0f, bus->echoBlock.Delay);
  // One block for the defaults and one for the set itself.
  EXPECT_EQ(2u, bus->blocksSent);

  // Another kind replaces the effect in place; a type without effect takes it out and
  // silences the voice.
  bus->SetEffectKind(1);
  // The fade has not moved, so the same level is sent again. Only the defaults follow, because no
  // set has been given for the new kind. TakeCalls also empties the record, which is why the
  // earlier calls are absent.
  EXPECT_EQ("SetEffectChain 0\nSetEffectChain 1\n" + VolumeCall(firstStep) + "SetEffectParameters 0 52 0\n",
            control::TakeCalls());
  EXPECT_EQ(0, bus->effectIndex);
  bus->SetEffectKind(3);
  EXPECT_EQ("SetEffectChain 0\nSetVolume 0.0000 0\n", control::TakeCalls());
  EXPECT_EQ(-1, bus->effectIndex);
  EXPECT_EQ(0, bus->chainCount);
}

TEST_F(AuxBusVoices, MutingSilencesTheVoiceAtOnceAndUnmutingRestoresItsLevel) {
  AuxBus* bus = SLib::GetEngine()->GetAuxBus(1);
  ASSERT_NE(nullptr, bus);
  Mix echo(128, 1.0f, Echo(0.2f, 0.3f, -300));
  // Bus 1 reads slot 1. The set is moved and not shared, since the data would otherwise own it
  // through two slots.
  echo.data.auxEffects[1] = echo.data.auxEffects[0];
  echo.data.auxEffects[0] = nullptr;
  for (int f = 0; f < 12; ++f) Frame(*bus, echo);
  ASSERT_EQ(AuxBus::kIdle, bus->transition);
  // Discards the calls of the fade-in, so that the next record holds only what muting sends.
  control::TakeCalls();
  bus->SetMute(true);
  EXPECT_EQ("SetVolume 0.0000 0\n", control::TakeCalls());
  bus->SetMute(false);
  EXPECT_EQ(VolumeCall(-300), control::TakeCalls());
}

TEST_F(AuxBusVoices, ARestartGivesTheFourBusesAndTheFifthTheirVoicesAgain) {
  SLib::Engine* engine = SLib::GetEngine();
  // This bus belongs to the test and not to the engine, so the test has to create, update and
  // release its voice.
  AuxBus fifth;
  ASSERT_EQ(1u, fifth.CreateVoice(engine, AuxBus::kFifthBus));
  EXPECT_EQ(engine->GetMasteringVoice(), fifth.voice);
  // The voice is the engine's mastering voice, which the bus uses without owning it.
  EXPECT_EQ(0, fifth.ownsVoice);
  EXPECT_EQ(engine->GetDeviceChannelCount(), fifth.effects[7].OutputChannels) << "the compressor";
  EXPECT_EQ(engine->GetDeviceChannelCount(), fifth.effects[8].OutputChannels) << "the capture tap";
  EXPECT_EQ(nullptr, fifth.effects[1].pEffect) << "only the main output's effects";
  fifth.SetEffectKind(13);
  EXPECT_EQ(1u, fifth.blocksSent) << "the main output voice runs the compressor";

  ASSERT_EQ(1u, control::RaiseCriticalError(pxaudio2::XAUDIO2_E_DEVICE_INVALIDATED));
  // A single Update after the error has to carry out the whole restart, including new voices and
  // effects for the engine's own buses.
  engine->Update(1);
  ASSERT_EQ(1u, engine->GetRestartCount());
  for (u32 k = 0; k < SLib::EngineBase::kAuxBusCount; ++k) {
    ASSERT_NE(nullptr, engine->GetAuxBus(k));
    EXPECT_NE(nullptr, engine->GetAuxBus(k)->voice) << k;
    EXPECT_NE(nullptr, engine->GetAuxBus(k)->effects[2].pEffect) << k;
  }
  // The engine's loop above does not cover the fifth bus; it finds the new mastering voice in its
  // own update. No mix contributes, so no effect goes in yet.
  fifth.FrameUpdate(engine);
  EXPECT_EQ(engine->GetMasteringVoice(), fifth.voice) << "the new main output voice";
  EXPECT_NE(nullptr, fifth.effects[7].pEffect);
  EXPECT_EQ(0, fifth.effectKind) << "the effect goes in again with the next set";
  // Has to come before TearDown, which expects no live effect to be left.
  fifth.ReleaseVoice();
}

}  // namespace

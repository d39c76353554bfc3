// The per-instance inserts on instances of descriptors whose insert records the data tool
// wrote, heard by a test mix state of one to three micros placed by hand. Each frame of a test
// runs what the instance's frame does for its inserts: the accumulators reset, the micro sends,
// then phase 1 of every insert.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "slib/core/activeinserts.h"
#include "slib/core/levels.h"
#include "slib/core/settings.h"
#include "slib/data/insertrecords.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "slib/data/sounddescriptor.h"
#include "slib/inserts/inserts.h"
#include "slib/inserts/insertsupport.h"
#include "slib/mix/mixstate.h"
#include "slib/propagation/propagation.h"
#include "slib/objects/tests/voicefixture.h"
#include "tools/pack/soundwriter.h"

namespace {

using pack::FloatWord;
using pack::RecordWord;
using SLib::SoundInstance;
using SLib::SoundObject;

RecordWord W(u32 value) { return {value, false}; }
RecordWord F(f32 value) { return FloatWord(value); }
RecordWord S(s32 value) { return {static_cast<u32>(value), false}; }

// A curve from (t0, y0) to (t1, y1), straight, in the arena (its description frees it).
u32 LineCurve(f32 t0, f32 t1, f32 y0, f32 y1) {
  auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  std::memset(curve, 0, sizeof(mth::Curve));
  curve->minX = t0;
  curve->maxX = t1;
  curve->minY = y0;
  curve->maxY = y1;
  curve->marker = -1.0f;
  curve->keyCount = 2;
  curve->keys = mth::Curve::AllocateKeys(2);
  curve->keys[0] = {0.0f, 0.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  curve->keys[1] = {1.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  return Keel::ToRef32(curve);
}

struct MicroSpec {
  mth::Vector3 position;
  s32 level = 0;
  s32 output = 0;
};

class Inserts : public slibtest::SourceVoices {
 protected:
  void SetUp() override {
    mth::InitTables();
    SourceVoices::SetUp();
  }
  void TearDown() override {
    if (SLib::MixState* mix = engine ? engine->GetMixState() : nullptr) mix->Adopt(nullptr, nullptr);
    SLib::OcclusionHook = nullptr;
    SLib::GetSettings() = SLib::Settings{};
    SourceVoices::TearDown();
  }

  // The description of the kind as the data tool writes it, read at the record version.
  template <typename T = SLib::InsertRecord>
  T* Record(u16 kind, u16 version, const std::vector<RecordWord>& words) {
    const pack::DescriptorField field = pack::DescriptorInsert(kind, version, words);
    std::vector<u8> bytes;
    for (size_t i = 1; i < field.payload.size(); ++i)
      for (u32 b = 0; b < (field.payload[i].half ? 2u : 4u); ++b)
        bytes.push_back(static_cast<u8>(field.payload[i].value >> (8 * b)));
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, false);
    SLib::InsertRecord* record = SLib::CreateInsertRecord(kind);
    EXPECT_NE(nullptr, record);
    if (record) {
      EXPECT_EQ(1u, record->Read(reader, nullptr, version)) << "kind " << kind;
    }
    return static_cast<T*>(record);
  }

  // A descriptor with the inserts, heard by micros 0 to 2, playing one file: a blank, or a
  // wave of that many channels.
  SLib::SoundDescriptor& Descriptor(const std::vector<SLib::InsertRecord*>& inserts, u16 waveChannels = 0) {
    descriptors.push_back(std::make_unique<SLib::SoundDescriptor>());
    SLib::SoundDescriptor& descriptor = *descriptors.back();
    descriptor.mu_FileCount = 1;
    descriptor.mu_MicroMask = 0x7;
    descriptor.Resolve();
    descriptor.ma_FileDesc[0].f_BlankDuration = 10.0f;
    if (waveChannels) descriptor.mp_Files[0] = Wave(48000, 100, 1, waveChannels).Ref();
    for (size_t i = 0; i < inserts.size(); ++i) descriptor.inserts[i] = inserts[i];
    return descriptor;
  }
  SoundInstance* Play(SLib::SoundDescriptor& descriptor) {
    auto* instance = dynamic_cast<SoundInstance*>(engine->CreateInstance(&descriptor, 0, 128, nullptr, nullptr, nullptr));
    EXPECT_NE(nullptr, instance);
    return instance;
  }

  // The micros the configuration lists, placed, leveled and routed by hand after its first
  // half; looking along +y with the horizon along +x.
  void Micros(const std::vector<MicroSpec>& specs, const std::vector<SLib::MicroInsert*>& firstInserts = {}) {
    configs.push_back(std::make_unique<SLib::MicroConfigData>());
    SLib::MicroConfigData& config = *configs.back();
    config.microCount = static_cast<u32>(specs.size());
    config.micros = new SLib::MicroDef[specs.size()];
    for (size_t i = 0; i < specs.size(); ++i) config.micros[i].targetMicro = static_cast<u32>(i);
    for (SLib::MicroInsert* insert : firstInserts) SLib::AppendMicroInsert(config.micros[0], insert);
    SLib::MixState* mix = engine->GetMixState();
    ASSERT_NE(nullptr, mix);
    mix->Adopt(&sceneMix, &config);
    mix->FrameFirstHalf(engine);
    ASSERT_EQ(specs.size(), mix->ListedMicroCount());
    for (size_t i = 0; i < specs.size(); ++i) {
      SLib::MicroRecord& micro = mix->Micro(static_cast<u32>(i));
      micro.level = specs[i].level;
      micro.physicalOutput = specs[i].output;
      const f32 p[3] = {specs[i].position.x, specs[i].position.y, specs[i].position.z};
      std::memcpy(micro.previous.position, p, sizeof(p));
      std::memset(micro.previous.rows, 0, sizeof(micro.previous.rows));
      for (u32 r = 0; r < 3; ++r) micro.previous.rows[r][r] = 1.0f;
    }
  }
  SLib::MicroRecord& Micro(u32 index) { return engine->GetMixState()->Micro(index); }

  // What the instance's frame does for its inserts.
  static void Frame(SoundInstance* instance) {
    instance->EndFrame();
    instance->ComputeMicroSends();
    for (SLib::Insert* insert : instance->inserts) {
      if (!insert) break;
      if (insert->phaseMask & 0x2) insert->OnEvent(SLib::Insert::kPhaseFrame, instance);
    }
  }

  std::vector<std::unique_ptr<SLib::SoundDescriptor>> descriptors;
  SLib::MixData sceneMix;
  std::vector<std::unique_ptr<SLib::MicroConfigData>> configs;
};

// ---- Kind 1.

TEST_F(Inserts, RandomPitchNeverDrawsTwoFactorsCloserThanItsStepAndThePitchStaysInRange) {
  auto* pitch = Record<SLib::desc::RandomPitchInsert>(1, 0, {F(1.0f), F(1.02f), F(0.98f)});
  f32 last = pitch->lastFactor;
  for (u32 i = 0; i < 3 * mth::kRandomTableSize; ++i) {
    const f32 f = SLib::RandomPitchInsert::Draw(*pitch);
    EXPECT_GE(std::fabs(f - last), 0.02f - 1e-6f) << "draw " << i;
    EXPECT_GE(f, 0.98f - 1e-6f);
    EXPECT_LE(f, 1.02f + 1e-6f);
    EXPECT_EQ(f, pitch->lastFactor) << "the description keeps the last factor";
    last = f;
  }
  delete pitch;

  // Base factors far out: the instance's pitch factor is clamped to 0.001 ... 20.
  struct Case {
    f32 base;
    f32 expected;
  };
  for (const Case& c : {Case{100.0f, 20.0f}, Case{0.00001f, 0.001f}}) {
    SoundInstance* instance = Play(Descriptor({Record(1, 0, {F(c.base), F(1.02f), F(0.98f)})}));
    ASSERT_NE(nullptr, instance);
    Frame(instance);
    EXPECT_FLOAT_EQ(c.expected, instance->pitchFactor) << "base " << c.base;
  }
}

// ---- Kind 24.

u32 g_OcclusionAnswer = 0;
u32 AnswerOcclusion(SoundInstance*) { return g_OcclusionAnswer; }

TEST_F(Inserts, TheOcclusionHookLowersTheLowPassNeverBelowTheFloorNorAboveOpen) {
  // Filter record version 5: sub-version 0, low-pass, 8000 Hz, 50 Hz, no curves, occlusion,
  // floor 50 Hz.
  SoundInstance* instance =
      Play(Descriptor({Record(24, 5, {W(0), W(0), W(8000), W(50), W(0), W(0x80000000u), W(50), W(0)})}));
  ASSERT_NE(nullptr, instance);
  Micros({{{10.0f, 0.0f, 0.0f}}});
  Frame(instance);
  EXPECT_EQ(8000, instance->lowPassCutoff) << "without a hook, the record's cut-off";
  EXPECT_EQ(0, instance->filterType);
  SLib::OcclusionHook = &AnswerOcclusion;
  struct Case {
    u32 answer;
    s32 expected;
  };
  for (const Case& c : {Case{30, 50}, Case{0, 8000}, Case{1000, 1000}, Case{90000, 8000}}) {
    g_OcclusionAnswer = c.answer;
    Frame(instance);
    EXPECT_EQ(c.expected, instance->lowPassCutoff) << "hook answering " << c.answer;
  }
}

TEST_F(Inserts, APropagatedSoundFadesInFromSilenceWithItsCutOffHeldBetweenTheFloorAndOpen) {
  SLib::PropagationManager* propagation = engine->GetPropagation();
  ASSERT_NE(nullptr, propagation);
  propagation->Enable(true);
  // Filter record version 5: low-pass 8000 Hz, high-pass 50 Hz, propagation, floor 60 Hz.
  SoundInstance* instance =
      Play(Descriptor({Record(24, 5, {W(0), W(0), W(8000), W(50), W(0), W(0x40000000u), W(60), W(0)})}));
  ASSERT_NE(nullptr, instance);
  EXPECT_NE(0u, instance->flags & SoundObject::kFlagPropagated) << "registered at set-up";
  auto* filter = static_cast<SLib::FilterInsert*>(instance->inserts[0]);
  EXPECT_EQ(-10000, filter->levelOffset);
  Micros({{{10.0f, 0.0f, 0.0f}}});
  auto* emitter = const_cast<SLib::PropagationEmitter*>(propagation->Emitter(instance));
  ASSERT_NE(nullptr, emitter);
  emitter->cutoff = 30;
  for (s32 expected : {-2500, -625, -157, -40, -10, -3, -1, -1}) {
    Frame(instance);
    EXPECT_EQ(expected, filter->levelOffset);
    EXPECT_EQ(expected, instance->volumeOffset);
    EXPECT_EQ(60, instance->lowPassCutoff) << "a cut-off below the floor is raised to it";
  }
  struct Case {
    u32 cutoff;
    s32 lowPass;
  };
  for (const Case& c : {Case{90000, 8000}, Case{1000, 1000}}) {
    emitter->cutoff = c.cutoff;
    Frame(instance);
    EXPECT_EQ(c.lowPass, instance->lowPassCutoff) << "manager's cut-off " << c.cutoff;
  }
  // Off, the manager gives no cut-off: the record's own and no level offset.
  propagation->Enable(false);
  Frame(instance);
  EXPECT_EQ(8000, instance->lowPassCutoff);
  EXPECT_EQ(0, instance->volumeOffset);
}

// ---- Kind 26.

TEST_F(Inserts, AConeWithoutCurvesGivesFullLevelOnItsAxisHalfBetweenItsCosinesAndSilenceBehind) {
  // Version 2: two skipped words, inner 0.867, outer 0.506, no curves, axis +x, mask 0.
  SoundInstance* instance = Play(Descriptor(
      {Record(26, 2, {W(0), W(0), F(0.867f), F(0.506f), W(0), W(0), F(1.0f), F(0.0f), F(0.0f), W(0)})}));
  ASSERT_NE(nullptr, instance);
  const f32 halfway = (0.867f + 0.506f) / 2.0f;
  Micros({{{10.0f, 0.0f, 0.0f}, 0, 0},
          {{10.0f * halfway, 10.0f * std::sqrt(1.0f - halfway * halfway), 0.0f}, 0, 1},
          {{-10.0f, 0.0f, 0.0f}, 0, 2}});
  Frame(instance);
  EXPECT_EQ(0, instance->microOutputs[0].level);
  EXPECT_NEAR(-5000, instance->microOutputs[1].level, 2);
  EXPECT_EQ(-10000, instance->microOutputs[2].level);
  EXPECT_EQ(20000, instance->lowPassCutoff) << "without a cut-off curve the filter is left alone";

  const auto& cone = static_cast<const SLib::desc::ConeInsert&>(*instance->inserts[0]->record);
  struct Case {
    f32 cosine;
    s32 level;
    s32 cutoff;
  };
  for (const Case& c : {Case{1.0f, 0, 20000}, Case{halfway, -5000, 10000}, Case{-1.0f, -10000, 50}}) {
    s32 level = 1, cutoff = 1;
    SLib::ConeInsert::Evaluate(cone, c.cosine, level, cutoff);
    EXPECT_NEAR(c.level, level, 2) << "cosine " << c.cosine;
    EXPECT_NEAR(c.cutoff, cutoff, 5) << "cosine " << c.cosine;
  }
}

// ---- Kinds 2, 25 and 27.

TEST_F(Inserts, DopplerShiftsThePitchByTheApproachAndTheFirstOutputTakesItsLevel) {
  // Doppler version 2: strength 1, pitch within [0.5, 10], no curves; first-output levels, fixed
  // and by a missing curve.
  SoundInstance* instance = Play(Descriptor({Record(2, 2, {F(1.0f), F(10.0f), F(0.5f), W(0), W(0)}),
                                             Record(25, 2, {S(-250), W(0), W(0)})}));
  SoundInstance* byCurve = Play(Descriptor({Record(25, 2, {S(-250), W(1), W(0)})}));
  ASSERT_NE(nullptr, instance);
  ASSERT_NE(nullptr, byCurve);
  Micros({{{10.0f, 0.0f, 0.0f}, 0, 0}});
  struct Case {
    f32 velocity;  // the micro's, along x
    f32 pitch;
  };
  // Toward the sound at 30: 300 / (3000 - 300); away: -300 / (3000 + 300).
  for (const Case& c : {Case{-30.0f, 1.0f + 1.0f / 9.0f}, Case{30.0f, 1.0f - 1.0f / 11.0f}, Case{0.0f, 1.0f}}) {
    Micro(0).previous.velocity[0] = c.velocity;
    Frame(instance);
    EXPECT_NEAR(c.pitch, instance->pitchFactor, 1e-5f) << "micro moving at " << c.velocity;
    EXPECT_EQ(-250, instance->microOutputs[1].level);
  }
  Frame(byCurve);
  EXPECT_EQ(0, byCurve->microOutputs[1].level) << "the curve's level, 0 without one";
  EXPECT_NE(0u, byCurve->microFlags & (SLib::AudibleSound::kMicroHeard << 1));
}

TEST_F(Inserts, TheMicrosDirectivityLowersTheLevelByAngleAndTheCutOffByDistance) {
  // Micro 0 looks along +y; the sound at (10, 0, 0) is 90 degrees off its sight, 10 away.
  auto* directivity = new SLib::MicroDirectivityRecord();
  directivity->levelByAngle = LineCurve(0.0f, 180.0f, 0.0f, -18.0f);
  directivity->cutoffByDistance = LineCurve(0.0f, 100.0f, 20000.0f, 10000.0f);
  Micros({{{0.0f, 0.0f, 0.0f}, 0, 0}, {{0.0f, 0.0f, 0.0f}, 0, 1}}, {directivity});
  // The mix state holds its own copy of the micro's inserts: the configuration's gives up its
  // curves to it.
  directivity->levelByAngle = directivity->cutoffByDistance = 0;
  SoundInstance* instance = Play(Descriptor({SLib::CreateInsertRecord(27)}));
  ASSERT_NE(nullptr, instance);
  instance->worldPosition = {10.0f, 0.0f, 0.0f};
  Frame(instance);
  EXPECT_EQ(-900, instance->microOutputs[0].level);
  EXPECT_EQ(0, instance->microOutputs[1].level) << "micro 1 has no directivity";
  EXPECT_EQ(0, instance->filterType);
  EXPECT_NEAR(19000, instance->lowPassCutoff, 1);
}

// ---- Kinds 3 and 4.

TEST_F(Inserts, EnvelopesAdvanceInCurveTimeOrScaledByTheirDuration) {
  const f32 step = engine->GetFrameTimeStep();
  struct Case {
    u16 kind;
    f32 duration;
    f32 advance;  // after the first running frame
  };
  // The release counts a duration of exactly 0 in curve time, the attack one of up to 0.01.
  for (const Case& c : {Case{4, 0.0f, step}, Case{4, 2.0f, 0.5f * step}, Case{3, 0.005f, step}, Case{3, 2.0f, 0.5f * step}}) {
    auto* envelope = Record<SLib::desc::EnvelopeInsert>(c.kind, 1, {W(0), F(c.duration)});
    envelope->volumeCurve = LineCurve(0.0f, 1.0f, 0.0f, -20.0f);
    SoundInstance* instance = Play(Descriptor({envelope}));
    ASSERT_NE(nullptr, instance);
    auto* state = static_cast<SLib::EnvelopeState*>(instance->inserts[0]);
    if (c.kind == 4) {
      instance->Stop();
      EXPECT_EQ(SoundObject::kStateStopping, instance->state);
      EXPECT_EQ(SLib::EnvelopeState::kRunning, state->envelope) << "the stop request starts it";
      ASSERT_NE(nullptr, instance->child);
      EXPECT_EQ(SoundObject::kRequestStopRecorded, instance->child->request) << "the child holds its stop";
    } else {
      Frame(instance);  // idle -> running at the curve's start
    }
    Frame(instance);
    EXPECT_NEAR(c.advance, state->time, 1e-6f) << "kind " << c.kind << ", duration " << c.duration;
    EXPECT_EQ(SLib::CurveMillibels(-20.0f * state->time), instance->volumeOffset);
  }

  // A release of 0.005 s runs the whole curve in a frame: at its end the children are stopped.
  auto* quick = Record<SLib::desc::EnvelopeInsert>(4, 1, {W(0), F(0.005f)});
  quick->volumeCurve = LineCurve(0.0f, 1.0f, 0.0f, -20.0f);
  SoundInstance* instance = Play(Descriptor({quick}));
  ASSERT_NE(nullptr, instance);
  SoundObject* child = instance->child;
  instance->Stop();
  Frame(instance);
  auto* state = static_cast<SLib::EnvelopeState*>(instance->inserts[0]);
  EXPECT_EQ(SLib::EnvelopeState::kFinished, state->envelope);
  EXPECT_FLOAT_EQ(1.0f, state->time);
  EXPECT_EQ(-2000, instance->volumeOffset);
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(SoundObject::kStateStopped, child->state) << "stopped at the envelope's end";
  EXPECT_EQ(SoundObject::kStateStopped, instance->state);
}

// ---- Kind 6.

TEST_F(Inserts, DistanceAttenuationFollowsTheRollOffToFarThenFallsInGainToTheCutOff) {
  // Version 3 with the record defaults: sphere, near 20, far 168, cut-off 500, roll-off
  // 2.8205557, slope and level at far to match, no curves.
  std::vector<RecordWord> words = {W(1)};
  for (u32 a = 0; a < 3; ++a) words.insert(words.end(), {F(20.0f), F(168.0f), F(500.0f)});
  words.push_back(F(0.0f));
  for (u32 a = 0; a < 3; ++a) words.push_back(F(2.8205557f));
  for (u32 a = 0; a < 3; ++a) words.push_back(F(0.00014975155f));
  for (u32 a = 0; a < 3; ++a) words.push_back(F(0.049717516f));
  words.insert(words.end(), {W(0), W(0), W(0), W(0)});
  SoundInstance* sphere = Play(Descriptor({Record(6, 3, words)}));
  ASSERT_NE(nullptr, sphere);
  auto tail = [](f32 x) { return SLib::GainToMillibels(0.049717516f + (168.0f - x) * 0.00014975155f); };
  struct Case {
    f32 distance;
    s32 expected;
    s32 tolerance;
  };
  for (const Case& c : {Case{20.0f, 0, 0}, Case{40.0f, -849, 1}, Case{168.01f, -2607, 2}, Case{334.0f, tail(334.0f), 0},
                        Case{500.0f, -10000, 0}, Case{800.0f, -10000, 0}}) {
    Micros({{{c.distance, 0.0f, 0.0f}}});
    Frame(sphere);
    EXPECT_NEAR(c.expected, sphere->microOutputs[0].level, c.tolerance) << "at " << c.distance;
  }

  // Flags 0: no sphere, no axis: each output gets only its micros' own levels.
  words[0] = W(0);
  SoundInstance* none = Play(Descriptor({Record(6, 3, words)}));
  ASSERT_NE(nullptr, none);
  Micros({{{30.0f, 0.0f, 0.0f}, -300, 0}, {{400.0f, 0.0f, 0.0f}, -700, 1}});
  Frame(none);
  EXPECT_EQ(-300, none->microOutputs[0].level);
  EXPECT_EQ(-700, none->microOutputs[1].level);
}

TEST_F(Inserts, DistanceAttenuationComputesItsPowerOnceAndACutOffNotBeyondFarIsSilence) {
  // A roll-off scale other than 1 takes the exact power; set before any mix is adopted.
  SLib::GetSettings().rolloff = 2.0f;
  engine->SyncGlobalParameters();
  ASSERT_FLOAT_EQ(2.0f, engine->GetRolloffFactor());
  auto words = [](f32 cutoff) {
    std::vector<RecordWord> w = {W(1)};
    for (u32 a = 0; a < 3; ++a) w.insert(w.end(), {F(20.0f), F(168.0f), F(cutoff)});
    w.push_back(F(0.0f));
    for (u32 a = 0; a < 9; ++a) w.push_back(F(a < 3 ? 2.8205557f : 0.0f));
    w.insert(w.end(), {W(0), W(0), W(0), W(0)});
    return w;
  };
  SoundInstance* normal = Play(Descriptor({Record(6, 3, words(500.0f))}));
  SoundInstance* shut = Play(Descriptor({Record(6, 3, words(168.0f))}));
  ASSERT_NE(nullptr, normal);
  ASSERT_NE(nullptr, shut);
  Micros({{{200.0f, 0.0f, 0.0f}}});
  const f32 level = std::pow(20.0f / 168.0f, 2.8205557f);  // (near/far)^(r/2), r doubled
  const s32 expected = SLib::GainToMillibels(level + (168.0f - 200.0f) * level / (500.0f - 168.0f));
  for (u32 frame = 0; frame < 3; ++frame) {
    Frame(normal);
    Frame(shut);
    EXPECT_EQ(expected, normal->microOutputs[0].level);
    EXPECT_EQ(-10000, shut->microOutputs[0].level) << "no range between far and the cut-off";
  }
  EXPECT_EQ(1u, static_cast<SLib::DistanceAttenuationInsert*>(normal->inserts[0])->powerEvaluations)
      << "the inputs did not change";
}

// ---- Kind 5.

std::vector<RecordWord> PanWords(u32 flags, u32 mode, f32 staticPan) {
  std::vector<RecordWord> w = {W(flags)};
  for (u32 axis = 0; axis < 2; ++axis) {
    for (u32 c = 0; c < 8; ++c) w.push_back(F(staticPan));
    w.insert(w.end(), {F(1.0f), F(-1.0f), F(1.0f), F(0.0f)});  // strength, minimum, maximum, blend
  }
  w.insert(w.end(), {F(0.0f), F(1.0f)});  // near, far
  for (u32 c = 0; c < 8; ++c) w.push_back(W(mode));
  w.insert(w.end(), {F(1.0f), F(1.0f), F(-1.0f), F(-1.0f)});  // random maximums, then minimums
  return w;
}

TEST_F(Inserts, PansWithoutDirectionAreZeroAMonoRandomPanIsDrawnOnceAndARemapClamps) {
  // Bit 16 clear and every mode word 0: every channel of a stereo sound in the middle, static
  // pans or not.
  SoundInstance* stereo = Play(Descriptor({Record(5, 4102, PanWords(0, 0, 0.7f))}, 2));
  ASSERT_NE(nullptr, stereo);
  ASSERT_EQ(2u, stereo->channelRecordCount);
  Micros({{{5.0f, 5.0f, 0.0f}}});
  Frame(stereo);
  for (u32 c = 0; c < 2; ++c) {
    EXPECT_NE(0u, stereo->channelRecords[c].microFlags & SLib::AudibleSound::kMicroPanX) << c;
    EXPECT_EQ(0.0f, stereo->channelRecords[c].outputs[0].panX) << c;
    EXPECT_EQ(0.0f, stereo->channelRecords[c].outputs[0].panY) << c;
  }

  // A mono sound with bit 20 and static mode draws its pans at set-up and keeps them.
  SoundInstance* mono = Play(Descriptor({Record(5, 4102, PanWords(1u << 20, 2u << 16, 0.0f))}));
  ASSERT_NE(nullptr, mono);
  auto* pan = static_cast<SLib::PanInsert*>(mono->inserts[0]);
  const f32 x = pan->staticX[0], y = pan->staticY[0];
  EXPECT_NE(x, y) << "each axis draws its own";
  for (u32 frame = 0; frame < 3; ++frame) {
    Frame(mono);
    EXPECT_FLOAT_EQ(x, mono->microOutputs[0].panX);
    EXPECT_FLOAT_EQ(y, mono->microOutputs[0].panY);
  }
  EXPECT_EQ(x, pan->staticX[0]);
}

TEST_F(Inserts, ADirectionalPanIsRemappedByTheMicroAndEqualCosinesStep) {
  // Directional (mode 1) mono pan; the micro at the origin clamps X to [-0.5, 0.5].
  auto* remap = new SLib::MicroPanRemapRecord();
  remap->mode = SLib::MicroPanRemapRecord::kClamp;
  remap->xMin = -0.5f;
  remap->xMax = 0.5f;
  Micros({{{0.0f, 0.0f, 0.0f}}}, {remap});
  SoundInstance* mono = Play(Descriptor({Record(5, 4102, PanWords(0, 1u << 16, 0.0f))}));
  ASSERT_NE(nullptr, mono);
  mono->worldPosition = {10.0f, 0.0f, 0.0f};  // straight along the horizon axis: pan X 1
  Frame(mono);
  EXPECT_FLOAT_EQ(0.5f, mono->microOutputs[0].panX);
  EXPECT_FLOAT_EQ(0.0f, mono->microOutputs[0].panY);

  // A micro that weighs nothing (silent) leaves the channel in the middle.
  Micro(0).level = -10000;
  Frame(mono);
  EXPECT_EQ(0.0f, mono->microOutputs[0].panX);

  struct Case {
    f32 cosine;
    f32 expected;
  };
  for (const Case& c : {Case{0.5f, 0.0f}, Case{0.6f, 1.0f}, Case{-0.6f, -1.0f}, Case{0.0f, 0.0f}})
    EXPECT_EQ(c.expected, SLib::PanInsert::DirectionLevel(c.cosine, 0.5f, 0.5f)) << c.cosine;
  EXPECT_FLOAT_EQ(0.5f, SLib::PanInsert::DirectionLevel(0.6f, 0.4f, 0.8f));
}

// ---- Kinds 8 to 23.

// A link of version 4098 (no behaviour rewrites): flags, curve, ramp duration and end value.
std::vector<RecordWord> LinkWords(u32 flags, f32 rampDuration = 0.0f, f32 rampEnd = 0.0f) {
  std::vector<RecordWord> w = {W(flags), W(0), F(rampDuration), F(rampEnd)};
  w.resize(w.size() + 129, W(0));
  return w;
}

TEST_F(Inserts, ATimeLinkClampsHoldsOrStopsAtItsCurvesEnd) {
  const f32 step = engine->GetFrameTimeStep();
  // Time input, volume target: with clamp (the default) curve(t1) keeps applying; without any
  // end behaviour the first input past the range ends it.
  struct Case {
    u32 flags;
    s32 after;  // the volume offset once past the end
    s32 state;
  };
  for (const Case& c : {Case{0x00800101, -1000, 1}, Case{0x00000101, 0, 0}, Case{0x00200101, -1000, 3}}) {
    auto* link = Record<SLib::desc::ParameterLinkInsert>(8, 4098, LinkWords(c.flags));
    link->curve = LineCurve(0.0f, 0.5f, 0.0f, -10.0f);
    SoundInstance* instance = Play(Descriptor({link}));
    ASSERT_NE(nullptr, instance);
    instance->SetParameter(0, 1.0f);
    Frame(instance);
    EXPECT_EQ(SLib::CurveMillibels(-20.0f * step), instance->volumeOffset) << "one frame in";
    for (u32 frame = 0; frame < 60; ++frame) Frame(instance);
    EXPECT_EQ(c.after, instance->volumeOffset) << std::hex << c.flags;
    EXPECT_EQ(c.state, instance->inserts[0]->state) << std::hex << c.flags;
  }
}

TEST_F(Inserts, ALinkRampsLinearlyToItsEndValueThenHolds) {
  const f32 step = engine->GetFrameTimeStep();
  auto* link = Record<SLib::desc::ParameterLinkInsert>(8, 4098, LinkWords(0x00400101, 2.0f, 5.0f));
  link->curve = LineCurve(0.0f, 0.1f, 0.0f, 1.0f);
  auto* now = Record<SLib::desc::ParameterLinkInsert>(9, 4098, LinkWords(0x00400101, 0.0f, 5.0f));
  now->curve = LineCurve(0.0f, 0.1f, 0.0f, 1.0f);
  SoundInstance* instance = Play(Descriptor({link, now}));
  ASSERT_NE(nullptr, instance);
  instance->SetParameter(0, 1.0f);
  instance->SetParameter(1, 1.0f);
  auto* ramp = static_cast<SLib::ParameterLinkInsert*>(instance->inserts[0]);
  auto* atOnce = static_cast<SLib::ParameterLinkInsert*>(instance->inserts[1]);
  for (u32 frame = 0; frame < 100 && ramp->state == SLib::ParameterLinkInsert::kTracking; ++frame) Frame(instance);
  ASSERT_EQ(SLib::ParameterLinkInsert::kRamping, ramp->state);
  EXPECT_EQ(SLib::ParameterLinkInsert::kHolding, atOnce->state) << "a ramp of 0 s ends at once";
  EXPECT_FLOAT_EQ(5.0f, atOnce->output);
  const f32 start = ramp->output;
  const f32 rate = (5.0f - start) / 2.0f;
  u32 frames = 0;
  while (ramp->state == SLib::ParameterLinkInsert::kRamping && frames < 1000) {
    Frame(instance);
    ++frames;
    if (ramp->state == SLib::ParameterLinkInsert::kRamping) {
      EXPECT_NEAR(start + rate * step * static_cast<f32>(frames), ramp->output, 1e-3f);
    }
  }
  EXPECT_NEAR(2.0f / step, static_cast<f32>(frames), 1.5f) << "two seconds (and a frame for the rounding)";
  EXPECT_EQ(SLib::ParameterLinkInsert::kHolding, ramp->state);
  Frame(instance);
  EXPECT_FLOAT_EQ(5.0f, ramp->output);
  EXPECT_EQ(1000, instance->volumeOffset) << "both hold 5 dB";
}

TEST_F(Inserts, LinksSetBalancePansAndPerMicroVolumes) {
  // Balance 0 (target 0x12) on outputs 0 and 2: each at the level of gain one half.
  auto* balance = Record<SLib::desc::ParameterLinkInsert>(8, 4098, LinkWords(0x00811201));
  balance->curve = LineCurve(0.0f, 1.0f, 0.0f, 0.0f);
  SoundInstance* instance = Play(Descriptor({balance}));
  ASSERT_NE(nullptr, instance);
  Micros({{{1.0f, 0.0f, 0.0f}, 0, 0}, {{1.0f, 0.0f, 0.0f}, 0, 2}});
  instance->SetParameter(0, 1.0f);
  Frame(instance);
  EXPECT_EQ(SLib::GainToMillibels(0.5f), instance->microOutputs[0].level);
  EXPECT_EQ(SLib::GainToMillibels(0.5f), instance->microOutputs[2].level);

  // A pan X of 1.5: stored as it is on a mono sound, clamped on a channel of a stereo one (the
  // link's channel mask names channel 0).
  auto* monoPan = Record<SLib::desc::ParameterLinkInsert>(8, 4098, LinkWords(0x00810301));
  monoPan->curve = LineCurve(0.0f, 1.0f, 1.5f, 1.5f);
  SoundInstance* mono = Play(Descriptor({monoPan}));
  std::vector<RecordWord> channelWords = LinkWords(0x00810301);
  channelWords.insert(channelWords.end(), {W(0x1), F(1.0f)});  // mask channel 0, smoothing
  auto* channelPan = Record<SLib::desc::ParameterLinkInsert>(8, 4101, channelWords);
  channelPan->curve = LineCurve(0.0f, 1.0f, 1.5f, 1.5f);
  SoundInstance* stereo = Play(Descriptor({channelPan}, 2));
  ASSERT_NE(nullptr, mono);
  ASSERT_NE(nullptr, stereo);
  for (SoundInstance* s : {mono, stereo}) {
    s->SetParameter(0, 1.0f);
    Frame(s);
  }
  EXPECT_FLOAT_EQ(1.5f, mono->microOutputs[0].panX);
  EXPECT_FLOAT_EQ(1.0f, stereo->channelRecords[0].outputs[0].panX);
  EXPECT_EQ(0u, stereo->channelRecords[1].microFlags & SLib::AudibleSound::kMicroPanX) << "not in the mask";

  // Per-micro mode: two micros of output 0 at distances 1 and 3 give the output their weighted
  // mean, once per micro.
  Micros({{{1.0f, 0.0f, 0.0f}, 0, 0}, {{3.0f, 0.0f, 0.0f}, 0, 0}});
  std::vector<RecordWord> distanceWords = LinkWords(0x00000133);
  distanceWords.insert(distanceWords.end(), {W(0), F(1.0f)});
  auto* perMicro = Record<SLib::desc::ParameterLinkInsert>(8, 4101, distanceWords);
  perMicro->curve = LineCurve(0.0f, 4.0f, 0.0f, -40.0f);
  SoundInstance* heard = Play(Descriptor({perMicro}));
  ASSERT_NE(nullptr, heard);
  heard->SetParameter(0, 1.0f);
  Frame(heard);
  const f32 a = -10.0f, b = -30.0f;
  const s32 mean = SLib::RoundToInt((a + b / 3.0f) / (4.0f / 3.0f) * 100.0f);
  EXPECT_EQ(2 * mean, heard->microOutputs[0].level);
  EXPECT_EQ(0, heard->volumeOffset);
}

// ---- Kinds 28 and 29.

TEST_F(Inserts, CategoryTagsCountFromPlayToStopAndTheSourcesInsertKeepsTheEmitters) {
  SoundInstance* tagged = Play(Descriptor({Record(28, 0, {W(0)}), Record(29, 0, {W(0x1234), W(0x5)})}));
  ASSERT_NE(nullptr, tagged);
  SLib::ActiveInsertRegistry* registry = engine->GetActiveInserts();
  ASSERT_NE(nullptr, registry);
  EXPECT_EQ(1u, registry->Query(0x4, 0x1234));
  EXPECT_EQ(0u, registry->Query(0x2, 0x1234));
  tagged->StopChildren();
  EXPECT_EQ(0u, registry->Query(0x5, 0x1234)) << "stopped: uncounted";

  GameObject* object = slibtest::FakeObject(0);
  EXPECT_EQ(1u, tagged->AddSource(object));
  EXPECT_EQ(0u, tagged->AddSource(object)) << "listed once";
  EXPECT_EQ(1u, engine->EngineObjectUses(object));
  EXPECT_EQ(0, tagged->FindSource(object));
  const mth::Vector3 where = {1.0f, 2.0f, 3.0f};
  EXPECT_EQ(1u, tagged->AddSourcePosition(where));
  EXPECT_EQ(0, tagged->FindSourcePosition(where));
  EXPECT_EQ(1u, tagged->RemoveSourcePosition({1.00005f, 2.0f, 3.0f}));
  EXPECT_EQ(-1, tagged->FindSourcePosition(where));
  EXPECT_NE(nullptr, tagged->GetSources());
  tagged->ClearSources();
  EXPECT_EQ(0u, engine->EngineObjectUses(object)) << "cleared lists give their uses back";
  EXPECT_EQ(-1, tagged->FindSource(object));
}

TEST_F(Inserts, TheSourcesInsertPlacesTheSoundAmongItsEmittersOrSilencesTheFrame) {
  struct Case {
    const char* name;
    std::vector<mth::Vector3> sources;
    std::vector<MicroSpec> micros;
    u32 microMask;
    mth::Vector3 expected;
    s32 volumeOffset;
  };
  const mth::Vector3 p1 = {1.0f, 0.0f, 0.0f}, p2 = {0.0f, 2.0f, 0.0f};
  const mth::Vector3 weighted = (p1 + p2 * 0.25f) * (1.0f / 1.25f);
  const std::vector<Case> cases = {
      {"one position", {{10.0f, 0.0f, 0.0f}}, {{{0.0f, 0.0f, 0.0f}}}, 0x7, {10.0f, 0.0f, 0.0f}, 0},
      {"inverse-square centre", {p1, p2}, {{{0.0f, 0.0f, 0.0f}}}, 0x7, weighted, 0},
      {"no source", {}, {{{0.0f, 0.0f, 0.0f}}}, 0x7, {0.0f, 0.0f, 0.0f}, -10000},
      {"no routed micro", {{10.0f, 0.0f, 0.0f}}, {{{0.0f, 0.0f, 0.0f}}}, 0x2, {0.0f, 0.0f, 0.0f}, -10000},
      {"silent micros", {{10.0f, 0.0f, 0.0f}}, {{{0.0f, 0.0f, 0.0f}, -10000}, {{5.0f, 0.0f, 0.0f}, -10000}}, 0x7,
       {0.0f, 0.0f, 0.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SLib::SoundDescriptor& descriptor = Descriptor({Record(28, 0, {W(0)})});
    descriptor.mu_MicroMask = c.microMask;
    SoundInstance* instance = Play(descriptor);
    ASSERT_NE(nullptr, instance);
    instance->SetPosition({-3.0f, -3.0f, -3.0f});
    for (const mth::Vector3& p : c.sources) ASSERT_EQ(1u, instance->AddSourcePosition(p));
    Micros(c.micros);
    Frame(instance);
    EXPECT_NEAR(c.expected.x, instance->localPosition.x, 1e-5f);
    EXPECT_NEAR(c.expected.y, instance->localPosition.y, 1e-5f);
    EXPECT_NEAR(c.expected.z, instance->localPosition.z, 1e-5f);
    EXPECT_EQ(c.volumeOffset, instance->volumeOffset);
    instance->StopChildren();
  }
}

}  // namespace

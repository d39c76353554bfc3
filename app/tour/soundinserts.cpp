// The sound tour's moving sound: requested with the sample sounds, played through the sound
// service at the load and moved straight away from micro 0 every frame after it, so that its
// Doppler insert lowers its pitch; its attack envelope and its cone (between the micro and the
// sound's axis) shape its level.
#include <cstdio>
#include <string>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/sound.h"
#include "engine/base/loa/interface.h"
#include "keel/memory/ref32.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/inserts/inserts.h"
#include "slib/objects/soundinstance.h"
#include "slib/services/ai.h"

namespace tour {

namespace {

constexpr u32 kMovingSound = 0x00510011;
// It starts ten away from micro 0 (at the origin) and recedes along the same line at a tenth of
// the speed of sound the Doppler insert assumes.
constexpr mth::Vector3 kMovingStart = {6.0f, 8.0f, 0.0f};
constexpr mth::Vector3 kMovingDirection = {0.6f, 0.8f, 0.0f};
constexpr f32 kMovingSpeed = 30.0f;

struct MovingState {
  u32 reference = 0;
  u32 handle = 0;
  mth::Vector3 position = kMovingStart;
  u32 moves = 0;
};
MovingState g_Moving;

SLib::SoundInstance* MovingInstance() {
  return dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_Moving.handle));
}

}  // namespace

void RequestMovingSound() {
  if (SLib::GetEngine()) SLib::RequestSoundResource(&kMovingSound, &g_Moving.reference, 3);
}

void PlayMovingSound() {
  slib::ai* sound = slib::ai::Get();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_Moving.reference));
  if (!sound || !data || data->kind != 3) return;
  sound->PlaySound(&g_Moving.handle, data, 0, nullptr, nullptr, nullptr);
  g_Moving.position = kMovingStart;
  sound->InstancePosSet(g_Moving.handle, &g_Moving.position);
}

// After every frame from the load on: a frame's step further away (the engine's frame time).
void MoveMovingSound() {
  slib::ai* sound = slib::ai::Get();
  const SLib::Engine* engine = SLib::GetEngine();
  if (!sound || !engine || !g_Moving.handle) return;
  const f32 step = kMovingSpeed * engine->GetFrameTimeStep();
  g_Moving.position = g_Moving.position + kMovingDirection * step;
  sound->InstancePosSet(g_Moving.handle, &g_Moving.position);
  ++g_Moving.moves;
}

// What its inserts made of its last frame: the Doppler pitch at the speed it recedes, the
// attack envelope's state, time and level, and the level of output 0 that the cone left.
void ReportMovingSound() {
  SLib::SoundInstance* instance = MovingInstance();
  if (!instance) {
    ReportLine("moving sound $k%08X not playing", kMovingSound);
    return;
  }
  const SLib::EnvelopeState* envelope = nullptr;
  std::string kinds;
  for (const SLib::Insert* insert : instance->inserts) {
    if (!insert) break;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(insert->kind);
    if (!envelope) envelope = dynamic_cast<const SLib::EnvelopeState*>(insert);
  }
  const mth::Vector3& at = instance->worldPosition;
  ReportLine(
      "moving sound $k%08X: inserts %s; moved %u time(s) to %.1f away, receding at %.1f per second: pitch factor "
      "%.3f (Doppler factor %.2f)",
      kMovingSound, kinds.c_str(), g_Moving.moves, static_cast<double>(mth::Length(at)),
      static_cast<double>(mth::Dot(instance->velocity, kMovingDirection)), static_cast<double>(instance->pitchFactor),
      static_cast<double>(SLib::GetEngine() ? SLib::GetEngine()->GetDopplerFactor() : 0.0f));
  if (envelope)
    ReportLine("moving sound $k%08X attack envelope: state %d at %.3f s, %d mB; cone: output 0 at %d mB", kMovingSound,
               envelope->envelope, static_cast<double>(envelope->time), envelope->level,
               instance->microOutputs[0].level);
}

void ReleaseMovingSound() {
  if (SLib::Engine* engine = SLib::GetEngine()) {
    engine->ReleaseInstance(MovingInstance());
    engine->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_Moving.reference)));
  }
  g_Moving = {};
}

}  // namespace tour

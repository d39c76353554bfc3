#include "engine/types/sound/soundobjecttypes.h"

#include "engine/types/sound/snfglobalrecord.h"

namespace {
bool s_Registered = false;
u32 s_AreaUpdates = 0;
s32 s_OcclusionFrequency = 20000;
s32 s_OcclusionUpdatePeriod = 0;
}  // namespace

void SoundObjectTypes::Register() {
  InitSoundAreaGlobals();
  s_Registered = true;
}
void SoundObjectTypes::ReleaseTables() {
  ShutdownSoundAreaGlobals();
  s_Registered = false;
}
bool SoundObjectTypes::IsRegistered() { return s_Registered; }

void SoundAreas::Update() {
  if (SnfGlobalRecord* record = SnfGlobalRecord::Get()) record->Update();
  ++s_AreaUpdates;
}
u32 SoundAreas::UpdateCount() { return s_AreaUpdates; }

void SoundAreas::SetOcclusionFrequency(f32 frequency) {
  // NaN counts as below the range.
  const f32 clamped = !(frequency >= 50.0f) ? 50.0f : (frequency > 20000.0f ? 20000.0f : frequency);
  s_OcclusionFrequency = static_cast<s32>(clamped);
}
f32 SoundAreas::GetOcclusionFrequency() { return static_cast<f32>(s_OcclusionFrequency); }
void SoundAreas::SetOcclusionUpdatePeriod(s32 frames) { s_OcclusionUpdatePeriod = frames; }
s32 SoundAreas::GetOcclusionUpdatePeriod() { return s_OcclusionUpdatePeriod; }

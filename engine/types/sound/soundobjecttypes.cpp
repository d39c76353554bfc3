/*
 * Sets up and tears down the shared parts behind the sound objects and passes the frame update and
 * the occlusion settings on to them. Update skips the area record or the occlusion service when it
 * is absent. A setting goes either to the live occlusion service or to the variables here, not to
 * both.
 */
#include "engine/types/sound/soundobjecttypes.h"

#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/types/sound/snfocclusion.h"

namespace {
bool s_Registered = false;
u32 s_AreaUpdates = 0;
u32 s_OcclusionFrequency = SnfOcclusion::kDefaultFrequency;
s32 s_OcclusionUpdatePeriod = SnfOcclusion::kDefaultUpdatePeriod;
const snd::LinkerService* s_LinkerService = nullptr;
}  // namespace

// Stores the pointer, not a copy, so the service has to stay alive while it is installed; null
// removes it.
void snd::SetLinkerService(const LinkerService* service) { s_LinkerService = service; }
const snd::LinkerService* snd::GetLinkerService() { return s_LinkerService; }

void SoundObjectTypes::Register() {
  InitSoundAreaGlobals();
  CreateSnfOcclusion();
  s_Registered = true;
}
// Occlusion and areas are taken down in the reverse of the order in which Register set them up.
void SoundObjectTypes::ReleaseTables() {
  SnkPlayer::ReleaseSharedPlayCounts();
  DestroySnfOcclusion();
  ShutdownSoundAreaGlobals();
  s_Registered = false;
}
bool SoundObjectTypes::IsRegistered() { return s_Registered; }

void SoundAreas::Update() {
  if (SnfGlobalRecord* record = SnfGlobalRecord::Get()) record->Update();
  if (SnfOcclusion* occlusion = SnfOcclusion::Get()) occlusion->AgeCache();
  ++s_AreaUpdates;
}

// Before the occlusion service exists (and after it is gone) the settings are kept here.
void SoundAreas::SetOcclusionFrequency(f32 frequency) {
  // NaN counts as below the range; the fraction is dropped.
  const f32 clamped = !(frequency >= 50.0f) ? 50.0f : (frequency > 20000.0f ? 20000.0f : frequency);
  // Clamping comes before the cast because converting NaN or an out-of-range float to u32 is
  // undefined; 440.9 is passed on as 440.
  if (SnfOcclusion* occlusion = SnfOcclusion::Get())
    occlusion->SetFrequency(static_cast<u32>(clamped));
  else
    s_OcclusionFrequency = static_cast<u32>(clamped);
}
f32 SoundAreas::GetOcclusionFrequency() {
  const SnfOcclusion* occlusion = SnfOcclusion::Get();
  return static_cast<f32>(occlusion ? occlusion->GetFrequency() : s_OcclusionFrequency);
}
void SoundAreas::SetOcclusionUpdatePeriod(s32 frames) {
  if (SnfOcclusion* occlusion = SnfOcclusion::Get())
    occlusion->SetUpdatePeriod(frames);
  else
    s_OcclusionUpdatePeriod = frames;
}
s32 SoundAreas::GetOcclusionUpdatePeriod() {
  const SnfOcclusion* occlusion = SnfOcclusion::Get();
  return occlusion ? occlusion->GetUpdatePeriod() : s_OcclusionUpdatePeriod;
}

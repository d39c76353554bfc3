/*
 * Reads a sound key's resource and kind, requests the sound, and drives playback as the track
 * moves through its keys. The methods share the two words of the state's extra block: the first
 * tells whether there is a sound to stop or to ask for its position, the second whether the
 * current key has had its turn. Clearing the first alone silences a key without letting it start
 * again; OnEnd clears both, so the key can sound anew.
 */
#include "engine/types/events/soundkind.h"

#include <cmath>
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/services/ai.h"

namespace {

// The handle still names a live object of the sound engine.
bool IsLiveHandle(u32 handle) {
  SLib::Engine* engine = SLib::GetEngine();
  SLib::SoundObject* object = handle ? SLib::InstanceFromHandle(handle) : nullptr;
  return engine && object && engine->IsValidObject(object);
}

void StopStored(u32* extra) {
  if (!extra) return;
  if (extra[0])
    if (slib::ai* service = slib::ai::Get()) service->InstanceStop(extra[0]);
  extra[0] = 0;
}

}  // namespace

bool SoundKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  soundKey = stream.U32();
  soundKind = stream.U32();
  if (!stream.Ok()) return false;
  if (soundKind == 0) soundKind = kDefaultSoundKind;
  if (soundKey != 0)
    if (loa::Interface* loading = loa::GetInterface())
      loading->Request(soundKey, &sound, &SLib::LoadSoundResource, soundKind, 1);
  return true;
}

void SoundKey::Release() {
  if (sound)
    if (SLib::EngineBase* engine = SLib::GetEngine())
      engine->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(sound)));
  sound = 0;
}

void SoundTrack::TriggerKey(EventTrackPlayer*, TrackState* state, f32 dt) {
  slib::ai* service = slib::ai::Get();
  if (!service || !state || state->keyIndex >= keys.Count()) return;
  u32* extra = state->AllocExtra();
  if (!extra) return;
  // The sound may have ended on its own. Dropping just the handle keeps later calls off a dead
  // object, while word 1 still blocks a second start in this key.
  if (extra[0] && !IsLiveHandle(extra[0])) extra[0] = 0;
  const SoundKey& key = keys[state->keyIndex];
  const u32 sounding = u32(state->keyIndex) + 1;
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(key.sound));
  if (!data) {
    StopStored(extra);
    extra[1] = sounding;
    return;
  }
  // For key index 2, word 1 at 3 with no handle means the sound already ran, so nothing starts;
  // word 1 at 2 means the key was just entered, so its sound does.
  if (!(extra[0] && extra[1] == sounding)) {
    StopStored(extra);
    if (extra[1] != sounding) {
      u32 handle = 0;
      service->PlaySound(&handle, data, kPlayFlags, nullptr, nullptr, nullptr);
      if (handle) service->InstanceOwnerSet(handle, state->target.Get(), 1, 1, 255);
      if (s_OnPlay) s_OnPlay(key, handle);
      extra[0] = handle;
      extra[1] = sounding;
    }
  }
  // A step of zero leaves the state's time alone, even while the sound plays.
  if (!extra[0] || extra[1] != sounding || dt == 0.0f) return;
  if (service->InstanceState(extra[0]) == kFinished) {
    StopStored(extra);
    return;
  }
  const f32 position = service->InstanceSeekTimeGet(extra[0], 1);
  // A NaN, infinite or negative position is ignored, and the state's time stays as it was.
  if (std::isfinite(position) && position >= 0.0f) state->time = position;
}

void SoundTrack::OnEnd(TrackState* state) {
  EventTrack::OnEnd(state);
  if (!state) return;
  if (u32* extra = state->Extra()) {
    StopStored(extra);
    extra[1] = 0;
  }
}

void SoundTrack::SetTime(EventTrackPlayer* player, TrackState* state, f32 t, f32 tick) {
  if (u32* extra = state ? state->Extra() : nullptr) {
    if (extra[0] && !IsLiveHandle(extra[0])) extra[0] = 0;
    StopStored(extra);
  }
  EventTrack::SetTime(player, state, t, tick);
}

void RegisterSoundEventKind() {
  EventTrackKinds::Register(SoundKey::kKind, [] { return static_cast<EventTrack*>(new (std::nothrow) SoundTrack); });
}

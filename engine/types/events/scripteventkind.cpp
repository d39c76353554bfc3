/*
 * Carries a stored script trigger from the stream to its execution. Load creates and fills it,
 * Resolve prepares and registers it, and TriggerKey executes it when its key comes up.
 */
#include "engine/types/events/scripteventkind.h"

#include <new>

#include "engine/script/ai/storedtrigger.h"
#include "engine/world/worldfilecursor.h"

bool ScriptEventKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  stream.U32();
  if (!stream.Ok()) return false;
  // Frees an earlier trigger, so loading a key again does not leak it.
  Release();
  binding = new (std::nothrow) StoredTrigger;
  if (!binding) return false;
  // If the chunk fails to read, the trigger stays in binding until Release deletes it.
  return binding->Load(stream.Reader()) && stream.Check();
}

void ScriptEventKey::Release() {
  delete binding;
  // Cleared so that a second Release deletes nothing.
  binding = nullptr;
}

void ScriptEventTrack::Resolve() {
  for (u32 i = 0; i < keys.Count(); ++i) {
    if (StoredTrigger* binding = keys[i].binding) {
      binding->Prepare();
      binding->Register();
    }
  }
}

void ScriptEventTrack::TriggerKey(EventTrackPlayer*, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  if (StoredTrigger* binding = keys[state->keyIndex].binding) binding->Execute();
}

void RegisterScriptEventKind() {
  EventTrackKinds::Register(ScriptEventKey::kKind,
                            [] { return static_cast<EventTrack*>(new (std::nothrow) ScriptEventTrack); });
}

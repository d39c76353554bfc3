/*
 * Announces dialogue lines as a track plays. Keys request their text records through a loader
 * shared by the whole program, so it has to be installed before sets load. The track's optional
 * binding is read after the keys, registered once in Resolve, and raised in TriggerKey after the
 * listener hub has been told of the line.
 */
#include "engine/types/events/dialoguekind.h"

#include <new>

#include "engine/anim/eventtrackplayer.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/trackrunner.h"
#include "engine/types/events/dialoguelistenerhub.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

loa::Loader s_TextLoader = nullptr;
void (*s_DestroyText)(void*) = nullptr;

}  // namespace

void SetDialogueTextLoader(loa::Loader loader, void (*destroy)(void* record)) {
  s_TextLoader = loader;
  s_DestroyText = destroy;
}
loa::Loader DialogueTextLoader() { return s_TextLoader; }

bool DialogueKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  textKey = stream.U32();
  speaker = stream.U32();
  if (!stream.Ok()) return false;
  if (textKey != 0 && s_TextLoader)
    if (loa::Interface* loading = loa::GetInterface()) loading->Request(textKey, &text, s_TextLoader, 0, 1);
  return true;
}

void DialogueKey::Release() {
  if (void* record = Keel::FromRef32(text)) {
    loa::Interface* loading = loa::GetInterface();
    // The record is destroyed when the loading service reports its last use gone, or directly when
    // there is no service.
    if ((!loading || loading->Release(record)) && s_DestroyText) s_DestroyText(record);
  }
  text = 0;
}

u32 DialogueKey::LineKey() const {
  const auto* record = static_cast<const u32*>(Keel::FromRef32(text));
  return record ? record[0] : 0;
}

bool DialogueTrack::LoadBlock(worldfile::Cursor& stream, const DataFileHeader&) {
  mode = stream.U32();
  // The registered bit is runtime state: a stored 0x3 becomes 0x2, as otherwise Resolve would skip
  // registering the new binding.
  lineFlags = stream.U32() & ~kBindingRegistered;
  if (!stream.Ok()) return false;
  // The legacy words lie before the trigger record, so they must be consumed first.
  if (mode == kLegacyMode && !ReadLegacyScriptInstance(stream)) return false;
  // Deleting first keeps a repeated load from leaking the earlier binding.
  delete binding;
  binding = new (std::nothrow) StoredTrigger;
  if (!binding) return stream.Fail();
  return binding->Load(stream.Reader()) && stream.Check();
}

void DialogueTrack::Resolve() {
  if (!binding || (lineFlags & kBindingRegistered)) return;
  binding->Prepare();
  binding->Register();
  lineFlags |= kBindingRegistered;
}

void DialogueTrack::Destroy() {
  delete binding;
  binding = nullptr;
  EventTrack::Destroy();
}

void DialogueTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  const DialogueKey& key = keys[state->keyIndex];
  // A speaker index above 0xFFFF, or a player without effects, gives a null speaker; the line is
  // still announced.
  GameObject* speaker = player && player->effects && key.speaker <= DialogueKey::kMaxSpeaker
                            ? player->FindTarget(key.speaker)
                            : nullptr;
  const u32 line = key.LineKey();
  // 0 on the first trigger of a segment, 1 on later ones, so listeners can tell a new line from a
  // continuing one.
  const u32 repeat = (state->flags & TrackState::kTriggered) ? 1 : 0;
  DialogueListenerHub::Get().Broadcast(&line, repeat, state->time, state->end, speaker, 0);
  if (!binding) return;
  ScriptScratchStock block;
  ScriptStock* stock = block.Get();
  if (!stock) return;
  stock->words[0] = line;
  stock->words[1] = 0;
  // Only the binding's block gets the fixed duration; the hub was passed state->end either way.
  const f32 duration = (lineFlags & kFixedDuration) ? static_cast<f32>(kLineDuration) : state->end;
  // Copies the float's bits unconverted: 10000 is stored as 0x461C4000.
  __builtin_memcpy(&stock->words[5], &duration, 4);
  stock->words[6] = 0;
  binding->Execute(ai::TypedReference{stock, sizeof(ScriptStock), kBlockClass, 0});
}

void RegisterDialogueEventKind() {
  EventTrackKinds::Register(DialogueKey::kKind,
                            [] { return static_cast<EventTrack*>(new (std::nothrow) DialogueTrack); });
}

/*
 * Reads the event actions of animation keys and carries them out when a key triggers.
 * EventAction::Load picks the action object by the kind word and lets it read its own payload from
 * the same stream, so each kind must consume exactly its own words. Trigger passes on only the
 * flags the record's mask lets through, and the sound action looks up the owner's bank anew each
 * time. Purge clears finished running records.
 */
#include "engine/anim/events/eventaction.h"

#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/soundbank.h"
#include "engine/world/gameobject.h"
#include "slib/services/ai.h"

namespace {

// One word of the event data; false when the stream ends first.
bool ReadEventWord(StreamReader& reader, u32* word) {
  *word = 0;
  // A partly read word counts as a failure.
  return reader.ReadU32(word) == 4;
}

}  // namespace

bool InertEventAction::Load(StreamReader& reader, const EventLoadContext&) { return ReadEventWord(reader, &value); }

bool SoundEventAction::Load(StreamReader& reader, const EventLoadContext& context) {
  if (!ReadEventWord(reader, &bankOccurrence)) return false;
  soundItem = 0;
  // Version 33 stores three words and version 34 four, with the item in second place.
  if (context.version > kLastVersionWithoutItem && !ReadEventWord(reader, &soundItem)) return false;
  return ReadEventWord(reader, &subSound) && ReadEventWord(reader, &attachment);
}

void SoundEventAction::Trigger(u32 flags, GameObject* owner) {
  if (!owner) return;
  // Play wins when both bits are set: flags 3 start the sound and stop nothing.
  if (flags & kFlagPlay) {
    Modifier* bank = owner->GetModifier(SnkModifier::kType, bankOccurrence);
    if (!bank) return;
    const u32 handle = SoundBankService::Play(owner, bank, soundItem, subSound, 0);
    if (s_OnPlay) s_OnPlay(*this, owner, handle);
    // The instance follows the owner, at the bone the attachment names (255: the owner
    // itself).
    if (slib::ai* sound = slib::ai::Get(); sound && handle) sound->InstanceOwnerSet(handle, owner, 1, 1, attachment);
  } else if (flags & kFlagStop) {
    Stop(owner);
  }
}

void SoundEventAction::Stop(GameObject* owner) {
  if (!owner) return;
  Modifier* bank = owner->GetModifier(SnkModifier::kType, bankOccurrence);
  if (!bank) return;
  slib::ai* sound = slib::ai::Get();
  if (!sound) return;
  SLib::SoundData* data = nullptr;
  // The play path keeps no instance handle, so stopping goes by the sub-sound's data and the
  // owner. data stays null when the lookup fills nothing in.
  sound->GetBankItem(&data, SoundBankService::GetItem(bank, soundItem), subSound);
  if (data) sound->StopSound(data, owner);
}

bool EventAction::Load(StreamReader& reader, const EventLoadContext& context) {
  // Dropped first, so a failed load does not leave the earlier action in place.
  action.reset();
  if (!ReadEventWord(reader, &firstWord) || !ReadEventWord(reader, &secondWord) || !ReadEventWord(reader, &mask) ||
      !ReadEventWord(reader, &kind))
    return false;
  std::shared_ptr<EventActionBase> loaded;
  if (kind == kKindInert) {
    loaded = std::make_shared<InertEventAction>();
  } else if (kind == kKindSound) {
    loaded = std::make_shared<SoundEventAction>();
  } else {
    // The payload length of an unknown kind is not known here, so it cannot be skipped either.
    return false;
  }
  if (!loaded->Load(reader, context)) return false;
  // Stored only once its payload is complete.
  action = std::move(loaded);
  return true;
}

void EventAction::Trigger(u32 flags, GameObject* owner) const {
  // With flags 3 and mask 2 the action gets 2, so a sound stops where the unmasked 3 would play
  // it.
  if (action) action->Trigger(flags & mask, owner);
}

// Purge deletes the records it removes, so they must come from new.
bool RunningEventActions::Add(PointerArray& records, RunningEventAction* record) { return records.Append(record); }

void RunningEventActions::Purge(PointerArray& records) {
  // The index moves on only past a kept record. With A, B, C and A finished, C moves to place 0
  // and is examined before B, so the order is not preserved.
  for (u32 i = 0; i < records.Count();) {
    auto* record = static_cast<RunningEventAction*>(records[i]);
    record->startMarker = 0.0f;
    if (record->flags & RunningEventAction::kFinished) {
      records.RemoveSwap(i);  // the last record takes the place: look at it next
      delete record;
    } else {
      ++i;
    }
  }
}

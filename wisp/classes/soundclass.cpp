/*
 * Gives script Sound objects a native Record and plays sounds from it. The constructor, index 16,
 * attaches the Record, attachSound stores the id of an exported sound, and start looks that id up
 * again and hands the Record's SoundRecord to the player's slot. The slot works with a pointer
 * into the Record, so the sound has to be stopped before the Record is changed to other data or
 * deleted.
 */
#include "wisp/classes/soundclass.h"

#include <cmath>
#include <cstring>
#include <new>

#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp::SoundClass {

namespace {

// The finalizer: a sound still playing from the record is ended before the record goes.
void Finalize(ScriptObject* object, void* data) {
  auto* record = static_cast<Record*>(data);
  if (!record) return;
  if (object && object->Player()) {
    auto* player = static_cast<Player*>(object->Player());
    SoundSlot& slot = player->Sounds();
    // The slot may be playing another object's sound by now, so it is stopped just when it holds
    // this one.
    if (slot.Current() == &record->sound) slot.StopCurrent();
    // Balances the count the constructor added.
    player->CountSoundObject(false);
  }
  record->sound.SetCompletion(nullptr);
  delete record;
}

std::string Text(Player& p, const Value& value) {
  char* text = p.ValueToString(value);
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

// The target clip: the root movie without a path, else the clip the path names (null when
// it names none).
MovieClip* TargetOf(Player& p, const Record& record) {
  MovieClip* root = p.FindLevel(0);
  if (record.targetPath.empty()) return root;
  // A path is followed from the clip whose script made the call, and from the root when there is
  // none.
  MovieClip* base = p.NativeCaller() ? p.NativeCaller() : root;
  return base ? p.FindClipFrom(base, record.targetPath.c_str()) : nullptr;
}

// Puts the do-nothing "duration" (9 get, 10 set) and "position" (11, 12) accessors on the
// object's prototype, once.
void AddTimeProperties(Player& p, ScriptObject* self) {
  Value prototype;
  p.GetMemberByName(self, "__proto__", prototype, 0);
  if (ScriptObject* target = prototype.AsObject()) {
    const struct {
      const char* name;
      u32 getter;
    } properties[] = {{"duration", 9}, {"position", 11}};
    for (const auto& property : properties) {
      // Several Sound objects can share a prototype, so a property that is already there is left
      // alone.
      if (target->FindMemberByText(property.name)) continue;
      Value getter, setter;
      NativeTable::Make(&p, 500, property.getter, false, getter);
      // A setter's index is its getter's plus one: 9 and 10, then 11 and 12.
      NativeTable::Make(&p, 500, property.getter + 1, false, setter);
      target->AddProperty(property.name, getter, setter);
      getter.Release(p.GetContext());
      setter.Release(p.GetContext());
    }
  }
  prototype.Release(p.GetContext());
}

}  // namespace

Record* RecordOf(ScriptObject* object) {
  // The kind is checked before the cast, because objects of other kinds may keep something else as
  // user data.
  return object && object->KindCode() == kObjectKind ? static_cast<Record*>(object->GetUserData()) : nullptr;
}

void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  (void)result;
  Player& p = NativePlayer(core);
  const u32 index = NativeIndexOf(callee);
  if (index == 16) {
    if (!IsNativeConstruction(p, self)) return;
    auto* record = new (std::nothrow) Record();
    if (!record) return;
    if (count > 0) {
      const Value& target = arguments[0].Inner();
      if (target.GetType() != Value::kUndefined && target.GetType() != Value::kNull)
        record->targetPath = Text(p, target);
    }
    // When either step fails, the pointer is taken off the object before the record is deleted, so
    // that the object is not left with a dangling one.
    if (!self->SetUserData(record) || !self->SetFinalizer(&Finalize)) {
      self->SetUserData(nullptr);
      delete record;
      return;
    }
    // Set last: until then RecordOf answers null for this object.
    self->SetKindCode(kObjectKind);
    p.CountSoundObject(true);
    return;
  }
  Record* record = RecordOf(self);
  if (!record) return;
  MovieClip* target = nullptr;
  // Just these two methods need a clip, so the others do not pay for the path lookup.
  if (index == 7 || index == 8) {
    target = TargetOf(p, *record);
    if (!target) return;
  }
  switch (index) {
    case 7: {
      if (count < 1) return;
      MovieClip* movie = target->Root();
      const std::string name = Text(p, arguments[0]);
      // An export can be an alias of another character; the chain is followed to its end before
      // the kind is tested.
      Character* sound = movie && !name.empty() ? movie->FindExport(name.c_str()) : nullptr;
      while (sound && sound->aliasOf) sound = sound->aliasOf;
      if (!sound || sound->kind != Character::kSound) return;
      // The id is kept rather than the Character pointer, so start finds the sound afresh in the
      // target's movie.
      record->soundId = sound->id;
      record->attached = 1;
      AddTimeProperties(p, self);
      return;
    }
    case 8: {
      if (!record->attached) return;
      MovieClip* movie = target->Root();
      Character* sound = movie ? movie->FindCharacter(static_cast<u16>(record->soundId)) : nullptr;
      while (sound && sound->aliasOf) sound = sound->aliasOf;
      if (!sound || sound->kind != Character::kSound || !sound->data) return;
      double offset = 0;
      if (count > 0) {
        const std::string first = Text(p, arguments[0]);
        // An argument that reads "undefined" counts as no offset, so a call with undefined and 3
        // plays from 0 and passes 3 as loops.
        if (first != "undefined") offset = p.ToNumber(arguments[0]);
      }
      const s32 loops = count > 1 ? IntegerOf(p, arguments[1]) : 0;
      // Starting the same sound again keeps the SoundRecord. For other data, the slot must let go
      // of it and its completion be reset before it is overwritten.
      if (record->sound.data != sound->data) {
        if (p.Sounds().Current() == &record->sound) p.Sounds().StopCurrent();
        record->sound.SetCompletion(nullptr);
        record->sound = SoundRecord();
        record->sound.data = sound->data;
        record->sound.length = sound->length;
        record->sound.kind = -1;
      }
      // The slot gets the address of a member of the Record, which is why Finalize stops it before
      // the delete.
      p.Sounds().Play(&record->sound, loops, target, offset);
      return;
    }
    default: return;
  }
}

}  // namespace Wisp::SoundClass

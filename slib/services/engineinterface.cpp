/*
 * Passes requests from the engine's other systems on to the sound engine, which it fetches anew in
 * each call, so nothing is cached here. Channel requests go straight to one sound object, after a
 * test of its data kind. Notifications are sorted by kind: fades and general pauses go to the
 * engine as a whole, while news of a game object leads to a walk over the instance tables that
 * changes only the sounds tied to that object. Those walks run only when the engine's reference
 * registry knows the object, so sounds must be counted there before their parents or sources
 * report anything.
 */
#include "slib/services/engineinterface.h"

#include <cstring>
#include <new>

#include "slib/core/host.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/audiblesound.h"
#include "slib/objects/soundinstance.h"
#include "slib/propagation/propagation.h"

namespace slib {

com::ClassRecord EngineImplementation::s_ClassRecord = {"slib::EngineImplementation", &EngineImplementation::Create,
                                                        sizeof(EngineImplementation), nullptr, nullptr, nullptr};
namespace {

com::ClassRecordLink s_EngineInterfaceLink(EngineImplementation::s_ClassRecord);

using SLib::SoundObject;

// Data flags that decide what happens to a sound whose parent object goes or changes state.
constexpr u16 kStopWithParent = 0x100;
constexpr u16 kStopWhenParentSuspended = 0x200;
// Where a sound's data carries both the pause and the stop flag of a pair, pause wins, because it
// is tested first: flags 0x600 pause the sound and never stop it.
constexpr u16 kPauseWhenParentSuspended = 0x400;
constexpr u16 kStopWhenParentSectorSuspended = 0x800;
constexpr u16 kPauseWhenParentSectorSuspended = 0x1000;
// The pause reasons a suspended parent gives its sounds.
constexpr u32 kParentSuspendedPause = 0x200;
// These two are bits of the pause mask, not data flags, although the numbers overlap: 0x400 here
// is the sector reason, while in the data flags it asks for a pause on plain suspension.
constexpr u32 kParentSectorSuspendedPause = 0x400;

// The objects of the four tables in the order of the notifications' walks.
template <class Visit>
void ForEachNotified(SLib::EngineBase& engine, Visit visit) {
  for (u32 capacity : {128u, 32u, 64u, 512u}) {
    SLib::InstanceTable& table = engine.Table(capacity);
    // The visitors use the item without a null test, so every index below Count must hold an
    // object. Count is read again on each pass.
    for (u32 i = 0; i < table.Count(); ++i) visit(table.Item(i));
  }
}

// Also the null guard for its callers: after true, both the object and its data may be
// dereferenced.
bool IsAudibleKind(const SoundObject* object) {
  if (!object || !object->data) return false;
  const u32 kind = object->data->kind;
  return kind == 3 || kind == 4 || kind == 10 || kind == 12;
}

// The matrix of a source object (its own for bone 255), twelve floats; false when missing.
bool ObjectMatrix(GameObject* object, u32 bone, f32* rowsAndPosition) {
  // Either host hook may be unset, which counts as a missing matrix, so callers need a fallback
  // orientation.
  const SLib::Host& host = SLib::GetHost();
  if (bone == SoundObject::kOwnMatrix) return host.objectMatrix && host.objectMatrix(object, rowsAndPosition);
  return host.boneMatrix && host.boneMatrix(object, bone, rowsAndPosition);
}

// A game object is going: the sounds it placed keep where it last was, the sounds it parented
// lose it (and stop when their data asks so), and sound instances drop it as a source.
void ObjectDestroyed(SLib::EngineBase& engine, void* object) {
  // Listeners that followed the object stop following it.
  if (SLib::MixState* mix = engine.GetMixState(); mix && object) mix->Unbind(static_cast<GameObject*>(object));
  // Listeners are unbound before this test, whatever its result; the walk and the propagation
  // notice below need it to pass. The object must still be readable during this call, as its
  // locator and matrices are looked up.
  if (!object || !engine.EngineObjectForget(object)) return;
  auto* gameObject = static_cast<GameObject*>(object);
  ForEachNotified(engine, [&](SoundObject* sound) {
    if (sound->positionSource == gameObject) {
      // Seeded with the sound's present position, which remains if the lookup writes nothing.
      mth::Vector3 last = sound->worldPosition;
      SLib::GetLocatorPosition(last, gameObject, sound->positionBone);
      sound->SetPosition(last);
    }
    if (sound->orientationSource == gameObject) {
      f32 matrix[12];
      if (ObjectMatrix(gameObject, sound->orientationBone, matrix))
        sound->SetOrientation(matrix);
      else
        sound->SetOrientation(sound->worldOrientation);
    }
    // The parent is cleared even for sounds with kFlagParentUpdates; that flag only spares them
    // the stop.
    if (sound->parent == object) {
      sound->parent = nullptr;
      sound->parentKind = 0;
      if (sound->data && (sound->data->flags & kStopWithParent) && !(sound->flags & SoundObject::kFlagParentUpdates))
        sound->Request(SoundObject::kRequestStop);
    }
    if (auto* instance = dynamic_cast<SLib::SoundInstance*>(sound); instance && instance->FindSource(gameObject) >= 0)
      instance->RemoveSource(gameObject);
  });
  if (SLib::PropagationManager* propagation = engine.GetPropagation()) propagation->OnObjectDestroyed(gameObject);
}

// A parent object was suspended or resumed (kinds 15 to 18).
void ParentStateChanged(SLib::EngineBase& engine, u32 kind, void* object) {
  // An object without counted uses has no sounds to change, which saves walking the four tables.
  if (!object || engine.EngineObjectUses(object) == 0) return;
  ForEachNotified(engine, [&](SoundObject* sound) {
    if ((sound->flags & SoundObject::kFlagParentUpdates) || sound->parent != object || !sound->data) return;
    const u16 dataFlags = sound->data->flags;
    switch (kind) {
      case EngineInterface::kParentSuspended:
        if (dataFlags & kPauseWhenParentSuspended)
          sound->AddPauseMask(kParentSuspendedPause);
        else if (dataFlags & kStopWhenParentSuspended)
          sound->Request(SoundObject::kRequestStop);
        break;
      case EngineInterface::kParentResumed:
        // Resuming only takes back the pause reason. A sound that was stopped on suspension is not
        // restarted.
        if (dataFlags & kPauseWhenParentSuspended) sound->RemovePauseMask(kParentSuspendedPause);
        break;
      case EngineInterface::kParentSuspendedBySector:
        if (dataFlags & kPauseWhenParentSectorSuspended)
          sound->AddPauseMask(kParentSectorSuspendedPause);
        else if (dataFlags & kStopWhenParentSectorSuspended)
          sound->Request(SoundObject::kRequestStop);
        break;
      case EngineInterface::kParentResumedBySector:
        if (dataFlags & kPauseWhenParentSectorSuspended) sound->RemovePauseMask(kParentSectorSuspendedPause);
        break;
      default: break;
    }
  });
}

}  // namespace

// Builds in the caller's memory, which must hold sizeof(EngineImplementation) bytes, or on the
// heap when given null; a failed allocation gives null.
com::Interface* EngineImplementation::Create(void* memory) {
  return memory ? new (memory) EngineImplementation() : new (std::nothrow) EngineImplementation();
}

EngineInterface* EngineInterface::Get() { return static_cast<EngineInterface*>(EngineImplementation::s_ClassRecord.singleton); }

void* EngineInterface::GetXAudio2() {
  SLib::Engine* engine = SLib::Engine::IfUsable(SLib::GetEngine());
  return engine ? engine->GetXAudio2() : nullptr;
}

// Offsets accumulate: two calls with -600 on a one-channel sound lower volumeOffset by 1200. With
// two channels, channel 1 and -600 reach AddSendVolume once per micro output, from 0 to 5.
void EngineInterface::AddChannelVolume(SoundObject* object, u32 channel, s32 millibels) {
  if (!IsAudibleKind(object)) return;
  if (object->channels != 1) {
    if (auto* audible = dynamic_cast<SLib::AudibleSound*>(object))
      for (u32 output = 0; output < SLib::AudibleSound::kMicroOutputs; ++output)
        audible->AddSendVolume(output, channel, millibels);
  } else if (channel == 0) {
    object->volumeOffset += millibels;
  }
}

void EngineInterface::SetChannelPosition(SoundObject* object, u32 channel, const mth::Vector3& position) {
  if (!IsAudibleKind(object)) return;
  // Unlike AddChannelVolume, a one-channel sound takes the position whatever channel number is
  // given.
  if (object->channels == 1) {
    object->SetPosition(position);
  } else if (auto* audible = dynamic_cast<SLib::AudibleSound*>(object)) {
    audible->SetChannelPosition(channel, position);
  }
}

// The object matters only for kinds 4 and 14 to 18, and the last argument is ignored.
void EngineInterface::Notify(u32 kind, void* object, u32) {
  SLib::Engine* engine = SLib::GetEngine();
  if (!engine) return;
  switch (kind) {
    case kFadeOutLevel0: engine->StartFadeOut(0); break;
    case kFadeInLevel0: engine->StartFadeIn(0); break;
    case kFadeOutLevel1: engine->StartFadeOut(1); break;
    case kFadeInLevel1: engine->StartFadeIn(1); break;
    case kFocusSet:
      // The focus is stored before the pause, so that PauseAll can already tell which object to
      // spare.
      engine->SetFocusObject(object);
      engine->PauseAll(SoundObject::kGeneralPause, 0);
      break;
    case kFocusCleared:
      engine->SetFocusObject(nullptr);
      engine->ResumeAll(SoundObject::kGeneralPause, 0);
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: {
      // Pairs of kinds pause and resume one reason for every object.
      constexpr u32 kReasons[] = {0x100, 0x20, 0x40, 0x80};
      // Kind 9 gives (9 - 6) / 2 = 1, reason 0x20, and its odd remainder means resume. The case
      // labels keep the index within 0 to 3.
      const u32 reason = kReasons[(kind - kPauseAll) / 2];
      if ((kind - kPauseAll) % 2 == 0)
        engine->PauseAll(reason, 0);
      else
        engine->ResumeAll(reason, 0);
      break;
    }
    case kObjectDestroyed: ObjectDestroyed(*engine, object); break;
    case kParentSuspended:
    case kParentResumed:
    case kParentSuspendedBySector:
    case kParentResumedBySector: ParentStateChanged(*engine, kind, object); break;
    default: break;
  }
}

void EngineInterface::ReleaseLowPriority(s32 priority) {
  if (SLib::Engine* engine = SLib::GetEngine()) engine->DestroyUnderPriority(static_cast<u32>(priority));
}

}  // namespace slib

// The sound engine's service "slib::ai" (class slib::ai_Implementation): what scripts and
// gameplay code ask of the sound engine. Sounds are played from sound data objects and named
// by 32-bit handles afterwards; every handle operation looks the handle up first, and a stale
// or invalid handle is never an error: setters do nothing and getters answer fixed defaults.
// Besides the instances there are the listeners ("micros"), banks and their merges, prefetch,
// switches, clustering, group offsets and the 3D propagation settings; operations whose engine
// objects do not exist answer their defaults. The service holds no state but a client token;
// every operation reads the engine pointer when called. Main thread.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/math/vector.h"
#include "slib/core/slibengine.h"

class GameObject;

namespace SLib {
class SoundData;
class SoundObject;
struct SoundBankResource;
}  // namespace SLib

namespace slib {

// Orientations of three row vectors: R0 the horizon (x axis), R1 the sight (y axis), R2 the
// banking (z axis), nine floats. Each builder normalises its two inputs (a zero vector stays
// zero) and makes an orthonormal frame around the first; when the two are parallel the second
// is nudged (its y by 1) so that a frame still results.
void OrientationFromHorizon(const mth::Vector3& horizon, const mth::Vector3& banking, f32* rows);
void OrientationFromSight(const mth::Vector3& sight, const mth::Vector3& banking, f32* rows);
void OrientationFromBanking(const mth::Vector3& banking, const mth::Vector3& sight, f32* rows);

// The operations in their slot order (after the three of com::Interface).
class ai : public com::Interface {
 public:
  // PlaySound's flags.
  static constexpr u32 kPlayNoRelease = 0x1;  // clear: the instance is kept when it stops
  static constexpr u32 kPlayLooped = 0x4;
  static constexpr u32 kPlayRandomStart = 0x8;
  static constexpr u32 kPlayExtra = 0x20;
  // InstanceParamSet's indexes: the instance's variables and the global parameter table.
  static constexpr u32 kFirstVariable = 110;
  static constexpr u32 kFirstGlobalParameter = 150;

  // The published service, or null.
  static ai* Get();

  // Keeps a client's token (one word for the process); Clear clears it when it is the
  // token given and answers the word.
  virtual void SetClientToken(u32 token);
  virtual u32 ClearClientToken(u32 token);
  // Asks every sound object of the data's key whose direct parent is the object (none for a
  // null object) to stop. Nothing for null data.
  virtual void StopSound(SLib::SoundData* data, void* parent);
  // Stops every object below the priority (clamped to 0 to 255) that is no child.
  virtual void StopAllUnderPriority(s32 priority);
  virtual void StopAll();
  // While started: releases every object below the priority (clamped to 0 to 255) that is no
  // child, with its children.
  virtual void DestroyAllUnderPriority(s32 priority);
  // Stored in the main output device's record; the engine does not read it.
  virtual void SetDeviceStateWord(u32 value);
  // Stores the flag in the main output device's record and mutes or unmutes the four aux
  // buses.
  virtual void SetOutputMute(u32 on);
  virtual void NoOperation(u32) {}
  // out = the registered sound data of the key, or null.
  virtual void FindSoundData(SLib::SoundData** out, u32 key);
  // Seconds of the data's first wave; 0 without one.
  virtual f32 GetSoundDataDuration(SLib::SoundData* data);
  // out = a container's selection (0xFFFF while it selects none), -1 for other kinds or null.
  virtual void GetContainerSelection(s32* out, SLib::SoundData* data);
  virtual void PrefetchRequest(SLib::SoundData* data);
  virtual void PrefetchDestroy(SLib::SoundData* data);
  virtual u32 PrefetchIsDone(SLib::SoundData* data);
  virtual u32 SwitchVariableIsValid(u32 id);
  virtual void SwitchSetValue(void* owner, u32 id, u32 value);
  virtual u32 SwitchGetValue(void* owner, u32 id);
  // Emitters of a cluster sound (data kind 11); the index registered, 0 for another kind.
  virtual u32 ClusteringRegisterElement(u32 handle, const mth::Vector3* position, u32 variant);
  virtual void ClusteringUpdateElement(u32 handle, u32 index, const mth::Vector3* position, u32 variant);
  virtual void ClusteringUnregisterElement(u32 handle, u32 index);
  virtual void ClusteringSetReferenceMicro(u32 micro);
  // Creates an instance of the data at the data's own priority, with the end callback and its
  // data and the owner: out = its new handle, 0 for null data or when nothing was made. The
  // caller's flags translate to creation flags (kPlay* above).
  virtual void PlaySound(u32* out, SLib::SoundData* data, u32 flags, SLib::EndCallback endCallback, void* callbackData,
                         void* owner);
  virtual void InstanceStop(u32 handle);
  virtual void InstancePause(u32 handle);
  virtual void InstanceResume(u32 handle);
  // From the object's activity state (4 paused, 1 waiting to play, else its activity bits):
  // 5 with bit 0x4, else 2 with 0x8, 4 with 0x2, 3 with 0x1, else 1 (also for an invalid
  // handle).
  virtual u32 InstanceState(u32 handle);
  virtual u32 InstanceHasVoice(u32 handle);
  // Seconds played: in the wave (total 0) or since the start.
  virtual f32 InstanceSeekTimeGet(u32 handle, u32 total);
  // Seeks when 0 <= seconds < the duration (never on a looping sound).
  virtual void InstanceSeekTimeSet(u32 handle, f32 seconds);
  // Switches the parameter-link insert of kind index + 8 on or off.
  virtual void InstanceInsertActivate(u32 handle, u32 index, u32 on);
  // Indexes 110 to 125: the instance's variables; 150 to 181: the global parameter table
  // (no handle needed). Other indexes are ignored and read 0.
  virtual void InstanceParamSet(u32 handle, u32 index, f32 value);
  virtual f32 InstanceParamGet(u32 handle, u32 index);
  // Parents the instance to the object, following its position (attach) and orientation
  // (orient), at the bone or the object's own matrix (255). A null object does nothing; a
  // dying one is reported destroyed instead.
  virtual void InstanceOwnerSet(u32 handle, GameObject* object, u32 attach, u32 orient, u32 bone);
  virtual void* InstanceOwnerGet(u32 handle);
  // The getters write nothing through a null pointer.
  virtual void InstancePosGet(u32 handle, mth::Vector3* out);
  virtual void InstancePosSet(u32 handle, const mth::Vector3* position);
  virtual void InstanceSightSet(u32 handle, const mth::Vector3* sight, const mth::Vector3* banking);
  virtual void InstanceSightGet(u32 handle, mth::Vector3* out);
  virtual void InstanceBankingSet(u32 handle, const mth::Vector3* banking, const mth::Vector3* sight);
  virtual void InstanceBankingGet(u32 handle, mth::Vector3* out);
  virtual void InstanceHorizonSet(u32 handle, const mth::Vector3* horizon, const mth::Vector3* banking);
  virtual void InstanceHorizonGet(u32 handle, mth::Vector3* out);
  // Cue reporting on or off.
  virtual void InstanceFlagSet(u32 handle, u32 on);
  // The cues crossed this frame matching the label code and number (-1: any), with the first
  // match's other half written back; -1 for an invalid handle.
  virtual s32 InstanceMarkerGet(u32 handle, s32* labelCode, s32* labelNumber);
  // Keeps the sound playing for six more updates; the object.
  virtual SLib::SoundObject* InstanceKeepAlive(u32 handle);
  // InstanceMarkerGet with a four-character code, looked up and written back in lower case.
  virtual s32 InstanceMarkerGetByName(u32 handle, char* labelCode, s32* labelNumber);
  // Extra emitters of a sound instance (data kind 3).
  virtual void InstanceAddSourceVec(u32 handle, const mth::Vector3* position);
  virtual void InstanceAddSource(u32 handle, GameObject* object);
  virtual void InstanceRemoveSourceVec(u32 handle, const mth::Vector3* position);
  virtual void InstanceRemoveSource(u32 handle, GameObject* object);
  virtual u32 InstanceHasSourceVec(u32 handle, const mth::Vector3* position);
  virtual u32 InstanceHasSource(u32 handle, GameObject* object);
  virtual void InstanceClearSources(u32 handle);
  // Seconds, -1 looping, 0 for an invalid handle.
  virtual f32 InstanceDurationGet(u32 handle);
  virtual u32 ReadFirstWord(const u32* pointer);
  // out = the bank's item, null for a null bank or an index past its items.
  virtual void GetBankItem(SLib::SoundData** out, SLib::SoundBankResource* bank, u32 index);
  // Flags: bit 0 replace, bit 1 persistent. 1 when merged.
  virtual u32 BankMerge(SLib::SoundBankResource* destination, SLib::SoundBankResource* source, u32 flags);
  virtual void BankUnmerge(SLib::SoundBankResource* bank);
  // Listener transforms (micros 0 to 15).
  virtual void MicroHorizonSet(u32 micro, const mth::Vector3* horizon, const mth::Vector3* banking);
  virtual void MicroHorizonGet(u32 micro, mth::Vector3* out);
  virtual void MicroSightSet(u32 micro, const mth::Vector3* sight, const mth::Vector3* banking);
  virtual void MicroSightGet(u32 micro, mth::Vector3* out);
  virtual void MicroBankingSet(u32 micro, const mth::Vector3* banking, const mth::Vector3* sight);
  virtual void MicroBankingGet(u32 micro, mth::Vector3* out);
  virtual void MicroPosSet(u32 micro, const mth::Vector3* position);
  virtual void MicroPosGet(u32 micro, mth::Vector3* out);
  virtual void MicroMatrixSet(u32 micro, GameObject* object);
  // Group level offsets (groups 0 to 63), millibels within -10000 to 600 or linear gains.
  virtual void GroupOffsetSetMillibels(u32 group, s32 millibels);
  virtual void GroupOffsetSet(u32 group, f32 gain);
  virtual s32 GroupOffsetGetMillibels(u32 group);
  virtual f32 GroupOffsetGet(u32 group);
  // The 3D propagation settings.
  virtual void PropagationEnable(u32 on);
  virtual void PropagationSetSetting(u32 selector, s32 value);
  virtual void PropagationSetParameter(u32 index, f32 value);
  virtual void PropagationGetSetting(s32* out, u32 selector);
  virtual void PropagationGetParameter(f32* out, u32 index);
  virtual void ReservedNoOperation(u32) {}
  virtual void ReservedNoOperation2(u32) {}
  virtual void PropagationSetReferenceObject(GameObject* object);
  virtual void PropagationSetReferencePosition(const mth::Vector3* position);
  virtual void PropagationRegisterEmitter(GameObject* object, u32 locator);
  // 1 when a channel of the mask holds the insert key (any insert for key 0).
  virtual u32 IsInsertActive(u32 channelMask, u32 key);
  // The engine interface's no-operation.
  virtual void EngineInterfaceNoOp(u32 word);

  u32 reserved = 0;
};

class ai_Implementation final : public ai {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 15; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};

}  // namespace slib

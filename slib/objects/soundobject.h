// The root of everything the sound engine plays: one object per playing thing, made from a
// sound data object by the factory of its kind, bound to the data, updated once per engine
// frame through the engine's tables and released when done. The root keeps the play state
// and the pending request, the pause reasons, the link to a parent and the game objects
// that place it, its world transform and velocity, the per-frame volume, pitch and filter
// accumulators that other modules add into (final values computed at the end of the frame),
// the sixteen sound variables and the cue markers crossed each frame. Game objects are
// reached only through the sound host. Main thread only.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "slib/core/slibengine.h"

class GameObject;

namespace SLib {

class EngineBase;
class SoundData;
class WaveData;

class SoundObject {
 public:
  // Object flags.
  static constexpr u32 kFlagNoPauseLevel0 = 0x1;
  static constexpr u32 kFlagChainedChild = 0x2;
  static constexpr u32 kFlagPauseLevel0 = 0x4;
  static constexpr u32 kFlagPauseLevel1 = 0x8;
  static constexpr u32 kFlagPauseLevel2 = 0x10;
  static constexpr u32 kFlagKeepAlive = 0x20;
  static constexpr u32 kFlagCues = 0x40;
  static constexpr u32 kFlagCuesWithNames = 0x80;
  static constexpr u32 kFlagPropagated = 0x80000;
  static constexpr u32 kFlagNoPauseLevel1 = 0x100000;
  static constexpr u32 kFlagFrameAdded = 0x200000;
  static constexpr u32 kFlagRandomStart = 0x1000000;
  static constexpr u32 kFlagHasPrevious = 0x2000000;
  static constexpr u32 kFlagParentUpdates = 0x4000000;
  static constexpr u32 kFlagReleaseWhenStopped = 0x10000000;
  static constexpr u32 kFlagMusic = 0x40000000;
  static constexpr u32 kInitialFlags = 0x10278000;

  // States and requests.
  static constexpr s32 kStateCreated = 0;
  static constexpr s32 kStatePlaying = 1;
  static constexpr s32 kStateStopped = 2;
  static constexpr s32 kStateStopping = 3;
  static constexpr s32 kStateReleased = 4;
  static constexpr s32 kRequestNone = 0;
  static constexpr s32 kRequestPlay = 1;
  static constexpr s32 kRequestStop = 2;
  static constexpr s32 kRequestStopRecorded = 3;
  static constexpr s32 kRequestRelease = 4;

  // Pause reasons an object records, and those Stop keeps.
  static constexpr u32 kPauseReasonMask = 0x10000FEF;
  static constexpr u32 kStopKeepsMask = 0xEFFFF010;
  static constexpr u32 kGeneralPause = 0x2;
  static constexpr u32 kPauseLevel0Reason = 0x4;
  static constexpr u32 kPauseLevel1Reason = 0x8;

  static constexpr u32 kOwnMatrix = 255;  // bone value: the game object's own matrix
  static constexpr u32 kVariableCount = 16;
  static constexpr u16 kKeepAliveFrames = 6;
  static constexpr f32 kDelayEpsilon = 0.0000001f;

  // Link kinds.
  static constexpr s32 kLinkDirect = 1;
  static constexpr s32 kLinkChained = 2;

  SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  // The operations every kind answers, in slot order.
  virtual ~SoundObject();
  // loop non-zero plays looped; state 1.
  virtual void Play(s32 loop);
  // Drops the pause reasons Stop lifts and any delayed start; state 2.
  virtual void Stop();
  virtual void SeekSeconds(f32 seconds) = 0;
  // The position inside the wave (total false) or the samples played since the start; -1
  // when there is no position.
  virtual s32 GetPlayedSamples(bool total) = 0;
  // Seconds: -1 looping, 0 without wave data or rate.
  virtual f32 GetDuration();
  virtual u32 HasVoice() { return 0; }
  virtual void SetPosition(const mth::Vector3& position);
  virtual void SetOrientation(const f32* rows);  // nine floats, three rows
  virtual void UpdateTransform(EngineBase* engine);
  // Links to a parent: kind 2 (chained) and kind 1 (direct), with the game objects (and
  // their bone ids, 255 for the object's own matrix) that give position and orientation.
  virtual void AttachChained(void* parent, GameObject* positionSource, u32 positionBone,
                             GameObject* orientationSource, u32 orientationBone);
  virtual void Attach(void* parent, GameObject* positionSource, u32 positionBone, GameObject* orientationSource,
                      u32 orientationBone);
  // Final volume and frequency from this frame's accumulators, which then reset.
  virtual void EndFrame();
  // UpdateTransform, FrameUpdate, then the keep-alive countdown.
  virtual void Update(EngineBase* engine);
  // Pause-level attenuation, cue markers and the high-pass limit.
  virtual void FrameUpdate(EngineBase* engine);
  // Stops a chained child and hands it to the first direct ancestor.
  virtual void DetachChild(SoundObject* child);
  virtual void ReleaseChildren() {}
  virtual void SetParameter(u32, f32) {}
  // variables[index] := value; indexes past the sixteen variables are ignored.
  virtual void SetVariable(u32 index, f32 value);
  virtual WaveData* GetWaveData() = 0;
  // Non-zero once nothing plays any more, so that the object may be deleted.
  virtual u32 IsDrained() { return 1; }
  // 0 idle; bit 0x1 active (kinds add bits of their own).
  virtual u32 GetActivity() = 0;
  virtual void Pause(u32 mask) = 0;
  virtual void Resume() = 0;
  // 0 on failure.
  virtual u32 Init(EngineBase* engine, u32 parameter) = 0;
  // End callback, handle freed, state 4 and the engine's released list (deleted after it
  // drained).
  virtual void Release();

  // Starts the object's life on the data: rate and channels from its wave, the data's pause
  // exemptions, then Init; a failed Init releases the object. Answers Init's result.
  u32 Bind(SoundData* dataObject, u32 parameter);
  // Records request 1 to 4 (4 releases at once); nothing once released.
  void Request(s32 kind);
  // Carries out and clears the pending request.
  void ProcessRequest();
  // Seconds of the engine clock from now; 0 cancels a delay (and asks to play now).
  void SetStartDelay(f32 seconds);
  void AddPauseMask(u32 mask);
  void RemovePauseMask(u32 mask);
  // The reasons AddPauseMask would apply.
  u32 FilterPauseMask(u32 mask) const;
  // Applied at the next sort of the engine's tables.
  void SetPendingPriority(s16 priority);
  s32 GetPriority();
  // basePitch x pitchFactor within 0.001 ... 20.
  f32 GetPitch() const;
  // Played seconds; 0 without wave data or rate.
  f32 GetPlayedRatio(bool total);
  void GetWorldPosition(mth::Vector3& out);
  void EnableCueMarkers(bool withNames, bool enable);
  // The cues crossed this frame (label code and number -1 each: any); the count matched,
  // with the other half of the first match's label written back.
  u32 QueryCrossedCues(s32* labelCode, s32* labelNumber);
  // 3 or 2 for a surround wave with a low-frequency channel (3 with a centre), else -1.
  s32 GetSurroundMode();
  // Makes the child this object's chained child, updated through this object.
  void AdoptChild(SoundObject* child);
  // 4 with pause reasons; 1 while a delayed start or a play request waits; else GetActivity.
  u32 ActivityState();
  // The keep-alive of the interface service: stop unless renewed within six frames.
  void KeepAlive() {
    flags |= kFlagKeepAlive;
    keepAlive = kKeepAliveFrames;
  }

  bool IsDelayPending() const { return !(startTime < kDelayEpsilon && startTime > -kDelayEpsilon); }
  u32 GetHandle() const { return handle; }
  u32 GetCrossedCueCount() const { return crossedCueCount; }
  const u32* GetCrossedCues() const { return crossedCues; }

  u32 flags = kInitialFlags;
  SoundData* data = nullptr;
  s32 loop = 0;
  s32 state = kStateCreated;
  s32 request = kRequestNone;
  u32 pauseMask = 0;
  s32 baseVolume = 0;
  f32 basePitch = 1.0f;
  s32 volumeOffset = 0;
  f32 pitchFactor = 1.0f;
  s32 filterType = -1;
  s32 lowPassCutoff = 20000;
  s32 highPassCutoff = 50;
  u32 sampleRate = 0;
  mth::Vector3 worldPosition = {0.0f, 0.0f, 0.0f};
  f32 worldOrientation[9];
  mth::Vector3 previousPosition = {0.0f, 0.0f, 0.0f};
  mth::Vector3 velocity = {0.0f, 0.0f, 0.0f};
  void* parent = nullptr;
  s32 parentKind = 0;
  u32 positionBone = kOwnMatrix;
  u32 orientationBone = kOwnMatrix;
  GameObject* orientationSource = nullptr;
  GameObject* positionSource = nullptr;
  mth::Vector3 localPosition = {0.0f, 0.0f, 0.0f};
  f32 localOrientation[9];
  f32 startTime = 0.0f;
  u16 priority = 128;
  s16 pendingPriority = -1;
  f32 variables[kVariableCount] = {};
  u32 handle = 0;
  u32 handleState = 0;  // 2 while the object holds a handle
  u16 channels = 0;
  u16 keepAlive = 0;
  s32 finalVolume = 0;
  s32 finalFrequency = 0;
  // Cue markers: the cue table of the last scan, the first position the scans have not
  // covered (0 before the first), the last cue reported, and the cues crossed this frame
  // (indexes into the cue table).
  const void* lastCueList = nullptr;
  u32 lastScannedPosition = 0;
  s32 lastCueIndex = -1;
  u32 crossedCueCount = 0;
  u32* crossedCues = nullptr;
  EndCallback callback = nullptr;
  void* userData = nullptr;
  void* owner = nullptr;

 protected:
  // Links either kind: parent and sources change hands in the engine's reference registry.
  void Link(s32 kind, void* newParent, GameObject* newPositionSource, u32 newPositionBone,
            GameObject* newOrientationSource, u32 newOrientationBone);
  void ScanCueMarkers();
  void FreeCrossedCues();
  void AppendCrossedCue(u32 index);
};

// The position of a game object (locator 255) or of its bone of that id: 1 when written; a
// missing object, skeleton or bone leaves out unchanged and answers 0.
u32 GetLocatorPosition(mth::Vector3& out, GameObject* object, u32 locator);

// The class of the data's kind, constructed for it; null for a null data object or a kind
// without a class.
SoundObject* CreateSoundObject(SoundData* data);
// The constructor the factory calls for a kind (tests' kinds among them); null restores
// the kind's own class.
using SoundObjectConstructor = SoundObject* (*)(SoundData* data);
void SetSoundObjectClass(u32 kind, SoundObjectConstructor constructor);

}  // namespace SLib

/*
 * Creates sound objects by data kind and implements the state they share: links to parents and
 * game objects, transform, pause reasons, deferred requests and crossed cue markers. Bind ties an
 * object to its data and initialises it, and Request stores an action that ProcessRequest later
 * carries out. Update computes the transform first, then adds this frame's volume changes and
 * scans the cues, and EndFrame turns the gathered values into the final volume and frequency
 * before resetting them. Release hands the object to the engine's list of released instances
 * instead of deleting it.
 */
#include "slib/objects/soundobject.h"

#include <cstring>
#include <new>

#include "engine/base/math/constants.h"
#include "engine/base/timer/timer.h"
#include "slib/core/host.h"
#include "slib/core/instancetable.h"
#include "slib/data/sounddata.h"
#include "slib/objects/mixsound.h"
#include "slib/objects/blanksound.h"
#include "slib/objects/clustersound.h"
#include "slib/objects/containersound.h"
#include "slib/objects/soundinstance.h"
#include "slib/objects/xaudio2voice.h"
#include "slib/propagation/propagation.h"
#include "slib/services/engineinterface.h"

namespace SLib {

namespace {

constexpr u32 kMaxObjectKinds = 16;
// Indexed by data kind. A null entry leaves the choice to the built-in classes in
// CreateSoundObject.
SoundObjectConstructor s_ObjectClasses[kMaxObjectKinds] = {};

constexpr f32 kMinPitch = 0.001f;
constexpr f32 kMaxPitch = 20.0f;
// Smallest distance FrameUpdate keeps between the high-pass cutoff and the low-pass cutoff above
// it.
constexpr s32 kHighPassGap = 50;
constexpr u32 kCueFlags = SoundObject::kFlagCues | SoundObject::kFlagCuesWithNames;

// A cue's label code as one word, its letters from the low byte up.
s32 LabelCodeWord(const CuePoint& cue) {
  u32 word = 0;
  std::memcpy(&word, cue.labelCode, sizeof(word));
  return static_cast<s32>(word);
}

// Tells the sound service that a game object is going (kind 14), which detaches its sounds.
void ReportDestroyed(GameObject* object) {
  if (slib::EngineInterface* service = slib::EngineInterface::Get())
    service->Notify(slib::EngineInterface::kObjectDestroyed, object, 0);
}

// The matrix of a source: its own (bone 255) or that of its bone; false when missing.
bool SourceMatrix(GameObject* source, u32 bone, f32* rowsAndPosition) {
  const Host& host = GetHost();
  if (bone == SoundObject::kOwnMatrix) return host.objectMatrix && host.objectMatrix(source, rowsAndPosition);
  return host.boneMatrix && host.boneMatrix(source, bone, rowsAndPosition);
}

}  // namespace

// The matrix holds nine orientation values followed by the position in elements 9 to 11. On
// failure out is left untouched, so callers can preload it with a fallback.
u32 GetLocatorPosition(mth::Vector3& out, GameObject* object, u32 locator) {
  f32 matrix[12];
  if (!object || !SourceMatrix(object, locator, matrix)) return 0;
  out = {matrix[9], matrix[10], matrix[11]};
  return 1;
}

// A registered constructor wins over the built-in class of the same kind. The result is null for
// missing data, a kind out of range or without a class, and a failed allocation, so callers must
// check it.
SoundObject* CreateSoundObject(SoundData* data) {
  if (!data || data->kind >= kMaxObjectKinds) return nullptr;
  if (s_ObjectClasses[data->kind]) return s_ObjectClasses[data->kind](data);
  if (data->kind == 3) return new (std::nothrow) SoundInstance();
  if (data->kind == 10) return CreateWaveVoice(data);
  if (data->kind == 4) return new (std::nothrow) BlankSound();
  if (data->kind == 5) return new (std::nothrow) MixSound();
  if (data->kind == 6) return new (std::nothrow) MicroConfigSound();
  if (data->kind == 7) return new (std::nothrow) ContainerSound();
  if (data->kind == 11) return new (std::nothrow) ClusterSound();
  if (data->kind == 12) return new (std::nothrow) EmulatedSound();
  return nullptr;
}

// Registering null brings back the built-in class for that kind; a kind of 16 or more is ignored.
void SetSoundObjectClass(u32 kind, SoundObjectConstructor constructor) {
  if (kind < kMaxObjectKinds) s_ObjectClasses[kind] = constructor;
}

SoundObject::SoundObject() {
  std::memcpy(worldOrientation, mth::DefaultOrientation, sizeof(worldOrientation));
  std::memcpy(localOrientation, mth::DefaultOrientation, sizeof(localOrientation));
}

SoundObject::~SoundObject() {
  FreeCrossedCues();
  // The references the links hold go with the object.
  if (EngineBase* engine = GetEngine()) {
    engine->EngineObjectUnref(parent);
    engine->EngineObjectUnref(positionSource);
    engine->EngineObjectUnref(orientationSource);
  }
}

// ---- The root's operations.

void SoundObject::Play(s32 playLoop) {
  loop = playLoop;
  state = kStatePlaying;
}

// Besides stopping, this cancels a pending start delay and drops the pause reasons outside
// kStopKeepsMask.
void SoundObject::Stop() {
  pauseMask &= kStopKeepsMask;
  startTime = 0.0f;
  state = kStateStopped;
}

// Length in seconds, -1 for a looping sound, and 0 when there is no wave or no sample rate. For
// example, 96000 samples at 48000 per second give 2.0.
f32 SoundObject::GetDuration() {
  if (loop) return -1.0f;
  const WaveData* wave = GetWaveData();
  if (!wave || !wave->sampleRate) return 0.0f;
  return static_cast<f32>(wave->mu32_SampleCount) / static_cast<f32>(wave->sampleRate);
}

// A fixed position replaces any followed object, whose reference is given back before the pointer
// is cleared.
void SoundObject::SetPosition(const mth::Vector3& position) {
  localPosition = position;
  if (EngineBase* engine = GetEngine()) engine->EngineObjectUnref(positionSource);
  positionSource = nullptr;
  positionBone = kOwnMatrix;
  // Before the first transform, world values are computed at once so that they are usable before
  // the next Update. Later changes wait for Update, which then derives the velocity from the move.
  if (!(flags & kFlagHasPrevious)) UpdateTransform(GetEngine());
}

void SoundObject::SetOrientation(const f32* rows) {
  std::memcpy(localOrientation, rows, sizeof(localOrientation));
  if (EngineBase* engine = GetEngine()) engine->EngineObjectUnref(orientationSource);
  orientationSource = nullptr;
  orientationBone = kOwnMatrix;
  if (!(flags & kFlagHasPrevious)) UpdateTransform(GetEngine());
}

// Dying sources are reported first, because the report can detach them and the code below must see
// the links as they are afterwards. When a source gives no matrix, the world value of the previous
// update stays in place.
void SoundObject::UpdateTransform(EngineBase* engine) {
  const Host& host = GetHost();
  if (host.objectDying) {
    if (positionSource && host.objectDying(positionSource)) ReportDestroyed(positionSource);
    // The comparison with positionSource avoids reporting the same object twice when it drives
    // both position and orientation.
    if (orientationSource && orientationSource != positionSource && host.objectDying(orientationSource))
      ReportDestroyed(orientationSource);
  }
  if (orientationSource) {
    f32 matrix[12];
    if (SourceMatrix(orientationSource, orientationBone, matrix)) std::memcpy(worldOrientation, matrix, sizeof(worldOrientation));
  } else {
    std::memcpy(worldOrientation, localOrientation, sizeof(worldOrientation));
  }
  // Propagated sounds take their virtual position from the propagation manager, which
  // answers the object's own position while it does not place the sound.
  PropagationManager* propagation = (flags & kFlagPropagated) && engine ? engine->GetPropagation() : nullptr;
  if (propagation)
    worldPosition = propagation->GetVirtualPosition(this);
  else if (positionSource)
    GetLocatorPosition(worldPosition, positionSource, positionBone);
  else
    worldPosition = localPosition;
  // Velocity is the move since the last update times the inverse time step: 0.5 units at 60 steps
  // per second give 30 units per second. The first update has no earlier position and yields zero,
  // which prevents a false jump from the origin.
  if (flags & kFlagHasPrevious) {
    const f32 inverseStep = engine ? engine->GetInverseTimeStep() : 0.0f;
    velocity = (worldPosition - previousPosition) * inverseStep;
  } else {
    flags |= kFlagHasPrevious;
    velocity = {0.0f, 0.0f, 0.0f};
  }
  previousPosition = worldPosition;
}

// The parent of a chained link must be a SoundObject, since DetachChild casts it to one while
// climbing. A direct link may hold another kind of object, such as the focus object.
void SoundObject::AttachChained(void* newParent, GameObject* newPositionSource, u32 newPositionBone,
                                GameObject* newOrientationSource, u32 newOrientationBone) {
  Link(kLinkChained, newParent, newPositionSource, newPositionBone, newOrientationSource, newOrientationBone);
}

void SoundObject::Attach(void* newParent, GameObject* newPositionSource, u32 newPositionBone,
                         GameObject* newOrientationSource, u32 newOrientationBone) {
  Link(kLinkDirect, newParent, newPositionSource, newPositionBone, newOrientationSource, newOrientationBone);
}

void SoundObject::Link(s32 kind, void* newParent, GameObject* newPositionSource, u32 newPositionBone,
                       GameObject* newOrientationSource, u32 newOrientationBone) {
  EngineBase* engine = GetEngine();
  // The new references are taken before the old ones go, so that an object kept across the
  // change never leaves the registry.
  if (engine) engine->EngineObjectRefCount(newParent);
  if (engine) engine->EngineObjectUnref(parent);
  parent = newParent;
  parentKind = kind;
  if (engine) {
    engine->EngineObjectRefCount(newPositionSource);
    engine->EngineObjectRefCount(newOrientationSource);
    engine->EngineObjectUnref(positionSource);
    engine->EngineObjectUnref(orientationSource);
  }
  positionSource = newPositionSource;
  positionBone = newPositionBone;
  orientationSource = newOrientationSource;
  orientationBone = newOrientationBone;
  if (!(flags & kFlagHasPrevious)) UpdateTransform(engine);
}

// Commits the frame's values only if FrameUpdate ran since the last call, then restores the
// neutral defaults for the next frame. With a sample rate of 48000 and a pitch of 1.5 the final
// frequency is 72000. Bind also calls it to start from those defaults.
void SoundObject::EndFrame() {
  if (flags & kFlagFrameAdded) {
    finalVolume = volumeOffset + baseVolume;
    finalFrequency = static_cast<s32>(static_cast<f32>(sampleRate) * GetPitch());
  }
  flags &= ~kFlagFrameAdded;
  filterType = -1;
  lowPassCutoff = 20000;
  highPassCutoff = 50;
  volumeOffset = 0;
  pitchFactor = 1.0f;
}

void SoundObject::Update(EngineBase* engine) {
  UpdateTransform(engine);
  FrameUpdate(engine);
  const u32 activity = ActivityState();
  // The countdown runs in updates, not seconds, and stands still while a pause reason or pause
  // level is set. A keepAlive of 3 stops the sound on the third counted update; 0 means no
  // countdown.
  if ((flags & kFlagKeepAlive) && (activity & 0x1) && keepAlive != 0 &&
      !(flags & (kFlagPauseLevel0 | kFlagPauseLevel1 | kFlagPauseLevel2))) {
    if (--keepAlive == 0) Stop();
  }
}

void SoundObject::FrameUpdate(EngineBase* engine) {
  // The flag lets the attenuation of each active pause level be added once per frame, however
  // often this runs before EndFrame clears it.
  if (!(flags & kFlagFrameAdded)) {
    for (u32 level = 0; level < 3; ++level)
      if (engine && (flags & (kFlagPauseLevel0 << level))) volumeOffset += engine->GetPauseAttenuation(level);
    flags |= kFlagFrameAdded;
  }
  if (flags & kCueFlags) ScanCueMarkers();
  // Keeps the two filters from crossing: a low-pass cutoff of 1000 with a high-pass cutoff of 2000
  // lowers the latter to 950.
  if (highPassCutoff > lowPassCutoff - kHighPassGap) highPassCutoff = lowPassCutoff - kHighPassGap;
}

// Stops the child and lets it live on without its parent until it is released. It is relinked to
// the first direct parent above: if the child is chained to A, A to B, and B is linked directly to
// X, the child ends up linked directly to X. Its position and orientation sources are kept.
void SoundObject::DetachChild(SoundObject* child) {
  if (!child) return;
  child->Stop();
  child->flags &= ~(kFlagParentUpdates | kFlagChainedChild);
  child->flags |= kFlagReleaseWhenStopped;
  // Up the chained links to the first direct parent; any other link kind ends with none.
  s32 kind = child->parentKind;
  void* ancestor = child->parent;
  while (kind == kLinkChained && ancestor) {
    const auto* link = static_cast<const SoundObject*>(ancestor);
    kind = link->parentKind;
    ancestor = link->parent;
  }
  if (kind != kLinkDirect) ancestor = nullptr;
  child->Attach(ancestor, child->positionSource, child->positionBone, child->orientationSource,
                child->orientationBone);
  // Release calls the callback, so it is cleared here to keep a detached child from reporting to
  // its former user.
  child->callback = nullptr;
  child->userData = nullptr;
}

void SoundObject::SetVariable(u32 index, f32 value) {
  if (index < kVariableCount) variables[index] = value;
}

// The callback comes first, while the handle and the cue list still exist. The state check keeps a
// second call from adding the object to the engine's list again.
void SoundObject::Release() {
  if (callback) callback(this, userData);
  if (handle) ReleaseHandle(this);
  FreeCrossedCues();
  request = kRequestRelease;
  if (state != kStateReleased) {
    state = kStateReleased;
    if (EngineBase* engine = GetEngine()) engine->AddReleasedInstance(this);
  }
}

// ---- Requests and pause reasons.

u32 SoundObject::Bind(SoundData* dataObject, u32 parameter) {
  data = dataObject;
  if (dataObject && dataObject->data) {
    sampleRate = dataObject->data->sampleRate;
    channels = dataObject->data->channels;
  }
  EndFrame();
  state = kStateCreated;
  if (dataObject && (dataObject->flags & SoundData::kNoPauseLevel0)) flags |= kFlagNoPauseLevel0;
  if (dataObject && (dataObject->flags & SoundData::kNoPauseLevel1)) flags |= kFlagNoPauseLevel1;
  const u32 result = Init(GetEngine(), parameter);
  if (!result) Release();
  return result;
}

// A new request overwrites one not yet processed. Release takes effect immediately, and requests
// to a released object are not stored. Stop and release also cancel the start delay.
void SoundObject::Request(s32 kind) {
  if (kind == kRequestStop || kind == kRequestStopRecorded || kind == kRequestRelease) startTime = 0.0f;
  if (state == kStateReleased) return;
  request = kind;
  if (kind == kRequestRelease) Release();
}

void SoundObject::ProcessRequest() {
  const s32 pending = request;
  // Cleared before acting, so that a request made during Play or Stop survives until the next
  // call.
  request = kRequestNone;
  switch (pending) {
    case kRequestPlay:
      if (!IsDelayPending() && state != kStatePlaying) Play(loop);
      break;
    case kRequestStop:
      if (state != kStateStopped && state != kStateStopping) Stop();
      break;
    case kRequestRelease:
      flags |= kFlagReleaseWhenStopped;
      Stop();
      break;
    default:
      break;
  }
}

// A delay close to zero cancels a pending one and turns it into a play request. Otherwise the
// start is kept as an absolute timer value: 0.5 seconds set at time 12.0 gives 12.5.
void SoundObject::SetStartDelay(f32 seconds) {
  if (seconds < kDelayEpsilon && seconds > -kDelayEpsilon) {
    if (IsDelayPending() && state != kStateReleased) request = kRequestPlay;
    startTime = 0.0f;
    return;
  }
  startTime = TimerElapsedSeconds() + seconds;
}

u32 SoundObject::FilterPauseMask(u32 mask) const {
  if (flags & kFlagNoPauseLevel0) mask &= ~kPauseLevel0Reason;
  if (flags & kFlagNoPauseLevel1) mask &= ~kPauseLevel1Reason;
  // A sound linked directly to the focus object ignores the general pause, but only when that is
  // the sole reason left in the mask; combined with another reason it still applies.
  if (mask == kGeneralPause && parentKind == kLinkDirect && parent) {
    const EngineBase* engine = GetEngine();
    if (engine && parent == engine->GetFocusObject()) mask = 0;
  }
  return mask;
}

// Reasons add up, and Pause is called only when the first one arrives. It runs before pauseMask is
// changed.
void SoundObject::AddPauseMask(u32 mask) {
  mask = FilterPauseMask(mask);
  if (pauseMask == 0 && (mask & kPauseReasonMask)) Pause(mask);
  pauseMask |= mask & kPauseReasonMask;
}

// Resume is called only when the last reason goes, and only for a sound that was playing or
// stopping; one that was stopped meanwhile stays silent.
void SoundObject::RemovePauseMask(u32 mask) {
  const u32 before = pauseMask;
  pauseMask &= ~(mask & kPauseReasonMask);
  if (before != 0 && pauseMask == 0 && (state == kStatePlaying || state == kStateStopping)) Resume();
}

void SoundObject::SetPendingPriority(s16 newPriority) {
  pendingPriority = newPriority;
  RequestTableSort();
}

// With wave data, a pending priority of -1 shows at once, while other pending values do not
// replace the current priority here. Without wave data the data object answers, and without data
// the object's own priority does.
s32 SoundObject::GetPriority() {
  if (data && data->data) return pendingPriority == -1 ? -1 : priority;
  return data ? data->GetPriority() : priority;
}

f32 SoundObject::GetPitch() const {
  const f32 pitch = basePitch * pitchFactor;
  if (!(pitch >= kMinPitch)) return kMinPitch;  // also a product that is not a number
  return pitch > kMaxPitch ? kMaxPitch : pitch;
}

// The result is in seconds, not a fraction of the length: 24000 samples played at 48000 per second
// give 0.5. A negative sample count yields 0.
f32 SoundObject::GetPlayedRatio(bool total) {
  const WaveData* wave = GetWaveData();
  if (!wave || !wave->sampleRate) return 0.0f;
  const s32 played = GetPlayedSamples(total);
  if (played < 0) return 0.0f;
  return static_cast<f32>(played) / static_cast<f32>(wave->sampleRate);
}

// Asks the source for its position now instead of using the one from the last update, which serves
// as the fallback when the source gives none.
void SoundObject::GetWorldPosition(mth::Vector3& out) {
  if (!positionSource) {
    out = localPosition;
    return;
  }
  out = worldPosition;
  GetLocatorPosition(out, positionSource, positionBone);
}

// Pause outranks everything and answers 4; a delayed or requested start counts as active with 1,
// although nothing plays yet. Otherwise GetActivity decides.
u32 SoundObject::ActivityState() {
  if (pauseMask) return 4;
  if (IsDelayPending() || request == kRequestPlay) return 1;
  return GetActivity();
}

// Needs more than two channels and a low-frequency speaker, else -1. A 5.1 wave with a front
// centre gives 3; the same layout without the centre gives 2.
s32 SoundObject::GetSurroundMode() {
  const WaveData* wave = GetWaveData();
  if (!wave || wave->channels <= 2 || !(wave->mu32_ChannelMask & WaveData::kSpeakerLowFrequency)) return -1;
  return (wave->mu32_ChannelMask & WaveData::kSpeakerFrontCenter) ? 3 : 2;
}

void SoundObject::AdoptChild(SoundObject* child) {
  if (!child) return;
  child->flags |= kFlagParentUpdates | kFlagChainedChild;
  child->AttachChained(this, nullptr, kOwnMatrix, nullptr, kOwnMatrix);
  // Copied directly, so the child takes over the parent's reasons without a call to its Pause.
  child->pauseMask = pauseMask;
}

// ---- Cue markers.

void SoundObject::EnableCueMarkers(bool withNames, bool enable) {
  const u32 bit = withNames ? kFlagCuesWithNames : kFlagCues;
  if (enable) {
    // The scan restarts at 0 only if neither kind of cue was enabled; turning on the second kind
    // must not report old cues again.
    if (!(flags & kCueFlags)) lastScannedPosition = 0;
    flags |= bit;
  } else {
    flags &= ~bit;
    FreeCrossedCues();
  }
  if (!(flags & kCueFlags)) lastCueIndex = -1;
}

// Both arguments are input and output, with -1 or null meaning no wish. Without a wish they
// receive the first crossed cue, and the full count is returned. Otherwise the number takes
// precedence over the code, the count covers the matches, and the other argument is filled from
// the first match. Results reflect the latest scan only.
u32 SoundObject::QueryCrossedCues(s32* labelCode, s32* labelNumber) {
  if (!(flags & kCueFlags) || crossedCueCount == 0) return 0;
  const WaveData* wave = GetWaveData();
  if (!wave || !wave->cues) return 0;
  const s32 wantedCode = labelCode ? *labelCode : -1;
  const s32 wantedNumber = labelNumber ? *labelNumber : -1;
  if (wantedCode == -1 && wantedNumber == -1) {
    const CuePoint& first = wave->cues[crossedCues[0]];
    if (labelCode) *labelCode = LabelCodeWord(first);
    if (labelNumber) *labelNumber = static_cast<s32>(first.labelNumber);
    return crossedCueCount;
  }
  u32 count = 0;
  for (u32 i = 0; i < crossedCueCount; ++i) {
    const CuePoint& cue = wave->cues[crossedCues[i]];
    const bool match = wantedNumber != -1 ? static_cast<s32>(cue.labelNumber) == wantedNumber
                                          : LabelCodeWord(cue) == wantedCode;
    if (!match) continue;
    if (count++ == 0) {
      if (wantedNumber != -1) {
        if (labelCode) *labelCode = LabelCodeWord(cue);
      } else if (labelNumber) {
        *labelNumber = static_cast<s32>(cue.labelNumber);
      }
    }
  }
  return count;
}

void SoundObject::ScanCueMarkers() {
  FreeCrossedCues();
  lastCueIndex = -1;
  const s32 played = GetPlayedSamples(false);
  const WaveData* wave = played == -1 ? nullptr : GetWaveData();
  if (!wave || !wave->cueCount || !wave->cues || !wave->cueOrder) {
    lastCueList = nullptr;
    return;
  }
  // A different cue list means the wave has changed, so the old scan position no longer applies.
  if (wave->cues != lastCueList) {
    lastScannedPosition = 0;
    lastCueList = wave->cues;
  }
  // The scan resumes after the last position it covered, so that a cue at that position,
  // reported then, is not reported again.
  const u32 position = static_cast<u32>(played);
  const u32 next = lastScannedPosition;
  // An unchanged position gives position + 1 equal to next and must not pass for a loop; it
  // reports nothing. After a scan at 1000, next is 1001: position 1500 reports cues from 1001 to
  // 1500, while position 200 counts as a loop and reports 0 to 200, then 1001 onward.
  if (next == 0 || position + 1 >= next) {
    for (u32 k = 0; k < wave->cueCount; ++k) {
      const u32 index = wave->cueOrder[k];
      if (index >= wave->cueCount || wave->cues[index].position < next) continue;
      // Stopping here relies on cueOrder listing the cues by ascending position.
      if (wave->cues[index].position > position) break;
      AppendCrossedCue(index);
    }
  } else {
    // The wave looped: from its start up to the position, then from where the last scan
    // ended to the end.
    for (u32 k = 0; k < wave->cueCount; ++k) {
      const u32 index = wave->cueOrder[k];
      if (index >= wave->cueCount) continue;
      if (wave->cues[index].position > position) break;
      AppendCrossedCue(index);
    }
    for (u32 k = 0; k < wave->cueCount; ++k) {
      const u32 index = wave->cueOrder[k];
      if (index < wave->cueCount && wave->cues[index].position >= next) AppendCrossedCue(index);
    }
  }
  lastScannedPosition = position + 1;
}

// Callers must have checked that the wave exists and has cues. The list is allocated at the first
// crossed cue of a scan; if that fails, the cue is dropped.
void SoundObject::AppendCrossedCue(u32 index) {
  // One entry per cue of the wave is room enough: a scan reports each cue at most once.
  const WaveData* wave = GetWaveData();
  if (!crossedCues) {
    crossedCues = new (std::nothrow) u32[wave->cueCount];
    if (!crossedCues) return;
  }
  if (crossedCueCount >= wave->cueCount) return;
  crossedCues[crossedCueCount++] = index;
  lastCueIndex = static_cast<s32>(index);
}

// Resets pointer and count together, so repeated calls do no harm and the next append allocates
// room for the current wave.
void SoundObject::FreeCrossedCues() {
  delete[] crossedCues;
  crossedCues = nullptr;
  crossedCueCount = 0;
}

}  // namespace SLib

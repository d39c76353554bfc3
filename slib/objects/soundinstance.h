// The sound object of a sound descriptor (data kind 3): it plays the descriptor's files through
// one child sound object per file that plays (a wave voice, or a blank for a file without a
// wave), and carries what belongs to the sound as a whole: the randomised base volume, the
// priority and its scaling by loudness, admission against the playing limits, the group volume
// and the sends, the urgent fade-out of a stolen sound, emulation of an inaudible sound by
// emulated children that keep its time, the per-instance inserts and the extra emitter
// positions. Children are created through the engine with the instance as their end callback's
// data; the instance updates them, the engine's tables carry out their requests. Main thread.
#pragma once

#include <vector>

#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "slib/core/instancetable.h"
#include "slib/objects/audiblesound.h"

class GameObject;

namespace SLib {

class InsertRecord;
class SoundDescriptor;
class SoundInstance;
class SourcesInsert;
class VoiceSound;
class WaveData;
struct SegmentEntry;

// Where one file of a stitched child's segment lists begins, in sample frames of the child's
// play, so that the played samples tell which file is playing. Newest first.
struct SegmentMarker {
  SegmentMarker* next;
  s32 start;
  s32 length;
  u32 file;
};

// A per-instance insert object, made from one insert description of the descriptor. It hears
// the instance's phases whose bit is set in its phase mask.
class Insert {
 public:
  // Phases the instance raises.
  static constexpr u32 kPhaseSetUp = 0;
  static constexpr u32 kPhaseFrame = 1;
  static constexpr u32 kPhaseStop = 2;
  static constexpr u32 kPhasePlay = 4;
  static constexpr u32 kPhaseStopped = 5;
  // The kind of the sources insert, which keeps the extra emitters.
  static constexpr u32 kSourcesKind = 28;

  virtual ~Insert() = default;
  virtual void OnEvent(u32 phase, SoundInstance* instance) = 0;
  virtual void OnRelease() {}
  // Switches a parameter link on or off (SetParameter); nothing for the other kinds.
  virtual void Switch(bool) {}

  u32 kind = 0;
  u32 phaseMask = 0;
  // Parameter links: 0 idle, 1 tracking, 2 ramping, 3 holding, 4 frozen.
  s32 state = 0;
  const InsertRecord* record = nullptr;  // the description it was made from (the descriptor's)
};

// The insert object of a description for the instance (slib/inserts/); null for a kind that
// has no object or without memory.
Insert* CreateInsert(const InsertRecord* description, SoundInstance* instance);

// The offset of an emitter's position for a micro (index -1: the sound as a whole, else a
// channel index).
using PositionCallback = void (*)(SoundInstance* instance, u32 micro, s32 index, mth::Vector3& offset, void* data);

class SoundInstance final : public AudibleSound, public PolyphonyVoice {
 public:
  static constexpr u32 kMaxInserts = 32;
  static constexpr u32 kDefaultRate = 48000;
  static constexpr u32 kPriorityScaled = 0x1000;
  // Descriptor flag: the sound is never emulated.
  static constexpr u16 kNeverEmulated = 0x2000;
  // Engine project option: inaudible sounds are emulated.
  static constexpr u32 kProjectEmulation = 0x1;
  // Object flags the mode flags set and the children inherit.
  static constexpr u32 kFlagMicroOutput = 0x4000;
  // The child flags the instance sets on every frame.
  static constexpr u32 kInheritedFlags = 0x0897C001;
  // The pause reason an instance's pause passes to its children.
  static constexpr u32 kParentPause = 0x10000000;
  // Creation flags of a child and of an emulated child.
  static constexpr u32 kChildFlags = 0x2 | 0x20 | 0x40;
  static constexpr u32 kEmulatedFlags = 98;
  static constexpr u32 kEmulatedLoopFlags = 99;

  SoundInstance() = default;
  // Children detached, weights freed, inserts told and deleted.
  ~SoundInstance() override;

  // Admission, volume, the first file's child, then the children start; nothing without files.
  void Play(s32 loop) override;
  // State 3; the children are asked to stop (their last one ending stops the instance).
  void Stop() override;
  void SeekSeconds(f32 seconds) override;
  s32 GetPlayedSamples(bool total) override;
  f32 GetDuration() override;
  u32 HasVoice() override;
  // A sound heard around corners tells the propagation manager first when the game object
  // placing it is dropped or changes.
  void SetPosition(const mth::Vector3& position) override;
  void AttachChained(void* parent, GameObject* positionSource, u32 positionBone, GameObject* orientationSource,
                     u32 orientationBone) override;
  void Attach(void* parent, GameObject* positionSource, u32 positionBone, GameObject* orientationSource,
              u32 orientationBone) override;
  // The root's step (which runs FrameUpdate), then the end of the children: when none is left
  // active the instance stops.
  void Update(EngineBase* engine) override;
  // The sound's levels for the frame, handed to the children; emulation and the urgent fade.
  void FrameUpdate(EngineBase* engine) override;
  void DetachChild(SoundObject* child) override;
  void ReleaseChildren() override;
  // Switches the parameter-link insert of kind index + 8 (index 0 to 15) on or off.
  void SetParameter(u32 index, f32 on) override;
  WaveData* GetWaveData() override;
  u32 IsDrained() override { return 1; }
  u32 GetActivity() override;
  void Pause(u32 mask) override;
  void Resume() override;
  u32 Init(EngineBase* engine, u32 parameter) override;
  void Release() override;

  // The first index of [from, to) whose running weight passes r x the weights' sum; -1 when
  // the weights sum to 0.1 or less, or none passes.
  static s32 PickWeighted(const f32* weights, u32 from, u32 to);
  // The random mode's next file from the descriptor's remaining weights, with the no-repeat
  // options.
  void DrawNextFile(SoundDescriptor& descriptor);
  // Every child: its levels, its frame step, its pending request.
  void StartChildren();
  // The instance's levels, sends, priority and inherited flags onto the child.
  void CopyLevelsTo(SoundObject* target);
  // The child of file i (a blank of its duration without a wave), delayed by the file's delay;
  // adopted as a chained child with bind. Null past the files or when the engine refuses.
  SoundObject* CreateChild(u32 file, bool bind);
  // A child's end: the slots holding it are cleared.
  static void ChildEndedCallback(SoundObject* ended, void* instance);
  // The bookkeeping of every stop: state 2, uncounted, inserts told.
  void OnStopped();
  // OnStopped, then every child stops.
  void StopChildren();
  // The file's start delay: f_Delay + f_DeltaDelay x (2r - 1), never negative.
  f32 FileStartDelay(u32 file);
  // Admission against the playing limits and categories: 1 admitted (and counted).
  u32 CheckPlayingLimit();
  // Rule 5: room in the category tree, or a victim of the category to steal.
  u32 CheckCategoryLimit();
  // The victim fades out urgently (SND_UrgentFadeOutFrames) and is uncounted at once; it
  // stops at once without urgent frames or when already silent.
  static void Steal(SoundInstance* victim);
  // Leaves the count: the descriptor's, or the category lists with the notice kind.
  void Uncount(u32 noticeKind);
  // PolyphonyVoice: the voice channels, the time it was counted, and its steal.
  u32 ChannelsInUse() const override { return VoiceChannels(); }
  f32 StartedAt() const override { return countedSince; }
  void StealVoice() override { Steal(this); }
  // The voice channels the children play; 0 while fading out urgently or emulated.
  u32 VoiceChannels() const;
  u32 HearsMicro(u32 micro) const;
  mth::Vector3 GetPositionOffset(u32 micro, s32 index);
  // The extra emitters of the sources insert; without one: 0, -3, -1 and null.
  u32 AddSource(GameObject* object);
  u32 AddSourcePosition(const mth::Vector3& position);
  u32 RemoveSource(GameObject* object);
  u32 RemoveSourcePosition(const mth::Vector3& position);
  void ClearSources();
  s32 FindSource(GameObject* object) const;
  s32 FindSourcePosition(const mth::Vector3& position) const;
  const void* GetSources() const;
  // Insert 0 when it is the sources insert, else null.
  SourcesInsert* Sources() const;
  void SetPositionCallback(PositionCallback callback, void* data);
  // Children playing through voices become emulated sounds that keep their position, and back.
  void Emulate();
  void Unemulate();
  void CheckEmulation(EngineBase* engine);
  // The highest level the sound has on any micro output this frame.
  s32 MaxAudibleLevel() const;
  // Which micro outputs hear the sound: unmuted with their send level, the others muted.
  void ComputeMicroSends();

  SoundDescriptor* Descriptor() const;

  // ---- Stitched modes (2 and 3): the files of the sound as segment lists of one voice.
  using SegmentList = std::vector<SegmentEntry>;
  // Appends file i (an index past the files is the last file) to the list: its start delay
  // as silence, then its wave (a blank as silence), and its marker; without a format, the
  // list's terminator.
  void AppendSegment(SegmentList& list, u32 file, const WaveData* format);
  // Finds the marker of the file the child plays now: the section, file, start and length of
  // the playing segment; that marker and older ones go back to the free list.
  void TrackSegment();
  // Every marker back to the free list; the stitched length starts again at `from`.
  void ClearSegmentMarkers(s32 from = 0);
  // The wave data of the first file that has some: the format every segment is played in.
  const WaveData* StitchFormat() const;
  // Frees the nodes of the markers' shared free list (world sounds released, engine gone).
  static void FreeSegmentMarkers();
  // The seconds file i lasts (its wave, or its blank), start delays left out.
  f32 FileDuration(u32 file) const;

  s32 fadePhase = 0;
  s32 nextFile = -1;
  f32 timeToFade = 0.0f;
  f32 fadeElapsed = 0.0f;
  s32 fadeDone = 0;
  s32 nextGain = 0;
  s32 currentGain = 0;
  s32 batchIndex = 0;
  SoundObject* child = nullptr;
  u32 childCount = 0;
  SoundObject** children = nullptr;
  Insert* inserts[kMaxInserts] = {};
  s32 currentFile = 0;
  s32 loopIteration = 0;
  f32* weights = nullptr;
  f32* weightSnapshot = nullptr;
  f32 countedSince = 0.0f;
  SegmentMarker* segmentMarkers = nullptr;
  s32 stitchedLength = 0;
  u16 section = 0;
  u16 stitchedFile = 0xFFFF;
  s32 segmentStart = 0;
  s32 segmentLength = 0;
  PositionCallback positionCallback = nullptr;
  void* positionData = nullptr;
  s32 emulated = 0;
  f32 emulationTimer = 0.0f;
  s32 urgentStep = 0;
  s32 activeMicros[kMicroOutputs] = {};
  u32 activeMicroCount = 0;

 private:
  // Every insert whose phase mask has the phase's bit hears it, in order.
  void RaisePhase(u32 phase);
  // The aux-send bases and flags of the descriptor's aux sends.
  void SetAuxSendBases();
  // The child in slot i (the single child is slot 0 when there is no array).
  u32 SlotCount() const { return children ? childCount : 1; }
  SoundObject*& Slot(u32 i) { return children ? children[i] : child; }
  // The file a slot plays (for Unemulate).
  s32 SlotFile(u32 i) const;
  // The loop section's bounds within the files (a begin past the end is the end's file alone).
  void LoopBounds(u32& begin, u32& end) const;
  // The start of each mode that creates its children itself; false when it created nothing.
  VoiceSound* BeginStitchedVoice(const WaveData*& format);
  void StartStitchedSequence(SoundDescriptor& descriptor);
  void StartAllByChance(SoundDescriptor& descriptor);
  void StartChildSequence(SoundDescriptor& descriptor);
  // Rule 5: the admitted instance enters its category lists.
  void EnterCategory();
  // The per-frame step of the modes that go on by themselves.
  void StepStitchedSequence();
  void StepChildSequence();
  // The stop of the stitched sequence: the release list by section and mode flags.
  void StopStitchedSequence();
  // The stop of the child sequence and its release file, chosen when no child plays.
  void StopChildSequence();
  void StartReleaseFile();
  // True while the child has not ended: paused, delayed, waiting to play or active.
  bool ChildBusy() const;
  // The list the voice plays after a stop of the stitched sequence from file f in section s.
  void AppendReleaseSegments(SegmentList& list, u32 f, u32 s, const WaveData* format);
  // For a release list that follows the entry the voice plays: while the voice is still in the
  // start delay of the playing file (found by TrackSegment), the delay's silence plays on and
  // the file's wave is put before the list, so that the file ends where its marker does.
  void KeepDelayedWave(SegmentList& list, u32 file);
  // The sum of the file durations of [from, to).
  f32 DurationOf(u32 from, u32 to) const;
  // ---- The random modes' own weights.
  // The descriptor's weights copied into the instance's (and into the snapshot); false
  // without memory.
  bool CopyWeights(bool snapshot);
  void ZeroFile(s32 file);
  void RestoreFile(s32 file);
  void RestoreAllBut(s32 file);
  bool NoRepeat() const;
  // A draw of the stitched random mode from [from, to) with its no-repeat steps; previous is
  // the file drawn before the current one. The drawn file becomes the current one.
  s32 DrawStitched(u32 from, u32 to, s32& previous);
  void StartStitchedRandom(SoundDescriptor& descriptor);
  void StepStitchedRandom();
  void StopStitchedRandom();
  // Appends draws from the loop section until the list holds `least` entries (or a draw
  // fails); restores all but the last file after every pass of the section's size.
  void AppendLoopDraws(SegmentList& list, size_t least, s32& previous, const WaveData* format);
  void StartChildRandom(SoundDescriptor& descriptor);
  void StepChildRandom();
  // The release file of the child random mode.
  s32 ChildRandomReleaseFile();
  // The next file of the child random and cross-fade modes by section, after `before`; -1
  // ends the sound.
  s32 DrawNextRandom(s32 before);
  // ---- The cross-fade mode (9).
  void StartCrossfade(SoundDescriptor& descriptor);
  void StepCrossfade(EngineBase* engine);
  void StopCrossfade();
 public:
  // The cross-fade's length X: the descriptor's override, else its curve's time range.
  f32 CrossfadeDuration() const;
  // The time to the next cross-fade: the current file's length less the elapsed time and X;
  // a negative time becomes 0.0001 s.
  void ScheduleCrossfade(f32 elapsed);
  // The outgoing gain at the fade's elapsed time and the incoming one at X less it, in
  // millibels from the curve's decibels; the fade is done at the curve's end.
  void CrossfadeGains();
  s32 NextCrossfadeFile();
  // State 3, and the file the next cross-fade goes to by the release flags.
  void ReleaseCrossfadeFile();
};

}  // namespace SLib

/*
 * Plays a sound descriptor: it creates child sounds for the files, passes its levels to them and
 * moves from file to file as the play mode asks. Play picks the mode's start method, Update runs
 * its step method and finds ended children, and Stop runs its release. Children sit in the single
 * child or in the children array, both reached through Slot. Modes 2 and 3 stitch files into
 * segment lists of one voice, 5 and 6 play one child after another, and 9 overlaps two.
 * FrameUpdate refreshes levels and may swap inaudible voices for emulated ones.
 */
#include "slib/objects/soundinstance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/math/tables.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/ref32.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/groupauxsend.h"
#include "slib/mix/mixstate.h"
#include "slib/data/insertrecords.h"
#include "slib/data/sounddata.h"
#include "slib/data/sounddescriptor.h"
#include "engine/base/math/curve.h"
#include "slib/data/decoder.h"
#include "slib/data/recordfields.h"
#include "slib/data/wavedata.h"
#include "slib/inserts/inserts.h"
#include "slib/objects/blanksound.h"
#include "slib/objects/limits.h"
#include "slib/objects/xaudio2voice.h"
#include "slib/propagation/propagation.h"

namespace SLib {

namespace {

// Parameter 0 switches the insert of kind 8, so the 16 parameters cover kinds 8 to 23.
constexpr u32 kFirstLinkKind = 8;
constexpr u32 kParameterCount = 16;
constexpr s32 kNoSourcesFind = -3;
constexpr s32 kNoPositionFind = -1;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
s32 RoundHalfAway(f32 value) { return static_cast<s32>(std::lround(value)); }

// The loop count that never ends.
constexpr u32 kEndlessLoop = 0xFFFFFFFFu;
// Mode flags of a stop: play on through the rest of the intro, the loop section, the outro;
// stop the child at once; let the playing file finish.
constexpr u32 kReleaseIntro = 0x10;
constexpr u32 kReleaseLoop = 0x20;
constexpr u32 kReleaseOutro = 0x40;
constexpr u32 kReleaseAtOnce = 0x8;
constexpr u32 kReleaseFinishFile = 0x100;
// An endless stitched list holds at least this many entries (or two per file).
constexpr u32 kStitchedBatch = 20;
// A finite stitched list of more entries than this cannot be held: it is left empty.
constexpr u64 kMaxStitchedEntries = 0x100000;
// The bytes per block of the decoders that have no decoder object to ask.
constexpr u32 kPcmBlockBytes = 2;

// The markers that no instance uses, shared by every instance (main thread only).
SegmentMarker* s_FreeSegmentMarkers = nullptr;

// A reused marker still holds its old values, so the caller has to fill in every field. Null means
// that none was free and the allocation failed.
SegmentMarker* TakeSegmentMarker() {
  SegmentMarker* marker = s_FreeSegmentMarkers;
  if (marker) {
    s_FreeSegmentMarkers = marker->next;
    return marker;
  }
  return new (std::nothrow) SegmentMarker();
}

// Markers are kept for reuse instead of deleted; FreeSegmentMarkers deletes the ones on this list.
void ReturnSegmentMarker(SegmentMarker* marker) {
  marker->next = s_FreeSegmentMarkers;
  s_FreeSegmentMarkers = marker;
}

}  // namespace

SoundInstance::~SoundInstance() {
  // The propagation manager forgets the emitter it kept for this sound.
  if (EngineBase* engine = GetEngine())
    if (PropagationManager* propagation = engine->GetPropagation()) propagation->UnregisterInstance(this);
  ReleaseChildren();
  ClearSegmentMarkers();
  std::free(weights);
  std::free(weightSnapshot);
  weights = weightSnapshot = nullptr;
  // Inserts hear of the release before they are deleted.
  for (Insert*& insert : inserts) {
    if (!insert) continue;
    insert->OnRelease();
    delete insert;
    insert = nullptr;
  }
  positionCallback = nullptr;
  positionData = nullptr;
}

namespace {

// The propagation manager that places the sound, when it does.
PropagationManager* PropagationOf(const SoundObject& sound) {
  if (!(sound.flags & SoundObject::kFlagPropagated)) return nullptr;
  EngineBase* engine = GetEngine();
  return engine ? engine->GetPropagation() : nullptr;
}

}  // namespace

// A sound that followed an object tells the propagation manager that its source is gone, before
// the base class takes the fixed position.
void SoundInstance::SetPosition(const mth::Vector3& position) {
  if (positionSource)
    if (PropagationManager* propagation = PropagationOf(*this)) propagation->SetInstanceSource(this, nullptr, kOwnMatrix);
  SoundObject::SetPosition(position);
}

void SoundInstance::AttachChained(void* newParent, GameObject* newPositionSource, u32 newPositionBone,
                                  GameObject* newOrientationSource, u32 newOrientationBone) {
  // The comparison uses the present source, so it has to come before the base class takes the new
  // one. An unchanged source and bone cause no call.
  if (newPositionSource != positionSource || newPositionBone != positionBone)
    if (PropagationManager* propagation = PropagationOf(*this))
      propagation->SetInstanceSource(this, newPositionSource, newPositionBone);
  SoundObject::AttachChained(newParent, newPositionSource, newPositionBone, newOrientationSource, newOrientationBone);
}

void SoundInstance::Attach(void* newParent, GameObject* newPositionSource, u32 newPositionBone,
                           GameObject* newOrientationSource, u32 newOrientationBone) {
  // Same order as in AttachChained: compare and tell the propagation manager first, attach
  // afterwards.
  if (newPositionSource != positionSource || newPositionBone != positionBone)
    if (PropagationManager* propagation = PropagationOf(*this))
      propagation->SetInstanceSource(this, newPositionSource, newPositionBone);
  SoundObject::Attach(newParent, newPositionSource, newPositionBone, newOrientationSource, newOrientationBone);
}

// Null when the data is missing or of another kind, which is why the methods below test the answer
// before they use it.
SoundDescriptor* SoundInstance::Descriptor() const {
  return data && data->kind == 3 ? static_cast<SoundDescriptor*>(data) : nullptr;
}

// The insert list is packed, so the first null ends it. An insert hears just the phases whose bit
// is set in its mask.
void SoundInstance::RaisePhase(u32 phase) {
  for (Insert* insert : inserts) {
    if (!insert) break;
    if (insert->phaseMask & (1u << phase)) insert->OnEvent(phase, this);
  }
}

// ---- Creation and start.

u32 SoundInstance::Init(EngineBase*, u32) {
  SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return 0;
  // The defaults stand when no file is loaded; otherwise the first loaded file gives rate and
  // channels for the whole sound.
  sampleRate = kDefaultRate;
  channels = 1;
  for (u32 i = 0; i < descriptor->mu_FileCount; ++i) {
    const SoundData* file = descriptor->File(i);
    if (file && file->data) {
      sampleRate = file->data->sampleRate;
      channels = file->data->channels;
      break;
    }
  }
  if (channels > 1) ResizeChannelRecords(channels, false);
  // The descriptor's priority is signed and may be out of range: -5 becomes 0 and 300 becomes 255.
  s32 own = descriptor->ms_Priority;
  priority = static_cast<u16>(own < 0 ? 0 : own > 255 ? 255 : own);
  pendingPriority = -1;
  // The first instance of the descriptor starts its selection: the random mode draws its first
  // file.
  if (descriptor->mu_ModeFlags & SoundDescriptor::kModeFreshSelection) {
    // The flag lives in the shared descriptor, so clearing it keeps later instances from drawing
    // the first file again.
    descriptor->mu_ModeFlags &= ~SoundDescriptor::kModeFreshSelection;
    if (descriptor->me_PlayMode == 1 && descriptor->weights)
      descriptor->selection[0] = static_cast<u32>(PickWeighted(descriptor->weights, 0, descriptor->mu_FileCount));
  }
  // Instance and descriptor inserts keep the same index, which SetParameter relies on. Stopping at
  // the first failure keeps that true.
  for (u32 i = 0; i < kMaxInserts && descriptor->inserts[i]; ++i) {
    inserts[i] = CreateInsert(descriptor->inserts[i], this);
    if (!inserts[i]) break;
  }
  if (descriptor->mu_ModeFlags & SoundDescriptor::kModeGroupFlag) flags |= kFlagMusic;
  if (descriptor->mu_ModeFlags & SoundDescriptor::kModeMicroOutput) flags |= kFlagMicroOutput;
  // The sends are worked out before the inserts hear the set-up phase.
  ComputeMicroSends();
  RaisePhase(Insert::kPhaseSetUp);
  return 1;
}

// Runs at each play and each frame, so a change to a send's flag reaches a playing sound. Slots
// without a send keep their base and bit.
void SoundInstance::SetAuxSendBases() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return;
  for (u32 i = 0; i < kAuxSends; ++i) {
    const GroupAuxSend* send = descriptor->auxSends[i];
    if (!send) continue;
    auxSendBase[i] = 0;
    // One flag bit per slot, going down: slot 0 is 0x40000, slot 1 is 0x20000 and slot 2 is
    // 0x10000.
    const u32 bit = 0x40000u >> i;
    flags = (send->flags & GroupAuxSend::kSendFlag) ? flags | bit : flags & ~bit;
  }
}

// Clears what an earlier play left, checks the limits, draws the volume, then starts the children
// by mode. The base class plays before StartChildren, so the sound is under way when its children
// start.
void SoundInstance::Play(s32) {
  SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || descriptor->mu_FileCount == 0) return;
  bool any = false;
  for (u32 i = 0; i < SlotCount(); ++i) any = any || Slot(i);
  // Children of an earlier play are detached first, as the start methods write the slots without
  // looking at what they hold.
  if (any) {
    OnStopped();
    for (u32 i = 0; i < SlotCount(); ++i)
      if (SoundObject* old = Slot(i)) DetachChild(old);
  }
  // A refused play stops through the base class; the stop of this class could start release files.
  if (!CheckPlayingLimit()) {
    SoundObject::Stop();
    return;
  }
  const f32 r = mth::QuickRandom::TableNext();
  // With limits -200 and 300 the range is 501; a draw of 0.5 gives 50.5, rounded to 51 and added
  // to the descriptor's volume.
  const f32 range = static_cast<f32>(descriptor->mi_VolRandomMax + 1 - descriptor->mi_VolRandomMin);
  baseVolume = descriptor->mi_Volume + RoundHalfAway(static_cast<f32>(descriptor->mi_VolRandomMin) + r * range);
  // The aux bases are set before the children exist, since CopyLevelsTo hands them on.
  SetAuxSendBases();

  // The modes that create their children themselves; then the sound plays whatever they made.
  const u32 mode = descriptor->me_PlayMode;
  if ((mode >= 2 && mode <= 6) || mode == 9) {
    s32 playLoop = loop;
    if (mode == 2) StartStitchedSequence(*descriptor);
    if (mode == 3) StartStitchedRandom(*descriptor);
    if (mode == 4) StartAllByChance(*descriptor);
    if (mode == 5) StartChildSequence(*descriptor);
    if (mode == 6) StartChildRandom(*descriptor);
    if (mode == 9) StartCrossfade(*descriptor);
    // Except in mode 4, an endless loop section makes the sound itself a looping one. For modes 4
    // and 9 StartChildren then replaces the value by what the children say.
    if (mode != 4) playLoop = descriptor->mu_FileLoopCount == kEndlessLoop ? 1 : 0;
    SoundObject::Play(playLoop);
    RaisePhase(Insert::kPhasePlay);
    StartChildren();
    EnterCategory();
    return;
  }
  // One child per play: the sequence and the random mode play the descriptor's next file, the
  // localized mode the file of the audio language.
  if (mode != 0 && mode != 1 && mode != SoundDescriptor::kLanguageMode) return;
  // The file index is the audio language itself, matching the slot that the descriptor filled for
  // it.
  if (mode == SoundDescriptor::kLanguageMode) {
    EngineBase* engine = GetEngine();
    currentFile = static_cast<s32>(engine ? engine->GetAudioLanguage() : 0);
  } else {
    currentFile = static_cast<s32>(descriptor->selection[0]);
  }
  child = CreateChild(static_cast<u32>(currentFile), true);
  // Without a child the sound does not start and the descriptor's selection stays where it is.
  if (!child) return;
  const s32 playLoop = child->loop;
  // The position is kept in the descriptor, so instances of one descriptor continue each other:
  // with 3 files they play 0, 1, 2, 0.
  if (mode == 0) {
    const u32 next = descriptor->selection[0] + 1;
    descriptor->selection[0] = next >= descriptor->mu_FileCount ? 0 : next;
  } else if (mode == 1) {
    // Drawn after the child is made, as the draw needs currentFile to know which file was just
    // used.
    DrawNextFile(*descriptor);
  }
  SoundObject::Play(playLoop);
  RaisePhase(Insert::kPhasePlay);
  StartChildren();
  EnterCategory();
}

// Tells the category manager of sounds limited by category, once they are counted; countedSince is
// zero for one that is not.
void SoundInstance::EnterCategory() {
  const SoundDescriptor* descriptor = Descriptor();
  EngineBase* engine = GetEngine();
  SoundCategories* categories = engine ? engine->GetCategories() : nullptr;
  if (descriptor && categories && descriptor->me_PlayingLimitation == kLimitCategory && countedSince != 0.0f)
    categories->NotifyCategory(SoundCategories::kEnter, descriptor->mu_CategoryId, owner, this);
}

// Draws an index from the half-open range in proportion to the weights. The answer is -1 for an
// empty range, missing weights or weights that are used up.
s32 SoundInstance::PickWeighted(const f32* weights, u32 from, u32 to) {
  if (!weights || from >= to) return -1;
  // Summed eight at a time, then four, then one by one.
  f32 sum = 0.0f;
  u32 i = from;
  for (; i + 8 <= to; i += 8)
    sum += ((weights[i] + weights[i + 1]) + (weights[i + 2] + weights[i + 3])) +
           ((weights[i + 4] + weights[i + 5]) + (weights[i + 6] + weights[i + 7]));
  for (; i + 4 <= to; i += 4) sum += (weights[i] + weights[i + 1]) + (weights[i + 2] + weights[i + 3]);
  for (; i < to; ++i) sum += weights[i];
  // A sum of at most 0.1 counts as used up, so remains of rounding are not drawn from.
  if (std::fabs(sum) <= 0.1f) return -1;
  // Weights 50, 30, 20 and a draw of 0.6 give a target of 60. The running sum is 50, then 80, so
  // the second file is chosen.
  const f32 target = mth::QuickRandom::TableNext() * sum;
  f32 running = 0.0f;
  for (u32 k = from; k < to; ++k) {
    running += weights[k];
    // The strict comparison keeps a zero weight from being chosen, because it does not raise the
    // running sum.
    if (running > target) return static_cast<s32>(k);
  }
  return -1;
}

// Draws the file for the next play and stores it in the descriptor. It works on the descriptor's
// shared weights, so what one instance has played is left out for the others too.
void SoundInstance::DrawNextFile(SoundDescriptor& descriptor) {
  f32* remaining = descriptor.weights;
  const u32 count = descriptor.mu_FileCount;
  if (!remaining || currentFile < 0 || static_cast<u32>(currentFile) >= count) return;
  const u32 current = static_cast<u32>(currentFile);
  // Either bit takes the played file out of the draw. With neither bit the weights stay as they
  // are and a file may repeat at once.
  const bool noRepeat = (descriptor.mu_ModeFlags & 0x6) != 0;
  if (noRepeat) remaining[current] = 0.0f;
  s32 next = PickWeighted(remaining, 0, count);
  // Under 0x4 alone, three files A, B, C are each heard once; then the weights are refilled
  // without the last one, so it does not open the next round.
  if (next == -1) {
    // The weights are used up: every file is offered again, the one just played left out.
    for (u32 i = 0; i < count; ++i) remaining[i] = descriptor.ma_FileDesc[i].f_Chance;
    if (noRepeat) remaining[current] = 0.0f;
    next = PickWeighted(remaining, 0, count);
  }
  // With 0x2 the file returns right after the draw, so it is kept from following itself but not
  // from coming back later.
  if (descriptor.mu_ModeFlags & 0x2) remaining[current] = descriptor.ma_FileDesc[current].f_Chance;
  descriptor.selection[0] = static_cast<u32>(next);
}

// Gives each child its levels and a frame update before its request is processed, so that it
// starts with the right volume, filter and sends.
void SoundInstance::StartChildren() {
  EngineBase* engine = GetEngine();
  if (!children) {
    if (!child) return;
    CopyLevelsTo(child);
    child->FrameUpdate(engine);
    child->ProcessRequest();
    return;
  }
  s32 anyLoop = 0;
  const s32 playing = currentFile;
  for (u32 i = 0; i < childCount; ++i) {
    SoundObject* slot = children[i];
    if (!slot) continue;
    // CopyLevelsTo takes the volume per file from currentFile, so that field points at the slot's
    // file during the loop and is put back afterwards.
    currentFile = SlotFile(i);
    CopyLevelsTo(slot);
    slot->FrameUpdate(engine);
    slot->ProcessRequest();
    anyLoop |= slot->loop;
  }
  currentFile = playing;
  // The sound loops as soon as one of its children does.
  loop = anyLoop;
}

// Makes the child for one file entry, or null without an engine, for an index past the files, or
// when the engine makes none. The child is not started here; StartChildren does that.
SoundObject* SoundInstance::CreateChild(u32 file, bool bind) {
  SoundDescriptor* descriptor = Descriptor();
  EngineBase* engine = GetEngine();
  if (!descriptor || !engine || file >= descriptor->mu_FileCount || !descriptor->ma_FileDesc) return nullptr;
  const FileDesc& entry = descriptor->ma_FileDesc[file];
  SoundData* fileData = descriptor->File(file);
  if (!fileData) {
    // A slot without a file is played as silence: the entry's blank duration is written into the
    // blank data just before the child is made from it.
    fileData = GetBlankData();
    if (!fileData) return nullptr;
    static_cast<BlankData*>(fileData)->duration = entry.f_BlankDuration;
  }
  u32 requestFlags = kChildFlags | (flags & kFlagMusic);
  // The entry's bit 1 asks for a looping child and bit 0 for a random start position.
  if (entry.u_Flags & 0x2) requestFlags |= EngineBase::kCreateLooped;
  if (entry.u_Flags & 0x1) requestFlags |= EngineBase::kCreateRandomStart;
  SoundObject* made = engine->CreateInstance(fileData, requestFlags, priority, &ChildEndedCallback, this, nullptr);
  if (!made) return nullptr;
  // Unemulate passes false: it must detach the old child before it adopts the new one.
  if (bind) AdoptChild(made);
  // Each child gets a freshly drawn delay, so repeated plays of a file may start at different
  // times.
  made->SetStartDelay(FileStartDelay(file));
  return made;
}

f32 SoundInstance::FileStartDelay(u32 file) {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || file >= descriptor->mu_FileCount || !descriptor->ma_FileDesc) return 0.0f;
  const FileDesc& entry = descriptor->ma_FileDesc[file];
  const f32 r = mth::QuickRandom::TableNext();
  const f32 delay = entry.f_Delay + entry.f_DeltaDelay * (2.0f * r - 1.0f);
  return delay < 0.0f ? 0.0f : delay;
}

// Overwrites the child's levels with those of the sound. As the values are assigned and not added
// up, it can run each frame without drifting.
void SoundInstance::CopyLevelsTo(SoundObject* target) {
  if (!target) return;
  const SoundDescriptor* descriptor = Descriptor();
  target->finalVolume = finalVolume;
  target->volumeOffset = volumeOffset;
  const u32 mode = descriptor ? descriptor->me_PlayMode : 0;
  // In the stitched modes one child plays several files, so no single entry's volume could apply
  // to it.
  const bool perFile = mode != 2 && mode != 3 && mode != 8;
  if (perFile && descriptor && currentFile >= 0 && static_cast<u32>(currentFile) < descriptor->mu_FileCount &&
      descriptor->ma_FileDesc)
    target->volumeOffset += RoundHalfAway(descriptor->ma_FileDesc[currentFile].f_Volume * 100.0f);
  target->filterType = filterType;
  target->lowPassCutoff = lowPassCutoff;
  target->highPassCutoff = highPassCutoff;
  target->pitchFactor = pitchFactor;
  auto* audible = dynamic_cast<AudibleSound*>(target);
  if (audible) {
    audible->CopySendsFrom(*this);
    for (u32 i = 0; i < kAuxSends; ++i) audible->auxSendAccum[i] = auxSendAccum[i];
  }
  // The mark for a scaled priority is taken off; children get the bare number, limited to 255.
  u32 own = priority & ~kPriorityScaled;
  if (own > 255) own = 255;
  // A pending priority is set on a change alone, to spare the child a request per frame.
  if (own != target->priority) target->SetPendingPriority(static_cast<s16>(own));
  target->baseVolume = baseVolume;
  target->basePitch = basePitch;
  if (audible)
    for (u32 i = 0; i < kAuxSends; ++i) audible->auxSendBase[i] = auxSendBase[i];
  // Inherited bits are replaced as a group, so a bit cleared in the sound is cleared in the child
  // too; its other bits stay.
  target->flags = (target->flags & ~kInheritedFlags) | (flags & kInheritedFlags) | kFlagFrameAdded;
}

// ---- The frame.

void SoundInstance::ComputeMicroSends() {
  // Every listed micro of the mix state that the descriptor hears sends to its output (the
  // loudest send when micros share an output).
  activeMicroCount = 0;
  // An entry is valid only for outputs found in activeMicros; the others are not initialised and
  // must not be read.
  s32 levels[kMicroOutputs];
  const SoundDescriptor* descriptor = Descriptor();
  const MixState* mix = GetMixState();
  if (descriptor && mix) {
    for (u32 n = 0; n < mix->ListedMicroCount(); ++n) {
      const u32 micro = mix->ListedMicro(n);
      // Micros outside the descriptor's mask or without a usable output are passed over.
      if (micro >= SoundDescriptor::kMicros || !(descriptor->mu_MicroMask & (1u << micro))) continue;
      const s32 output = mix->Micro(micro).physicalOutput;
      if (output < 0 || output >= static_cast<s32>(kMicroOutputs)) continue;
      const s32 level = descriptor->mai_MicroSend[micro];
      // Looks for the output among those already found. Micros 0 and 2 feeding output 1 with -600
      // and -300 leave one entry at -300.
      u32 k = 0;
      while (k < activeMicroCount && activeMicros[k] != output) ++k;
      if (k == activeMicroCount) {
        activeMicros[activeMicroCount++] = output;
        levels[output] = level;
      } else if (level > levels[output]) {
        levels[output] = level;
      }
    }
  }
  for (u32 output = 0; output < kMicroOutputs; ++output) {
    bool seen = false;
    for (u32 k = 0; k < activeMicroCount; ++k) seen = seen || activeMicros[k] == static_cast<s32>(output);
    // Outputs that no heard micro feeds are muted. For the others the send is added to the level
    // already there, not put in its place.
    if (seen) {
      UnmuteMicro(output);
      microFlags |= 1u << output;
      microOutputs[output].level += levels[output];
    } else {
      MuteMicro(output);
    }
  }
}

// Gathers this frame's levels for the sound, then hands them to the children. Group volume, sends
// and inserts come before the base class update, and the children follow once the sound's own
// values are complete.
void SoundInstance::FrameUpdate(EngineBase* engine) {
  SetAuxSendBases();
  if (const SoundDescriptor* descriptor = Descriptor(); descriptor && descriptor->mu_Group < MixState::kGroups) {
    if (MixState* mix = GetMixState()) {
      mix->CountPlaying(descriptor->mu_Group);
      volumeOffset += mix->GroupVolume(descriptor->mu_Group, descriptor->key);
    }
  }
  ComputeMicroSends();
  // A released sound no longer calls its inserts for the frame.
  if (state != kStateReleased) RaisePhase(Insert::kPhaseFrame);
  AudibleSound::FrameUpdate(engine);

  const SoundDescriptor* descriptor = Descriptor();
  // The priority follows the volume: with priority 100, scale 0.5 and a gain of 0.5 it is 100 *
  // (-0.5 * 0.5 + 1) = 75. A scale near zero leaves the priority alone.
  if (descriptor && descriptor->mf_PriorityScale >= 0.0001f) {
    const f32 gain = MillibelsToGain(baseVolume + volumeOffset);
    s32 scaled = RoundHalfAway(static_cast<f32>(descriptor->ms_Priority) *
                               ((gain - 1.0f) * descriptor->mf_PriorityScale + 1.0f));
    // The mark is added after the clamp to 0 to 255, and the comparison below includes it.
    scaled = (scaled < 0 ? 0 : scaled > 255 ? 255 : scaled) | static_cast<s32>(kPriorityScaled);
    if (scaled != priority) SetPendingPriority(static_cast<s16>(scaled));
  }

  if (children) {
    // currentFile is lent to the slots here as in StartChildren, and put back after the loop.
    const s32 playing = currentFile;
    for (u32 i = 0; i < childCount; ++i) {
      if (!children[i]) continue;
      currentFile = SlotFile(i);
      CopyLevelsTo(children[i]);
      children[i]->FrameUpdate(engine);
    }
    currentFile = playing;
    // The cross-fade's gains on top of the levels of the files that fade out and in.
    if (fadePhase == 1 && descriptor && descriptor->me_PlayMode == 9) {
      // CopyLevelsTo assigned the offsets anew above, so the gains do not pile up from frame to
      // frame.
      if (children[0]) children[0]->volumeOffset += currentGain;
      if (childCount > 1 && children[1]) children[1]->volumeOffset += nextGain;
    }
  } else if (child) {
    CopyLevelsTo(child);
    child->FrameUpdate(engine);
  }

  // Runs after the children are updated, as it may swap them for others.
  CheckEmulation(engine);

  // A quick fade: the step doubles each frame, for example -100, -200, -400, until the offset is
  // below silence.
  if (urgentStep != 0) {
    volumeOffset += urgentStep;
    urgentStep *= 2;
    if (volumeOffset < kSilence) {
      request = kRequestStop;
      // Stop may leave release files to play, so StopChildren then ends the children at once. It
      // also clears urgentStep, which ends the fade.
      Stop();
      StopChildren();
    }
  }
}

// Runs the mode's step first, so that a file which follows on is in its slot before the sound is
// tested for its end.
void SoundInstance::Update(EngineBase* engine) {
  const s32 before = state;
  SoundObject::Update(engine);
  const SoundDescriptor* descriptor = Descriptor();
  const u32 mode = descriptor ? descriptor->me_PlayMode : 0;
  if (mode == 2) StepStitchedSequence();
  if (mode == 3) StepStitchedRandom();
  if (mode == 5) StepChildSequence();
  if (mode == 6) StepChildRandom();
  if (mode == 9) StepCrossfade(engine);
  bool any = false;
  for (u32 i = 0; i < SlotCount(); ++i) any = any || Slot(i);
  if (!any && !children) {
    // A mode that goes on by itself and has no child left (none could be made, or the last
    // one ended) has ended; the others keep their state until they play again.
    if (mode == 2 || mode == 3 || mode == 5 || mode == 6) {
      if (state == kStatePlaying || state == kStateStopping) {
        state = kStateStopped;
        OnStopped();
      }
    }
    return;
  }
  // A child has ended when it is not paused, waits for no delayed start or play request and
  // is idle.
  auto ended = [](SoundObject* c) {
    // A delayed or just requested child is idle too, but has not played yet, so idleness alone is
    // not enough.
    return c->pauseMask == 0 && !c->IsDelayPending() && c->request != kRequestPlay && c->GetActivity() == 0;
  };
  if (!children) {
    // The single child has ended, and the sound with it. The child modes 5 and 6 have already put
    // a next file in place if there is one.
    if (ended(child)) {
      state = kStateStopped;
      DetachChild(child);
    }
  } else {
    // Empty slots count as ended, so an array without children stops the sound.
    bool all = true;
    for (u32 i = 0; i < childCount; ++i) {
      SoundObject* slot = children[i];
      if (!slot) continue;
      if (ended(slot))
        DetachChild(slot);
      else
        all = false;
    }
    if (all) state = kStateStopped;
  }
  // OnStopped runs on the change to stopped, not again in each later frame.
  if (state == kStateStopped && before != kStateStopped) OnStopped();
}

// ---- Stopping and release.

void SoundInstance::OnStopped() {
  // The base class version is named on purpose: the overriding Stop would go through the mode's
  // release again.
  SoundObject::Stop();
  urgentStep = 0;
  Uncount(SoundCategories::kLeaveOnStop);
  RaisePhase(Insert::kPhaseStopped);
}

// Ends the children without any release file. The request is set and processed at once instead of
// waiting for the next frame.
void SoundInstance::StopChildren() {
  OnStopped();
  for (u32 i = 0; i < SlotCount(); ++i)
    if (SoundObject* slot = Slot(i)) {
      slot->request = kRequestStop;
      slot->ProcessRequest();
    }
  // Without a current file the child modes find nothing to continue with.
  currentFile = -1;
}

// Begins the mode's release and leaves the end to Update. A stop during a stop is ignored, so
// release files are not started twice.
void SoundInstance::Stop() {
  startTime = 0.0f;
  if (state == kStateStopped || state == kStateStopping) return;
  // The state changes before the mode's release runs, because the step methods take it as the sign
  // to play release files instead of the next one.
  state = kStateStopping;
  const SoundDescriptor* descriptor = Descriptor();
  const u32 mode = descriptor ? descriptor->me_PlayMode : 0;
  if (mode == 2) {
    StopStitchedSequence();
  } else if (mode == 3) {
    StopStitchedRandom();
  } else if (mode == 5 || mode == 6) {
    StopChildSequence();
  } else if (mode == 9) {
    StopCrossfade();
  } else {
    // The remaining modes have no release files: their children are asked to stop and Update
    // notices when they have.
    for (u32 i = 0; i < SlotCount(); ++i)
      if (SoundObject* slot = Slot(i)) slot->Request(kRequestStop);
  }
  RaisePhase(Insert::kPhaseStop);
}

void SoundInstance::Release() {
  // Comes before OnStopped, which calls Uncount too, but with the reason of a stop.
  Uncount(SoundCategories::kLeaveOnRelease);
  OnStopped();
  for (u32 i = 0; i < SlotCount(); ++i) {
    SoundObject* slot = Slot(i);
    if (!slot) continue;
    // The child leaves its slot before it is released, so a callback during the release finds
    // nothing to clear.
    DetachChild(slot);
    slot->Release();
  }
  std::free(children);
  children = nullptr;
  childCount = 0;
  AudibleSound::Release();
}

// Besides the base class work it empties the slot, so a new child must be stored after this call
// and not before it.
void SoundInstance::DetachChild(SoundObject* target) {
  if (!target) return;
  SoundObject::DetachChild(target);
  for (u32 i = 0; i < SlotCount(); ++i)
    if (Slot(i) == target) Slot(i) = nullptr;
}

// For the destructor: the base class detaches the children, then the slots are cleared together
// and the array is freed.
void SoundInstance::ReleaseChildren() {
  for (u32 i = 0; i < SlotCount(); ++i)
    if (SoundObject* slot = Slot(i)) SoundObject::DetachChild(slot);
  child = nullptr;
  std::free(children);
  children = nullptr;
  childCount = 0;
}

void SoundInstance::ChildEndedCallback(SoundObject* ended, void* data) {
  // The single child is cleared too: a child the engine releases (its data going) must not be
  // reached afterwards.
  auto* instance = static_cast<SoundInstance*>(data);
  // CreateChild and Emulate register this callback with the instance as its data; an ended sound
  // that is in no slot changes nothing.
  if (!instance || !ended) return;
  for (u32 i = 0; i < instance->SlotCount(); ++i)
    if (instance->Slot(i) == ended) {
      instance->DetachChild(ended);
      instance->Slot(i) = nullptr;
    }
}

// ---- Queries.

void SoundInstance::SeekSeconds(f32 seconds) {
  const SoundDescriptor* descriptor = Descriptor();
  const u32 mode = descriptor ? descriptor->me_PlayMode : 0;
  // Mode 4 moves all its children together. Stitched and cross-fade sounds are not moved, as a
  // time there could lie in another file.
  if (mode == 4) {
    for (u32 i = 0; i < SlotCount(); ++i)
      if (SoundObject* slot = Slot(i)) slot->SeekSeconds(seconds);
  } else if ((mode <= 1 || (mode >= 5 && mode <= 7)) && child) {
    child->SeekSeconds(seconds);
  }
}

// Modes with several children answer for the first slot alone.
s32 SoundInstance::GetPlayedSamples(bool total) {
  const SoundDescriptor* descriptor = Descriptor();
  const u32 mode = descriptor ? descriptor->me_PlayMode : 0;
  if (mode == 4 || mode == 9) return children && children[0] ? children[0]->GetPlayedSamples(true) : 0;
  if (!child) return 0;
  if (mode == 5 || mode == 6) return child->GetPlayedSamples(true);
  if (mode == 2 || mode == 3) return child->GetPlayedSamples(total);
  if (mode > 1 && mode != 7) return 0;
  // A looping child counts on through its passes; without the total it is brought back into the
  // wave: 2500 played of 1000 samples gives 500.
  s32 played = child->GetPlayedSamples(total);
  const WaveData* wave = child->GetWaveData();
  if (child->loop && !total && wave && wave->mu32_SampleCount && played > 0)
    played = static_cast<s32>(static_cast<u32>(played) % wave->mu32_SampleCount);
  return played;
}

// The length in seconds, or -1 for a sound that does not end by itself. Sections that loop are
// counted once per pass.
f32 SoundInstance::GetDuration() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return 0.0f;
  const u32 count = descriptor->mu_FileCount;
  switch (descriptor->me_PlayMode) {
    case 0:
    case 1:
    case SoundDescriptor::kLanguageMode: {
      if (child) return child->GetDuration();
      // Before the first play no file is current, so the descriptor's next selection stands in for
      // it.
      const u32 file = currentFile >= 0 ? static_cast<u32>(currentFile) : descriptor->selection[0];
      const SoundData* fileData = descriptor->File(file);
      return fileData && fileData->data ? FileDuration(file) : 0.0f;
    }
    case 2:
    case 3:
    case 5:
    case 6: {
      const u32 loops = descriptor->mu_FileLoopCount;
      if (loops == kEndlessLoop) return -1.0f;
      if (loops == 0) return DurationOf(0, count);
      u32 begin = 0, end = 0;
      LoopBounds(begin, end);
      const bool sequence = descriptor->me_PlayMode == 2 || descriptor->me_PlayMode == 5;
      // A sequence plays its section once and repeats it as often as the loop count. With four
      // 2-second files, section 1 to 2 and 3 loops that is 2 + 4 * 4 + 2 = 20 seconds; the random
      // modes count 3 passes, giving 16. The addition is done in 64 bits so that a large count
      // does not wrap.
      const f32 passes = static_cast<f32>(sequence ? static_cast<u64>(loops) + 1 : loops);
      return DurationOf(0, begin) + passes * DurationOf(begin, end + 1) + DurationOf(end + 1, count);
    }
    case 9: {
      const u32 loops = descriptor->mu_FileLoopCount;
      if (loops == kEndlessLoop) return -1.0f;
      f32 sum = DurationOf(0, count);
      if (loops != 0) {
        u32 begin = 0, end = 0;
        LoopBounds(begin, end);
        sum = DurationOf(0, begin) + static_cast<f32>(loops) * DurationOf(begin, end + 1) + DurationOf(end + 1, count);
      }
      // Neighbouring files overlap by one fade: three 4-second files with a 1-second fade last 12
      // - 2 = 10 seconds.
      return sum - CrossfadeDuration() * static_cast<f32>(count ? count - 1 : 0);
    }
    case 4: {
      f32 longest = 0.0f;
      for (u32 i = 0; i < SlotCount(); ++i) {
        SoundObject* slot = Slot(i);
        if (!slot) continue;
        const f32 duration = slot->GetDuration();
        // A child that answers -1 is endless, and that makes the whole sound endless.
        if (std::fabs(duration + 1.0f) <= 1e-7f) return -1.0f;
        longest = std::max(longest, duration);
      }
      return longest;
    }
    default:
      return 0.0f;
  }
}

// Without a child the answer is 1, so a sound that has nothing in its first slot does not count as
// lacking a voice.
u32 SoundInstance::HasVoice() {
  SoundObject* first = Slot(0);
  return first ? first->HasVoice() : 1;
}

WaveData* SoundInstance::GetWaveData() {
  SoundObject* first = Slot(0);
  return first ? first->GetWaveData() : nullptr;
}

u32 SoundInstance::GetActivity() {
  u32 activity = 0;
  if (!children) {
    if (child) activity = child->ActivityState();
    const SoundDescriptor* descriptor = Descriptor();
    // Modes 5 and 6 have moments without a child between two files; this bit keeps the sound
    // active through them.
    if (state == kStatePlaying && descriptor && (descriptor->me_PlayMode == 5 || descriptor->me_PlayMode == 6))
      activity |= 0x1;
  } else {
    u32 paused = 0, waiting = 0, other = 0;
    for (u32 i = 0; i < childCount; ++i) {
      SoundObject* slot = children[i];
      if (!slot) continue;
      // One paused child decides the answer, then a waiting one, and just then the activity of the
      // first child that has some.
      if (slot->pauseMask) {
        paused = 4;
        break;
      }
      if (!waiting && (slot->IsDelayPending() || slot->request == kRequestPlay)) waiting = 1;
      if (!other) other = slot->GetActivity();
    }
    activity = paused ? paused : waiting ? waiting : other;
  }
  // The stopping bit is added to an active sound alone, so a finished one still answers 0.
  if (activity && state == kStateStopping) activity |= 0x8;
  return activity;
}

void SoundInstance::Pause(u32) {
  // The children are paused under a mask bit of their own, so Resume lifts this pause and leaves a
  // child's other pauses in force.
  for (u32 i = 0; i < SlotCount(); ++i)
    if (SoundObject* slot = Slot(i)) slot->AddPauseMask(kParentPause);
}

void SoundInstance::Resume() {
  for (u32 i = 0; i < SlotCount(); ++i)
    if (SoundObject* slot = Slot(i)) slot->RemovePauseMask(kParentPause);
}

// Counts the voice channels in use. A sound that fades out urgently or is emulated counts as using
// none.
u32 SoundInstance::VoiceChannels() const {
  if (urgentStep != 0 || emulated) return 0;
  if (!children) return child ? child->channels : 0;
  u32 sum = 0;
  for (u32 i = 0; i < childCount; ++i)
    if (children[i]) sum += children[i]->channels;
  return sum;
}

u32 SoundInstance::HearsMicro(u32 micro) const {
  const SoundDescriptor* descriptor = Descriptor();
  // The limit of 32 keeps the shift within the mask's width.
  return descriptor && micro < 32 ? (descriptor->mu_MicroMask >> micro) & 1u : 0;
}

// Without a callback the offset is zero, so callers can add it unconditionally.
mth::Vector3 SoundInstance::GetPositionOffset(u32 micro, s32 index) {
  mth::Vector3 offset = {0.0f, 0.0f, 0.0f};
  if (positionCallback) positionCallback(this, micro, index, offset, positionData);
  return offset;
}

void SoundInstance::SetPositionCallback(PositionCallback callback, void* callbackData) {
  positionCallback = callback;
  positionData = callbackData;
}

// ---- Parameters and sources.

void SoundInstance::SetParameter(u32 index, f32 on) {
  // The index is turned into an insert kind, so 3 looks for kind 11. Without such an insert
  // nothing happens.
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || index >= kParameterCount) return;
  for (u32 i = 0; i < kMaxInserts && descriptor->inserts[i]; ++i) {
    if (descriptor->inserts[i]->kind != index + kFirstLinkKind) continue;
    // The insert list ends at the first description whose object could not be made: a later
    // description has no object to switch.
    if (Insert* link = inserts[i]) link->Switch(on != 0.0f);
    // The first description of the kind decides; a second one is not looked at.
    return;
  }
}

// The sources insert (insert 0 of kind 28) keeps the extra emitters; without it the operations
// answer that they found no list.
SourcesInsert* SoundInstance::Sources() const {
  Insert* first = inserts[0];
  return first && first->kind == Insert::kSourcesKind ? static_cast<SourcesInsert*>(first) : nullptr;
}

u32 SoundInstance::AddSource(GameObject* object) {
  // Zero means that the sound has no sources insert, so nothing was added.
  SourcesInsert* sources = Sources();
  return sources ? sources->Add(object) : 0;
}

u32 SoundInstance::AddSourcePosition(const mth::Vector3& position) {
  SourcesInsert* sources = Sources();
  return sources ? sources->AddPosition(position) : 0;
}

u32 SoundInstance::RemoveSource(GameObject* object) {
  SourcesInsert* sources = Sources();
  return sources ? sources->Remove(object) : 0;
}

u32 SoundInstance::RemoveSourcePosition(const mth::Vector3& position) {
  SourcesInsert* sources = Sources();
  return sources ? sources->RemovePosition(position) : 0;
}

void SoundInstance::ClearSources() {
  if (SourcesInsert* sources = Sources()) sources->Clear();
}

s32 SoundInstance::FindSource(GameObject* object) const {
  const SourcesInsert* sources = Sources();
  // Without a list this answers -3, while the search by position answers -1, so the two results
  // must not be tested alike.
  return sources ? sources->Find(object) : kNoSourcesFind;
}

s32 SoundInstance::FindSourcePosition(const mth::Vector3& position) const {
  const SourcesInsert* sources = Sources();
  return sources ? sources->FindPosition(position) : kNoPositionFind;
}

const void* SoundInstance::GetSources() const { return Sources(); }

// ---- Emulation.

s32 SoundInstance::MaxAudibleLevel() const {
  if (channels == 0) return kSilence;
  s32 level = kSilence;
  for (u32 output = 0; output < kMicroOutputs; ++output) {
    // With several channel records each channel may have a level of its own; otherwise the level
    // of the output is enough.
    if (channelRecordCount > 1) {
      for (u32 c = 0; c < channelRecordCount; ++c) {
        const s32 l = OutputLevel(output, c);
        if (l > level) level = l;
      }
    } else {
      const s32 l = MicroLevel(output);
      if (l > level) level = l;
    }
  }
  return level;
}

// Decides once per frame whether the children are real voices or emulated ones. Going silent takes
// effect after a waiting time, becoming audible at once.
void SoundInstance::CheckEmulation(EngineBase* engine) {
  const SoundDescriptor* descriptor = Descriptor();
  if (!engine || !descriptor || !(engine->GetProjectOptions() & kProjectEmulation)) return;
  // The stitched modes are left out: their segment lists live in the voice that Emulate would
  // replace.
  if (descriptor->me_PlayMode == 2 || descriptor->me_PlayMode == 3 || (descriptor->flags & kNeverEmulated)) return;
  const s32 level = MaxAudibleLevel();
  const bool audible = level >= engine->GetEmulationThreshold();
  const f32 now = static_cast<f32>(TimerElapsedSeconds());
  if (!emulated) {
    if (audible) {
      emulationTimer = 0.0f;
      return;
    }
    // Zero means that the timer is not running. With a waiting time of 2 and now at 10 the limit
    // is 12, and an audible frame before that resets it.
    if (emulationTimer == 0.0f) emulationTimer = now + engine->GetVirtualizationTime();
    if (now > emulationTimer) Emulate();
    return;
  }
  if (audible) {
    emulationTimer = 0.0f;
    Unemulate();
  } else {
    // Repeated while the sound stays quiet, so a child created in the meantime is replaced too.
    Emulate();
  }
}

// Swaps playing voices for emulated sounds that keep their position in time. The flag is set
// first, so VoiceChannels answers 0 even if no replacement can be made.
void SoundInstance::Emulate() {
  emulated = 1;
  EngineBase* engine = GetEngine();
  SoundData* emulation = GetEmulatedData();
  if (!engine || !emulation) return;
  for (u32 i = 0; i < SlotCount(); ++i) {
    SoundObject* old = Slot(i);
    // Only real voices are swapped, so running this again over emulated or nested children changes
    // nothing.
    if (!old || !dynamic_cast<XAudio2Voice*>(old)) continue;
    const u32 requestFlags = old->loop ? kEmulatedLoopFlags : kEmulatedFlags;
    auto* replacement = static_cast<EmulatedSound*>(
        engine->CreateInstance(emulation, requestFlags, priority, &ChildEndedCallback, this, nullptr));
    if (!replacement) continue;
    // Taken over while the old voice is still attached and its state can be read.
    replacement->TakeOver(old);
    replacement->loop = old->loop;
    DetachChild(old);
    AdoptChild(replacement);
    // DetachChild emptied the slot, so the new child has to be stored after it.
    Slot(i) = replacement;
  }
}

// Names the file a slot plays: a single child plays currentFile, the cross-fade has the current
// file in slot 0 and the next in slot 1, and in mode 4 the slot number is the file.
s32 SoundInstance::SlotFile(u32 i) const {
  const SoundDescriptor* descriptor = Descriptor();
  if (!children) return currentFile;
  if (descriptor && descriptor->me_PlayMode == 9) return i == 0 ? currentFile : nextFile;
  return static_cast<s32>(i);
}

// Makes real children again in place of the emulated ones and continues where those had got to.
void SoundInstance::Unemulate() {
  emulated = 0;
  bool start = false;
  for (u32 i = 0; i < SlotCount(); ++i) {
    SoundObject* old = Slot(i);
    auto* exempt = dynamic_cast<VoiceSound*>(old);
    // Slots holding anything but an exempt voice are left alone.
    if (!exempt || !exempt->polyphonyExempt) continue;
    const s32 file = SlotFile(i);
    // Created without binding, so that the old child stays in place if no replacement can be made.
    SoundObject* replacement = file >= 0 ? CreateChild(static_cast<u32>(file), false) : nullptr;
    if (!replacement) continue;
    replacement->loop = old->loop;
    // The new voice starts at the played position. The random start flag is cleared below, or it
    // would move the voice elsewhere.
    if (auto* voice = dynamic_cast<VoiceSound*>(replacement)) voice->SeekSamples(old->GetPlayedSamples(false));
    replacement->flags &= ~kFlagRandomStart;
    CopyLevelsTo(replacement);
    replacement->startTime = old->startTime;
    // Read before the old child is detached. A replacement for a child that was already idle is
    // asked to stop instead of starting.
    const bool active = old->ActivityState() != 0;
    DetachChild(old);
    AdoptChild(replacement);
    Slot(i) = replacement;
    if (active)
      start = true;
    else
      replacement->Request(kRequestStop);
  }
  // One call after the loop starts the replacements together, with fresh levels.
  if (start) StartChildren();
}

// ---- Loop sections and durations.

void SoundInstance::LoopBounds(u32& begin, u32& end) const {
  // Gives a section that the loops can trust: begin is not above end, and end is a valid file
  // unless there are no files, when both are 0. With 4 files, begin 3 and end 1 become 1 and 1.
  const SoundDescriptor* descriptor = Descriptor();
  const u32 count = descriptor ? descriptor->mu_FileCount : 0;
  begin = descriptor ? descriptor->mu_FileLoopBegin : 0;
  end = descriptor ? descriptor->mu_FileLoopEnd : 0;
  const u32 last = count ? count - 1 : 0;
  if (end > last) end = last;
  // A begin after the end would never close a pass: the section is the file at its end.
  if (begin > end) begin = end;
}

// Seconds at the file's own rate; pitch is not considered. A missing file lasts as long as its
// blank, and a zero rate gives 0 instead of a division by zero.
f32 SoundInstance::FileDuration(u32 file) const {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || file >= descriptor->mu_FileCount || !descriptor->ma_FileDesc) return 0.0f;
  const SoundData* fileData = descriptor->File(file);
  if (fileData && fileData->data) {
    const WaveData* wave = fileData->data;
    return wave->sampleRate ? static_cast<f32>(wave->mu32_SampleCount) / static_cast<f32>(wave->sampleRate) : 0.0f;
  }
  return descriptor->ma_FileDesc[file].f_BlankDuration;
}

// The range excludes its end, and an empty or reversed range gives 0, so a section that reaches
// the last file needs no special case.
f32 SoundInstance::DurationOf(u32 from, u32 to) const {
  f32 sum = 0.0f;
  for (u32 i = from; i < to; ++i) sum += FileDuration(i);
  return sum;
}

// ---- Stitched segment lists.

void SoundInstance::FreeSegmentMarkers() {
  // Deletes the unused markers alone; those still held by an instance come back through
  // ClearSegmentMarkers.
  while (SegmentMarker* marker = s_FreeSegmentMarkers) {
    s_FreeSegmentMarkers = marker->next;
    delete marker;
  }
}

// Gives the markers back and sets the sample position at which the next appended segment will
// begin.
void SoundInstance::ClearSegmentMarkers(s32 from) {
  while (SegmentMarker* marker = segmentMarkers) {
    segmentMarkers = marker->next;
    ReturnSegmentMarker(marker);
  }
  stitchedLength = from;
}

// The first loaded file sets the format for the silences of the whole list, the same choice that
// Init makes for rate and channels.
const WaveData* SoundInstance::StitchFormat() const {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return nullptr;
  for (u32 i = 0; i < descriptor->mu_FileCount; ++i) {
    const SoundData* file = descriptor->File(i);
    if (file && file->data) return file->data;
  }
  return nullptr;
}

// Adds one file with its leading silence to a segment list, and a marker that tells TrackSegment
// where it lies. Without a format it adds the empty entry that ends a list.
void SoundInstance::AppendSegment(SegmentList& list, u32 file, const WaveData* format) {
  const SoundDescriptor* descriptor = Descriptor();
  if (!format || !descriptor || descriptor->mu_FileCount == 0 || !descriptor->ma_FileDesc) {
    list.push_back({0, 0});
    return;
  }
  // An index past the files falls back to the last file, so the entry read below exists.
  if (file >= descriptor->mu_FileCount) file = descriptor->mu_FileCount - 1;
  const FileDesc& entry = descriptor->ma_FileDesc[file];
  const u32 block = format->decoder ? format->decoder->BlockBytes() : kPcmBlockBytes;
  const u32 channelCount = format->channels ? format->channels : 1;
  // Silence is whole decoder blocks of bytes per channel. The marker counts sample frames, the
  // unit of the played samples it is compared with.
  auto silenceBytes = [&](f32 seconds) {
    const u32 frames = static_cast<u32>(seconds * static_cast<f32>(format->sampleRate));
    // Two bytes per sample, rounded down to whole blocks: half a second at 48000 Hz is 24000
    // frames or 48000 bytes, which blocks of 36 bytes cut to 47988.
    return block ? (2 * frames / block) * block : 2 * frames;
  };
  s32 frames = 0;
  SoundData* fileData = descriptor->File(file);
  if (fileData && fileData->data) {
    if (entry.f_Delay != 0.0f) {
      const u32 bytes = silenceBytes(FileStartDelay(file));
      if (bytes) {
        // The entry counts the bytes of the channels together, the marker counts frames, hence the
        // product here and the half below.
        list.push_back({0, bytes * channelCount});
        frames += static_cast<s32>(bytes / 2);
      }
    }
    const WaveData* wave = fileData->data;
    // The decoded size is used where there is one, else the size of the stored data.
    list.push_back({Keel::ToRef32(fileData), wave->decodedSize ? wave->decodedSize : wave->dataSize});
    frames += static_cast<s32>(wave->mu32_SampleCount);
  } else {
    // A blank of no length adds nothing: an empty silence entry would end the list.
    const u32 bytes = silenceBytes(entry.f_BlankDuration);
    if (bytes) list.push_back({0, bytes * channelCount});
    frames += static_cast<s32>(bytes / 2);
  }
  // Without memory for a marker the segment still plays and the length still advances, so later
  // markers stay in step.
  if (SegmentMarker* marker = TakeSegmentMarker()) {
    *marker = {segmentMarkers, stitchedLength, frames, file};
    // New markers go to the front, so the list runs from the latest start to the earliest, as
    // TrackSegment expects.
    segmentMarkers = marker;
  }
  stitchedLength += frames;
}

// Finds the segment being heard and takes its file, section and position into the instance. The
// markers are compared with the child's total of played samples.
void SoundInstance::TrackSegment() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!child || !descriptor) return;
  const s32 played = child->GetPlayedSamples(true);
  // With starts 3000, 2000, 1000, 0 and 2400 samples played, 3000 is passed over and 2000 is the
  // one playing.
  SegmentMarker** link = &segmentMarkers;
  while (*link && (*link)->start > played) link = &(*link)->next;
  SegmentMarker* playing = *link;
  // The playing marker is removed below, so until the next segment begins none is found and the
  // stored values simply stay.
  if (!playing) return;
  if (descriptor->mu_FileLoopCount == 0) {
    section = 3;
  } else {
    u32 begin = 0, end = 0;
    LoopBounds(begin, end);
    // Section 1 lies before the loop, 2 is the loop, 3 comes after it. Without loops the whole
    // list counts as 3.
    section = playing->file < begin ? 1 : playing->file <= end ? 2 : 3;
  }
  stitchedFile = static_cast<u16>(playing->file);
  segmentStart = playing->start;
  segmentLength = playing->length;
  *link = nullptr;
  while (playing) {
    SegmentMarker* older = playing->next;
    // The snapshot records which files were heard, as opposed to drawn into a list;
    // StopStitchedRandom goes back to it.
    if (descriptor->me_PlayMode == 3 && weightSnapshot) weightSnapshot[playing->file] = 0.0f;
    ReturnSegmentMarker(playing);
    playing = older;
  }
}

// A new stitched child: the section, stitched file and segment markers start afresh and its
// voice's two segment lists are emptied. A child without a stitch format or that is not a
// voice cannot take segments and is stopped (null).
VoiceSound* SoundInstance::BeginStitchedVoice(const WaveData*& format) {
  // Values of an earlier play would make TrackSegment or a stop act on a file that is no longer in
  // the list.
  section = 0;
  stitchedFile = 0xFFFF;
  segmentStart = segmentLength = 0;
  ClearSegmentMarkers();
  format = StitchFormat();
  auto* voice = dynamic_cast<VoiceSound*>(child);
  if (!format || !voice) {
    child->Request(kRequestStop);
    child->ProcessRequest();
    return nullptr;
  }
  voice->ClearSegmentList(0);
  voice->ClearSegmentList(1);
  return voice;
}

// The child is made from file 0, but what it plays is the list set here. Endless sounds use two
// lists in turn, finite ones a single list closed by an empty entry.
void SoundInstance::StartStitchedSequence(SoundDescriptor& descriptor) {
  child = CreateChild(0, true);
  if (!child) return;
  const WaveData* format = nullptr;
  VoiceSound* voice = BeginStitchedVoice(format);
  if (!voice) return;
  const u32 count = descriptor.mu_FileCount;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  SegmentList list;
  if (descriptor.mu_FileLoopCount == kEndlessLoop) {
    // Two lists of whole files; the file index carries on from the first into the second.
    batchIndex = 0;
    // Three files give max(6, 20) = 20 entries per list, fifteen files give 30.
    const u32 least = std::max(2 * count, kStitchedBatch);
    u32 file = 0;
    for (u32 slot = 0; slot < 2; ++slot) {
      list.clear();
      while (list.size() < least) {
        AppendSegment(list, file, format);
        // After the section's end the index returns to its begin, so the files before the section
        // are heard once.
        file = file >= end ? begin : file + 1;
      }
      voice->SetSegmentList(slot, static_cast<u32>(list.size()), list.data());
    }
    return;
  }
  const u64 passes = descriptor.mu_FileLoopCount;
  // Five files with section 1 to 2 and 2 loops give 5 + 2 * 2 = 9 files: 0 1 2, then 1 2 1 2, then
  // 3 4.
  const u64 entries = count + passes * (end - begin + 1);
  if (entries <= kMaxStitchedEntries) {
    if (passes > 0) {
      for (u32 file = 0; file <= end; ++file) AppendSegment(list, file, format);
      for (u64 pass = 0; pass < passes; ++pass)
        for (u32 file = begin; file <= end; ++file) AppendSegment(list, file, format);
      for (u32 file = end + 1; file < count; ++file) AppendSegment(list, file, format);
    } else {
      for (u32 file = 0; file < count; ++file) AppendSegment(list, file, format);
    }
  }
  // A null format adds the closing entry. It is all that a list over the limit contains.
  AppendSegment(list, 0, nullptr);
  voice->SetSegmentList(0, static_cast<u32>(list.size()), list.data());
}

// Tracks the segment being heard and, for endless sounds, refills the list that has been left.
void SoundInstance::StepStitchedSequence() {
  const SoundDescriptor* descriptor = Descriptor();
  auto* voice = dynamic_cast<VoiceSound*>(child);
  if (!descriptor || !voice) return;
  TrackSegment();
  if (descriptor->mu_FileLoopCount != kEndlessLoop) return;
  // The voice's current list is read under its lock, since the voice moves on by itself.
  voice->Lock();
  const u32 playing = voice->currentList;
  voice->Unlock();
  // batchIndex is the list last known to be playing; while the voice is still in it there is
  // nothing to refill.
  if (playing == static_cast<u32>(batchIndex)) return;
  // The list the voice has left gets passes of the loop section again, as many as make a
  // batch, so that it lasts while the other list plays.
  const WaveData* format = StitchFormat();
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  const u32 least = std::max(2 * descriptor->mu_FileCount, kStitchedBatch);
  SegmentList list;
  // Whole passes are added, so the list can exceed the minimum: a section of 3 files reaches 21
  // entries when 20 are needed.
  while (list.size() < least)
    for (u32 file = begin; file <= end; ++file) AppendSegment(list, file, format);
  voice->SetSegmentList(static_cast<u32>(batchIndex), static_cast<u32>(list.size()), list.data());
  batchIndex = 1 - batchIndex;
}

// A stop can arrive while the silence before a file is playing. The release list would then drop
// the file itself, so its wave is put in front.
void SoundInstance::KeepDelayedWave(SegmentList& list, u32 file) {
  const SoundDescriptor* descriptor = Descriptor();
  if (!child || !descriptor || file >= descriptor->mu_FileCount) return;
  SoundData* fileData = descriptor->File(file);
  if (!fileData || !fileData->data) return;
  const WaveData* wave = fileData->data;
  // Segment length minus wave length is the silence: 54000 - 48000 = 6000. For a start of 10000
  // the wave is kept while fewer than 16000 samples are played. It needs no marker, as its segment
  // already covers it.
  const s32 delay = segmentLength - static_cast<s32>(wave->mu32_SampleCount);
  if (delay <= 0 || child->GetPlayedSamples(true) >= segmentStart + delay) return;
  const u32 bytes = wave->decodedSize ? wave->decodedSize : wave->dataSize;
  list.insert(list.begin(), SegmentEntry{Keel::ToRef32(fileData), bytes});
}

// Lists what follows a stop, given the file and section being played, and closes the list. In
// section 0 nothing is known to be playing, so just the closing entry is added.
void SoundInstance::AppendReleaseSegments(SegmentList& list, u32 f, u32 s, const WaveData* format) {
  const SoundDescriptor* descriptor = Descriptor();
  const u32 modeFlags = descriptor ? descriptor->mu_ModeFlags : 0;
  const u32 count = descriptor ? descriptor->mu_FileCount : 0;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  auto range = [&](u32 from, u32 to) {
    for (u32 file = from; file < to; ++file) AppendSegment(list, file, format);
  };
  if (s == 1) {
    // With six files, section 2 to 3, file 0 playing and the three release flags set, the list is
    // 1, then 2 3, then 4 5.
    if (modeFlags & kReleaseIntro) range(f + 1, begin);
    if (modeFlags & kReleaseLoop) range(begin, end + 1);
    if (modeFlags & kReleaseOutro) range(end + 1, count);
  } else if (s == 2) {
    // The current pass is finished but not repeated.
    if (modeFlags & (kReleaseIntro | kReleaseLoop)) range(f + 1, end + 1);
    if (modeFlags & kReleaseOutro) range(end + 1, count);
  } else if (s == 3) {
    if (modeFlags & (kReleaseIntro | kReleaseOutro)) range(f + 1, count);
  }
  AppendSegment(list, 0, nullptr);
}

// Replaces the endless or remaining list by the release list. One flag lets the playing file
// finish, another cuts it off and restarts the voice with the list; without them the batch is
// started afresh as well.
void SoundInstance::StopStitchedSequence() {
  const SoundDescriptor* descriptor = Descriptor();
  auto* voice = dynamic_cast<VoiceSound*>(child);
  if (!descriptor || !voice) {
    if (child) child->Request(kRequestStop);
    return;
  }
  const u32 modeFlags = descriptor->mu_ModeFlags;
  const WaveData* format = StitchFormat();
  // Brings file and section up to date before the markers they come from are cleared.
  TrackSegment();
  const u32 file = stitchedFile;
  const u32 playingSection = section;
  SegmentList list;
  if (modeFlags & kReleaseFinishFile) {
    // The playing file ends, then the release list follows it; its markers start there.
    ClearSegmentMarkers(segmentStart + segmentLength);
    section = 0;
    stitchedFile = 0xFFFF;
    AppendReleaseSegments(list, file, playingSection, format);
    KeepDelayedWave(list, file);
    voice->ReplaceSegments(static_cast<u32>(list.size()), list.data(), true);
    return;
  }
  // The child is stopped first, then its lists are emptied and refilled. The markers begin at the
  // samples played so far, because that count is what TrackSegment compares them with.
  if (modeFlags & kReleaseAtOnce) {
    child->Request(kRequestStop);
    child->ProcessRequest();
    voice->ClearSegmentList(0);
    voice->ClearSegmentList(1);
    ClearSegmentMarkers(child->GetPlayedSamples(true));
    AppendReleaseSegments(list, file, playingSection, format);
    voice->SetSegmentList(0, static_cast<u32>(list.size()), list.data());
    child->Play(0);
    return;
  }
  ClearSegmentMarkers(segmentStart + segmentLength);
  AppendReleaseSegments(list, file, playingSection, format);
  KeepDelayedWave(list, file);
  batchIndex = 0;
  voice->ReplaceSegments(static_cast<u32>(list.size()), list.data(), false);
}

// ---- Modes of separate children.

void SoundInstance::StartAllByChance(SoundDescriptor& descriptor) {
  const u32 count = descriptor.mu_FileCount;
  // The array stays from one play to the next; Play has emptied its slots by then.
  if (!children) {
    children = static_cast<SoundObject**>(std::calloc(count, sizeof(SoundObject*)));
    if (!children) return;
    childCount = count;
  }
  for (u32 i = 0; i < childCount; ++i) {
    // The chance is in percent of the file's remaining weight.
    const f32 r = mth::QuickRandom::TableNext();
    const f32 weight = descriptor.weights ? descriptor.weights[i] : descriptor.ma_FileDesc[i].f_Chance;
    // A weight of 30 lets the file play for a draw of 0.25 but not for 0.4. The files are drawn
    // independently, so several or none may play.
    if (100.0f * r > weight) continue;
    currentFile = static_cast<s32>(i);
    children[i] = CreateChild(i, true);
  }
}

void SoundInstance::StartChildSequence(SoundDescriptor& descriptor) {
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  loopIteration = 0;
  currentFile = 0;
  child = CreateChild(0, true);
  // Section 0 means no loop at all, 2 a loop that starts with the first file, 1 a part before the
  // loop.
  section = descriptor.mu_FileLoopCount == 0 ? 0 : begin == 0 ? 2 : 1;
}

// Starts the next file when the present one has ended. While the sound is stopping, the release
// files are chosen instead.
void SoundInstance::StepChildSequence() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return;
  if (child) {
    if (ChildBusy()) return;
    DetachChild(child);
  }
  if (state == kStateStopping) {
    StartReleaseFile();
    return;
  }
  if (state != kStatePlaying || currentFile < 0) return;
  const u32 count = descriptor->mu_FileCount;
  const u32 loops = descriptor->mu_FileLoopCount;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  s32 next = currentFile + 1;
  // An endless sequence wraps at the section's end and does not count its passes.
  if (loops == kEndlessLoop) {
    if (next > static_cast<s32>(end)) next = static_cast<s32>(begin);
    if (begin != 0 && next >= static_cast<s32>(begin)) section = 2;
  } else if (section == 0) {
    // Every file once.
  } else if (section == 1) {
    if (next == static_cast<s32>(begin)) section = 2;
  } else if (section == 2) {
    if (next > static_cast<s32>(end)) {
      next = static_cast<s32>(begin);
      ++loopIteration;
      // With 2 loops over files 1 to 2 the counter goes 1, 2, 3; the third time exceeds 2, so the
      // section was heard three times before file 3 follows.
      if (static_cast<u32>(loopIteration) > loops) {
        next = static_cast<s32>(end) + 1;
        section = 3;
      }
    }
  }
  // Past the last file nothing is current and no child is made, which Update takes as the end.
  if (next < 0 || static_cast<u32>(next) >= count) {
    currentFile = -1;
    return;
  }
  currentFile = next;
  child = CreateChild(static_cast<u32>(next), true);
  StartChildren();
}

// Serves modes 5 and 6. Unless the playing file may finish, it is ended here and the release file
// starts right away.
void SoundInstance::StopChildSequence() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return;
  if (!(descriptor->mu_ModeFlags & kReleaseFinishFile) && child) {
    child->Request(kRequestStop);
    child->ProcessRequest();
    DetachChild(child);
  }
  // While a child plays the release file waits for its end (the frame step).
  if (!child && currentFile != -1) StartReleaseFile();
}

// Starts one release file. As each one ends, the step methods call this again, so section and
// currentFile carry the progress between calls.
void SoundInstance::StartReleaseFile() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || currentFile < 0) {
    currentFile = -1;
    return;
  }
  const u32 modeFlags = descriptor->mu_ModeFlags;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  const u32 f = static_cast<u32>(currentFile);
  // Wider and signed, so that -1 can stand for no file beside the unsigned indexes.
  s64 next = -1;
  if (descriptor->me_PlayMode == 6) {
    next = ChildRandomReleaseFile();
  } else if (section == 1) {
    // The rest of the files before the loop come first, one per call, then the loop section and
    // then the files after it, as far as the flags allow.
    if ((modeFlags & kReleaseIntro) && f + 1 < begin) {
      next = f + 1;
    } else if (modeFlags & kReleaseLoop) {
      next = begin;
      section = 2;
    } else if (modeFlags & kReleaseOutro) {
      next = static_cast<s64>(end) + 1;
      section = 3;
    }
  } else if (section == 2) {
    // One run to the section's end: after the last loop file the next call moves on to the files
    // behind it or ends.
    if ((modeFlags & (kReleaseIntro | kReleaseLoop)) && f + 1 <= end) {
      next = f + 1;
    } else if (modeFlags & kReleaseOutro) {
      next = static_cast<s64>(end) + 1;
      section = 3;
    }
  } else if (section == 3) {
    if (modeFlags & (kReleaseIntro | kReleaseOutro)) next = f + 1;
  }
  // No choice, or an index past the last file, ends the release. With currentFile at -1 later
  // calls do nothing.
  if (next < 0 || next >= static_cast<s64>(descriptor->mu_FileCount)) {
    currentFile = -1;
    return;
  }
  currentFile = static_cast<s32>(next);
  child = CreateChild(static_cast<u32>(next), true);
  StartChildren();
}

// The opposite of the test for an ended child in Update, including the delayed and requested
// states. The two have to agree.
bool SoundInstance::ChildBusy() const {
  return child && (child->pauseMask || child->IsDelayPending() || child->request == kRequestPlay ||
                   child->GetActivity());
}

// ---- The random modes' weights.

bool SoundInstance::NoRepeat() const {
  // Either of the bits 0x2 and 0x4 keeps a drawn file out of the next draw.
  const SoundDescriptor* descriptor = Descriptor();
  return descriptor && (descriptor->mu_ModeFlags & 0x6) != 0;
}

// Copies the weights into the instance, so that its draws leave the descriptor's alone. The
// snapshot is a second copy that TrackSegment alone changes afterwards.
bool SoundInstance::CopyWeights(bool snapshot) {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || !descriptor->ma_FileDesc) return false;
  const u32 count = descriptor->mu_FileCount;
  // At least one element is allocated, as calloc may answer null for zero and that would look like
  // a failure.
  if (!weights) weights = static_cast<f32*>(std::calloc(count ? count : 1, sizeof(f32)));
  if (snapshot && !weightSnapshot) weightSnapshot = static_cast<f32*>(std::calloc(count ? count : 1, sizeof(f32)));
  if (!weights || (snapshot && !weightSnapshot)) return false;
  for (u32 i = 0; i < count; ++i) {
    weights[i] = descriptor->weights ? descriptor->weights[i] : descriptor->ma_FileDesc[i].f_Chance;
    if (snapshot) weightSnapshot[i] = weights[i];
  }
  return true;
}

// Takes a file out of the draw. An index of -1 or past the files is ignored, so callers pass their
// last result unchecked.
void SoundInstance::ZeroFile(s32 file) {
  const SoundDescriptor* descriptor = Descriptor();
  if (weights && descriptor && file >= 0 && static_cast<u32>(file) < descriptor->mu_FileCount) weights[file] = 0.0f;
}

// Gives the file the chance of its entry back, not the weight it had when the copy was made.
void SoundInstance::RestoreFile(s32 file) {
  const SoundDescriptor* descriptor = Descriptor();
  if (weights && descriptor && file >= 0 && static_cast<u32>(file) < descriptor->mu_FileCount)
    weights[file] = descriptor->ma_FileDesc[file].f_Chance;
}

// An argument of -1 matches no file and so restores them all.
void SoundInstance::RestoreAllBut(s32 file) {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return;
  for (u32 i = 0; i < descriptor->mu_FileCount; ++i)
    if (static_cast<s32>(i) != file) RestoreFile(static_cast<s32>(i));
}

// ---- The stitched random mode.

s32 SoundInstance::DrawStitched(u32 from, u32 to, s32& previous) {
  // One draw from the range for a stitched list. Here currentFile means the file last put into a
  // list, which can be far ahead of what is heard.
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || !weights) return -1;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  const s32 before = currentFile;
  // The last file is taken out while the one before it is offered again, so a file cannot follow
  // itself.
  if (NoRepeat()) {
    // A loop section of one file that does not start the list would have nothing left.
    if (!(begin == end && begin != 0)) ZeroFile(before);
    RestoreFile(previous);
  }
  const s32 drawn = PickWeighted(weights, from, to);
  if (descriptor->mu_ModeFlags & 0x2) RestoreFile(before);
  if (drawn < 0) return -1;
  previous = before;
  currentFile = drawn;
  return drawn;
}

// Fills a list with draws from the loop section. It ends early if the weights run out, so the list
// may be shorter than asked for.
void SoundInstance::AppendLoopDraws(SegmentList& list, size_t least, s32& previous, const WaveData* format) {
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  const u32 passSize = end - begin + 1;
  u32 draws = 0;
  while (list.size() < least) {
    const s32 drawn = DrawStitched(begin, end + 1, previous);
    if (drawn < 0) break;
    AppendSegment(list, static_cast<u32>(drawn), format);
    // After as many draws as the section has files a new round begins: for three files that is
    // after draws 3, 6, 9. The last file stays out, so it does not open the round.
    if (++draws % passSize == 0 && NoRepeat()) RestoreAllBut(drawn);
  }
}

// Draws the files in advance into the segment lists: one before the loop, the loop draws, then one
// from behind the loop, or as many draws as there are files when nothing loops.
void SoundInstance::StartStitchedRandom(SoundDescriptor& descriptor) {
  if (!CopyWeights(true)) return;
  const u32 count = descriptor.mu_FileCount;
  const u32 loops = descriptor.mu_FileLoopCount;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  // The first file comes from those before the loop if there are any, else from the loop, and
  // without loops from the whole set.
  const u32 to = loops == 0 ? count : begin > 0 ? begin : end + 1;
  currentFile = PickWeighted(weights, 0, to);
  if (currentFile < 0) return;
  child = CreateChild(static_cast<u32>(currentFile), true);
  if (!child) return;
  batchIndex = 0;
  const WaveData* format = nullptr;
  VoiceSound* voice = BeginStitchedVoice(format);
  if (!voice) return;
  SegmentList list;
  AppendSegment(list, static_cast<u32>(currentFile), format);
  s32 previous = -1;
  if (loops == kEndlessLoop) {
    const size_t least = std::max(2 * count, kStitchedBatch);
    for (u32 slot = 0; slot < 2; ++slot) {
      // Just the second list is emptied: the first already holds the opening file drawn above.
      if (slot == 1) list.clear();
      AppendLoopDraws(list, least, previous, format);
      voice->SetSegmentList(slot, static_cast<u32>(list.size()), list.data());
    }
    RestoreFile(previous);
    return;
  }
  if (loops > 0) {
    // Each loop adds a single drawn file in this mode, not a whole pass of the section.
    for (u32 n = 0; n < loops && n < kMaxStitchedEntries; ++n) {
      const s32 drawn = DrawStitched(begin, end + 1, previous);
      if (drawn < 0) break;
      AppendSegment(list, static_cast<u32>(drawn), format);
      if (NoRepeat()) RestoreAllBut(drawn);
    }
    if (end + 1 < count) {
      const s32 outro = PickWeighted(weights, end + 1, count);
      if (outro >= 0) AppendSegment(list, static_cast<u32>(outro), format);
    }
  } else {
    // Starts at 1 because the opening file already counts, so at most as many files as the
    // descriptor has are listed.
    for (u32 files = 1; files < count; ++files) {
      const s32 before = currentFile;
      if (NoRepeat()) ZeroFile(before);
      if (descriptor.mu_ModeFlags & 0x2) RestoreFile(previous);
      const s32 drawn = PickWeighted(weights, 0, count);
      if (drawn < 0) break;
      previous = before;
      currentFile = drawn;
      AppendSegment(list, static_cast<u32>(drawn), format);
    }
  }
  AppendSegment(list, 0, nullptr);
  voice->SetSegmentList(0, static_cast<u32>(list.size()), list.data());
}

// Like StepStitchedSequence, but the left list is refilled with draws. It does nothing while
// stopping, so it cannot overwrite the release list.
void SoundInstance::StepStitchedRandom() {
  const SoundDescriptor* descriptor = Descriptor();
  auto* voice = dynamic_cast<VoiceSound*>(child);
  if (!descriptor || !voice || state != kStatePlaying) return;
  TrackSegment();
  if (descriptor->mu_FileLoopCount != kEndlessLoop) return;
  voice->Lock();
  const u32 playing = voice->currentList;
  voice->Unlock();
  if (playing == static_cast<u32>(batchIndex)) return;
  SegmentList list;
  // Nothing was drawn for this list yet, so the first draw has no earlier file to restore.
  s32 previous = -1;
  AppendLoopDraws(list, std::max(2 * descriptor->mu_FileCount, kStitchedBatch), previous, StitchFormat());
  voice->SetSegmentList(static_cast<u32>(batchIndex), static_cast<u32>(list.size()), list.data());
  batchIndex = 1 - batchIndex;
}

// Builds the release list from what has not been heard. It depends on TrackSegment having run,
// since section, file and snapshot come from there.
void SoundInstance::StopStitchedRandom() {
  const SoundDescriptor* descriptor = Descriptor();
  auto* voice = dynamic_cast<VoiceSound*>(child);
  if (!descriptor || !voice) {
    if (child) child->Request(kRequestStop);
    return;
  }
  const u32 modeFlags = descriptor->mu_ModeFlags;
  const u32 count = descriptor->mu_FileCount;
  const WaveData* format = StitchFormat();
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  const bool outroExists = end + 1 < count;
  TrackSegment();
  const u32 playingSection = section;
  const u32 playingFile = stitchedFile;
  // What the sound has played is not offered again.
  if (weights && weightSnapshot) std::memcpy(weights, weightSnapshot, count * sizeof(f32));
  auto drawOutro = [&]() -> s32 {
    if (!weights || !outroExists) return -1;
    const s32 drawn = PickWeighted(weights, end + 1, count);
    // Taking out the whole range makes a second call find no weight and answer -1, so at most one
    // file from behind the loop is listed.
    for (u32 i = end + 1; i < count; ++i) weights[i] = 0.0f;
    return drawn;
  };
  SegmentList list;
  const bool finish = (modeFlags & kReleaseFinishFile) != 0;
  const bool inLoop = playingSection == 1 || playingSection == 2;
  bool outroTaken = false;
  s32 first = -1;
  if (finish) {
    // When the playing file may finish, the first release file is fixed here: from the loop if
    // that is allowed, else from behind it.
    if (inLoop && (modeFlags & kReleaseLoop)) {
      first = weights ? PickWeighted(weights, begin, end + 1) : -1;
      if (first >= 0 && NoRepeat()) ZeroFile(first);
      if (first < 0 && (modeFlags & kReleaseOutro)) {
        first = drawOutro();
        outroTaken = true;
      }
    } else if (inLoop && (modeFlags & kReleaseOutro)) {
      first = drawOutro();
      outroTaken = true;
    } else if (playingSection == 3 && (modeFlags & (kReleaseIntro | kReleaseOutro))) {
      first = drawOutro();
      outroTaken = true;
    }
    ClearSegmentMarkers(segmentStart + segmentLength);
    // The values belong to the file now ending; the next TrackSegment sets them from the new
    // markers.
    section = 0;
    stitchedFile = 0xFFFF;
    if (first < 0) {
      // Nothing follows the file that plays now.
      AppendSegment(list, 0, nullptr);
      KeepDelayedWave(list, playingFile);
      voice->ReplaceSegments(static_cast<u32>(list.size()), list.data(), true);
      return;
    }
    // Makes the draw further down treat this file as the last one, so it is not listed twice in a
    // row when repeats are barred.
    currentFile = first;
    AppendSegment(list, static_cast<u32>(first), format);
  } else {
    // The release list's markers begin where the voice will play it: after the playing file,
    // or, with 0x8, where the stopped child ended.
    if (modeFlags & kReleaseAtOnce) {
      child->Request(kRequestStop);
      child->ProcessRequest();
      voice->ClearSegmentList(0);
      voice->ClearSegmentList(1);
      ClearSegmentMarkers(child->GetPlayedSamples(true));
    } else {
      ClearSegmentMarkers(segmentStart + segmentLength);
    }
    // Without the finishing flag a stop inside the loop offers the loop files again, including
    // those heard before.
    if (playingSection == 2 && (modeFlags & kReleaseLoop)) RestoreAllBut(-1);
  }
  s32 previous = -1;
  // Adds a loop file, which may follow the one chosen above. It is left out when that choice
  // already came from behind the loop.
  if (inLoop && (modeFlags & kReleaseLoop) && !(finish && outroTaken)) {
    const s32 drawn = DrawStitched(begin, end + 1, previous);
    if (drawn >= 0) AppendSegment(list, static_cast<u32>(drawn), format);
  }
  // Section 3 accepts either of two flags, while a stop before or in the loop needs the outro
  // flag. In section 3 the finishing case has already taken its file.
  const bool wantOutro = playingSection == 3 ? (modeFlags & (kReleaseIntro | kReleaseOutro)) != 0
                                             : (inLoop && (modeFlags & kReleaseOutro) != 0);
  if (wantOutro && !(finish && playingSection == 3)) {
    const s32 drawn = drawOutro();
    if (drawn >= 0) AppendSegment(list, static_cast<u32>(drawn), format);
  }
  AppendSegment(list, 0, nullptr);
  if (finish) {
    KeepDelayedWave(list, playingFile);
    voice->ReplaceSegments(static_cast<u32>(list.size()), list.data(), true);
    return;
  }
  if (modeFlags & kReleaseAtOnce) {
    // Only a list with a file plays again.
    if (list.size() > 1) {
      voice->SetSegmentList(0, static_cast<u32>(list.size()), list.data());
      child->Play(0);
    }
    return;
  }
  // Done after the list is complete, as the kept wave has to stand at its front.
  KeepDelayedWave(list, playingFile);
  batchIndex = 0;
  voice->ReplaceSegments(static_cast<u32>(list.size()), list.data(), false);
}

// ---- The child random mode.

void SoundInstance::StartChildRandom(SoundDescriptor& descriptor) {
  if (!CopyWeights(false)) return;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  loopIteration = 0;
  section = 0;
  u32 to = descriptor.mu_FileCount;
  if (descriptor.mu_FileLoopCount != 0) {
    // The same ranges as in StartStitchedRandom: the part before the loop, the loop itself, or all
    // files.
    section = begin > 0 ? 1 : 2;
    to = begin > 0 ? begin : end + 1;
  } else {
    // The opening file is counted at once, because DrawNextRandom ends an unlooped sound by this
    // counter.
    loopIteration = 1;
  }
  currentFile = PickWeighted(weights, 0, to);
  if (currentFile < 0) return;
  // Taken out before the next draw, so that file cannot come twice when repeats are barred.
  if (NoRepeat()) ZeroFile(currentFile);
  child = CreateChild(static_cast<u32>(currentFile), true);
}

// Waits for the child to end, then starts a release file or the next draw, depending on the state.
void SoundInstance::StepChildRandom() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return;
  if (child) {
    if (ChildBusy()) return;
    DetachChild(child);
  }
  if (state == kStateStopping) {
    StartReleaseFile();
    return;
  }
  if (state != kStatePlaying || currentFile < 0 || !weights) return;
  const s32 next = DrawNextRandom(currentFile);
  // A draw of -1 is stored as well: it ends the sequence, since the next step returns on a
  // negative file.
  currentFile = next;
  if (next < 0) return;
  child = CreateChild(static_cast<u32>(next), true);
  StartChildren();
}

// Draws one release file for modes 6 and 9 and moves the section on, so that the next call chooses
// from the following part.
s32 SoundInstance::ChildRandomReleaseFile() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || !weights) return -1;
  const u32 modeFlags = descriptor->mu_ModeFlags;
  const u32 count = descriptor->mu_FileCount;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  s32 next = -1;
  // From section 1 a first call draws a loop file, a second one a file from behind the loop, and a
  // third finds section 3 and answers -1.
  if (section == 1 && (modeFlags & kReleaseLoop)) {
    next = PickWeighted(weights, begin, end + 1);
    if (next >= 0) section = 2;
  }
  if ((next < 0 && section == 1) || section == 2) {
    if (next < 0 && (modeFlags & kReleaseOutro) && end + 1 < count) {
      next = PickWeighted(weights, end + 1, count);
      if (next >= 0) section = 3;
    }
  }
  if (next >= 0 && NoRepeat()) ZeroFile(next);
  return next;
}

// Chooses the file after the present one for modes 6 and 9. The sections run forward and -1 ends
// the sound.
s32 SoundInstance::DrawNextRandom(s32 before) {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || !weights) return -1;
  const u32 count = descriptor->mu_FileCount;
  const u32 loops = descriptor->mu_FileLoopCount;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  s32 next = -1;
  if (section == 0) {
    ++loopIteration;
    // With three files the counter starts at 1 and allows draws at 2 and 3; at 4 the answer is -1.
    next = static_cast<u32>(loopIteration) > count ? -1 : PickWeighted(weights, 0, count);
  } else if (section == 1) {
    // One file is played before the loop; the next draw already comes from the section.
    section = 2;
    next = PickWeighted(weights, begin, end + 1);
  } else if (section == 2) {
    // With 3 loops the counter reaches 1 and 2 with a further draw each; at 3 the loop ends after
    // three files, and one file from behind it follows if there is one.
    if (loops != kEndlessLoop && static_cast<u32>(++loopIteration) >= loops) {
      section = 3;
      next = end + 1 < count ? PickWeighted(weights, end + 1, count) : -1;
    } else {
      next = PickWeighted(weights, begin, end + 1);
      if (next < 0) {
        // Every loop file was heard: they are offered again, the last one left out.
        CopyWeights(false);
        // A section of a single file is not left out, as nothing would remain to be drawn.
        if (NoRepeat() && begin != end) ZeroFile(before);
        next = PickWeighted(weights, begin, end + 1);
      }
    }
  }
  if (next >= 0 && NoRepeat()) ZeroFile(next);
  return next;
}

// ---- The cross-fade mode.

f32 SoundInstance::CrossfadeDuration() const {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return 0.0f;
  // The field holds the bits of a float, so it is reinterpreted and not converted. A value above
  // zero replaces the curve's own length.
  const f32 override = std::bit_cast<f32>(descriptor->m_xfadeDurationOverloading);
  if (override > 1e-7f) return override;
  const mth::Curve* curve = CurveOf(descriptor->curve);
  return curve ? curve->maxX - curve->minX : 0.0f;
}

// Sets the time until the next fade, so that it ends together with the file. The elapsed time is
// what the file has already played.
void SoundInstance::ScheduleCrossfade(f32 elapsed) {
  const SoundDescriptor* descriptor = Descriptor();
  f32 length = 0.0f;
  if (descriptor && currentFile >= 0 && static_cast<u32>(currentFile) < descriptor->mu_FileCount) {
    const SoundData* fileData = descriptor->File(static_cast<u32>(currentFile));
    if (fileData && fileData->data) {
      const f32 pitch = pitchFactor > 0.0f ? pitchFactor : 1.0f;
      const f32 rate = static_cast<f32>(fileData->data->sampleRate);
      // Pitch changes the length: at factor 2 a file lasts half as long.
      length = rate > 0.0f ? static_cast<f32>(fileData->data->mu32_SampleCount) / (pitch * rate) : 0.0f;
    } else {
      length = descriptor->ma_FileDesc[currentFile].f_BlankDuration;
    }
  }
  // A 10-second file with a 2-second fade that was itself faded in for 2 seconds waits 10 - 2 - 2
  // = 6 seconds.
  timeToFade = length - elapsed - CrossfadeDuration();
  // A file shorter than its fade gets a tiny wait, so the fade begins with the next step.
  if (timeToFade < 0.0f) timeToFade = 0.0001f;
  fadeElapsed = 0.0f;
  fadeDone = 0;
  fadePhase = 0;
}

void SoundInstance::CrossfadeGains() {
  const SoundDescriptor* descriptor = Descriptor();
  const mth::Curve* curve = descriptor ? CurveOf(descriptor->curve) : nullptr;
  // Without a curve both files play at full gain and the fade is over at once.
  if (!curve) {
    currentGain = nextGain = 0;
    fadeDone = 1;
    return;
  }
  const f32 override = std::bit_cast<f32>(descriptor->m_xfadeDurationOverloading);
  const f32 t0 = curve->minX, t1 = curve->maxX;
  // The fade's time on the curve's own time range.
  auto mapped = [&](f32 t) {
    // With a curve from 0 to 2 and a duration of 4, one second into the fade reads the curve at
    // 0.5. The result is kept inside the curve's range.
    f32 x = override > 1e-7f ? t0 + (t1 - t0) * t / override : t;
    return x < t0 ? t0 : x > t1 ? t1 : x;
  };
  const f32 t = fadeElapsed;
  const f32 x = mapped(t);
  currentGain = RoundHalfAway(100.0f * curve->Evaluate(x));
  fadeDone = t1 <= x ? 1 : 0;
  // The incoming file reads the same curve backwards: at the start of the fade it is where the
  // outgoing one will be at the end.
  nextGain = RoundHalfAway(100.0f * curve->Evaluate(mapped(CrossfadeDuration() - t)));
}

s32 SoundInstance::NextCrossfadeFile() {
  // While stopping nothing is drawn here; ReleaseCrossfadeFile chooses the file then.
  if (state != kStatePlaying || currentFile == -1) return -1;
  return DrawNextRandom(currentFile);
}

// Chooses the file to fade into after a stop and leaves the fade itself to StepCrossfade.
void SoundInstance::ReleaseCrossfadeFile() {
  state = kStateStopping;
  const SoundDescriptor* descriptor = Descriptor();
  // A next file that is already chosen or playing is kept, so a stop during a fade does not
  // replace it.
  if (!descriptor || !weights || (children && children[1]) || nextFile != -1) return;
  const u32 modeFlags = descriptor->mu_ModeFlags;
  const u32 count = descriptor->mu_FileCount;
  const u32 loops = descriptor->mu_FileLoopCount;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  const bool outroExists = end + 1 < count;
  s32 next = -1;
  if (section == 1 && (modeFlags & kReleaseLoop)) {
    section = 2;
    next = PickWeighted(weights, begin, end + 1);
    if (next < 0 && (modeFlags & kReleaseOutro) && outroExists) {
      next = PickWeighted(weights, end + 1, count);
      section = 3;
    }
  } else if (section == 2 && (modeFlags & kReleaseOutro)) {
    // Loops that are still due go on: the counter advances and another loop file is drawn. After
    // them a file from behind the loop follows.
    if (loops != kEndlessLoop && static_cast<u32>(loopIteration) + 1 < loops) {
      ++loopIteration;
      next = PickWeighted(weights, begin, end + 1);
      if (next < 0) {
        CopyWeights(false);
        next = PickWeighted(weights, begin, end + 1);
      }
    } else if (outroExists) {
      next = PickWeighted(weights, end + 1, count);
      section = 3;
    }
  }
  if (next >= 0 && NoRepeat()) ZeroFile(next);
  nextFile = next;
}

// Slot 0 holds the current file and slot 1 the incoming one. Without a curve the slots stay empty
// and Update ends the sound.
void SoundInstance::StartCrossfade(SoundDescriptor& descriptor) {
  if (!children) {
    children = static_cast<SoundObject**>(std::calloc(2, sizeof(SoundObject*)));
    if (!children) return;
    childCount = 2;
  }
  if (!CurveOf(descriptor.curve) || !CopyWeights(false)) return;
  u32 begin = 0, end = 0;
  LoopBounds(begin, end);
  loopIteration = 0;
  // Clears what an earlier play left, as -1 tells StepCrossfade that the next file is still to be
  // chosen.
  nextFile = -1;
  section = 0;
  u32 to = descriptor.mu_FileCount;
  if (descriptor.mu_FileLoopCount != 0) {
    section = begin > 0 ? 1 : 2;
    to = begin > 0 ? begin : end + 1;
  } else {
    loopIteration = 1;
  }
  currentFile = PickWeighted(weights, 0, to);
  if (currentFile < 0) return;
  if (NoRepeat()) ZeroFile(currentFile);
  children[0] = CreateChild(static_cast<u32>(currentFile), true);
  ScheduleCrossfade(0.0f);
}

// Phase 0 waits for the fade to come due, phase 1 runs it. When it is done the incoming file takes
// the place of the current one and the wait starts again.
void SoundInstance::StepCrossfade(EngineBase* engine) {
  if (!children) return;
  const f32 step = engine ? engine->GetFrameTimeStep() : 0.0f;
  if (fadePhase == 0) {
    timeToFade -= step;
    if (timeToFade > 0.0f) return;
    fadePhase = 1;
    // The gains are worked out before the new child starts, so FrameUpdate has them for its first
    // frame.
    CrossfadeGains();
    if (nextFile == -1) {
      if (state == kStateStopping)
        ReleaseCrossfadeFile();
      else
        nextFile = NextCrossfadeFile();
    }
    // Without a next file the current one still fades out, and the slots are empty afterwards.
    if (nextFile != -1 && !children[1]) {
      children[1] = CreateChild(static_cast<u32>(nextFile), true);
      StartChildren();
    }
    return;
  }
  if (!fadeDone) {
    fadeElapsed += step;
    CrossfadeGains();
    return;
  }
  if (children[0]) DetachChild(children[0]);
  // The move clears slot 1, so the file now in slot 0 is held once and the next fade finds a free
  // place.
  children[0] = children[1];
  children[1] = nullptr;
  currentFile = nextFile;
  nextFile = NextCrossfadeFile();
  // The new current file has been playing since the fade began, so the fade's time counts as
  // already elapsed.
  ScheduleCrossfade(fadeElapsed);
}

// With the finishing flag the playing file goes on into a normal fade. Otherwise the children are
// cut off and one release file, if the flags allow it, starts right away.
void SoundInstance::StopCrossfade() {
  const SoundDescriptor* descriptor = Descriptor();
  if (!descriptor || !children) return;
  if (descriptor->mu_ModeFlags & kReleaseFinishFile) {
    ReleaseCrossfadeFile();
    return;
  }
  for (u32 i = 0; i < childCount; ++i)
    if (SoundObject* slot = children[i]) {
      slot->Request(kRequestStop);
      slot->ProcessRequest();
      DetachChild(slot);
    }
  // Reset before the draw, so that a stop without a release file leaves nothing to continue with.
  currentFile = nextFile = -1;
  const s32 file = ChildRandomReleaseFile();
  if (file < 0) return;
  currentFile = file;
  children[0] = CreateChild(static_cast<u32>(file), true);
  ScheduleCrossfade(0.0f);
  StartChildren();
}

}  // namespace SLib

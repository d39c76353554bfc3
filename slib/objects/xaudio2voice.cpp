/*
 * Plays waves and segment lists through XAudio2 source voices, either a whole wave from memory or
 * block by block through decode buffers. Submitting a buffer raises a shared queued count and the
 * callback, on XAudio2's thread, lowers it; the refills read that count to decide when to queue
 * more. Buffer contexts form a ring of four, refilled to three, so a slot still queued is not
 * rewritten. Init must succeed before a start, and stopping or releasing takes the voice off its
 * refill list before its buffers are flushed. Memory and stream voices use separate mutexes.
 */
#include "slib/objects/xaudio2voice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/math/tables.h"
#include "keel/memory/ref32.h"
#include "keel/thread/criticalsection.h"
#include "slib/core/instancetable.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/data/wavedata.h"
#include "slib/effects/xapoeffect.h"
#include "slib/mix/auxbus.h"

namespace SLib {

namespace {

constexpr pxaudio2::GUID kPcmSubformat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A missing sound or a sound without wave data counts as zero samples, so callers need no null
// checks of their own.
u32 SampleCountOf(SoundData* data) { return data && data->data ? data->data->mu32_SampleCount : 0; }

// The zeros every silence of a memory voice is played from (read only by the mixer).
alignas(16) const u8 s_Silence[MemoryVoice::kSilenceBufferBytes] = {};

}  // namespace

// ---- The voice callback (XAudio2's thread).

void VoiceCallback::OnVoiceProcessingPassStart(pxaudio2::UINT32) {
  BufferContext* context = currentContext.load(std::memory_order_acquire);
  // OnBufferEnd clears the current wave but leaves the context, so if no new buffer has set the
  // wave by the next pass it is taken from the last context again.
  if (!currentWave.load(std::memory_order_acquire) && context)
    currentWave.store(context->wave, std::memory_order_release);
}

// XAudio2 restarts SamplesPlayed at each stream end, so the finished stream's length moves into
// completedSamples here; GetPlayedSamples adds the two for a total. The slot is zeroed, so an end
// without a matching start adds nothing.
void VoiceCallback::OnStreamEnd() {
  completedSamples.fetch_add(sampleRing[endIndex], std::memory_order_acq_rel);
  sampleRing[endIndex] = 0;
  endIndex = (endIndex + 1) % 4;
}

// The two ring indices are equal when no stream is open. A first buffer fills slot 0 and moves
// startIndex to 1; further buffers of that stream find 1 and 0 unequal and leave the ring alone;
// the stream end moves endIndex to 1 and the next start may take slot 1.
void VoiceCallback::OnBufferStart(void* context) {
  auto* bufferContext = static_cast<BufferContext*>(context);
  currentContext.store(bufferContext, std::memory_order_release);
  if (!bufferContext) return;
  if (!currentWave.load(std::memory_order_acquire)) currentWave.store(bufferContext->wave, std::memory_order_release);
  // A wave streamed in several buffers takes one slot, with its first buffer: its stream end
  // frees that one slot, so the next wave's count is not taken for it.
  if (startIndex != endIndex) return;
  // A silent context has no wave and brings its own frame count; samples carried over from a cut
  // stream are added once and then cleared.
  sampleRing[startIndex] =
      carried + (bufferContext->wave ? SampleCountOf(bufferContext->wave) : bufferContext->silentFrames);
  carried = 0;
  startIndex = (startIndex + 1) % 4;
}

// Call it after a flush that cut a stream short. SamplesPlayed runs on into the next stream, so
// the cut part has to be in the count that stream adds at its end: 3000 samples played before the
// cut and a next wave of 10000 give a slot of 13000.
void VoiceCallback::CloseCutStream(u32 playedInStream) {
  for (u32& count : sampleRing) count = 0;
  startIndex = endIndex;
  // Assigned rather than added: on a second cut before any stream end, SamplesPlayed already
  // contains the first cut's samples.
  carried = playedInStream;
}

// XAudio2 also reports the end of buffers removed by a flush, so this one decrement balances each
// successful Submit, whether the buffer was played or dropped.
void VoiceCallback::OnBufferEnd(void* context) {
  currentWave.store(nullptr, std::memory_order_release);
  auto* bufferContext = static_cast<BufferContext*>(context);
  if (bufferContext && bufferContext->queued) bufferContext->queued->fetch_sub(1, std::memory_order_acq_rel);
}

// ---- Segment lists.

VoiceSound::~VoiceSound() {
  std::free(segmentLists[0]);
  std::free(segmentLists[1]);
}

// Copies the entries into list 0 or 1 under the lock; the caller keeps its own array. A failed
// allocation leaves the list empty. The first call switches the voice to segments, and that call,
// like the first one after both lists were emptied or the voice was released, rewinds the reading
// and queues the first segment.
void VoiceSound::SetSegmentList(u32 list, u32 count, const SegmentEntry* entries) {
  if (list > 1) return;
  Lock();
  if (count != segmentCounts[list] || !segmentLists[list]) {
    std::free(segmentLists[list]);
    segmentLists[list] = count ? static_cast<SegmentEntry*>(std::malloc(count * sizeof(SegmentEntry))) : nullptr;
    if (!segmentLists[list]) count = 0;
  }
  if (count) std::memcpy(segmentLists[list], entries, count * sizeof(SegmentEntry));
  segmentCounts[list] = count;
  Unlock();
  // The mode has to be set before ResetBuffers, because the block read there looks at it to choose
  // between the segment list and the plain wave.
  if (!segmented) {
    segmented = 1;
    pendingReset = 1;
  }
  if (pendingReset) {
    pendingReset = 0;
    ResetBuffers(1);
  }
}

// The read position is left as it is, so the other list goes on playing. Only when both lists are
// empty is a reset left pending, which the next SetSegmentList carries out.
void VoiceSound::ClearSegmentList(u32 list) {
  if (list > 1) return;
  Lock();
  std::free(segmentLists[list]);
  segmentLists[list] = nullptr;
  segmentCounts[list] = 0;
  if (segmentCounts[0] == 0 && segmentCounts[1] == 0) pendingReset = 1;
  Unlock();
}

// Swaps both lists for a single new one while the voice may be playing; a voice not yet segmented
// ignores the call. The copy is made before the lock is taken, so the allocation does not hold up
// a refill, and before the old lists are freed, so the entries may even come from one of them.
void VoiceSound::ReplaceSegments(u32 count, const SegmentEntry* entries, bool append) {
  if (!segmented) return;
  SegmentEntry* copy = count ? static_cast<SegmentEntry*>(std::malloc(count * sizeof(SegmentEntry))) : nullptr;
  if (!copy) count = 0;
  if (count) std::memcpy(copy, entries, count * sizeof(SegmentEntry));
  Lock();
  for (u32 list = 0; list < 2; ++list) {
    std::free(segmentLists[list]);
    segmentLists[list] = nullptr;
    segmentCounts[list] = 0;
  }
  segmentLists[0] = copy;
  segmentCounts[0] = count;
  currentList = 0;
  entryIndex = 0;
  entryOffset = 0;
  // When appending, a pending reset survives and is carried out by the next SetSegmentList.
  if (!append) pendingReset = 0;
  // This comes after the new list is in place, since it may put the rest of the playing entry in
  // front of that list, and before the unlock, so that no refill sees the list half changed.
  DropQueuedSegments();
  Unlock();
}

// Finds the next entry and moves the position if the current list has run out, so it is not a
// plain getter. The lists alternate: with list 0 used up and list 1 empty, two switches lead back
// to the first entry of list 0, which therefore repeats. A third switch means both are empty. An
// entry with neither a reference nor a byte count ends the sequence and is not stepped over.
const SegmentEntry* VoiceSound::CurrentSegment() {
  for (u32 switches = 0; entryIndex >= segmentCounts[currentList];) {
    if (++switches > 2) return nullptr;
    currentList = 1 - currentList;
    entryIndex = 0;
  }
  const SegmentEntry& entry = segmentLists[currentList][entryIndex];
  return entry.dataRef || entry.byteCount ? &entry : nullptr;
}

// Silent entries, whose reference gives null, are stepped over, and the returned entry is consumed
// as well, so each call moves the playback position.
SoundData* VoiceSound::NextSegmentWave() {
  while (const SegmentEntry* entry = CurrentSegment()) {
    ++entryIndex;
    if (auto* wave = static_cast<SoundData*>(Keel::FromRef32(entry->dataRef))) return wave;
  }
  return nullptr;
}

// Silence is cut to whole frames, because a buffer must not end inside one: 1002 bytes with 4-byte
// frames give 1000. A wave entry keeps its byte count, and a frame size of zero skips the
// division.
u32 VoiceSound::PlayableBytes(const SegmentEntry& entry, u32 frameBytes) {
  if (entry.dataRef || frameBytes == 0) return entry.byteCount;
  return entry.byteCount - entry.byteCount % frameBytes;
}

// Puts the playing entry back in front of list 0 when part of it has not been queued yet, so that
// a replaced list starts after its end. An entry of 10000 bytes whose playing buffer ended at 4000
// is read on from offset 4000. An entry already queued to its end changes nothing. The caller
// holds the lock.
void VoiceSound::ContinuePlayingEntry(const BufferContext* playing, u32 frameBytes) {
  if (!playing || playing->entryEnd >= PlayableBytes(playing->entry, frameBytes)) return;
  const u32 count = segmentCounts[0];
  auto* grown = static_cast<SegmentEntry*>(std::realloc(segmentLists[0], (count + 1) * sizeof(SegmentEntry)));
  if (!grown) return;  // the entry is cut at the buffer's end
  // Source and destination overlap by all but one entry, which needs memmove rather than memcpy.
  std::memmove(grown + 1, grown, count * sizeof(SegmentEntry));
  grown[0] = playing->entry;
  segmentLists[0] = grown;
  segmentCounts[0] = count + 1;
  currentList = 0;
  entryIndex = 0;
  entryOffset = playing->entryEnd;
}

void VoiceSound::Release() {
  // A voice already in the released state gives nothing back, so its channels are not subtracted
  // from the polyphony count again.
  if (state != kStateReleased && !polyphonyExempt)
    if (EngineBase* engine = GetEngine())
      if (PolyphonyCounter* polyphony = engine->GetPolyphony()) polyphony->Subtract(channels);
  AudibleSound::Release();
  for (u32 list = 0; list < 2; ++list) {
    Lock();
    std::free(segmentLists[list]);
    segmentLists[list] = nullptr;
    segmentCounts[list] = 0;
    Unlock();
  }
  // The lists are gone, so the next SetSegmentList has to rewind and queue afresh.
  pendingReset = 1;
}

// ---- The XAudio2 voice.

XAudio2Voice::~XAudio2Voice() {
  // The voice goes first: with the voice pointer null, RemoveFilterEffect leaves the effect chain
  // alone and only gives up its reference and the descriptor.
  DestroySourceVoice();
  RemoveFilterEffect();
  delete readState;
}

WaveData* XAudio2Voice::Wave() const { return data ? data->data : nullptr; }

// Exempt voices, and voices without an engine or a polyphony counter, are admitted without being
// counted.
bool XAudio2Voice::AdmitVoice(EngineBase* engine, u32 parameter) {
  if (polyphonyExempt || !engine) return true;
  PolyphonyCounter* polyphony = engine->GetPolyphony();
  // A refusal leaves the count raised: the release that follows gives the channels back.
  return !polyphony || polyphony->Add(channels, static_cast<s32>(parameter), engine->GetTable(512));
}

// Fills the format that CreateSourceVoice passes on, so it has to run first. The accepted tags all
// lead to 16-bit PCM output: two channels at 48000 Hz give a block of 4 bytes and 192000 bytes per
// second. Missing wave data, an unknown tag or a channel count of zero or above the limit is
// refused.
bool XAudio2Voice::BuildFormat() {
  const WaveData* wave = Wave();
  if (!wave || wave->channels == 0 || wave->channels > kMaxChannels) return false;
  if (wave->formatTag != 1 && wave->formatTag != 0x3157 && wave->formatTag != 0x5050) return false;
  format = {};
  format.Format.wFormatTag = pxaudio2::WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = wave->channels;
  format.Format.nSamplesPerSec = wave->sampleRate;
  format.Format.nBlockAlign = static_cast<pxaudio2::WORD>(wave->channels * 2);
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * wave->sampleRate;
  format.Format.wBitsPerSample = 16;
  // The extensible part adds 22 bytes to the basic format: 2 for the valid bits, 4 for the channel
  // mask and 16 for the subformat.
  format.Format.cbSize = 22;
  format.Samples.wValidBitsPerSample = 16;
  format.dwChannelMask = wave->mu32_ChannelMask;
  format.SubFormat = kPcmSubformat;
  return true;
}

// Needs a filled format. The engine is remembered even on failure, as the stream limit and a later
// re-creation of the voice read it. The new voice is stored only once its aux sends are muted, so
// no other method meets it half set up.
bool XAudio2Voice::CreateSourceVoice(EngineBase* engine) {
  voiceOwner = engine;
  auto* xaudio2Engine = dynamic_cast<Engine*>(engine);
  pxaudio2::IXAudio2* xaudio2 = xaudio2Engine ? xaudio2Engine->GetXAudio2() : nullptr;
  if (!xaudio2 || !xaudio2Engine->GetMasteringVoice()) return false;
  const u32 voiceFlags = (flags & kFlagMusic) ? kFlagsMusic : kFlagsFilter;
  // Every aux bus that has a voice, in bus order, then the main output.
  pxaudio2::XAUDIO2_SEND_DESCRIPTOR send[EngineBase::kAuxBusCount + 1] = {};
  u32 sendCount = 0;
  for (u32 k = 0; k < EngineBase::kAuxBusCount; ++k)
    if (AuxBus* bus = engine->GetAuxBus(k); bus && bus->voice) send[sendCount++] = {0, bus->voice};
  // The main output is appended after this count is taken, so the muting loop below reaches the
  // aux buses only.
  const u32 busSends = sendCount;
  send[sendCount++] = {0, xaudio2Engine->GetMasteringVoice()};
  const pxaudio2::XAUDIO2_VOICE_SENDS sends = {sendCount, send};
  pxaudio2::IXAudio2SourceVoice* created = nullptr;
  if (xaudio2->CreateSourceVoice(&created, &format.Format, voiceFlags, kMaxFrequencyRatio, &callbacks, &sends,
                                 nullptr) != pxaudio2::S_OK ||
      !created)
    return false;
  // The buses hear nothing until the frame's aux-send levels are pushed: a send's default
  // matrix would play the voice through each bus at full level meanwhile.
  const f32 silent[kMaxChannels] = {};
  for (u32 k = 0; k < busSends; ++k)
    created->SetOutputMatrix(send[k].pOutputVoice, format.Format.nChannels, AuxBus::kChannels, silent,
                             pxaudio2::XAUDIO2_COMMIT_NOW);
  voice = created;
  auxSendCount = busSends;
  // Each context points to the shared count, through which OnBufferEnd lowers it; this has to be
  // done before the first Submit.
  for (BufferContext& context : contexts) context.queued = &queued;
  return true;
}

// XAudio2 copies the buffer description, so the member can be changed for the next submission
// straight away. The audio data and the context are only pointed to and must stay unchanged until
// the buffer ends.
bool XAudio2Voice::Submit() {
  if (!voice || voice->SubmitSourceBuffer(&buffer, nullptr) != pxaudio2::S_OK) return false;
  queued.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// The member is cleared first, and a voice that is already null only has its count reset.
// DestroyVoice waits for the audio thread, so no callback can touch the count when it is set to
// zero at the end.
void XAudio2Voice::DestroySourceVoice() {
  pxaudio2::IXAudio2SourceVoice* destroyed = voice;
  voice = nullptr;
  if (destroyed) {
    destroyed->Discontinuity();
    destroyed->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    destroyed->FlushSourceBuffers();
    const pxaudio2::XAUDIO2_VOICE_SENDS none = {0, nullptr};
    destroyed->SetOutputVoices(&none);
    destroyed->DestroyVoice();
  }
  queued.store(0, std::memory_order_release);
}

void XAudio2Voice::Play(s32 looping) {
  SoundObject::Play(looping);
  // The random start lies in about the first third of the wave: 48000 samples and a table value of
  // 0.5 give sample 7920. Clearing the flag limits this to one Play, and seeking before StartVoice
  // makes playback begin there.
  if (flags & kFlagRandomStart) {
    const u32 count = SampleCountOf(data);
    const auto start = static_cast<s32>(static_cast<f32>(count) * 0.33f * mth::QuickRandom::TableNext());
    if (start != 0) SeekSamples(start);
    flags &= ~kFlagRandomStart;
  }
  StartVoice(looping);
}

// A voice without segments keeps its queued buffers here. A segmented one is flushed and rewound
// with nothing queued, so it starts again from the top of its lists once a refill runs.
void XAudio2Voice::Stop() {
  if (state == kStateStopped || state == kStateReleased) return;
  if (readState) UnregisterFromRefill();
  SoundObject::Stop();
  if (voice) {
    voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    Lock();
    buffer.PlayBegin = 0;
    if (segmented) {
      voice->FlushSourceBuffers();
      // The state is read after the flush and before the reset, so the samples heard from the cut
      // stream are carried into the next one's count.
      pxaudio2::XAUDIO2_VOICE_STATE voiceState{};
      voice->GetState(&voiceState);
      callbacks.CloseCutStream(static_cast<u32>(voiceState.SamplesPlayed));
      ResetBuffers(0);
    }
    Unlock();
  }
  started = 0;
}

// A critical engine error destroys the voice, which is why it is tested again before each later
// use. The frequency ratio is sent only when it has really moved.
void XAudio2Voice::FrameUpdate(EngineBase* engine) {
  if (voice && engine && engine->GetCriticalErrorCount() != 0) DestroySourceVoice();
  AudibleSound::FrameUpdate(engine);
  if (voice) UpdateFilter();
  UpdateLevels(engine);
  if (voice) {
    const f32 ratio = GetPitch();
    if (std::fabs(ratio - lastFrequencyRatio) > 1e-7f) {
      lastFrequencyRatio = ratio;
      voice->SetFrequencyRatio(ratio, pxaudio2::XAUDIO2_COMMIT_NOW);
    }
  }
}

// Levels are compared with cached ones, and a change marks bit 0x1 for the aux sends or 0x2 for
// the main output, so an unchanged frame costs no XAudio2 calls. Without a voice the marks stay
// set, and the levels are sent once there is one.
void XAudio2Voice::UpdateLevels(EngineBase* engine) {
  const u32 count = format.Format.nChannels;
  auto* xaudio2Engine = dynamic_cast<Engine*>(engine);
  const u32 deviceChannels = xaudio2Engine ? xaudio2Engine->GetDeviceChannelCount() : 0;
  // Devices of 5 or 6 channels take the rear pair on speakers 4 and 5, bigger ones the side pair.
  const bool rearOnFourAndFive = deviceChannels == 5 || deviceChannels == 6;
  for (u32 c = 0; c < count && c < kMaxChannels; ++c) {
    for (u32 k = 0; k < AudibleSound::kAuxSends; ++k) {
      // Row k holds send k, with one column for each source channel: in stereo, channel 1 of send
      // 2 is at index 5.
      s32& cached = auxSendLevels[c + k * count];
      if (cached != auxSendLevel[k]) {
        cached = auxSendLevel[k];
        outputDirty |= 0x1;
      }
    }
    s32 pan[8];
    SpeakerLevels(c, pan);
    const s32 main = OutputLevel(0, c);
    // Levels are in millibels, so adding them multiplies the gains: a main level of -600 and a pan
    // of -300 give -900. Speaker 3 takes the second output level instead of a pan.
    const s32 speaker[8] = {main + pan[0], main + pan[1], main + pan[2], main + OutputLevel(1, c),
                            main + (rearOnFourAndFive ? pan[3] : pan[5]), main + (rearOnFourAndFive ? pan[4] : pan[6]),
                            main + pan[3], main + pan[4]};
    for (u32 sp = 0; sp < 8; ++sp) {
      // Indexed as XAudio2 expects its matrix, destination times source channels plus source: in
      // stereo, channel 1 to speaker 3 is at index 7.
      s32& cached = matrixLevels[sp * count + c];
      if (cached != speaker[sp]) {
        cached = speaker[sp];
        outputDirty |= 0x2;
      }
    }
  }
  if (!voice) return;
  if (outputDirty & 0x1) {
    f32 gains[32] = {};
    for (u32 i = 0; i < AudibleSound::kAuxSends * count && i < 32; ++i) gains[i] = MillibelsToGain(auxSendLevels[i]);
    for (u32 k = 0; k < EngineBase::kAuxBusCount; ++k)
      if (AuxBus* bus = engine ? engine->GetAuxBus(k) : nullptr; bus && bus->voice)
        voice->SetOutputMatrix(bus->voice, count, AuxBus::kChannels, gains + k * count, pxaudio2::XAUDIO2_COMMIT_NOW);
  }
  if ((outputDirty & 0x2) && xaudio2Engine && xaudio2Engine->GetMasteringVoice() && deviceChannels) {
    f32 gains[64] = {};
    for (u32 i = 0; i < 8 * count && i < 64; ++i) gains[i] = MillibelsToGain(matrixLevels[i]);
    // The rows are speakers in order, so a device with fewer than 8 channels simply uses the first
    // rows; a stereo device reads two of them.
    voice->SetOutputMatrix(xaudio2Engine->GetMasteringVoice(), count, deviceChannels < 8 ? deviceChannels : 8, gains,
                           pxaudio2::XAUDIO2_COMMIT_NOW);
  }
  outputDirty = 0;
}

// Derives the biquad coefficients from the type and the cutoffs already stored in the block, once
// as floats and once in fixed point. A type without a filter gets a mix of 0 and coefficients of
// zero.
void XAudio2Voice::ComputeFilter(FilterParameters& block) {
  constexpr f32 kRate = 48000.0f;
  const auto clamp = [](u32 hz) {
    const f32 f = static_cast<f32>(hz);
    // Keeps the frequency between 50 and 21600 Hz. The angle below then stays strictly between 0
    // and pi, so its sine is never zero when it is divided by.
    return f < 50.0f ? 50.0f : (f > 0.45f * kRate ? 0.45f * kRate : f);
  };
  block.designRate = kRate;
  block.gain = 0.0f;
  block.mix = 1.0f;
  block.bandwidth = 1.0f;
  switch (block.type) {
    case 0:
      block.biquadKind = 0;
      block.frequency = clamp(block.lowPassCutoff);
      break;
    case 1:
      block.biquadKind = 1;
      block.frequency = clamp(block.highPassCutoff);
      break;
    case 2: {
      block.biquadKind = 3;
      const f32 lo = clamp(block.highPassCutoff);
      const f32 hi = clamp(block.lowPassCutoff);
      // The band is centred on the plain mean of both cutoffs, and its width grows with their
      // distance: 1000 and 3000 Hz give a centre of 2000 Hz and a bandwidth of 2. The lower limit
      // of 0.05 also covers cutoffs that are equal or swapped.
      block.frequency = (hi + lo) / 2.0f;
      block.bandwidth = std::max((hi - lo) * 0.001f, 0.05f);
      break;
    }
    default:
      block.biquadKind = 9;
      block.mix = 0.0f;
      break;
  }
  f32 b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  if (block.biquadKind != 9) {
    const f64 w0 = 2.0 * 3.14159265358979323846 * block.frequency / kRate;
    const f64 cosine = std::cos(w0), sine = std::sin(w0);
    const f64 alpha = sine * std::sinh(0.3465736 * block.bandwidth * w0 / sine);
    if (block.biquadKind == 0) {
      b0 = b2 = static_cast<f32>((1.0 - cosine) / 2.0);
      b1 = static_cast<f32>(1.0 - cosine);
    } else if (block.biquadKind == 1) {
      b0 = b2 = static_cast<f32>((1.0 + cosine) / 2.0);
      b1 = static_cast<f32>(-(1.0 + cosine));
    } else {
      b0 = static_cast<f32>(alpha);
      b2 = static_cast<f32>(-alpha);
    }
    a0 = static_cast<f32>(1.0 + alpha);
    a1 = static_cast<f32>(-2.0 * cosine);
    a2 = static_cast<f32>(1.0 - alpha);
  }
  for (u32 i = 0; i < 5; ++i) {
    block.coefficients[i] = 0.0f;
    block.fixedCoefficients[i] = 0;
  }
  // With no filter kind a0 is still zero; returning here avoids the division and leaves the
  // cleared coefficients.
  if (std::fabs(a0) <= 1e-7f) return;
  // Everything is divided by a0, and the two feedback terms come first with their signs turned, so
  // that the filter can add all five products.
  const f32 values[5] = {-a1 / a0, -a2 / a0, b0 / a0, b1 / a0, b2 / a0};
  for (u32 i = 0; i < 5; ++i) {
    const f32 x = std::fabs(values[i]) <= 1e-7f ? 0.0f : values[i];
    block.coefficients[i] = x;
    // Q14 in 16 bits; a fraction of exactly one half rounds down.
    f64 v = static_cast<f64>(x) * 16384.0;
    // Negative values move into the upper half of the 16-bit range, as in two's complement: -0.5
    // becomes -8192, then 57344, and reads as -8192 again after the cast.
    if (v < 0.0) v += 65536.0;
    block.fixedCoefficients[i] = static_cast<s16>(static_cast<u16>(static_cast<s64>(std::ceil(v - 0.5)) & 0xFFFF));
  }
}

// Only the cutoffs that the current type uses count as a change, so moving the high-pass cutoff of
// a low-pass filter does nothing. Expects a voice.
void XAudio2Voice::UpdateFilter() {
  const bool changed = filterType != filter.type ||
                       (filterType == 0 && static_cast<u32>(lowPassCutoff) != filter.lowPassCutoff) ||
                       (filterType == 1 && static_cast<u32>(highPassCutoff) != filter.highPassCutoff) ||
                       (filterType == 2 && (static_cast<u32>(lowPassCutoff) != filter.lowPassCutoff ||
                                            static_cast<u32>(highPassCutoff) != filter.highPassCutoff));
  if (!changed) return;
  filter.type = filterType;
  filter.lowPassCutoff = static_cast<u32>(lowPassCutoff);
  filter.highPassCutoff = static_cast<u32>(highPassCutoff);
  ComputeFilter(filter);
  // The effect sits in the voice's chain only while a filter is chosen; type -1 takes it out. The
  // parameters are sent afterwards, so a newly made effect receives them too.
  if (filter.type != -1 && !filterEffect) CreateFilterEffect();
  else if (filter.type == -1 && filterEffect) RemoveFilterEffect();
  if (filterEffect) voice->SetEffectParameters(0, &filter, sizeof(filter), pxaudio2::XAUDIO2_COMMIT_NOW);
}

void XAudio2Voice::CreateFilterEffect() {
  if (!voice) return;
  BiquadEffect* effect = BiquadEffect::Create();
  if (!effect) return;
  effect->Initialize(nullptr, 0);
  // The descriptor keeps the effect's own reference for RemoveFilterEffect to release. If the
  // allocation or the chain fails, both are given up here and filterEffect stays null.
  auto* descriptor = new (std::nothrow)
      pxaudio2::XAUDIO2_EFFECT_DESCRIPTOR{static_cast<pxaudio2::IXAPO*>(effect), 1, format.Format.nChannels};
  const pxaudio2::XAUDIO2_EFFECT_CHAIN chain = {1, descriptor};
  if (!descriptor || voice->SetEffectChain(&chain) != pxaudio2::S_OK) {
    effect->Release();
    delete descriptor;
    return;
  }
  filterEffect = descriptor;
}

void XAudio2Voice::RemoveFilterEffect() {
  if (!filterEffect) return;
  // XAudio2 has to let go of the chain before the last reference of ours and the descriptor are
  // given up.
  if (voice) voice->SetEffectChain(nullptr);
  if (filterEffect->pEffect) filterEffect->pEffect->Release();
  delete filterEffect;
  filterEffect = nullptr;
}

// The queued buffers stay in the voice, so Resume goes on from the same sample through StartVoice.
void XAudio2Voice::Pause(u32) {
  if (voice) voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
  if (readState) UnregisterFromRefill();
  started = 0;
}

void XAudio2Voice::Resume() { StartVoice(loop); }

// SamplesPlayed covers the current stream only; playedOffset corrects it after seeks, and the
// total adds the streams that ended. The sum is unsigned, so a negative offset wraps to the right
// result.
s32 XAudio2Voice::GetPlayedSamples(bool total) {
  u32 played = 0;
  if (voice) {
    pxaudio2::XAUDIO2_VOICE_STATE voiceState{};
    voice->GetState(&voiceState);
    const pxaudio2::UINT64 samples = voiceState.SamplesPlayed;
    played = static_cast<u32>(samples);
  }
  u32 result = played + static_cast<u32>(playedOffset);
  if (total) result += callbacks.completedSamples.load(std::memory_order_acquire);
  return static_cast<s32>(result);
}

// The voice turns inactive when its last buffer ends, because the callback lowers the queued count
// while started stays set.
u32 XAudio2Voice::GetActivity() { return started && queued.load(std::memory_order_acquire) > 0 ? 3 : 0; }

// With segments the answer follows the buffer being played, not the sound the voice was made with,
// and is null during a silence.
WaveData* XAudio2Voice::GetWaveData() {
  if (!segmented) return Wave();
  BufferContext* context = callbacks.currentContext.load(std::memory_order_acquire);
  SoundData* wave = context ? context->wave : callbacks.currentWave.load(std::memory_order_acquire);
  return wave ? wave->data : nullptr;
}

void XAudio2Voice::Release() {
  VoiceSound::Release();
  RemoveFilterEffect();
}

// ---- The memory voice.

u32 MemoryVoice::Init(EngineBase* engine, u32 parameter) {
  // The format has to be built before the source voice, which is created from it. Each failure
  // returns 0 and leaves cleaning up to the release and the destructor.
  if (!AdmitVoice(engine, parameter)) return 0;
  if (channels > 1 && !ResizeChannelRecords(channels, false)) return 0;
  if (!BuildFormat() || !CreateSourceVoice(engine)) return 0;
  u32 size = 0;
  WaveData* wave = Wave();
  void* samples = wave ? wave->GetData(&size) : nullptr;
  buffer = {};
  // The whole wave goes in as a single buffer. A wave without samples still gives a working voice
  // with nothing queued. The end-of-stream mark is what makes its length count in
  // completedSamples.
  if (samples && size) {
    contexts[0].wave = data;
    buffer.Flags = pxaudio2::XAUDIO2_END_OF_STREAM;
    buffer.AudioBytes = size;
    buffer.pAudioData = static_cast<const pxaudio2::BYTE*>(samples);
    buffer.LoopCount = loop ? pxaudio2::XAUDIO2_LOOP_INFINITE : 0;
    buffer.pContext = &contexts[0];
    Submit();
  }
  return 1;
}

void MemoryVoice::StartVoice(s32 looping) {
  if (segmented) RegisterForRefill();
  if (!voice) return;
  callbacks.currentWave.store(contexts[0].wave, std::memory_order_release);
  // The loop count belongs to the copy XAudio2 already holds, so a wave queued for one pass has to
  // be flushed and submitted again before it can loop.
  if (!segmented && looping && buffer.LoopCount != pxaudio2::XAUDIO2_LOOP_INFINITE && buffer.pAudioData) {
    voice->FlushSourceBuffers();
    buffer.LoopCount = pxaudio2::XAUDIO2_LOOP_INFINITE;
    Submit();
  }
  if (voice->Start(0, pxaudio2::XAUDIO2_COMMIT_NOW) != pxaudio2::S_OK) return;
  outputDirty = 3;  // every level is sent again after a start
  started = 1;
}

// Limits the time to the length of the wave and leaves the rest to SeekSamples: 2.5 seconds at
// 48000 Hz is sample 120000. Segmented voices cannot seek.
void MemoryVoice::SeekSeconds(f32 seconds) {
  if (segmented || !voice || !buffer.pAudioData) return;
  const WaveData* wave = Wave();
  if (!wave || !wave->sampleRate) return;
  if (!(wave->Flags() & WaveData::kStreamed) && (wave->loadState < 1 || wave->loadState > 3)) return;
  const f32 duration = static_cast<f32>(wave->mu32_SampleCount) / static_cast<f32>(wave->sampleRate);
  if (seconds < 0.0f) seconds = 0.0f;
  if (seconds > duration) seconds = duration;
  SeekSamples(static_cast<s32>(static_cast<f32>(wave->sampleRate) * seconds));
}

void MemoryVoice::SeekSamples(s32 n) {
  if (segmented || !buffer.pAudioData || !voice) return;
  const u32 count = SampleCountOf(data);
  // A wave of fewer than two samples plays from its start.
  const u32 last = count >= 2 ? count - 2 : 0;
  u32 position = n > 0 ? static_cast<u32>(n) : 0;
  if (position > last) position = last;
  // A running voice keeps its playing buffer through a flush, so it is stopped first and the old
  // position is not heard on.
  if (started) {
    voice->Discontinuity();
    voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
  }
  voice->FlushSourceBuffers();
  buffer.LoopCount = loop ? pxaudio2::XAUDIO2_LOOP_INFINITE : 0;
  buffer.PlayLength = count - position;
  buffer.PlayBegin = position;
  Submit();
  if (started) {
    voice->Start(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    buffer.PlayBegin = 0;
  }
  // Makes GetPlayedSamples answer with the target: with 1000 samples played and no offset, a seek
  // to 48000 sets the offset to 47000.
  playedOffset += n - GetPlayedSamples(false);
}

// Destroying the voice also drops the whole-wave buffer queued by Init, which would otherwise play
// before the first segment. From here on the read state exists, and with it Lock starts to take
// the mutex.
void MemoryVoice::SetSegmentList(u32 list, u32 count, const SegmentEntry* entries) {
  if (!segmented && voice && !readState) {
    // Segments are refilled: the voice is made again with a read state.
    DestroySourceVoice();
    if (CreateSourceVoice(voiceOwner)) {
      readState = new ReadState();
      ResetBuffers(1);
    }
  }
  VoiceSound::SetSegmentList(list, count, entries);
}

// Submits at most one buffer, skipping entries that have nothing to play. False means the end of
// the lists or a failed submission. Needs a read state. The start position applies only to the
// first buffer after a reset; refills play waves from their beginning.
bool MemoryVoice::QueueNextSegment(bool fromPosition) {
  const u32 frameBytes = format.Format.nBlockAlign;
  for (;;) {
    const SegmentEntry* entry = CurrentSegment();
    auto* next = entry ? static_cast<SoundData*>(Keel::FromRef32(entry->dataRef)) : nullptr;
    if (!entry || (next && !next->data)) {
      // Refill stops at this flag, which stays until a reset or a replaced list clears the read
      // state.
      readState->flags |= ReadState::kEndReached;
      return false;
    }
    BufferContext& context = contexts[ringIndex];
    buffer = {};
    buffer.Flags = pxaudio2::XAUDIO2_END_OF_STREAM;
    buffer.pContext = &context;
    if (!next) {
      // Silence, a buffer of zeros at a time. Each buffer ends its stream, so that its frames
      // count in the played samples as a wave's do.
      const u32 bytes = PlayableBytes(*entry, frameBytes);
      // Takes what is left of the silence, but no more than the zero buffer holds in whole frames.
      // With 10000 playable bytes and 9000 already queued, at most 1000 remain.
      const u32 chunk = std::min(bytes > entryOffset ? bytes - entryOffset : 0,
                                 frameBytes ? kSilenceBufferBytes / frameBytes * frameBytes : 0);
      // Reached when no whole frame is left, as for a silence of 3 bytes with 4-byte frames.
      if (chunk == 0) {
        ++entryIndex;
        entryOffset = 0;
        continue;
      }
      context.wave = nullptr;
      context.silentFrames = chunk / frameBytes;
      context.entry = *entry;
      context.entryEnd = entryOffset + chunk;
      buffer.AudioBytes = chunk;
      buffer.pAudioData = s_Silence;
      // On failure the entry and the offset have not moved yet, so the next attempt queues the
      // same stretch of silence.
      if (!Submit()) return false;
      entryOffset += chunk;
      if (entryOffset >= bytes) {
        ++entryIndex;
        entryOffset = 0;
      }
      ringIndex = (ringIndex + 1) % 4;
      return true;
    }
    ++entryIndex;
    entryOffset = 0;
    u32 size = 0;
    void* samples = next->data->GetData(&size);
    const u32 count = next->data->mu32_SampleCount;
    const u32 begin = fromPosition ? readState->position : 0;
    if (!samples || !size || count <= begin) continue;  // too short for the position: the next one
    context.wave = next;
    context.silentFrames = 0;
    context.entry = *entry;
    // Marks the wave as queued to its end, so that ContinuePlayingEntry does not put it back into
    // a replaced list.
    context.entryEnd = entry->byteCount;
    buffer.AudioBytes = size;
    buffer.pAudioData = static_cast<const pxaudio2::BYTE*>(samples);
    buffer.PlayBegin = begin;
    buffer.PlayLength = count - begin;
    if (!Submit()) return false;
    ringIndex = (ringIndex + 1) % 4;
    return true;
  }
}

// Tops the queue up to three buffers; the ring's fourth context stays free for the next one to be
// filled.
void MemoryVoice::Refill() {
  if (!readState) return;
  while (queued.load(std::memory_order_acquire) < 3 && !(readState->flags & ReadState::kEndReached))
    if (!QueueNextSegment(false)) break;
}

// Rewinds the reading only; buffers already submitted are not flushed here. With queueFirst the
// first segment is queued at once, so that a start has something to play before any refill.
void MemoryVoice::ResetBuffers(u32 queueFirst) {
  if (!readState) return;
  *readState = {};
  currentList = 0;
  entryIndex = 0;
  entryOffset = 0;
  ringIndex = 0;
  if (queueFirst) {
    Lock();
    QueueNextSegment(true);
    Unlock();
  }
}

void MemoryVoice::DropQueuedSegments() {
  // XAudio2 keeps the buffer it plays and ends the others; the refill then queues the list
  // from its start (after the rest of a silence that plays now), into the ring slots after
  // the playing buffer's.
  if (readState) *readState = {};
  if (!voice) return;
  voice->FlushSourceBuffers();
  // Only a running voice still has a playing buffer after the flush; a stopped one has lost them
  // all and starts the list from ring slot 0.
  const BufferContext* playing = started ? callbacks.currentContext.load(std::memory_order_acquire) : nullptr;
  if (!playing) return;
  // The distance from the start of the array is the playing slot; slot 3 is followed by slot 0.
  ringIndex = static_cast<u32>(playing - contexts + 1) % 4;
  ContinuePlayingEntry(playing, format.Format.nBlockAlign);
}

// A voice already listed is not added twice. When the tables are not ready or the list is full,
// the call has no effect.
void MemoryVoice::RegisterForRefill() {
  StreamTables& tables = GetStreamTables();
  if (!tables.ready.load(std::memory_order_acquire)) return;
  tables.mutexA->Enter();
  bool listed = false;
  for (u32 i = 0; i < tables.memoryCount; ++i) listed = listed || tables.memoryVoices[i] == this;
  if (!listed && tables.memoryCount < StreamTables::kMemoryCapacity) tables.memoryVoices[tables.memoryCount++] = this;
  tables.mutexA->Leave();
}

void MemoryVoice::UnregisterFromRefill() {
  StreamTables& tables = GetStreamTables();
  if (!tables.ready.load(std::memory_order_acquire)) return;
  tables.mutexA->Enter();
  for (u32 i = 0; i < tables.memoryCount; ++i)
    if (tables.memoryVoices[i] == this) {
      // The last voice fills the gap, so the list stays dense but does not keep its order.
      tables.memoryVoices[i] = tables.memoryVoices[--tables.memoryCount];
      tables.memoryVoices[tables.memoryCount] = nullptr;
      break;
    }
  tables.mutexA->Leave();
}

// A voice without a read state has nothing to refill and takes no lock. Unlock tests the same
// conditions, so neither of them may change between the two calls.
void MemoryVoice::Lock() {
  StreamTables& tables = GetStreamTables();
  if (readState && tables.ready.load(std::memory_order_acquire)) tables.mutexA->Enter();
}

void MemoryVoice::Unlock() {
  StreamTables& tables = GetStreamTables();
  if (readState && tables.ready.load(std::memory_order_acquire)) tables.mutexA->Leave();
}

// True also when no lock is needed; the matching Unlock then does nothing either.
bool MemoryVoice::TryLock() {
  StreamTables& tables = GetStreamTables();
  if (!readState || !tables.ready.load(std::memory_order_acquire)) return true;
  return tables.mutexA->TryEnter();
}

void MemoryVoice::Release() {
  // Off the list first, so that a refill does not queue another buffer behind the flush.
  if (segmented) UnregisterFromRefill();
  if (voice) {
    voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    voice->FlushSourceBuffers();
  }
  XAudio2Voice::Release();
}

// ---- The stream voice.

StreamVoice::~StreamVoice() {
  // The decode buffers may still be queued, so the voice has to be gone before they are freed; the
  // base destructor would destroy it too late.
  DestroySourceVoice();
  for (u8*& decoded : decodeBuffers) {
    std::free(decoded);
    decoded = nullptr;
  }
}

// The four decode buffers and the read state must exist before ResetBuffers, which decodes the
// first block into one of them at once. What was allocated before a failure is freed by the
// destructors.
u32 StreamVoice::Init(EngineBase* engine, u32 parameter) {
  if (!AdmitVoice(engine, parameter)) return 0;
  if (channels > 1 && !ResizeChannelRecords(channels, false)) return 0;
  if (!BuildFormat() || !CreateSourceVoice(engine)) return 0;
  readState = new (std::nothrow) ReadState();
  bufferSize = static_cast<u32>(format.Format.nChannels) * kBlockBytesPerChannel;
  for (u8*& decoded : decodeBuffers) {
    decoded = static_cast<u8*>(std::calloc(bufferSize, 1));
    if (!decoded) return 0;
  }
  if (!readState) return 0;
  ResetBuffers(1);
  return 1;
}

void StreamVoice::Lock() {
  StreamTables& tables = GetStreamTables();
  if (tables.ready.load(std::memory_order_acquire)) tables.mutexB->Enter();
}

void StreamVoice::Unlock() {
  StreamTables& tables = GetStreamTables();
  if (tables.ready.load(std::memory_order_acquire)) tables.mutexB->Leave();
}

bool StreamVoice::TryLock() {
  StreamTables& tables = GetStreamTables();
  return !tables.ready.load(std::memory_order_acquire) || tables.mutexB->TryEnter();
}

// The refill guard is raised by 1000 for as long as the voice is listed. A voice turned away
// because the list is at its limit is not refilled until a later start tries again.
void StreamVoice::RegisterForRefill() {
  StreamTables& tables = GetStreamTables();
  if (!tables.ready.load(std::memory_order_acquire)) return;
  const u32 limit = voiceOwner ? voiceOwner->GetMaxStreamCount() : 0;
  tables.mutexB->Enter();
  if (listed && listedGeneration != tables.generation) {
    // Listed before the streaming restarted: that list is gone.
    listed = 0;
    refillGuard.fetch_sub(1000, std::memory_order_acq_rel);
  }
  if (!listed && tables.streamCount < limit && tables.streamCount < tables.streamCapacity) {
    tables.streamVoices[tables.streamCount++] = this;
    listed = 1;
    listedGeneration = tables.generation;
    refillGuard.fetch_add(1000, std::memory_order_acq_rel);
  }
  tables.mutexB->Leave();
}

void StreamVoice::UnregisterFromRefill() {
  StreamTables& tables = GetStreamTables();
  const bool ready = tables.ready.load(std::memory_order_acquire);
  if (ready) tables.mutexB->Enter();
  // The flag makes repeated calls harmless to the guard, since each listing gives its 1000 back
  // once.
  if (listed) {
    // Once the streaming thread stopped, the list is gone and only the guard is given back.
    for (u32 i = 0; ready && i < tables.streamCount; ++i)
      if (tables.streamVoices[i] == this) {
        tables.streamVoices[i] = tables.streamVoices[--tables.streamCount];
        tables.streamVoices[tables.streamCount] = nullptr;
        break;
      }
    listed = 0;
    refillGuard.fetch_sub(1000, std::memory_order_acq_rel);
  }
  if (ready) tables.mutexB->Leave();
}

u32 StreamVoice::IsDrained() { return refillGuard.load(std::memory_order_acquire) == 0 ? 1 : 0; }

// Reads the next stretch of the wave or segment and moves the position on. False means there is
// nothing to queue; complete turns false when the result went stale during the read. Unless
// decodeNow is set, the lock is released while reading, so the caller must hold it exactly once.
bool StreamVoice::ReadBlock(u8* destination, u32 size, bool decodeNow, bool* complete) {
  *complete = true;
  if ((readState->flags & ReadState::kEndReached) && !loop) return false;
  SoundData* source = nullptr;
  u32 offset = 0, count = 0;
  bool silence = false;
  if (segmented) {
    const SegmentEntry* entry = CurrentSegment();
    if (entry) {
      source = static_cast<SoundData*>(Keel::FromRef32(entry->dataRef));
      silence = !source;
      const u32 bytes = PlayableBytes(*entry, static_cast<u32>(format.Format.nBlockAlign));
      const u32 remaining = bytes > entryOffset ? bytes - entryOffset : 0;
      currentWave = source;
      readEntry = *entry;
      offset = entryOffset;
      // An entry of 100000 bytes read with a size of 40000 gives 40000, 40000 and 20000 bytes; the
      // third block marks the boundary and steps to the next entry.
      if (remaining > size) {
        count = size;
      } else {
        count = remaining;
        readState->flags |= ReadState::kSegmentBoundary;
        ++entryIndex;
        if (!CurrentSegment() && !loop) readState->flags |= ReadState::kEndReached;
      }
      readEntryEnd = offset + count;
    } else {
      readState->flags |= ReadState::kEndReached;
      currentWave = nullptr;
    }
  } else {
    source = data;
    currentWave = data;
    const u32 dataSize = Wave() ? Wave()->decodedSize : 0;
    offset = readState->position;
    // A last block that fits exactly also counts as the end: with 80000 bytes in blocks of 40000,
    // the read at 40000 takes the other branch and gets its flag.
    if (offset + size < dataSize) {
      count = size;
    } else {
      if (voice) readState->flags |= loop ? ReadState::kSegmentBoundary : ReadState::kEndReached;
      count = dataSize > offset ? dataSize - offset : 0;
    }
  }
  if (!count || (!silence && (!source || !source->data))) return false;
  u32 got = 0;
  if (silence) {
    std::memset(destination, 0, count);
    got = count;
  } else if (decodeNow) {
    got = source->data->Read(destination, offset, count, false, false, 0);
  } else {
    // Another read, or DropQueuedSegments, may raise the sequence while the lock is open. The read
    // state then no longer belongs to this block, so the function leaves without changing it.
    const u32 sequence = ++readSequence;
    Unlock();
    got = source->data->Read(destination, offset, count, false, false, 0);
    Lock();
    *complete = sequence == readSequence;
    if (!*complete) return false;
  }
  // A short read is not queued. The flags are cleared, and a plain wave keeps its position, so the
  // next refill asks for the same bytes again.
  if (got < count) {
    std::memset(destination, 0, size);
    readState->flags = 0;
    return false;
  }
  if (segmented) {
    lastReadSize = got;
    // At a boundary the entry index has already moved on, and QueueBlock sets the offset back to
    // 0.
    if (!(readState->flags & ReadState::kSegmentBoundary)) entryOffset += got;
  } else {
    lastReadSize = lastReadSize < got ? lastReadSize : got;
    readState->position += got;
  }
  return true;
}

// Decodes into the current ring slot and submits it, starting a voice that was waiting for data.
// The caller must hold the lock. The slot advances only after a successful submission.
bool StreamVoice::QueueBlock(bool decodeNow, u32 playBegin) {
  buffer.Flags &= ~pxaudio2::XAUDIO2_END_OF_STREAM;
  u8* destination = decodeBuffers[ringIndex];
  bool complete = true;
  // Kept because ReadBlock moves the position, and the whole-wave case below has to know that this
  // block began at the start.
  const u32 positionBefore = readState->position;
  const bool ok = ReadBlock(destination, bufferSize, decodeNow, &complete);
  dataReady = ok ? 1 : 0;
  if (!ok || !complete) return false;
  BufferContext& context = contexts[ringIndex];
  context.wave = currentWave;
  context.silentFrames = 0;
  context.entry = {0, 0};
  context.entryEnd = 0;
  if (segmented) {
    const u32 frameBytes = format.Format.nBlockAlign;
    // A silence may span several blocks but ends its stream once, and the callback counts the
    // first block only, so the context carries the frames of the whole entry.
    if (!currentWave && frameBytes) context.silentFrames = PlayableBytes(readEntry, frameBytes) / frameBytes;
    context.entry = readEntry;
    context.entryEnd = readEntryEnd;
  }
  buffer.pContext = &context;
  buffer.pAudioData = destination;
  buffer.AudioBytes = bufferSize;
  buffer.LoopCount = 0;
  buffer.PlayBegin = playBegin;
  buffer.PlayLength = 0;
  const WaveData* wave = currentWave ? currentWave->data : nullptr;
  if (decodeNow && !segmented && positionBefore == 0 && wave && wave->decodedSize <= bufferSize) {
    // The whole wave fits into one buffer: XAudio2 loops it and nothing is refilled.
    buffer.AudioBytes = wave->decodedSize;
    buffer.LoopCount = loop ? pxaudio2::XAUDIO2_LOOP_INFINITE : 0;
    buffer.Flags = pxaudio2::XAUDIO2_END_OF_STREAM;
    *readState = {};
    readState->flags = ReadState::kEndReached;
    entryOffset = 0;
  } else if (readState->flags & ReadState::kEndReached) {
    buffer.AudioBytes = lastReadSize;
    buffer.Flags = pxaudio2::XAUDIO2_END_OF_STREAM;
  } else if (readState->flags & ReadState::kSegmentBoundary) {
    buffer.AudioBytes = lastReadSize;
    *readState = {};
    lastReadSize = bufferSize;
    buffer.Flags = pxaudio2::XAUDIO2_END_OF_STREAM;
    if (segmented) entryOffset = 0;
  }
  if (!buffer.AudioBytes && voice) return false;
  if (!Submit()) return false;
  ringIndex = (ringIndex + 1) % 4;
  buffer.PlayBegin = 0;
  buffer.PlayLength = 0;
  // The start was requested before a block was ready. StartVoice enters the stream mutex again
  // while the refill holds it, so the mutex must admit a second entry by the same thread.
  if (startPending) {
    startPending = 0;
    StartVoice(loop);
  }
  return true;
}

// Normally adds one block per call; after a start, a seek or a dropped queue refillRequested lets
// it fill up to three. A released voice is left alone.
void StreamVoice::Refill() {
  if (refillBlocked.load(std::memory_order_acquire)) return;
  Lock();
  if (readState) {
    // At most three buffers are queued: the fourth decode buffer is the one being refilled.
    bool queuedOne = queued.load(std::memory_order_acquire) < 3 && QueueBlock(false, 0);
    while (queuedOne && refillRequested && queued.load(std::memory_order_acquire) < 3) queuedOne = QueueBlock(false, 0);
    refillRequested = 0;
  }
  Unlock();
}

void StreamVoice::ResetBuffers(u32 queueFirst) {
  if (!readState) return;
  *readState = {};
  currentList = 0;
  entryIndex = 0;
  entryOffset = 0;
  ringIndex = 0;
  // Reads of a plain wave only ever lower this size, so it starts at a full buffer.
  lastReadSize = bufferSize;
  if (queueFirst) {
    Lock();
    QueueBlock(true, 0);
    Unlock();
  }
}

void StreamVoice::DropQueuedSegments() {
  // A read in flight, with the lock released, is left without effect.
  ++readSequence;
  if (!readState) return;
  *readState = {};
  lastReadSize = bufferSize;
  refillRequested = 1;
  if (!voice) return;
  voice->FlushSourceBuffers();
  // The blocks after the playing one are read again, into the decode buffers after its own.
  const BufferContext* playing = started ? callbacks.currentContext.load(std::memory_order_acquire) : nullptr;
  if (!playing) return;
  ringIndex = static_cast<u32>(playing - contexts + 1) % 4;
  ContinuePlayingEntry(playing, format.Format.nBlockAlign);
}

// Starts at once when a block is ready; otherwise the start is left pending for QueueBlock, though
// started is already set. Any voice that does not loop inside one buffer is listed for refills.
void StreamVoice::StartVoice(s32 looping) {
  const WaveData* wave = Wave();
  // A wave that fits one decode buffer loops inside XAudio2 and needs no refills.
  const bool loopsInside = looping && !segmented && wave && wave->decodedSize <= bufferSize;
  if (voice) {
    // The wave was queued for one pass only. Its samples are still in the first decode buffer, so
    // it is submitted again as a loop without decoding.
    if (loopsInside && dataReady && buffer.LoopCount != pxaudio2::XAUDIO2_LOOP_INFINITE) {
      voice->FlushSourceBuffers();
      buffer = {};
      buffer.Flags = pxaudio2::XAUDIO2_END_OF_STREAM;
      buffer.AudioBytes = wave->decodedSize;
      buffer.pAudioData = decodeBuffers[0];
      buffer.LoopCount = pxaudio2::XAUDIO2_LOOP_INFINITE;
      buffer.pContext = &contexts[0];
      Submit();
    }
    if (dataReady) {
      callbacks.currentWave.store(contexts[0].wave, std::memory_order_release);
      if (voice->Start(0, pxaudio2::XAUDIO2_COMMIT_NOW) != pxaudio2::S_OK) return;
      outputDirty = 3;
    } else if (!startPending) {
      startPending = 1;
    }
  }
  if (!loopsInside) {
    refillRequested = 1;
    RegisterForRefill();
  }
  started = 1;
}

void StreamVoice::Stop() {
  // The streaming thread reads the pending start in its refill, under the stream lock.
  Lock();
  startPending = 0;
  Unlock();
  UnregisterFromRefill();
  XAudio2Voice::Stop();
  // XAudio2Voice::Stop returns early for a voice already stopped and flushes only segmented ones,
  // so the queue is emptied here in either case.
  if (voice) {
    voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    voice->FlushSourceBuffers();
  }
  started = 0;
}

void StreamVoice::SeekSeconds(f32 seconds) {
  if (segmented) return;
  const WaveData* wave = Wave();
  if (!wave || !wave->sampleRate || !readState) return;
  // The streaming thread reads the end flag in its refill, under the stream lock.
  Lock();
  readState->flags = 0;
  Unlock();
  const f32 duration = static_cast<f32>(wave->mu32_SampleCount) / static_cast<f32>(wave->sampleRate);
  if (seconds < 0.0f) seconds = 0.0f;
  if (seconds > duration) seconds = duration;
  SeekSamples(static_cast<s32>(static_cast<f32>(wave->sampleRate) * seconds));
}

// A target outside the wave is ignored, not limited. Reading restarts at the block that contains
// the sample, and the samples before it are skipped through the buffer's play position.
void StreamVoice::SeekSamples(s32 n) {
  const WaveData* wave = Wave();
  if (!voice || !wave || !readState || n < 0 || static_cast<u32>(n) > wave->mu32_SampleCount) return;
  Lock();
  const u32 frameBytes = static_cast<u32>(wave->channels) * 2;
  const u32 span = bufferSize < wave->decodedSize ? bufferSize : wave->decodedSize;
  const u32 perBuffer = frameBytes ? span / frameBytes : 0;
  if (perBuffer) {
    const u32 samples = static_cast<u32>(n);
    voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    voice->FlushSourceBuffers();
    refillRequested = 1;
    readState->flags = 0;
    // With 4096 stereo frames per buffer, sample 10000 lies in block 2: the position becomes 32768
    // bytes and playback begins 1808 frames into the block.
    readState->position = frameBytes * perBuffer * (samples / perBuffer);
    lastReadSize = bufferSize;
    QueueBlock(true, samples % perBuffer);
    if (started) {
      if (dataReady)
        voice->Start(0, pxaudio2::XAUDIO2_COMMIT_NOW);
      else
        startPending = 1;
    }
  }
  Unlock();
  playedOffset += n - GetPlayedSamples(false);
}

void StreamVoice::SetSegmentList(u32 list, u32 count, const SegmentEntry* entries) {
  // On the switch to segments the plain wave's blocks are dropped first; the reset that follows
  // decodes into the first buffer again, which must not be playing then.
  if (!segmented && voice) {
    voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    voice->FlushSourceBuffers();
  }
  VoiceSound::SetSegmentList(list, count, entries);
}

void StreamVoice::Release() {
  // Blocks new refills before the voice is unlisted and flushed, so that they do not queue behind
  // the flush.
  refillBlocked.fetch_add(1, std::memory_order_acq_rel);
  UnregisterFromRefill();
  if (voice) {
    voice->Stop(0, pxaudio2::XAUDIO2_COMMIT_NOW);
    voice->FlushSourceBuffers();
  }
  XAudio2Voice::Release();
}

// Returns an object that still needs Init. Null means there is no wave data or no memory.
SoundObject* CreateWaveVoice(SoundData* data) {
  if (!data || !data->data) return nullptr;
  if (data->data->Flags() & WaveData::kStreamed) return new (std::nothrow) StreamVoice();
  return new (std::nothrow) MemoryVoice();
}

}  // namespace SLib

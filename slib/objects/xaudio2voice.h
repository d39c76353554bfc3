// The sound objects that produce samples: each owns one XAudio2 source voice and feeds it
// buffers of 16-bit PCM. A memory voice plays wave data held in memory, either one wave as one
// buffer (looping inside XAudio2 when asked) or a list of wave segments queued one after
// another from the streaming thread's refill pass over the memory-voice list. Threads: the
// main thread runs every operation; the streaming thread runs Refill under the list's mutex;
// XAudio2's thread runs the voice callback, which only touches the callback's own fields and
// the queued-buffer count.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "platform/xaudio2/xaudio2.h"
#include "slib/core/streamtables.h"
#include "slib/objects/audiblesound.h"

namespace SLib {

class SoundData;

// One entry of a segment list: the Keel::Ref32 word of a kind-10 data object and the bytes to
// play from its wave. A null data object ends the list when its byte count is 0 and is that
// many bytes of silence otherwise (whole sample frames of it), played like a wave so that the
// played samples count it.
struct SegmentEntry {
  u32 dataRef;
  u32 byteCount;
};

// What a queued buffer's context names: the data object whose wave it holds (null for
// silence), the queued count that its end decrements, for silence the sample frames of the
// stream the buffer begins, and, in segment play, the entry it was read from and the byte
// offset in that entry where its data ends.
struct BufferContext {
  SoundData* wave = nullptr;
  std::atomic<s32>* queued = nullptr;
  u32 silentFrames = 0;
  SegmentEntry entry = {0, 0};
  u32 entryEnd = 0;
};

// The source voice's notifications (XAudio2's thread). The main thread reads the fields
// without a lock; they are atomic so that those reads are well defined.
class VoiceCallback final : public pxaudio2::IXAudio2VoiceCallback {
 public:
  void OnVoiceProcessingPassStart(pxaudio2::UINT32 bytesRequired) override;
  void OnVoiceProcessingPassEnd() override {}
  // The wave of the buffer that ended its stream counts as completed.
  void OnStreamEnd() override;
  void OnBufferStart(void* context) override;
  void OnBufferEnd(void* context) override;
  void OnLoopEnd(void*) override {}
  void OnVoiceError(void*, pxaudio2::HRESULT) override {}
  virtual ~VoiceCallback() = default;
  // After a stop and a flush, while no callback runs: the stream the stop cut will never end,
  // so its slot goes; the frames it played (still in XAudio2's count, which only a stream's end
  // resets) are carried into the count of the next stream.
  void CloseCutStream(u32 playedInStream);

  std::atomic<u32> completedSamples{0};
  std::atomic<BufferContext*> currentContext{nullptr};
  std::atomic<SoundData*> currentWave{nullptr};
  // The sample counts of the buffers started and not yet ended, as a ring.
  u32 sampleRing[4] = {};
  u32 endIndex = 0;
  u32 startIndex = 0;
  u32 carried = 0;
};

// A sound object that plays wave data, alone or as segment lists.
class VoiceSound : public AudibleSound {
 public:
  explicit VoiceSound(u32 exempt) : polyphonyExempt(exempt) {}
  u32 HasVoice() override { return 1; }
  ~VoiceSound() override;

  // Moves the play position to sample n.
  virtual void SeekSamples(s32 n) = 0;
  // Replaces segment list 0 or 1 with a copy of the entries; the first list given switches the
  // voice to segment play.
  virtual void SetSegmentList(u32 list, u32 count, const SegmentEntry* entries);
  // Frees list 0 or 1 and zeroes its count; with both lists empty the next list given starts
  // play afresh.
  void ClearSegmentList(u32 list);
  // Only while playing segments: the new entries become list 0 and the other list is freed.
  // The buffer playing now ends first; the buffers queued after it are dropped, so that the
  // new list follows it directly. Without append the list position also returns to the first
  // entry and the voice's read state starts afresh.
  void ReplaceSegments(u32 count, const SegmentEntry* entries, bool append);

  // Returns the channels to the polyphony counter (unless exempt or already released), releases
  // the object and frees both segment lists.
  void Release() override;

  SegmentEntry* segmentLists[2] = {};
  u32 segmentCounts[2] = {};
  u32 currentList = 0;
  u32 segmented = 0;
  u32 pendingReset = 1;
  u32 entryIndex = 0;
  u32 entryOffset = 0;
  u32 polyphonyExempt;

 protected:
  // The entry at the entry index of the current list (data or silence), switching lists at the
  // end of one (twice at most); null at an end marker. The index stays. Under the lock.
  const SegmentEntry* CurrentSegment();
  // The data object of the next entry with data, silence passed over; null at an end marker.
  // The entry index is left after it. Under the lock.
  SoundData* NextSegmentWave();
  // The bytes an entry plays: a wave's byte count, silence in whole frames of frameBytes.
  static u32 PlayableBytes(const SegmentEntry& entry, u32 frameBytes);
  // Drops the buffers queued after the one playing; the kinds that queue segments override it.
  virtual void DropQueuedSegments() {}
  // After the queued buffers were dropped (under the lock, the lists just replaced): when the
  // buffer playing is not its entry's last, the rest of that entry is put before list 0 and
  // read from where the buffer ends, so that the entry plays whole before the new list.
  void ContinuePlayingEntry(const BufferContext* playing, u32 frameBytes);
};

// The read state of a voice set up for refills.
struct ReadState {
  static constexpr u32 kEndReached = 0x1;
  static constexpr u32 kSegmentBoundary = 0x2;
  u32 position = 0;
  u32 flags = 0;
};

// The filter effect's parameter block; the per-frame update computes it.
struct FilterParameters {
  s32 type = -1;
  u32 lowPassCutoff = 20000;
  u32 highPassCutoff = 50;
  u32 biquadKind = 9;
  f32 designRate = 48000.0f;
  f32 frequency = 5000.0f;
  f32 bandwidth = 1.0f;
  f32 gain = 0.0f;
  s16 fixedCoefficients[5] = {};
  s16 pad = 0;
  f32 coefficients[5] = {};
  f32 mix = 1.0f;
};
static_assert(sizeof(FilterParameters) == 68, "the filter block is 68 bytes");

class XAudio2Voice : public VoiceSound, public RefillVoice {
 public:
  static constexpr u32 kMaxChannels = 8;
  static constexpr f32 kMaxFrequencyRatio = 20.0f;
  static constexpr u32 kFlagsFilter = 0x8;  // XAUDIO2_VOICE_USEFILTER
  static constexpr u32 kFlagsMusic = 0x18;  // and XAUDIO2_VOICE_MUSIC

  XAudio2Voice() : VoiceSound(0) {}
  ~XAudio2Voice() override;

  virtual void StartVoice(s32 looping) = 0;
  virtual u32 KeepsRefilling() = 0;
  virtual void RegisterForRefill() = 0;
  virtual void UnregisterFromRefill() = 0;
  // Takes the lock when it is free (Unlock gives it back); true without a lock to take.
  virtual bool TryLock() = 0;

  // The root's Play, the random start's seek, then StartVoice.
  void Play(s32 looping) override;
  void Stop() override;
  // The frame's results into XAudio2: after a critical error the voice goes; then the audible
  // step, the filter, the aux-send and speaker levels (sent when one changed), the frequency
  // ratio (sent when it moved).
  void FrameUpdate(EngineBase* engine) override;
  void Pause(u32 mask) override;
  void Resume() override;
  s32 GetPlayedSamples(bool total) override;
  u32 GetActivity() override;
  WaveData* GetWaveData() override;
  void Release() override;
  u32 GetQueuedBuffers() const override { return static_cast<u32>(queued.load(std::memory_order_acquire)); }

  // Stops the voice and destroys it; nothing is queued afterwards, since no callback will
  // report the buffers that were.
  void DestroySourceVoice();
  // The biquad of the block's type and cutoffs, designed at 48000 Hz, into its coefficients.
  static void ComputeFilter(FilterParameters& block);

  VoiceCallback callbacks;
  BufferContext contexts[4];
  pxaudio2::XAUDIO2_BUFFER buffer = {};
  pxaudio2::WAVEFORMATEXTENSIBLE format = {};
  u32 started = 0;
  pxaudio2::IXAudio2SourceVoice* voice = nullptr;
  EngineBase* voiceOwner = nullptr;
  ReadState* readState = nullptr;
  u32 ringIndex = 0;
  std::atomic<s32> queued{0};
  u32 outputDirty = 3;
  s32 auxSendLevels[32] = {};
  s32 matrixLevels[64] = {};
  f32 lastFrequencyRatio = 0.0f;
  FilterParameters filter;
  pxaudio2::XAUDIO2_EFFECT_DESCRIPTOR* filterEffect = nullptr;
  s32 playedOffset = 0;
  u32 auxSendCount = 0;  // the aux buses the voice's send list names (before the main output)

 protected:
  // Refuses more than eight channels (the level caches hold eight) and any format tag but PCM,
  // ADPCM and Vorbis; builds the extensible 16-bit PCM format.
  bool BuildFormat();
  // The source voice with the format, sending to the engine's main output voice; false when
  // the engine has no device or the creation fails.
  bool CreateSourceVoice(EngineBase* engine);
  // Admits the channels to the polyphony counter; false when refused.
  bool AdmitVoice(EngineBase* engine, u32 parameter);
  // Submits the buffer descriptor; the queued count grows when accepted.
  bool Submit();
  // The filter step of the frame: a changed request recomputes the block, makes or removes
  // the filter effect and sends the block to it.
  void UpdateFilter();
  // The level caches from this frame's levels, and the push of those that changed.
  void UpdateLevels(EngineBase* engine);
  // The biquad effect as the voice's one-effect chain (the voice plays on unfiltered when it
  // cannot be made), and its removal.
  void CreateFilterEffect();
  void RemoveFilterEffect();
  WaveData* Wave() const;
};

class MemoryVoice final : public XAudio2Voice {
 public:
  u32 Init(EngineBase* engine, u32 parameter) override;
  void SeekSeconds(f32 seconds) override;
  void SeekSamples(s32 n) override;
  void SetSegmentList(u32 list, u32 count, const SegmentEntry* entries) override;
  u32 IsDrained() override { return queued.load(std::memory_order_acquire) <= 0 ? 1 : 0; }
  void Release() override;

  void Refill() override;
  u32 KeepsRefilling() override { return 0; }
  void StartVoice(s32 looping) override;
  void RegisterForRefill() override;
  void UnregisterFromRefill() override;
  bool TryLock() override;
  void Lock() override;
  void Unlock() override;

  // Silence is queued from one shared block of zeros, this many bytes a buffer at most.
  static constexpr u32 kSilenceBufferBytes = 0x10000;

 protected:
  void ResetBuffers(u32 queueFirst) override;
  void DropQueuedSegments() override;

 private:
  // One pass of the refill: the next segment wave, from the read position when fromPosition,
  // or the next buffer of a silence.
  bool QueueNextSegment(bool fromPosition);
};

// A voice that streams its wave: four decode buffers of (channels x 19208) bytes, read and
// queued by the streaming thread's refill pass over the stream-voice list (at most three
// queued). The start waits for the first decoded block. A wave that fits one buffer loops
// inside XAudio2 and is not refilled.
class StreamVoice final : public XAudio2Voice {
 public:
  static constexpr u32 kBlockBytesPerChannel = 19208;

  ~StreamVoice() override;
  u32 Init(EngineBase* engine, u32 parameter) override;
  void Stop() override;
  void SeekSeconds(f32 seconds) override;
  void SeekSamples(s32 n) override;
  void SetSegmentList(u32 list, u32 count, const SegmentEntry* entries) override;
  u32 GetActivity() override { return startPending ? 1 : XAudio2Voice::GetActivity(); }
  u32 IsDrained() override;
  void Release() override;

  void Refill() override;
  u32 KeepsRefilling() override { return 1; }
  void StartVoice(s32 looping) override;
  void RegisterForRefill() override;
  void UnregisterFromRefill() override;
  bool TryLock() override;
  void Lock() override;
  void Unlock() override;

  // Fills the buffer with the next block of the wave or of the segments (zeros for silence):
  // false when nothing more is to be read or the read fell short. Without decodeNow the lock
  // is released around the read; complete is false when another read started or the queued
  // segments were dropped meanwhile, and the read is then left without effect.
  bool ReadBlock(u8* destination, u32 size, bool decodeNow, bool* complete);

  std::atomic<u32> refillBlocked{0};
  u32 refillRequested = 0;
  u32 dataReady = 0;
  std::atomic<u32> startPending{0};  // read by the frame (activity), cleared by the refill
  u8* decodeBuffers[4] = {};
  SoundData* currentWave = nullptr;
  u32 lastReadSize = 0;
  u32 bufferSize = 0;
  u32 readSequence = 0;
  u32 listed = 0;  // in the stream-voice list, under its mutex
  u32 listedGeneration = 0;  // the streaming start whose list it is in
  // The segment entry the last block was read from and where in it that block ends.
  SegmentEntry readEntry = {0, 0};
  u32 readEntryEnd = 0;

 protected:
  void ResetBuffers(u32 queueFirst) override;
  // Drops the blocks queued after the one playing; the entry that block belongs to is read on
  // to its end before the new list.
  void DropQueuedSegments() override;

 private:
  // Queues the block read into the ring slot's buffer; false when nothing was queued.
  bool QueueBlock(bool decodeNow, u32 playBegin);
};

// The kind-10 factory: a stream voice for a streamed wave, else a memory voice; null for data
// without a wave.
SoundObject* CreateWaveVoice(SoundData* data);

}  // namespace SLib

// A wave file's data: the parsed header of one RIFF/WAVE record (format, channel layout, cue
// points with their labels, where the sample data lies), the decoder that turns the sample
// data into 16-bit PCM and, for a wave held in memory, the decoded buffer. The header comes
// from the record's entry in "SoundHeaders.bin" when there is one (the wave's own file is then
// opened only for its data), else from the record's file. Records are the 32-byte data-file
// header followed by RIFF chunks; the header must end (its "data" chunk start) within 102400
// bytes. The header is read on the loading thread; LoadAll on the main thread; ReadBlock on
// the streaming thread, serialised with the main thread by the voice that owns the wave.
#pragma once

#include "keel/core/types.h"
#include "slib/core/datacache.h"

class DataStream;
class StreamReader;

namespace SLib {

class SoundDecoder;

// A cue point of a wave: its id, its sample position and its label (up to four lower-case
// letters, zero-padded, and a number).
struct CuePoint {
  u32 id;
  u32 position;
  char labelCode[4];
  u32 labelNumber;
};
static_assert(sizeof(CuePoint) == 16, "cue points are four words");

class WaveData final : public Releasable {
 public:
  // Bit 0 of the flags word: the wave streams from its file instead of being held in memory.
  static constexpr u32 kStreamed = 0x1;
  // Channel mask speakers the surround mode looks at.
  static constexpr u32 kSpeakerFrontCenter = 0x4;
  static constexpr u32 kSpeakerLowFrequency = 0x8;
  // Layout flags.
  static constexpr u32 kLayoutMultiChannel = 0x1;
  static constexpr u32 kLayoutBuffered = 0x2;
  // Load states.
  static constexpr u32 kNotLoaded = 0;
  static constexpr u32 kLoaded = 1;
  static constexpr u32 kLoadFailed = 4;
  // The header must end within this many bytes; a label is at most this long.
  static constexpr u32 kHeaderLimit = 102400;
  static constexpr u32 kLabelLimit = 1024;
  // The big-file open mode of a wave's file.
  static constexpr u32 kOpenMode = 2;

  WaveData() = default;
  WaveData(const WaveData&) = delete;
  WaveData& operator=(const WaveData&) = delete;
  // Frees the cue tables and the buffer, destroys the decoder and closes the file.
  ~WaveData() override;
  // The release queue deletes the wave once no cache entry is linked to it.
  u32 CanDelete() override { return cacheLink == nullptr; }

  u32 Flags() const { return settings[2]; }

  // Reads the header of the wave record of the key (from "SoundHeaders.bin" when it has the
  // key); false when the record is missing or refused.
  bool Load(u32 recordKey);
  // The chunk walk on a reader placed after the data-file header: false when refused.
  bool ReadChunks(StreamReader& reader);

  // Decodes the whole wave into the memory buffer once (interleaved, or one plane per channel
  // at the buffer's per-channel size); the buffer, or null without one. size receives the
  // decoded size once loaded, else 0.
  void* LoadAll(u32* size, bool interleaved);
  // Decodes byteCount bytes from the decoded position; with cacheOnly (and a frame mode other
  // than 4) only what the data cache holds. The bytes produced; 0 when the file cannot open.
  u32 ReadBlock(void* destination, u32 position, u32 byteCount, bool cacheOnly, bool planar, u32 stride);
  // The forms the sound data kinds use: the whole wave interleaved, and a block read whose
  // count, when given, is the plane stride.
  void* GetData(u32* size) { return LoadAll(size, true); }
  u32 Read(void* buffer, u32 offset, u32 byteCount, bool urgent, bool countGiven, u32 count);

  // The file access: opens the record's file; raw bytes at an offset from the data's start:
  // what the data cache holds of the head, then the file (when open) for the rest; the bytes
  // read, the rest of count (past the data or unread) zero-filled.
  bool OpenFile();
  void CloseFile();
  // A head of the wave is linked in the data cache.
  bool HasCachedHead();
  u32 ReadRaw(void* destination, u32 offset, u32 count);

  // File access.
  u32 fileKey = 0;
  u32 fileOpen = 0;
  u32 fileSize = 0;
  DataStream* fileStream = nullptr;
  SoundDecoder* decoder = nullptr;
  u16 formatTag = 0;
  u16 channels = 0;
  u32 sampleRate = 0;
  u32 mu32_ChannelMask = 0;
  // Cue points as stored, and their indexes in position order.
  u32 cueCount = 0;
  CuePoint* cues = nullptr;
  u32* cueOrder = nullptr;
  // The sample data: its size and its position from the first chunk header.
  u32 dataSize = 0;
  u32 dataOffset = 0;
  u32 layoutFlags = 0;
  // Settings words: the third is the flags word, streamed by default.
  u32 settings[4] = {1, 16, 127, 0};
  u32 key = 0;
  u32 mu32_SampleCount = 0;
  u32 decodedSize = 0;
  // The memory buffer (64-byte aligned, bufferSize bytes), the bytes loaded into it and the
  // load state.
  u8* buffer = nullptr;
  u32 bufferSize = 0;
  u32 bufferBytes = 0;
  u32 loadState = kNotLoaded;
  // The data cache's entry holding the wave's head, read and written under the link mutex.
  DataCacheEntry* cacheLink = nullptr;
};

}  // namespace SLib

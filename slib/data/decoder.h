// Sound data decoders: each wave owns one, chosen by its format tag, which turns the wave's
// sample data, read through the wave's file access, into 16-bit signed PCM: the whole wave
// at once for a wave held in memory, or block by block for a streamed one (the streaming
// thread). Positions and counts are decoded bytes over all channels.
#pragma once

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

class StreamReader;

namespace SLib {

class WaveData;
struct VorbisStreamAccess;

class SoundDecoder {
 public:
  // Flags.
  static constexpr u32 kSerialise = 0x1;  // reads take the decoder's mutex
  static constexpr u32 kCacheOnly = 0x4;  // read only what the data cache holds
  static constexpr u32 kInMemory = 0x8;   // decoded into memory once
  static constexpr u32 kLoaded = 0x10;    // the full decode is done

  explicit SoundDecoder(WaveData* wave) : m_Wave(wave) {}
  SoundDecoder(const SoundDecoder&) = delete;
  SoundDecoder& operator=(const SoundDecoder&) = delete;

  // Decoded bytes per channel that one unit of decoding yields.
  virtual u32 BlockBytes() = 0;
  // Samples per channel of the whole wave.
  virtual u32 SampleCount() = 0;
  // Bytes of PCM the whole wave decodes to.
  virtual u32 DecodedSize() = 0;
  // Decodes byteCount bytes from the decoded position into the destination, interleaved or
  // one plane per channel, the planes stride bytes apart (rounded down to even); the bytes
  // produced.
  virtual u32 Read(u32 position, void* destination, u32 byteCount, bool interleaved, u32 stride) = 0;
  // Reads the decoder's set-up at the start of the data; 1 when acceptable.
  virtual u32 CheckHeader(StreamReader& reader) = 0;
  virtual void SetFlags(u32 set, u32 clear) { m_Flags = (m_Flags | set) & ~clear; }
  // Bytes the decoder holds.
  virtual u32 MemorySize() = 0;
  // The wave's sample count from the decoder.
  virtual void FinishSetup();
  virtual ~SoundDecoder() = default;

  u32 Flags() const { return m_Flags; }

 protected:
  // Raw data bytes at an offset from the start of the wave's data; the bytes read.
  u32 ReadData(void* destination, u32 offset, u32 count);

  WaveData* m_Wave;
  u32 m_Flags = 0;
};

// Interleaved 16-bit PCM (format tag 1).
class PcmDecoder final : public SoundDecoder {
 public:
  explicit PcmDecoder(WaveData* wave) : SoundDecoder(wave) {}
  u32 BlockBytes() override { return 2; }
  u32 SampleCount() override;
  u32 DecodedSize() override;
  u32 Read(u32 position, void* destination, u32 byteCount, bool interleaved, u32 stride) override;
  u32 CheckHeader(StreamReader&) override { return 1; }
  u32 MemorySize() override { return sizeof(*this); }
};

// The engine's 4-bit ADPCM: 8-byte frames of 14 samples per channel. Byte 0 holds the
// coefficient index (high nibble) and the shift (low nibble); bytes 1 to 7 hold 14 signed
// 4-bit values, high nibble first. The data tool's encoder predicts with the same rule.
constexpr u32 kAdpcmFrameBytes = 8;
constexpr u32 kAdpcmFrameSamples = 14;
// Coefficient pairs (c1, c2) in 11-bit fixed point. Indexes 8 to 15 use pair 0.
inline constexpr s16 kAdpcmCoefficients[8][2] = {{1195, -787},  {1929, -289},  {2466, -1307}, {3216, -1343},
                                                 {2125, -1372}, {2434, -521},  {2806, -1286}, {3046, -1035}};
// One decoded sample from the two before it (s1 the previous one) and a frame value.
inline s16 AdpcmSample(u32 coefficientIndex, u32 shift, s32 value, s32 s1, s32 s2) {
  const s16* pair = kAdpcmCoefficients[coefficientIndex < 8 ? coefficientIndex : 0];
  const s32 scale = static_cast<s16>(static_cast<u16>(1u << (shift & 15)));
  const s32 sample = (pair[0] * s1 + pair[1] * s2 + value * scale * 2048 + 1024) >> 11;
  return static_cast<s16>(sample < -32768 ? -32768 : sample > 32767 ? 32767 : sample);
}

// ADPCM in 8-byte frames (format tag 0x5050), the channels' frames interleaved frame by
// frame: one frame row of c channels is 8c bytes and decodes to 28c bytes. Every seek
// interval a snapshot of the channel states goes into a table of 129, so that a seek costs
// at most one interval of decoding once the data has been read through.
class AdpcmDecoder final : public SoundDecoder {
 public:
  struct ChannelState {
    u32 frameIndex;
    s16 previous;
    s16 beforePrevious;
  };
  static constexpr u32 kSeekEntries = 129;

  explicit AdpcmDecoder(WaveData* wave);
  ~AdpcmDecoder() override;
  // The state array and the seek table; false without memory.
  bool Init();

  u32 BlockBytes() override { return 2 * kAdpcmFrameSamples; }
  u32 SampleCount() override;
  u32 DecodedSize() override;
  u32 Read(u32 position, void* destination, u32 byteCount, bool interleaved, u32 stride) override;
  u32 CheckHeader(StreamReader&) override { return 1; }
  // Frees the seek table once the wave is decoded into memory; bit 0x1 sets the serialise flag.
  void SetFlags(u32 set, u32 clear) override;
  u32 MemorySize() override;

  u32 SeekInterval() const { return m_SeekInterval; }
  bool HasSeekTable() const { return m_SeekTable != nullptr; }
  const ChannelState& State(u32 channel) const { return m_States[channel]; }

 private:
  // Reads and decodes the next frame row into out (null discards it); false on a short read.
  bool DecodeRow(u8* out, bool interleaved, u32 stride);
  // Places the states at the start of frame row r; false when a read falls short.
  bool SeekRow(u32 row);

  u32 m_Channels;
  ChannelState* m_States = nullptr;
  ChannelState* m_SeekTable = nullptr;  // kSeekEntries entries of one state per channel
  u32 m_SeekInterval;
  u8* m_RowBytes = nullptr;  // one encoded frame row
  Keel::CriticalSection m_Mutex;
  bool m_Serialise = false;
};

// Ogg Vorbis (format tag 0x3157): after the header word, the u32 block size and one u32
// stream size per channel (little-endian whatever the record's byte order), then each
// channel's mono Ogg Vorbis stream cut into blocks of the block size and interleaved block by
// block. Each channel decodes through its own vorbisfile stream over that layout, opened on
// the first read; a wave held in memory is read whole into a temporary block for the read.
class VorbisDecoder final : public SoundDecoder {
 public:
  struct Stream;

  explicit VorbisDecoder(WaveData* wave);
  ~VorbisDecoder() override;

  u32 BlockBytes() override { return 2; }
  u32 SampleCount() override;
  u32 DecodedSize() override;
  u32 Read(u32 position, void* destination, u32 byteCount, bool interleaved, u32 stride) override;
  // The header word below 2 (the reader's byte order applies to it alone).
  u32 CheckHeader(StreamReader& reader) override;
  u32 MemorySize() override;
  // The header word is skipped: the data starts after it.
  void FinishSetup() override;

  bool IsOpen() const { return m_Opened; }

  // Raw bytes of the layout at an offset from the data's start: from the temporary copy
  // while there is one, else through the wave's file access.
  u32 ReadLayout(void* destination, u32 offset, u32 count);

 private:
  friend struct VorbisStreamAccess;
  // Reads the layout and opens one vorbisfile stream per channel; on failure closes what it
  // opened, and the next read tries again.
  bool Open();
  void CloseStreams(u32 count);

  u32 m_Channels;
  Stream* m_Streams = nullptr;
  bool m_Opened = false;
  u32 m_BlockSize = 0;
  u8* m_Copy = nullptr;  // the whole data of a memory wave, during its read
  u32 m_CopySize = 0;
  bool m_CopyUsed = false;  // a memory wave's copy was read and freed
  Keel::CriticalSection m_Mutex;
};

// The decoder of a format tag, or null for a tag without one or without memory.
SoundDecoder* CreateSoundDecoder(u32 formatTag, WaveData* wave);

}  // namespace SLib

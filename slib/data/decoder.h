// Sound data decoders: each wave owns one, chosen by its format tag, which turns the wave's
// sample data, read through the wave's file access, into 16-bit signed PCM: the whole wave
// at once for a wave held in memory, or block by block for a streamed one (the streaming
// thread). Positions and counts are decoded bytes over all channels.
#pragma once

#include "keel/core/types.h"

class StreamReader;

namespace SLib {

class WaveData;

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

// The decoder of a format tag, or null for a tag without one.
SoundDecoder* CreateSoundDecoder(u32 formatTag, WaveData* wave);

}  // namespace SLib

/*
 * Gives the decoders their common raw-data access, decodes 16-bit PCM and picks a decoder for a
 * format tag. Stored PCM already has the output format, so a decoded position is also a data
 * offset and the PCM read hands it straight to ReadData. ReadData then asks the data cache alone
 * or the wave's raw read, as the flags say.
 */
#include "slib/data/decoder.h"

#include <new>

#include "engine/base/memory/allocator.h"
#include "slib/core/datacache.h"
#include "slib/core/levels.h"
#include "slib/data/wavedata.h"

namespace SLib {

void SoundDecoder::FinishSetup() { m_Wave->mu32_SampleCount = SampleCount(); }

u32 SoundDecoder::ReadData(void* destination, u32 offset, u32 count) {
  if (m_Flags & kCacheOnly) return ReadCached(*m_Wave, destination, offset, count);
  return m_Wave->ReadRaw(destination, offset, count);
}

// Two bytes a sample: 4096 bytes in 2 channels give 1024 samples each. A channel count of 0
// answers 0 instead of dividing by it.
u32 PcmDecoder::SampleCount() { return m_Wave->channels ? m_Wave->dataSize / (m_Wave->channels * 2u) : 0; }

u32 PcmDecoder::DecodedSize() { return m_Wave->dataSize; }

u32 PcmDecoder::Read(u32 position, void* destination, u32 byteCount, bool interleaved, u32 stride) {
  const u32 channelCount = m_Wave->channels;
  if (interleaved || channelCount <= 1) return ReadData(destination, position, byteCount);
  // One plane per channel: the interleaved block is read whole, then split.
  m_Wave->layoutFlags &= ~WaveData::kLayoutBuffered;
  u8* block = static_cast<u8*>(mem::AllocatorAlloc(byteCount, 16));
  if (!block) return 0;
  const u32 read = ReadData(block, position, byteCount);
  stride &= ~1u;
  for (u32 i = 0; i < channelCount; ++i)
    ExtractChannel(reinterpret_cast<s16*>(static_cast<u8*>(destination) + i * stride), reinterpret_cast<const s16*>(block),
                   read / channelCount, i, channelCount);
  mem::AllocatorFree(block);
  return read;
}

SoundDecoder* CreateSoundDecoder(u32 formatTag, WaveData* wave) {
  switch (formatTag) {
    case 1: return new (std::nothrow) PcmDecoder(wave);
    case 0x5050: {
      auto* decoder = new (std::nothrow) AdpcmDecoder(wave);
      // Init reports what the constructor cannot, a lack of memory, so a half-built decoder never
      // reaches the caller.
      if (decoder && !decoder->Init()) {
        delete decoder;
        return nullptr;
      }
      return decoder;
    }
    case 0x3157: return new (std::nothrow) VorbisDecoder(wave);
    default: return nullptr;
  }
}

}  // namespace SLib

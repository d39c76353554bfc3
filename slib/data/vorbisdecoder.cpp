/*
 * Decodes waves whose data holds one Ogg Vorbis stream per channel, cut into blocks and
 * interleaved channel by channel behind a small table. The header check and setup take a leading
 * word off the data; the first read then opens the streams, and vorbisfile reaches the bytes
 * through callbacks that turn a stream position into a data offset. A read seeks every channel,
 * decodes each into a plane of a temporary block and copies the planes out, split or interleaved.
 * A wave that is not streamed is copied to temporary memory for the open and loses that copy after
 * one read.
 */
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/stream/streamreader.h"
#include "slib/data/decoder.h"
#include "slib/data/wavedata.h"

namespace SLib {

// One channel's stream over the block layout.
struct VorbisDecoder::Stream {
  u32 startOffset;  // of the stream's first block, from the data's start
  u32 size;
  OggVorbis_File* file;
  // The wanted sample, split into halves; VorbisDecoder::Read sets them for every channel and
  // joins them again just before the seek.
  u32 seekTargetLow;
  u32 seekTargetHigh;
  u32 seekPending;
  // Counts within this channel's own stream; the read callback maps it to an offset in the data.
  u64 position;
  int bitstream;
  VorbisDecoder* owner;
};

namespace {

void* TakeTempBlock(u32 size) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  return allocator ? allocator->AllocateTempPlain(size) : nullptr;
}

void GiveTempBlock(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeTemp(block);
}

u32 LittleU32(const u8* bytes) {
  return static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
         static_cast<u32>(bytes[3]) << 24;
}

}  // namespace

// The vorbisfile callbacks over one stream record.
struct VorbisStreamAccess {
  static size_t Read(void* destination, size_t elementSize, size_t elementCount, void* source) {
    auto* stream = static_cast<VorbisDecoder::Stream*>(source);
    if (elementSize == 0 || stream->position >= stream->size) return 0;
    const u64 elements = std::min<u64>(elementCount, (stream->size - stream->position) / elementSize);
    u64 left = elements * elementSize;
    VorbisDecoder* owner = stream->owner;
    const u64 block = owner->m_BlockSize;
    const u64 rowStride = block * owner->m_Channels;
    auto* out = static_cast<u8*>(destination);
    u64 copied = 0;
    while (left) {
      // With two channels and blocks of 1000 bytes the table takes 12, and channel 1 starts at
      // 1012. Its position 2500 is 500 bytes into block 2, which is 1012 + 2 * 2000 + 500 = 5512
      // in the data; at most 500 bytes follow before another channel's block begins.
      const u64 k = stream->position / block, within = stream->position % block;
      const u32 count = static_cast<u32>(std::min(block - within, left));
      const u64 offset = stream->startOffset + k * rowStride + within;
      const u32 got = owner->ReadLayout(out + copied, static_cast<u32>(offset), count);
      stream->position += got;
      copied += got;
      left -= got;
      if (got < count) break;
    }
    return static_cast<size_t>(copied / elementSize);
  }

  static int Seek(void* source, ogg_int64_t offset, int whence) {
    auto* stream = static_cast<VorbisDecoder::Stream*>(source);
    ogg_int64_t base;
    switch (whence) {
      case 0: base = 0; break;
      case 1: base = static_cast<ogg_int64_t>(stream->position); break;
      case 2: base = stream->size; break;
      default: return -1;
    }
    const ogg_int64_t position = base + offset;
    // A position before the start is refused and not kept: reads count from it.
    if (position < 0) return -1;
    stream->position = static_cast<u64>(position);
    // A position past the end reports failure yet is kept; the read callback gives 0 bytes from
    // there.
    return stream->position > stream->size ? -1 : 0;
  }

  // Rewinds the record and frees nothing: it is an element of the m_Streams array, which
  // CloseStreams frees after ov_clear has made this call for the open streams.
  static int Close(void* source) {
    auto* stream = static_cast<VorbisDecoder::Stream*>(source);
    stream->seekTargetLow = stream->seekTargetHigh = 0;
    stream->seekPending = 0;
    stream->position = 0;
    return 0;
  }

  static long Tell(void* source) { return static_cast<long>(static_cast<VorbisDecoder::Stream*>(source)->position); }
};

VorbisDecoder::VorbisDecoder(WaveData* wave) : SoundDecoder(wave), m_Channels(wave->channels) { m_Mutex.Init(); }

VorbisDecoder::~VorbisDecoder() {
  if (m_Opened) CloseStreams(m_Channels);
  GiveTempBlock(m_Copy);
  m_Mutex.Destroy();
}

u32 VorbisDecoder::SampleCount() { return m_Wave->mu32_SampleCount; }

u32 VorbisDecoder::DecodedSize() {
  // Sizes the 32 bits cannot hold answer the most they can (no buffer that large is made).
  const u64 size = static_cast<u64>(m_Channels) * m_Wave->mu32_SampleCount * 2;
  return size < 0xFFFFFFFFull ? static_cast<u32>(size) : 0xFFFFFFFFu;
}

u32 VorbisDecoder::CheckHeader(StreamReader& reader) {
  u32 word = 0;
  if (reader.ReadU32(&word) != 4) return 0;
  // The word is part of the data: data too short to hold it is refused.
  return word < 2 && m_Wave->dataSize >= 4 ? 1 : 0;
}

void VorbisDecoder::FinishSetup() {
  SoundDecoder::FinishSetup();
  // Moves past the word CheckHeader read, so later offsets count from the block table. It relies
  // on that check for at least 4 bytes, since a smaller size would wrap, and must run once.
  m_Wave->dataSize -= 4;
  m_Wave->dataOffset += 4;
}

u32 VorbisDecoder::MemorySize() {
  return static_cast<u32>(sizeof(*this)) + m_Channels * static_cast<u32>(sizeof(Stream) + sizeof(OggVorbis_File));
}

u32 VorbisDecoder::ReadLayout(void* destination, u32 offset, u32 count) {
  if (!m_Copy) return ReadData(destination, offset, count);
  if (offset >= m_CopySize) return 0;
  count = std::min(count, m_CopySize - offset);
  std::memcpy(destination, m_Copy + offset, count);
  return count;
}

// The count is of streams whose file was opened; a failed open passes how far it got, down to 0,
// which frees the array alone.
void VorbisDecoder::CloseStreams(u32 count) {
  for (u32 i = 0; i < count; ++i) {
    ov_clear(m_Streams[i].file);
    mem::AllocatorFree(m_Streams[i].file);
  }
  mem::AllocatorFree(m_Streams);
  m_Streams = nullptr;
  m_Opened = false;
}

bool VorbisDecoder::Open() {
  // The flag is off for all reads the open makes and is put back below, whether the open worked or
  // not.
  const u32 cacheOnly = m_Flags & kCacheOnly;
  m_Flags &= ~kCacheOnly;
  const bool inMemory = !(m_Wave->Flags() & WaveData::kStreamed);
  const u32 size = m_Wave->dataSize;
  const u64 tableBytes = 4 + 4ull * m_Channels;
  bool opened = false;
  u32 channel = 0;
  if (m_Channels && tableBytes <= size) {
    if (inMemory) {
      m_Copy = static_cast<u8*>(TakeTempBlock(size));
      if (m_Copy && ReadData(m_Copy, 0, size) == size) {
        m_CopySize = size;
      } else {
        GiveTempBlock(m_Copy);
        m_Copy = nullptr;
      }
    }
    u8 word[4];
    // A memory wave without its full copy is refused here; otherwise ReadLayout would turn to the
    // source instead.
    bool layout = (!inMemory || m_Copy) && ReadLayout(word, 0, 4) == 4;
    m_BlockSize = layout ? LittleU32(word) : 0;
    layout = layout && m_BlockSize != 0;
    m_Streams = layout ? static_cast<Stream*>(mem::AllocatorAlloc(m_Channels * static_cast<u32>(sizeof(Stream)), 8))
                       : nullptr;
    // Every channel's blocks must lie within the data, so that no callback reads past it.
    for (u32 i = 0; m_Streams && i < m_Channels; ++i) {
      Stream& stream = m_Streams[i];
      std::memset(&stream, 0, sizeof(stream));
      if (ReadLayout(word, 4 + 4 * i, 4) != 4) {
        layout = false;
        break;
      }
      stream.size = LittleU32(word);
      stream.startOffset = static_cast<u32>(std::min<u64>(tableBytes + static_cast<u64>(i) * m_BlockSize, size));
      stream.owner = this;
      // The last block in use, and where its bytes end. With two channels and blocks of 1000,
      // channel 1 with 2500 bytes gives block 2 and 12 + (2 * 2 + 1) * 1000 + 500 = 5512; the - 1
      // keeps a size of exactly 2000 in block 1, so no third row is demanded.
      const u64 lastBlock = stream.size ? (stream.size - 1) / m_BlockSize : 0;
      const u64 end = tableBytes + (lastBlock * m_Channels + i) * m_BlockSize + (stream.size - lastBlock * m_BlockSize);
      if (stream.size && end > size) {
        layout = false;
        break;
      }
    }
    if (m_Streams && layout) {
      const ov_callbacks callbacks = {&VorbisStreamAccess::Read, &VorbisStreamAccess::Seek, &VorbisStreamAccess::Close,
                                      &VorbisStreamAccess::Tell};
      // Stops at the first failure, so channel then holds the number of streams to close.
      for (; channel < m_Channels; ++channel) {
        Stream& stream = m_Streams[channel];
        stream.file = static_cast<OggVorbis_File*>(mem::AllocatorAlloc(sizeof(OggVorbis_File), 8));
        if (!stream.file) break;
        std::memset(stream.file, 0, sizeof(OggVorbis_File));
        // A failed open clears the stream object itself, without the close callback.
        if (ov_open_callbacks(&stream, stream.file, nullptr, 0, callbacks) != 0) {
          mem::AllocatorFree(stream.file);
          stream.file = nullptr;
          break;
        }
      }
      opened = channel == m_Channels;
    }
  }
  if (!opened) {
    if (m_Streams) CloseStreams(channel);
    GiveTempBlock(m_Copy);
    m_Copy = nullptr;
    m_CopySize = 0;
  }
  m_Opened = opened;
  m_Flags |= cacheOnly;
  return opened;
}

// Position and byteCount count decoded bytes over all channels, and the answer is the bytes truly
// decoded, without the silence that fills the rest.
u32 VorbisDecoder::Read(u32 position, void* destination, u32 byteCount, bool interleaved, u32 stride) {
  if (!destination || byteCount == 0) return 0;
  const bool serialise = (m_Flags & kSerialise) != 0;
  // When the flag asks for it, the lock covers the lazy open too, so two readers cannot both build
  // the streams or move their positions at once.
  if (serialise) m_Mutex.Enter();
  const bool inMemory = !(m_Wave->Flags() & WaveData::kStreamed);
  u32 decoded = 0;
  // A memory wave is read once: its data copy is gone after that read.
  const bool refused = inMemory && m_Opened && !m_Copy;
  u8* buffer = nullptr;
  if (!refused && (m_Opened || Open())) buffer = static_cast<u8*>(TakeTempBlock(byteCount));
  if (buffer) {
    // Zeroed because whole planes are copied out, including the part past a channel's end.
    std::memset(buffer, 0, byteCount);
    // Byte 8000 of a stereo wave is sample 8000 / 2 / 2 = 2000 of each channel.
    const u64 target = position / 2 / m_Channels;
    const u32 plane = byteCount / m_Channels;
    for (u32 i = 0; i < m_Channels; ++i) {
      Stream& stream = m_Streams[i];
      stream.seekTargetLow = static_cast<u32>(target);
      stream.seekTargetHigh = static_cast<u32>(target >> 32);
      stream.seekPending = 1;
    }
    for (u32 i = 0; i < m_Channels; ++i) {
      Stream& stream = m_Streams[i];
      char* out = reinterpret_cast<char*>(buffer + static_cast<size_t>(i) * plane);
      bool placed = true;
      if (stream.seekPending) {
        // A target past the stream's end (a shorter channel) leaves its plane silent rather
        // than decoding on from where the stream was.
        placed = ov_pcm_seek(stream.file, static_cast<ogg_int64_t>(static_cast<u64>(stream.seekTargetHigh) << 32 |
                                                                   stream.seekTargetLow)) == 0;
        stream.seekPending = 0;
      }
      u32 filled = 0;
      while (placed && filled < plane) {
        // One call may give less than asked, hence the loop. The arguments ask for little-endian,
        // 16-bit, signed samples, and the cap keeps the count within an int.
        const long got = ov_read(stream.file, out + filled, static_cast<int>(std::min<u32>(plane - filled, 1u << 30)), 0,
                                 2, 1, &stream.bitstream);
        // A gap in the stream is stepped over; the end (0) or another error stops this channel and
        // leaves the rest of its plane at zero.
        if (got == OV_HOLE) continue;
        if (got < 1) break;
        filled += static_cast<u32>(got);
      }
      decoded += filled;
    }
    auto* out = static_cast<u8*>(destination);
    if (!interleaved) {
      m_Wave->layoutFlags &= ~WaveData::kLayoutBuffered;
      stride &= ~1u;
      for (u32 i = 0; i < m_Channels; ++i)
        std::memcpy(out + static_cast<size_t>(i) * stride, buffer + static_cast<size_t>(i) * plane, plane);
    } else if (m_Channels == 1) {
      std::memcpy(out, buffer, plane);
    } else if (m_Channels <= 8) {
      const u32 samples = plane / 2;
      for (u32 i = 0; i < m_Channels; ++i) {
        const u8* from = buffer + static_cast<size_t>(i) * plane;
        for (u32 j = 0; j < samples; ++j)
          std::memcpy(out + 2 * (static_cast<size_t>(j) * m_Channels + i), from + 2 * static_cast<size_t>(j), 2);
      }
    }
    GiveTempBlock(buffer);
  }
  // The streams stay open without data behind them; m_Opened without m_Copy is the state that
  // makes the next read answer 0.
  if (inMemory && m_Copy) {
    GiveTempBlock(m_Copy);
    m_Copy = nullptr;
    m_CopySize = 0;
  }
  if (serialise) m_Mutex.Leave();
  return decoded;
}

}  // namespace SLib

/*
 * Decodes 4-bit ADPCM wave data to 16-bit samples a row at a time, a row being one frame for each
 * channel. Read turns a position in the decoded output into a row, SeekRow brings the channel
 * states there, and DecodeRow then decodes row after row from them. Each sample builds on the two
 * before it, so a seek must restore a saved state or decode its way forward. Init must succeed
 * before anything is read, and the frame index of channel 0 serves as the stream position.
 */
#include <algorithm>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "slib/data/decoder.h"
#include "slib/data/wavedata.h"

namespace SLib {

namespace {

constexpr u32 kAdpcmRowDecodedBytes = 2 * kAdpcmFrameSamples;  // per channel

void StoreSample(void* destination, u32 index, s16 sample) {
  // Copied as bytes, so the destination need not be aligned for 16-bit values.
  std::memcpy(static_cast<u8*>(destination) + 2 * static_cast<size_t>(index), &sample, sizeof(sample));
}

}  // namespace

// The snapshot interval grows with the data: 1000000 bytes in 2 channels give 500000 / 1024 + 1 =
// 489 rows. The added 1 keeps it above zero, since DecodeRow and SeekRow divide by it.
AdpcmDecoder::AdpcmDecoder(WaveData* wave)
    : SoundDecoder(wave),
      m_Channels(wave->channels),
      m_SeekInterval((wave->channels ? wave->dataSize / wave->channels : 0) / 1024 + 1) {
  m_Mutex.Init();
}

AdpcmDecoder::~AdpcmDecoder() {
  mem::AllocatorFree(m_States);
  mem::AllocatorFree(m_SeekTable);
  mem::AllocatorFree(m_RowBytes);
  m_Mutex.Destroy();
}

bool AdpcmDecoder::Init() {
  if (m_Channels == 0) return false;
  const u32 stateBytes = m_Channels * static_cast<u32>(sizeof(ChannelState));
  m_States = static_cast<ChannelState*>(mem::AllocatorAlloc(stateBytes, 8));
  m_SeekTable = static_cast<ChannelState*>(mem::AllocatorAlloc(kSeekEntries * stateBytes, 8));
  m_RowBytes = static_cast<u8*>(mem::AllocatorAlloc(m_Channels * kAdpcmFrameBytes, 8));
  // On failure the buffers that were allocated stay in their members for the destructor to free.
  if (!m_States || !m_SeekTable || !m_RowBytes) return false;
  std::memset(m_States, 0, stateBytes);
  // A frame index of 0 marks an entry without a snapshot, which SeekRow relies on.
  std::memset(m_SeekTable, 0, kSeekEntries * stateBytes);
  return true;
}

u32 AdpcmDecoder::SampleCount() { return m_Wave->dataSize / m_Channels / kAdpcmFrameBytes * kAdpcmFrameSamples; }

u32 AdpcmDecoder::DecodedSize() {
  // Sizes the 32 bits cannot hold answer the most they can (no buffer that large is made).
  const double size = static_cast<double>(m_Wave->dataSize) * kAdpcmFrameSamples * 0.125 * 2;
  return size < 4294967295.0 ? static_cast<u32>(size) : 0xFFFFFFFFu;
}

void AdpcmDecoder::SetFlags(u32 set, u32 clear) {
  SoundDecoder::SetFlags(set, clear);
  // Without the table SeekRow still works, decoding on from the current row or from the start.
  if ((m_Flags & kInMemory) && m_SeekTable) {
    mem::AllocatorFree(m_SeekTable);
    m_SeekTable = nullptr;
  }
  if ((set | clear) & kSerialise) m_Serialise = (set & kSerialise) != 0;
}

u32 AdpcmDecoder::MemorySize() {
  const u32 perChannel = static_cast<u32>(sizeof(ChannelState)) * (1 + (m_SeekTable ? kSeekEntries : 0)) + kAdpcmFrameBytes;
  return static_cast<u32>(sizeof(*this)) + m_Channels * perChannel;
}

bool AdpcmDecoder::DecodeRow(u8* out, bool interleaved, u32 stride) {
  const u32 rowBytes = m_Channels * kAdpcmFrameBytes;
  // A short read returns before any state has changed, so the states stay at the row that failed.
  if (ReadData(m_RowBytes, m_States[0].frameIndex * rowBytes, rowBytes) != rowBytes) return false;
  for (u32 i = 0; i < m_Channels; ++i) {
    const u8* frame = m_RowBytes + i * kAdpcmFrameBytes;
    ChannelState& state = m_States[i];
    const u32 coefficient = frame[0] >> 4, shift = frame[0] & 15u;
    s32 s1 = state.previous, s2 = state.beforePrevious;
    for (u32 j = 0; j < kAdpcmFrameSamples; ++j) {
      const u8 byte = frame[1 + j / 2];
      // The high nibble comes first, and nibbles are signed: 7 stays 7, 8 becomes -8 and 15
      // becomes -1.
      const s32 nibble = (j & 1) ? (byte & 15) : (byte >> 4);
      const s16 sample = AdpcmSample(coefficient, shift, nibble > 7 ? nibble - 16 : nibble, s1, s2);
      s2 = s1;
      s1 = sample;
      if (!out) continue;
      if (interleaved)
        StoreSample(out, j * m_Channels + i, sample);
      else
        StoreSample(out + static_cast<size_t>(i) * stride, j, sample);
    }
    state.previous = static_cast<s16>(s1);
    state.beforePrevious = static_cast<s16>(s2);
    ++state.frameIndex;
  }
  const u32 frameIndex = m_States[0].frameIndex;
  // The index now names the next row. With an interval of 10, decoding row 9 makes it 10 and saves
  // entry 1, the state from which row 10 decodes.
  if (m_SeekTable && frameIndex % m_SeekInterval == 0 && frameIndex / m_SeekInterval < kSeekEntries)
    std::memcpy(m_SeekTable + frameIndex / m_SeekInterval * m_Channels, m_States, m_Channels * sizeof(ChannelState));
  return true;
}

// With an interval of 10, row 57 tries entries 5, 2 and 1 (rows 50, 20 and 10) and takes the first
// one filled. A snapshot is thus never past the row asked for.
bool AdpcmDecoder::SeekRow(u32 row) {
  if (m_States[0].frameIndex == row) return true;
  // The snapshot of the row's interval, else of half the row, a quarter and so on.
  for (u32 r = row; m_SeekTable && r != 0; r /= 2) {
    const u32 entry = r / m_SeekInterval;
    if (entry >= kSeekEntries || m_SeekTable[entry * m_Channels].frameIndex == 0) continue;
    std::memcpy(m_States, m_SeekTable + entry * m_Channels, m_Channels * sizeof(ChannelState));
    break;
  }
  if (row < m_States[0].frameIndex) std::memset(m_States, 0, m_Channels * sizeof(ChannelState));
  // Decoding without output rebuilds the sample history and fills snapshots on the way.
  while (m_States[0].frameIndex < row)
    if (!DecodeRow(nullptr, true, 0)) return false;
  return true;
}

u32 AdpcmDecoder::Read(u32 position, void* destination, u32 byteCount, bool interleaved, u32 stride) {
  const u32 size = m_Wave->dataSize;
  // The position counts the decoded bytes of all channels together and is rounded down. If a frame
  // held 14 samples in 8 bytes, position 112 would give 112 / 28 * 8 = 32, which is row 2 for 2
  // channels.
  const u32 start = position / kAdpcmRowDecodedBytes * kAdpcmFrameBytes;
  if (!destination || start >= size) return 0;
  const u32 length = std::min(byteCount / kAdpcmRowDecodedBytes * kAdpcmFrameBytes, size - start);
  if (length == 0) return 0;
  // Reads share the states and the row buffer, so the lock spans both the seek and the decoding.
  if (m_Serialise) m_Mutex.Enter();
  if (!interleaved) {
    m_Wave->layoutFlags &= ~WaveData::kLayoutBuffered;
    stride &= ~1u;
  }
  u32 produced = 0;
  if (SeekRow(start / (m_Channels * kAdpcmFrameBytes))) {
    const u32 target = length / kAdpcmFrameBytes * kAdpcmRowDecodedBytes;
    const u32 rowDecoded = m_Channels * kAdpcmRowDecodedBytes;
    // Whole rows only, and never more than the destination holds: a count that is not a
    // whole number of rows ends at the last row that fits.
    for (u32 row = 0; produced < target && produced + rowDecoded <= byteCount; ++row) {
      auto* out = static_cast<u8*>(destination) +
                  (interleaved ? static_cast<size_t>(row) * rowDecoded : static_cast<size_t>(row) * kAdpcmRowDecodedBytes);
      if (!DecodeRow(out, interleaved, stride)) break;
      produced += rowDecoded;
    }
  }
  if (m_Serialise) m_Mutex.Leave();
  return produced;
}

}  // namespace SLib

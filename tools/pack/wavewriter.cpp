/*
 * Builds a wave record in memory, and the keyed table of record headers. WriteWaveFile gathers the
 * contents of a chunk it builds in a separate OrderedBytes set to the record's byte order, then
 * Chunk appends them, so the size is known before it is written. The sample data goes in last, so
 * a caller can cut the record at dataStart and pass the front part to WriteSoundHeaders.
 */
#include "tools/pack/wavewriter.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/packwriter.h"

namespace pack {

namespace {

u32 Fourcc(const char* text) { return ResourceTag(text); }

// One chunk: id, size, contents and the pad byte of an odd size.
void Chunk(OrderedBytes& out, u32 id, const std::vector<u8>& contents) {
  out.U32(id);
  // The stored size leaves out the pad byte: 5 bytes of contents store 5 but take up 6.
  out.U32(static_cast<u32>(contents.size()));
  out.Raw(contents.data(), contents.size());
  if (contents.size() & 1) out.Zeros(1);
}

}  // namespace

std::vector<u8> WriteWaveFile(const WaveFileDesc& wave, u32* dataStart) {
  OrderedBytes out;
  out.big = wave.bigEndian;
  out.U32(Fourcc("RIFF"));
  out.U32(0);  // the RIFF size is not read
  out.U32(Fourcc("WAVE"));
  if (wave.settingsVersion >= 0) {
    OrderedBytes settings;
    settings.big = wave.bigEndian;
    settings.U32(static_cast<u32>(wave.settingsVersion));
    settings.U32(0);
    settings.U32(wave.settingsFlags);
    if (wave.settingsVersion >= 1) settings.U32(wave.settingsFourth);
    Chunk(out, Fourcc("Qsfx"), settings.data);
  }
  for (const auto& chunk : wave.chunksBeforeFormat) Chunk(out, chunk.first, chunk.second);
  OrderedBytes format;
  format.big = wave.bigEndian;
  format.U16(wave.extensible ? 0xFFFEu : wave.formatTag);
  format.U16(wave.channels);
  format.U32(wave.sampleRate);
  // Bytes per second: 22050 Hz, 2 channels and 16 bits give 88200. The division is whole, so fewer
  // than 8 bits give 0 here and in the block size below.
  format.U32(wave.sampleRate * wave.channels * (wave.bitsPerSample / 8u));
  format.U16(static_cast<u32>(wave.channels * (wave.bitsPerSample / 8u)));
  format.U16(wave.bitsPerSample);
  if (wave.extensible) {
    static const u8 kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Counts the bytes that follow: 2 + 4 + the 16 of the GUID.
    format.U16(22);
    format.U16(wave.bitsPerSample);
    format.U32(wave.channelMask);
    format.U32(wave.subFormat);
    format.U16(0);
    format.U16(0x10);
    format.Raw(kTail, sizeof(kTail));
  } else {
    format.Zeros(wave.fmtExtraBytes);
  }
  Chunk(out, Fourcc("fmt "), format.data);
  for (const auto& chunk : wave.chunksAfterFormat) Chunk(out, chunk.first, chunk.second);
  if (wave.sampleCount >= 0) {
    OrderedBytes fact;
    fact.big = wave.bigEndian;
    fact.U32(static_cast<u32>(wave.sampleCount));
    fact.U32(0);
    Chunk(out, Fourcc("fact"), fact.data);
  }
  if (!wave.cues.empty()) {
    OrderedBytes cues;
    cues.big = wave.bigEndian;
    cues.U32(static_cast<u32>(wave.cues.size()));
    for (const WaveCue& cue : wave.cues) {
      cues.U32(cue.id);
      cues.U32(cue.position);
      cues.U32(Fourcc("data"));
      cues.U32(0);
      cues.U32(0);
      cues.U32(cue.position);
    }
    Chunk(out, Fourcc("cue "), cues.data);
    OrderedBytes list;
    list.big = wave.bigEndian;
    list.U32(Fourcc("adtl"));
    for (const WaveCue& cue : wave.cues) {
      // With no labels at all, the "LIST" chunk is still written, holding just "adtl".
      if (cue.label.empty()) continue;
      OrderedBytes label;
      label.big = wave.bigEndian;
      label.U32(cue.id);
      // The + 1 stores the terminating zero.
      label.Raw(cue.label.c_str(), cue.label.size() + 1);
      Chunk(list, Fourcc("labl"), label.data);
    }
    Chunk(out, Fourcc("LIST"), list.data);
  }
  // Must run before the data chunk is appended; the 8 covers that chunk's id and size. A default
  // description gives 32 + 36 + 8 = 76.
  if (dataStart) *dataStart = static_cast<u32>(DataFileHeader::kSize + out.data.size() + 8);
  Chunk(out, Fourcc("data"), wave.data);
  return WithDataFileHeader(ResourceTag("SND_"), 0, out.data, wave.bigEndian);
}

std::vector<u8> WriteSoundHeaders(const std::vector<std::pair<u32, std::vector<u8>>>& records) {
  OrderedBytes out;
  out.U32(static_cast<u32>(records.size()));
  // Records follow one another unpadded, in the order given, and repeated keys are kept.
  for (const auto& record : records) {
    out.U32(record.first);
    out.U32(static_cast<u32>(record.second.size()));
    out.Raw(record.second.data(), record.second.size());
  }
  return out.data;
}

}  // namespace pack

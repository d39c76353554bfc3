// Wave records as the sound engine reads them: the 32-byte data-file header, then RIFF chunks
// ("RIFF"/"WAVE", the engine's "Qsfx" settings, "fmt " plain or WAVE_FORMAT_EXTENSIBLE,
// "fact", cue points with their labels in a "LIST"/"adtl", "data"), each odd-sized chunk
// followed by its pad byte; and "SoundHeaders.bin", which holds the header part of wave
// records by key.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "keel/core/types.h"

namespace pack {

struct WaveCue {
  u32 id = 0;
  u32 position = 0;
  std::string label;  // no "labl" chunk when empty
};

struct WaveFileDesc {
  s32 settingsVersion = -1;  // the "Qsfx" chunk's version (0 or 1); -1 writes none
  u32 settingsFlags = 127;   // its third word: bit 0 streams the wave
  u32 settingsFourth = 0;    // version 1's fourth word
  u16 formatTag = 1;
  u16 channels = 1;
  u32 sampleRate = 22050;
  u16 bitsPerSample = 16;
  u32 fmtExtraBytes = 0;        // bytes after the 16 of a plain "fmt " (2: an 18-byte chunk)
  bool extensible = false;      // "fmt " as WAVE_FORMAT_EXTENSIBLE with the sub-format below
  u32 channelMask = 0;
  u32 subFormat = 1;            // Data1 of the sub-format GUID
  s64 sampleCount = -1;         // a "fact" chunk when not negative
  std::vector<WaveCue> cues;    // a "cue " chunk, and labels in a "LIST"/"adtl", when not empty
  // Chunks written before "fmt " (after "Qsfx") and right after it: id and contents.
  std::vector<std::pair<u32, std::vector<u8>>> chunksBeforeFormat;
  std::vector<std::pair<u32, std::vector<u8>>> chunksAfterFormat;
  std::vector<u8> data;
  bool bigEndian = false;
};

// The whole record; dataStart receives where the "data" chunk's contents start (the header
// part that "SoundHeaders.bin" keeps is the record up to there).
std::vector<u8> WriteWaveFile(const WaveFileDesc& wave, u32* dataStart = nullptr);
// "SoundHeaders.bin": a u32 count, then {u32 key, u32 size, size bytes} per record.
std::vector<u8> WriteSoundHeaders(const std::vector<std::pair<u32, std::vector<u8>>>& records);

}  // namespace pack

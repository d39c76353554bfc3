// The data tool's sound encoders: the engine's 4-bit ADPCM (8-byte frames of 14 samples per
// channel, interleaved frame by frame) and Vorbis waves (each channel a mono Ogg Vorbis
// stream, encoded here with libvorbisenc, cut into blocks and interleaved block by block);
// and the wave source (".wsc", or the "wave" kind of a ".ssc" sound source), a tone or noise the
// pack tool turns into a wave record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/wavewriter.h"

namespace pack {

// ADPCM of frames interleaved samples of channels channels: per frame, the coefficient pair
// and shift that decode with the least squared error; the last frame is padded with
// silence.
std::vector<u8> EncodeAdpcm(const s16* samples, u32 frames, u32 channels);

// One mono Ogg Vorbis stream of count samples taken every step-th from samples, at the VBR
// quality (-0.1 to 1.0), with the given stream serial number; empty when encoding fails.
std::vector<u8> EncodeVorbisStream(const s16* samples, u32 count, u32 step, u32 sampleRate, f32 quality, u32 serial);
// The data of a Vorbis wave from one stream per channel: the header word 0 (in the record's
// byte order), the block size, one stream size per channel (both always little-endian), then
// the streams in blocks of blockSize bytes, block k of channel i at row k, column i; slots
// past a stream's end are zeros.
std::vector<u8> LayOutVorbisStreams(const std::vector<std::vector<u8>>& streams, u32 blockSize, bool bigEndian);
// The whole record of a Vorbis wave (format tag 0x3157, a "fact" chunk with the sample count)
// of frames interleaved samples of wave.channels channels at wave.sampleRate; the rest of the
// description is kept. Empty when encoding fails.
std::vector<u8> EncodeVorbisWave(const s16* samples, u32 frames, WaveFileDesc wave, u32 blockSize, f32 quality,
                                 u32* dataStart = nullptr);

// The header parts of wave records that "SoundHeaders.bin" keeps, by key (WriteSoundHeaders).
using SoundHeaderRecords = std::vector<std::pair<u32, std::vector<u8>>>;

// A wave source (".wsc", or a ".ssc" sound source whose first statement is "wave"): one
// setting a line, '#' starts a comment:
//   format adpcm          pcm (16-bit), adpcm or vorbis
//   channels 2            1 to 8
//   rate 22050            samples per second (8000 to 48000)
//   seconds 1             the length (0.01 to 30)
//   tone 440              the sine's frequency in Hz (channel i plays it times i + 1)
//   noise                 white noise instead of the tone (the same noise on every run)
//   amplitude 0.5         its peak, 0 to 1 of full scale
//   streamed 0            1 sets the record's streamed flag
//   cue ID SAMPLE [LABEL] a cue point at the sample, with its label
//   headers 0             1 also keeps the record's header part for "SoundHeaders.bin": the
//                         record up to its data, and a Vorbis wave's first data word
// Writes one wave record under key, named as the source with ".wav", and with "headers 1" its
// header part into headers. False with a message naming the line on an error.
bool EncodeWaveSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error, SoundHeaderRecords* headers = nullptr);

}  // namespace pack

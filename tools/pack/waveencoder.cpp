/*
 * Turns a short text description of a test sound into a wave file record, synthesising a tone or
 * noise and storing it as PCM, ADPCM or Vorbis. EncodeWaveSource drives it: it parses all the
 * settings, checks the cues, fills one interleaved 16-bit buffer, then hands that buffer to the
 * encoder for the chosen format. ADPCM carries decoder state from frame to frame in each channel,
 * while Vorbis gives each channel its own mono Ogg stream and interleaves the streams in
 * fixed-size blocks. An empty record signals an encoding failure, and nothing is added to the
 * output lists until the record exists.
 */
#include "tools/pack/waveencoder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "slib/data/decoder.h"

namespace pack {

namespace {

// One channel's frame: the best coefficient pair and shift for its 14 samples from the
// state (s1 the previous decoded sample), the frame bytes and the state after it.
struct AdpcmChoice {
  // Starts at the largest value so that the first trial compared with it is taken.
  u64 error = ~0ull;
  u8 bytes[SLib::kAdpcmFrameBytes] = {};
  s32 s1 = 0, s2 = 0;
};

// Tries all 8 coefficient pairs with all 13 shifts and keeps the smallest sum of squared errors; a
// tie keeps the earlier trial. Errors are measured on what SLib::AdpcmSample decodes, so the
// returned state matches the decoder's.
AdpcmChoice EncodeAdpcmFrame(const s32* source, s32 s1, s32 s2) {
  AdpcmChoice best;
  for (u32 index = 0; index < 8; ++index) {
    const s32 c1 = SLib::kAdpcmCoefficients[index][0], c2 = SLib::kAdpcmCoefficients[index][1];
    for (u32 shift = 0; shift <= 12; ++shift) {
      AdpcmChoice trial;
      // The pair goes in the high nibble and the shift in the low one: pair 3 with shift 5 gives
      // 0x35.
      trial.bytes[0] = static_cast<u8>(index << 4 | shift);
      s32 p1 = s1, p2 = s2;
      u64 error = 0;
      // Stops as soon as the trial can't win. A trial cut short has an error no smaller than the
      // best, so the test below never keeps a half-filled frame.
      for (u32 j = 0; j < SLib::kAdpcmFrameSamples && error < best.error; ++j) {
        const double predicted = (c1 * p1 + c2 * p2) / 2048.0;
        const double scale = static_cast<double>(1 << shift);
        // With a source of 1000, a prediction of 200 and shift 7, 800 / 128 = 6.25 is stored as 6.
        // The clamp keeps the value within a signed nibble.
        const s32 value = static_cast<s32>(std::clamp(std::lround((source[j] - predicted) / scale), -8l, 7l));
        const s32 sample = SLib::AdpcmSample(index, shift, value, p1, p2);
        const s64 diff = static_cast<s64>(sample) - source[j];
        error += static_cast<u64>(diff * diff);
        // The even sample takes the high nibble, the odd one the low. Nibbles are ORed in, so the
        // bytes must start at zero; -3 is stored as 13.
        trial.bytes[1 + j / 2] |= static_cast<u8>((value & 15) << ((j & 1) ? 0 : 4));
        p2 = p1;
        p1 = sample;
      }
      if (error < best.error) {
        trial.error = error;
        trial.s1 = p1;
        trial.s2 = p2;
        best = trial;
      }
    }
  }
  return best;
}

bool WaveSourceFail(std::string* error, const std::string& name, int line, const std::string& text) {
  if (error) *error = name + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + text;
  return false;
}

}  // namespace

std::vector<u8> EncodeAdpcm(const s16* samples, u32 frames, u32 channels) {
  std::vector<u8> out;
  if (!channels) return out;
  // Rounds up: 20 frames of audio make 2 rows of 14 samples, the last 8 samples staying zero.
  const u32 rows = (frames + SLib::kAdpcmFrameSamples - 1) / SLib::kAdpcmFrameSamples;
  out.reserve(static_cast<size_t>(rows) * channels * SLib::kAdpcmFrameBytes);
  // Each channel predicts from its own last two decoded samples, so this state must not be shared
  // between channels or reset between rows.
  std::vector<s32> s1(channels, 0), s2(channels, 0);
  for (u32 row = 0; row < rows; ++row)
    for (u32 i = 0; i < channels; ++i) {
      s32 source[SLib::kAdpcmFrameSamples] = {};
      for (u32 j = 0; j < SLib::kAdpcmFrameSamples; ++j) {
        const u32 frame = row * SLib::kAdpcmFrameSamples + j;
        if (frame < frames) source[j] = samples[static_cast<size_t>(frame) * channels + i];
      }
      const AdpcmChoice choice = EncodeAdpcmFrame(source, s1[i], s2[i]);
      out.insert(out.end(), choice.bytes, choice.bytes + SLib::kAdpcmFrameBytes);
      s1[i] = choice.s1;
      s2[i] = choice.s2;
    }
  return out;
}

// Encodes one channel as a mono stream: samples points at the channel's first sample and step is
// the distance to its next one. Returns nothing when the encoder refuses the rate and quality.
std::vector<u8> EncodeVorbisStream(const s16* samples, u32 count, u32 step, u32 sampleRate, f32 quality, u32 serial) {
  std::vector<u8> out;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, 1, static_cast<long>(sampleRate), quality) != 0) {
    vorbis_info_clear(&info);
    return out;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, static_cast<int>(serial));
  ogg_page page;
  auto appendPage = [&out](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  ogg_packet header, commentHeader, codeHeader;
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentHeader);
  // Vorbis requires its three header packets in this order. The flush after them makes the audio
  // begin on a fresh page.
  ogg_stream_packetin(&stream, &codeHeader);
  while (ogg_stream_flush(&stream, &page)) appendPage(page);
  constexpr u32 kChunk = 1024;
  auto drain = [&]() {
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) appendPage(page);
      }
    }
  };
  for (u32 done = 0; done < count;) {
    const u32 n = std::min(kChunk, count - done);
    float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
    for (u32 j = 0; j < n; ++j) buffer[0][j] = samples[static_cast<size_t>(done + j) * step] / 32768.0f;
    vorbis_analysis_wrote(&dsp, static_cast<int>(n));
    done += n;
    drain();
  }
  // Writing zero samples marks the end of the stream. The second drain then collects the blocks
  // still held back, and the flush writes out the last, partly filled page.
  vorbis_analysis_wrote(&dsp, 0);
  drain();
  while (ogg_stream_flush(&stream, &page)) appendPage(page);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

// Writes a zero word, the block size and each stream's length, then rows holding one block per
// stream, padded with zeros. Streams of 5000 and 9000 bytes with 4096-byte blocks make 3 rows; the
// first stream's third block is all padding. A block size of 0 writes no rows.
std::vector<u8> LayOutVorbisStreams(const std::vector<std::vector<u8>>& streams, u32 blockSize, bool bigEndian) {
  OrderedBytes header;
  header.big = bigEndian;
  header.U32(0);
  OrderedBytes out;  // little-endian from here on
  out.data = std::move(header.data);
  out.U32(blockSize);
  size_t rows = 0;
  for (const auto& stream : streams) {
    out.U32(static_cast<u32>(stream.size()));
    if (blockSize) rows = std::max(rows, (stream.size() + blockSize - 1) / blockSize);
  }
  for (size_t k = 0; k < rows; ++k)
    for (const auto& stream : streams) {
      // Capping the start at the stream's size keeps the unsigned subtraction below from wrapping
      // once a shorter stream has run out.
      const size_t start = std::min(stream.size(), k * blockSize);
      const size_t count = std::min<size_t>(blockSize, stream.size() - start);
      out.Raw(stream.data() + start, count);
      out.Zeros(blockSize - count);
    }
  return out.data;
}

// Takes the description by value, so the caller's copy keeps its fields. One failed channel makes
// the whole result empty.
std::vector<u8> EncodeVorbisWave(const s16* samples, u32 frames, WaveFileDesc wave, u32 blockSize, f32 quality,
                                 u32* dataStart) {
  std::vector<std::vector<u8>> streams;
  for (u32 i = 0; i < wave.channels; ++i) {
    streams.push_back(EncodeVorbisStream(samples + i, frames, wave.channels, wave.sampleRate, quality, i + 1));
    if (streams.back().empty()) return {};
  }
  wave.formatTag = 0x3157;
  wave.sampleCount = frames;
  wave.data = LayOutVorbisStreams(streams, blockSize, wave.bigEndian);
  return WriteWaveFile(wave, dataStart);
}

bool EncodeWaveSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error, SoundHeaderRecords* headers) {
  std::string format = "adpcm";
  long channels = 1, rate = 22050, streamed = 0, keepHeader = 0;
  double seconds = 1.0, tone = 440.0, amplitude = 0.5;
  bool noise = false;
  std::vector<WaveCue> cues;
  std::istringstream lines(source);
  std::string text;
  bool first = true;
  // Counts blank and comment lines too, so messages give the source's real line numbers.
  for (int number = 1; std::getline(lines, text); ++number) {
    const size_t comment = text.find('#');
    if (comment != std::string::npos) text.erase(comment);
    std::istringstream words(text);
    std::string setting;
    if (!(words >> setting)) continue;
    // A sound source (".ssc") names its kind first.
    const bool kindLine = first && setting == "wave";
    first = false;
    if (kindLine) continue;
    bool read = false;
    if (setting == "format") {
      read = (words >> format) && (format == "pcm" || format == "adpcm" || format == "vorbis");
    } else if (setting == "channels") {
      read = (words >> channels) && channels >= 1 && channels <= 8;
    } else if (setting == "rate") {
      read = (words >> rate) && rate >= 8000 && rate <= 48000;
    } else if (setting == "seconds") {
      read = (words >> seconds) && seconds >= 0.01 && seconds <= 30.0;
    } else if (setting == "tone") {
      // The limit is half the rate read so far: at the default 22050, a tone of 11025 or more is
      // refused unless a higher rate comes on an earlier line. The later of a tone and a noise
      // line decides which is played.
      read = (words >> tone) && tone > 0.0 && tone < rate / 2.0;
      noise = false;
    } else if (setting == "noise") {
      read = noise = true;
    } else if (setting == "amplitude") {
      read = (words >> amplitude) && amplitude >= 0.0 && amplitude <= 1.0;
    } else if (setting == "streamed") {
      read = (words >> streamed) && (streamed == 0 || streamed == 1);
    } else if (setting == "headers") {
      read = (words >> keepHeader) && (keepHeader == 0 || keepHeader == 1);
    } else if (setting == "cue") {
      WaveCue cue;
      read = static_cast<bool>(words >> cue.id >> cue.position);
      // The label is optional and a single word; a second word is caught by the check for
      // leftovers below.
      if (read && !(words >> cue.label)) {
        cue.label.clear();
        words.clear();
      }
      if (read) cues.push_back(cue);
    } else {
      return WaveSourceFail(error, name, number, "unknown setting \"" + setting + "\"");
    }
    std::string rest;
    if (!read || (words >> rest)) return WaveSourceFail(error, name, number, "bad \"" + setting + "\" line");
  }

  // The limits above keep this between 80 and 1440000 frames, so it is never zero.
  const u32 frames = static_cast<u32>(std::lround(rate * seconds));
  // Checked only now because rate and seconds may follow the cue lines.
  for (const WaveCue& cue : cues)
    if (cue.position >= frames) return WaveSourceFail(error, name, 0, "a cue lies past the wave's end");
  std::vector<s16> samples(static_cast<size_t>(frames) * channels);
  const double pi = std::acos(-1.0);
  u32 seed = 0x1234567u;
  for (u32 f = 0; f < frames; ++f)
    for (long i = 0; i < channels; ++i) {
      double value;
      if (noise) {
        // A fixed linear congruential sequence: the same source always writes the same noise.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed map to -1 up to just below 1.
        value = static_cast<double>(seed >> 8) / static_cast<double>(1u << 23) - 1.0;
      } else {
        // Channel i plays the tone's multiple i + 1, so that channels can be told apart: 440 in
        // stereo gives 440 and 880.
        value = std::sin(2.0 * pi * tone * (i + 1) * f / rate);
      }
      samples[static_cast<size_t>(f) * channels + i] = static_cast<s16>(std::lround(amplitude * 32767.0 * value));
    }
  WaveFileDesc wave;
  wave.settingsVersion = 1;
  wave.settingsFlags = streamed ? 1u : 0u;
  wave.channels = static_cast<u16>(channels);
  wave.sampleRate = static_cast<u32>(rate);
  wave.cues = cues;
  std::vector<u8> record;
  u32 dataStart = 0;
  if (format == "vorbis") {
    record = EncodeVorbisWave(samples.data(), frames, wave, 4096, 0.4f, &dataStart);
  } else if (format == "pcm") {
    wave.formatTag = 1;
    wave.bitsPerSample = 16;
    for (s16 sample : samples) {
      // Low byte first: -2 is stored as FE FF.
      wave.data.push_back(static_cast<u8>(sample));
      wave.data.push_back(static_cast<u8>(static_cast<u16>(sample) >> 8));
    }
    record = WriteWaveFile(wave, &dataStart);
  } else {
    wave.formatTag = 0x5050;
    wave.bitsPerSample = 4;
    wave.data = EncodeAdpcm(samples.data(), frames, static_cast<u32>(channels));
    record = WriteWaveFile(wave, &dataStart);
  }
  if (record.empty()) return WaveSourceFail(error, name, 0, "the wave could not be encoded");
  if (keepHeader) {
    if (!headers) return WaveSourceFail(error, name, 0, "this source cannot keep its header in SoundHeaders.bin");
    // The engine checks a Vorbis wave's data by its first word when it reads the header: the
    // header part keeps that word too.
    const u32 headerEnd = dataStart + (format == "vorbis" ? 4u : 0u);
    // Copies the header before the record is moved into the file below.
    headers->emplace_back(key, std::vector<u8>(record.begin(), record.begin() + headerEnd));
  }
  PackFile file;
  file.name = ReplaceExtension(name, ".wav");
  file.key = key;
  file.data = std::move(record);
  out.push_back(std::move(file));
  return true;
}

}  // namespace pack

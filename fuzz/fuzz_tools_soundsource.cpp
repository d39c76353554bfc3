// Feeds arbitrary text to the pack tool's sound-source reader (".ssc": wave, descriptor, bank,
// snk). A wave source longer than a small bound of samples is passed over before encoding, so
// that each input stays quick. With QEX_FUZZ_SEEDS=<folder> set, a source of each kind goes
// there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/soundwriter.h"

namespace {

// The samples a wave source asks for, by its rate, seconds and channels lines (their defaults
// otherwise); a huge figure for numbers the reader would refuse anyway is harmless.
double RequestedSamples(const std::string& text) {
  double rate = 22050.0, seconds = 1.0, channels = 1.0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string setting;
    double value = 0.0;
    if (!(words >> setting >> value)) continue;
    if (setting == "rate") rate = value;
    if (setting == "seconds") seconds = value;
    if (setting == "channels") channels = value;
  }
  return rate * seconds * channels;
}

void WriteSoundSourceSeeds(const char* folder) {
  const char* sources[] = {
      "wave\nformat vorbis\nchannels 2\nrate 8000\nseconds 0.5\ntone 330\namplitude 0.3\nstreamed 1\nheaders 1\n"
      "cue 1 100 middle\n",
      "wave\nformat pcm\nrate 8000\nseconds 0.25\nnoise\n",
      "wave\nformat adpcm\nchannels 2\nrate 8000\nseconds 0.25\ntone 440\n",
      "descriptor\nversion 22\nword 6 1\nfile 0 0 1 0 0 1 0x2\nword 7 1\nhalf 15 100\ninsert 7 0 -300\n"
      "auxsend 0 2 0 -1200 0\nmicrosend 0 0\nreference 0x00500003\n",
      "bank\nitem 0x0051000B 3\nitem 0x0051000C 3 0x10000000\n",
      "snk\nversion 17\nbank 0x0051000C\nactivation 4\nbyte 0\nword 0.5\nhalf 2 1\nword 0x100\n",
      "snk\nversion 10\nbigendian\nsound 0x0051000B 3\n",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* source : sources) seeds.emplace_back(source, source + std::char_traits<char>::length(source));
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSoundSourceSeeds(folder);
    return true;
  }();
  (void)seeded;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (RequestedSamples(text) > 40000.0) return 0;
  std::vector<pack::PackFile> out;
  pack::SoundHeaderRecords headers;
  std::string error;
  pack::CompileSoundSource(text, "0x00500001_fuzz.ssc", 0x00500001, out, &headers, &error);
  return 0;
}

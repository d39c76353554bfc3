// scriptrun: loads a script model from a folder of script files named by their hexadecimal
// keys, builds and restarts one instance of it, runs it for the given frames and prints
// its global buffer in hex and the state of its track slots after each frame.
//   scriptrun <folder> <model key> <frame time | N@frame time>...
// e.g. scriptrun data/scripts 0A000001 0.02 3@0.016
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/script/testsupport/scriptrun.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: scriptrun <folder> <model key> <frame time | N@frame time>...\n");
  return 2;
}

// Appends the frames of one argument; false when it is not a frame time.
bool ParseFrames(const std::string& arg, std::vector<f32>* frames) {
  const size_t at = arg.find('@');
  unsigned long count = 1;
  std::string time = arg;
  char* end = nullptr;
  if (at != std::string::npos) {
    // The count is parsed from a string of its own: end points into it afterwards.
    const std::string number = arg.substr(0, at);
    count = std::strtoul(number.c_str(), &end, 10);
    if (at == 0 || *end != 0 || count > 100000) return false;
    time = arg.substr(at + 1);
  }
  const f32 seconds = std::strtof(time.c_str(), &end);
  if (time.empty() || *end != 0) return false;
  frames->insert(frames->end(), count, seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  char* end = nullptr;
  const unsigned long key = std::strtoul(argv[2], &end, 16);
  if (*end != 0 || key == 0 || key > 0xFFFFFFFFul) return Usage();
  std::vector<f32> frames;
  for (int i = 3; i < argc; ++i)
    if (!ParseFrames(argv[i], &frames)) return Usage();

  ScriptRun run;
  const s32 files = run.AddFolder(argv[1]);
  if (files < 0) {
    std::fprintf(stderr, "scriptrun: cannot read the folder %s\n", argv[1]);
    return 1;
  }
  if (!run.Start(static_cast<u32>(key))) {
    std::fprintf(stderr, "scriptrun: the model %08lX does not load (%d files read)\n", key, files);
    return 1;
  }
  std::printf("start\n%s", run.Report().c_str());
  for (size_t i = 0; i < frames.size(); ++i) {
    run.RunFrame(frames[i]);
    std::printf("frame %zu (%g s)\n%s", i + 1, static_cast<double>(frames[i]), run.Report().c_str());
  }
  return 0;
}

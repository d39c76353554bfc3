// qexpack: packs a folder into a big file (.bf) or a compressed big file (.bfz), or writes a whole
// data folder ("data.inf" and one .lin.bfz pack per sub-folder) from a source folder.
//   qexpack [--method N] [--block-size N] [--no-names] [--config PATH | --config-key HEX]
//           [--page-entries N] <folder> <output.bf|output.bfz>
//   qexpack [--method N] [--block-size N] --data-folder <source folder> <data folder>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/pack/packwriter.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qexpack [--method 1|2|4-7|8] [--block-size N] [--no-names] [--config PATH | --config-key HEX]\n"
               "               [--page-entries N] <folder> <output.bf|output.bfz>\n"
               "       qexpack [--method N] [--block-size N] --data-folder <source folder> <data folder>\n");
  return 2;
}

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  pack::PackOptions options;
  std::string configPath;
  std::string folder;
  std::string output;
  bool dataFolder = false;
  bool methodGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--method" && hasValue) {
      options.method = static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
      methodGiven = true;
    } else if (arg == "--block-size" && hasValue) {
      options.blockSize = static_cast<u32>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--page-entries" && hasValue) {
      options.entriesPerPage = static_cast<u32>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--data-folder") {
      dataFolder = true;
    } else if (arg == "--no-names") {
      options.withNames = false;
    } else if (arg == "--config" && hasValue) {
      configPath = argv[++i];
    } else if (arg == "--config-key" && hasValue) {
      options.configKey = static_cast<u32>(std::strtoul(argv[++i], nullptr, 16));
    } else if (folder.empty() && arg[0] != '-') {
      folder = arg;
    } else if (output.empty() && arg[0] != '-') {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty() || output.empty()) return Usage();
  std::string error;
  if (dataFolder) {
    // Data folders hold compressed packs: LZO unless a method was asked for.
    if (!methodGiven) options.method = 4;
    if (!pack::WriteDataFolder(folder, output, options, &error)) {
      std::fprintf(stderr, "qexpack: %s\n", error.c_str());
      return 1;
    }
    std::printf("qexpack: data folder %s written from %s\n", output.c_str(), folder.c_str());
    return 0;
  }
  std::vector<pack::PackFile> files;
  if (!pack::CollectFolder(folder, files, &error)) {
    std::fprintf(stderr, "qexpack: %s\n", error.c_str());
    return 1;
  }
  if (!configPath.empty()) options.configKey = pack::KeyOfName(configPath);
  bool written;
  if (EndsWith(output, ".bfz")) {
    written = pack::WriteCompressedBigFile(output, files, options, &error);
  } else if (EndsWith(output, ".bf")) {
    written = pack::WriteBigFile(output, files, options, &error);
  } else {
    std::fprintf(stderr, "qexpack: the output must end in .bf or .bfz\n");
    return 2;
  }
  if (!written) {
    std::fprintf(stderr, "qexpack: %s\n", error.c_str());
    return 1;
  }
  std::printf("qexpack: %zu files packed into %s\n", files.size(), output.c_str());
  return 0;
}

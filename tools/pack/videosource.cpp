/*
 * Reads the settings line by line over a set of defaults, then builds a list of identical frames
 * and has the video library encode them into a temporary file. That file is read back into memory
 * and deleted, and its bytes become one pack entry. Any error returns before the output list is
 * touched.
 */
#include "tools/pack/videosource.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/video/solidvideo.h"

namespace pack {

namespace {

bool VideoSourceFail(std::string* error, const std::string& name, int line, const std::string& text) {
  if (error) *error = name + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + text;
  return false;
}

bool VideoSourceInRange(long value, long low, long high) { return value >= low && value <= high; }

}  // namespace

bool EncodeVideoSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                       std::string* error) {
  long width = 64, height = 36, rate = 30, seconds = 2;
  long colour[3] = {16, 128, 128};
  std::istringstream lines(source);
  std::string text;
  // Blank and comment lines are counted too, so the number matches the source text.
  for (int number = 1; std::getline(lines, text); ++number) {
    const size_t comment = text.find('#');
    if (comment != std::string::npos) text.erase(comment);
    std::istringstream words(text);
    std::string setting;
    if (!(words >> setting)) continue;
    bool read = false;
    if (setting == "size") {
      read = (words >> width >> height) && VideoSourceInRange(width, 2, 4096) && VideoSourceInRange(height, 2, 4096) &&
             width % 2 == 0 && height % 2 == 0;
    } else if (setting == "rate") {
      read = (words >> rate) && VideoSourceInRange(rate, 1, 120);
    } else if (setting == "seconds") {
      read = (words >> seconds) && VideoSourceInRange(seconds, 1, 60);
    } else if (setting == "colour") {
      read = (words >> colour[0] >> colour[1] >> colour[2]) && VideoSourceInRange(colour[0], 0, 255) &&
             VideoSourceInRange(colour[1], 0, 255) && VideoSourceInRange(colour[2], 0, 255);
    } else {
      return VideoSourceFail(error, name, number, "unknown setting \"" + setting + "\"");
    }
    std::string rest;
    // Leftover words fail the line as well: "rate 30.5" reads 30 into the integer and is refused
    // for the ".5" that remains.
    if (!read || (words >> rest)) return VideoSourceFail(error, name, number, "bad \"" + setting + "\" line");
  }

  const pvideo::SolidColour frame = {static_cast<unsigned char>(colour[0]), static_cast<unsigned char>(colour[1]),
                                     static_cast<unsigned char>(colour[2]), 255};
  // Multiplied only after all lines are read, so rate and seconds may come in either order. The
  // defaults give 30 x 2 = 60 frames, the upper limits 120 x 60 = 7200.
  const std::vector<pvideo::SolidColour> frames(static_cast<size_t>(rate * seconds), frame);
  namespace fs = std::filesystem;
  std::error_code ec;
  // The process id keeps pack runs going on at the same time apart; calls within one process use
  // the same path and must not overlap.
  const fs::path path = fs::temp_directory_path(ec) / ("qexpack_video_" + std::to_string(::getpid()) + ".mkv");
  const bool written = !ec && pvideo::WriteSolidVideo(path.string(), static_cast<int>(width), static_cast<int>(height),
                                                      frames, false, static_cast<int>(rate));
  std::vector<u8> bytes;
  if (written) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Runs after a failed encode too, so no partial file stays behind; its own error is ignored.
  fs::remove(path, ec);
  // Empty bytes cover a missing temporary directory, a failed encode and an unreadable result
  // alike.
  if (bytes.empty()) return VideoSourceFail(error, name, 0, "the video could not be encoded");

  PackFile file;
  file.name = ReplaceExtension(name, ".vid");
  file.key = key;
  file.data = std::move(bytes);
  out.push_back(std::move(file));
  return true;
}

}  // namespace pack

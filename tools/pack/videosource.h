// The pack tool's video step: a video source (".vsc") becomes a video file of solid-colour
// frames, encoded losslessly (FFV1 in Matroska) so that the video SDK's stand-in decodes it.
// One setting a line, '#' starts a comment:
//   size 64 36          frame width and height in pixels (even, 2 to 4096)
//   rate 30             frames per second (1 to 120)
//   seconds 2           the length: rate x seconds frames (1 to 60 seconds)
//   colour 16 128 128   the frames' Y, Cb, Cr samples (0 to 255 each)
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

// Encodes the source into one file under key, named as the source with ".vid". False
// with a message naming the line when the source has an error or encoding fails.
bool EncodeVideoSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                       std::string* error);

}  // namespace pack

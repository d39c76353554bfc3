// Writes videos of solid-colour frames with libavcodec, losslessly (FFV1 in a Matroska
// file), so that decoded samples come back exact: the data tool's videos and the tests'.
#pragma once

#include <string>
#include <vector>

namespace pvideo {

// One frame's colour as Y, Cb, Cr (and alpha) samples.
struct SolidColour {
  unsigned char y, cb, cr, a;
};

// One frame per colour, `rate` frames per second; with alpha the frames carry an alpha
// plane. False when any step fails (a partly written file may be left).
bool WriteSolidVideo(const std::string& path, int width, int height, const std::vector<SolidColour>& colours,
                     bool alpha, int rate = 30);

}  // namespace pvideo

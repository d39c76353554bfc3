// The tests' short videos: solid-colour frames written losslessly (platform/video's
// writer), so decoded samples come back exact.
#pragma once

#include "platform/video/solidvideo.h"

namespace videotest {

using SolidColour = pvideo::SolidColour;
using pvideo::WriteSolidVideo;

}  // namespace videotest

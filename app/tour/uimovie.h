// The sample UI movie's content the UI player reaches through the engine's own objects: its
// gradient fills' textures, its device-font field and a path resolved by the runtime.
#pragma once

#include <string>

#include "keel/core/types.h"

namespace Wisp {
class CorePlayer;
}  // namespace Wisp

namespace tour {

// The "UI player" section's lines of the UI service's movie, after its frames ran.
void ReportUiPlayerMovie();

// One draw of the UI host as the device's call log shows it, appended to a list: its format
// kind, "heap" (from the movie's vertex heap) or "memory", "strip" or "list", its vertex
// count, and " mask" for a mask's definition into the stencil or " masked" for a draw under
// the stencil test ('M', 'm'; anything else neither).
// The "ui" section's line of the MovieClipLoader the movie's script made: the events its
// listener kept.
void ReportUiClipLoader(Wisp::CorePlayer& player);

void AppendHostDrawText(std::string& list, u32 kind, bool heap, bool strip, u32 vertices, char mask);

}  // namespace tour

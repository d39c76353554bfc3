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

// The "ui" section's line of the MovieClipLoader the movie's script made: the events its
// listener kept.
void ReportUiClipLoader(Wisp::CorePlayer& player);

// The clip the movie's script drags ("uiDrag") as read: its place in its parent and the
// bounds the input side keeps it in (pixels: left, top, right, bottom), and whether the input
// side still drags it.
struct UiDraggedClip {
  bool found = false, held = false;
  s32 x = 0, y = 0;
  s32 bounds[4] = {};
};
UiDraggedClip ReadUiDraggedClip(Wisp::CorePlayer& player);
// The "ui" section's line of the dragged clip where the pointer's moves left it.
void ReportUiDraggedClip(const UiDraggedClip& clip);

// One draw of the UI host as the device's call log shows it, appended to a list: its format
// kind, "heap" (from the movie's vertex heap) or "memory", "strip" or "list", its vertex
// count, and " mask" for a mask's definition into the stencil or " masked" for a draw under
// the stencil test ('M', 'm'; anything else neither).
void AppendHostDrawText(std::string& list, u32 kind, bool heap, bool strip, u32 vertices, char mask);

}  // namespace tour

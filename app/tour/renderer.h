// The renderer tour's figures that the summary gives.
#pragma once

#include <vector>

#include "platform/d3d9/d3d9control.h"

class WorldManager;

namespace tour {

// The summary's draws and what was drawn per frame after the load (nothing without a renderer).
void ReportDrawsAfterLoad();

// The skinned visuals (app/tour/skinning.cpp): their draws in the last frame's device log,
// then their line of the frame-by-part section (under the renderer lock).
void NoteSkinnedDraws(const std::vector<pd3d9::control::LoggedCall>& log);
void ReportSkinnedVisuals(WorldManager& manager);

}  // namespace tour

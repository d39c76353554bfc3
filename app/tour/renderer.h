// The renderer tour's figures that the summary gives.
#pragma once

namespace tour {

// The summary's draws and what was drawn per frame after the load (nothing without a renderer).
void ReportDrawsAfterLoad();

}  // namespace tour

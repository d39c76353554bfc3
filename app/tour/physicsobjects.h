// The physics section's lines of the sample's physics objects (physicsobjects.cpp).
#pragma once

namespace tour {

// In the frame the load ends: the crate's touch watch, which its report reads.
void WatchCrateTouch();
void ReportPhysicsObjects();
void ReportEventZones();
void ReportDynamics();

}  // namespace tour

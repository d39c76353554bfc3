// The flexible objects of the sample world: what their steps did, for the report.
#pragma once

class WorldManager;

namespace tour {

// Takes where the flexible objects' nodes stand as the load ends.
void SampleFlexiAtLoad(WorldManager& manager);
// The lines of the flexible objects (in the effects-and-farms section).
void ReportFlexiLines(WorldManager& manager);

}  // namespace tour

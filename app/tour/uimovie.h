// The sample UI movie's content the UI player reaches through the engine's own objects: its
// gradient fills' textures, its device-font field and a path resolved by the runtime.
#pragma once

namespace tour {

// The "UI player" section's lines of the UI service's movie, after its frames ran.
void ReportUiPlayerMovie();

}  // namespace tour

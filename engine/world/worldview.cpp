#include "engine/world/worldview.h"

WorldView::WorldView()
    : screenRect{0.0f, 0.0f, 0.0f, 0.0f},
      viewFlags(0),
      renderFlags(0),
      renderMaskLow(kDefaultMaskLow),
      renderMaskHigh(kDefaultMaskHigh),
      enabled(1) {}

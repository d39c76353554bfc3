// The visual file: a data-file header, the visual kind (1 geometric, 2 lod), the visual
// flags, a box that is read and dropped, then the kind's payload. Visuals are resources
// shared through the resource loader, which calls these loaders by key.
#pragma once

#include "keel/core/types.h"

class RX3_Visual;
namespace loa {
struct RequestSlot;
}

// A new visual read from the key's file; null when the file cannot be opened, holds no
// payload or names another kind.
RX3_Visual* LoadVisualReference(u32 key);
// The same for a request slot (the loader's callback form).
void* RX3_LoadVisualSlot(loa::RequestSlot* slot);

// Attaches a text display string to a world object. The string keeps the object through
// its weak handle: once the object is destroyed the string draws at the identity
// transform, as one attached to no object does.
#pragma once

#include "keel/core/types.h"

class GameObject;

// Brings the object's transform up to date and anchors string `index` to it with the
// anchor mode bits (null object: the identity transform). False for an index outside the
// table or before the display exists.
bool StringDisplayAttach(s32 index, GameObject* object, u32 mode);

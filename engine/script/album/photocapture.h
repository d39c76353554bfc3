// The capture side of the PHOTO_ library, shared by its files: the request PHOTO_Take
// makes and the delivery of a finished capture to the album. Main thread.
#pragma once

#include "keel/core/types.h"

class GameObject;

namespace PhotoScript {

// The album takes a finished capture, if one waits (see photo.h).
void Deliver();
// Starts a capture of photo number (see PHOTO_Take).
void Take(s64 number);
// The camera whose view later captures come from; null: the screen.
void SetViewpoint(GameObject* camera);

}  // namespace PhotoScript

// A bitmap stream shows the current frame of a decoder that the host supplies (the player
// decodes no stream itself). The stream's character owns its decoder; without one the
// stream has no frame and draws nothing.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

struct BitmapRecord;

class BitmapStreamDecoder {
 public:
  // When the frame is drawn at a sampling factor above 1, its position may be rounded to
  // whole device pixels: never, always, or only while it is drawn unrotated at the stage's
  // own scale.
  enum Snapping : u8 { kSnapNever = 0, kSnapAlways = 1, kSnapAtStageScale = 2 };

  virtual ~BitmapStreamDecoder() = default;
  // The frame to show (its width and height are the frame's), null while there is none.
  virtual BitmapRecord* FrameBitmap() = 0;
  virtual Snapping SnappingMode() const { return kSnapNever; }
  virtual bool Smoothing() const { return true; }
};

}  // namespace Wisp

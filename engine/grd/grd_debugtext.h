// Texts queued for the debug overlay during a frame; cleared at the frame's end.
// Main thread only.
#pragma once

#include "keel/core/types.h"

class GRD_DebugText {
 public:
  static constexpr u32 kCapacity = 64;
  static constexpr u32 kTextSize = 128;
  // Queues a text (cut to kTextSize - 1 characters); false when the queue is full.
  static bool Add(s32 x, s32 y, u32 color, const char* text);
  static void Clear();
  static u32 GetCount();
  static const char* GetText(u32 index);
};

// The display modes the desktop offers for the primary display, in the system's order, so
// that the settings menu can list resolutions and find the current one. One list exists
// while the renderer's device resources exist; Publish makes it the global one.
//
// Threads: made, published and destroyed by the main thread; read by the settings code.
#pragma once

#include "keel/core/types.h"

struct RX3_DisplayMode {
  u32 width;
  u32 height;
  u32 bitsPerPixel;
  u32 refreshRate;  // hertz
};
static_assert(sizeof(RX3_DisplayMode) == 16, "a display mode is four words");

class RX3_DisplayModeList {
 public:
  RX3_DisplayModeList() = default;
  RX3_DisplayModeList(const RX3_DisplayModeList&) = delete;
  RX3_DisplayModeList& operator=(const RX3_DisplayModeList&) = delete;
  // Clears the global list when it is this one, and frees the modes.
  ~RX3_DisplayModeList();

  // Reads the modes the system reports (mode numbers 0, 1, ... until the query fails),
  // replacing any read before. Answers 1.
  u32 Enumerate();
  // Index of the first mode equal in all four values, or -1.
  s32 FindMode(const RX3_DisplayMode& mode) const;
  // FindMode of the current display settings; -1 when they are unknown or not listed.
  s32 FindCurrentMode() const;
  // The mode at the index; outside the list the current mode, or the first mode when the
  // current one is not listed (an all-zero mode for an empty list).
  RX3_DisplayMode GetMode(s32 index) const;
  u32 GetCount() const { return m_Count; }
  void Publish();

 private:
  u32 m_Count = 0;
  RX3_DisplayMode* m_Modes = nullptr;
};

// The published list, or null.
RX3_DisplayModeList* RX3_GetDisplayModeList();

// The video-texture player: shows a video instance on a texture. While it shows a video
// whose options have bit 0x10, the world's draw stage is suspended (the world manager's
// draw-suspended word is 1); detaching or closing that video sets the word back to 0.
// Main thread only.
#pragma once

#include "keel/core/types.h"

namespace vip {
class VideoPlayerInstance;
}  // namespace vip

class VideoTexturePlayer {
 public:
  static constexpr u32 kOptionSuspendDraw = 0x10;

  // The word it writes (the world manager's draw-suspended word); may be null.
  explicit VideoTexturePlayer(u32* drawSuspended) : m_DrawSuspended(drawSuspended) {}
  ~VideoTexturePlayer() { Close(); }
  VideoTexturePlayer(const VideoTexturePlayer&) = delete;
  VideoTexturePlayer& operator=(const VideoTexturePlayer&) = delete;

  // Shows the instance (replacing the one shown) with its option bits.
  void Show(vip::VideoPlayerInstance* instance, u32 options);
  // Stops showing the instance; the instance is kept by its owner.
  void Detach();
  // Stops the instance and stops showing it.
  void Close();
  vip::VideoPlayerInstance* GetShown() const { return m_Shown; }

 private:
  void Release(bool stop);

  u32* m_DrawSuspended;
  vip::VideoPlayerInstance* m_Shown = nullptr;
  u32 m_Options = 0;
};

// The render device of a movie host: the state calls the player's draw state makes while
// a frame is drawn through the host renderer, each passed through the porting layer's
// render state (so pending quads are drawn before masks change) to the host's
// Wisp::RenderHost, and the host's current transform read back.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

namespace Wisp {

class MovieHost;
struct Bitmap;
struct ColorTransform;
struct Fill;

class RenderDevice {
 public:
  explicit RenderDevice(MovieHost* host) : m_Host(host) {}

  MovieHost* Host() const { return m_Host; }

  // The mask definition: the shapes drawn between begin and end (level by level) define it.
  void BeginMaskDefinition();
  void NextMaskLevel();
  void EndMaskDefinition();
  // Masking with the defined mask on (the host's mask test is in force from the end of the
  // definition) and off (the host's mask popped and its mask state turned off); both draw the
  // pending geometry first.
  void BeginMasking();
  void EndMasking();
  // Draws the pending quad batch (RenderHost::DrawBatch).
  void DrawPending();
  // The fill texture with its three option bytes (the host takes the fill alone).
  void SetFillTexture(const Fill* fill, const u8 (&options)[3]);
  void SetSmoothing(u8 value);
  // The first bitmap of the list is bound; an empty list unbinds. The device notes which.
  void SetTextureList(const Bitmap* const* list, u32 count);
  bool TextureListEmpty() const { return m_TextureListEmpty; }
  // RenderHost::SetMatrix with the blend parameter's shader index.
  void SetBlendAndTransform(const ColorTransform& transform, u8 blend);
  // The filtering value for minification and magnification (RenderHost::SetBlendMode).
  void SetFiltering(u8 value);
  void SetConstantColor(u8 red, u8 green, u8 blue, u8 alpha);
  // The top of the host's transform stack as a row-vector matrix (its transpose); the
  // identity when the host has handed out no stacks.
  mth::Matrix44 GetHostMatrix() const;

 private:
  MovieHost* m_Host;
  bool m_TextureListEmpty = true;
};

}  // namespace Wisp

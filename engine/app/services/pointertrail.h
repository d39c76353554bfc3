// The pointer-trail overlay: a diagnostic that draws the recent positions of the
// touch-pad contacts as spots fading out over 1.5 s on top of the frame. It runs as a
// renderer frame hook (Update, then Draw) from the engine's second initialisation to
// shutdown and does work only while the option "showTPInputs" is set. Each spot is one
// quad of a 128 x 128 alpha texture through "core/utils.fx" / "tech_MulConst" with the
// constant colour (1, 1, 1, fade); the quads drawn by the last Draw are kept for
// inspection. Main thread (the renderer's frame).
#pragma once

#include "engine/base/containers/array.h"
#include "engine/grd/grd_resources.h"

namespace io {
class Implementation;
}

class PointerTrailOverlay {
 public:
  static constexpr u32 kSpotSize = 128;      // texels per side
  static constexpr f32 kLifetime = 1.5f;     // seconds a sample stays
  static constexpr f32 kSpotScale = 0.1f;    // spot height as a fraction of the screen height
  static constexpr u32 kMaxSamplesRead = 32; // per contact and update
  static constexpr u32 kFlagBlend = 0x2;     // sets the device's blending flag 0x800 while drawing
  static constexpr u32 kDeviceBlendFlag = 0x800;

  struct Sample {
    f32 x, y;       // screen fractions
    f32 remaining;  // seconds
    f32 fade;       // remaining / lifetime
  };
  // A touch sample as the input service writes it.
  struct TouchSample {
    f32 x, y;
  };
  // One quad of the last Draw, in screen fractions of the viewport.
  struct Quad {
    f32 left, top, width, height;
    f32 alpha;
  };
  using Clock = f64 (*)();  // seconds

  // Builds the spot texels, the texture (with a graphics device) and the draw packet.
  PointerTrailOverlay();
  ~PointerTrailOverlay();
  PointerTrailOverlay(const PointerTrailOverlay&) = delete;
  PointerTrailOverlay& operator=(const PointerTrailOverlay&) = delete;

  // The renderer's frame hooks (object: the overlay).
  static void Update(void* overlay);
  static void Draw(void* overlay, u32 value);
  // The renderer's release hook: drops the packet's shared states and the texture.
  static void Release(void* overlay);
  // Shutdown: frees the trail and the overlay.
  static void Destroy(void* overlay);

  // One update with the time now (seconds): reads the contacts' samples and ages the trail.
  void UpdateAt(f64 now);
  // Records one quad per sample of the trail; aspect: back-buffer width / height.
  void DrawQuads(f32 aspect);

  u32 SampleCount() const { return m_Trail.Count(); }
  const Sample& SampleAt(u32 index) const { return m_Trail[index]; }
  u32 QuadCount() const { return m_Quads.Count(); }
  const Quad& QuadAt(u32 index) const { return m_Quads[index]; }
  // The spot texture's texels, 4 bytes each: 0xFF, 0xFF, 0x00, alpha.
  const u8* SpotTexels() const { return m_Texels; }
  const GRD_OverlayPacket& Packet() const { return m_Packet; }
  f32 LastX() const { return m_LastX; }
  f32 LastY() const { return m_LastY; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  // Whether the device's blending flag was set for the last Draw.
  bool LastDrawBlended() const { return m_LastDrawBlended; }

  // The clock Update reads (default: the engine timer); null restores the default. The
  // process-wide previous time and running total are reset with it.
  static void SetClock(Clock clock);
  // The input service the samples come from (default: the published one).
  static void SetInput(io::Implementation* input);
  static f64 TotalUpdateTime();

 private:
  void BuildSpotTexels();
  void Append(f32 x, f32 y);

  GRD_OverlayPacket m_Packet;
  u8 m_Texels[kSpotSize * kSpotSize * 4];
  f32 m_LastX = 0.5f;
  f32 m_LastY = 0.5f;
  u32 m_Flags = 0;
  bool m_LastDrawBlended = false;
  Array<Sample> m_Trail;
  Array<Quad> m_Quads;
};

// The post effects that feed the main pass with small textures the CPU computes: colour
// remap and desaturation (slot 4) bakes the colour curves into lookup tables per view, noise
// (slot 5) fills one random texture once, and the digital glitch (slot 10) animates a
// lost-packets displacement texture every frame and draws an image of its own with it.
// Defines come from "postprocess/postprocess_main.fx" unless another file is named.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"

class GRD_SamplerState;
class GRD_Texture;
class RX3_Texture;
struct RX3_PostFXCurveBlock;
namespace mth {
struct Curve;
}

// Slot 4: a 16 x 1 L8 red table and a 16 x 16 A8L8 green-blue table per view (texel (j, i) =
// luminance green[j], alpha blue[i]) at stages 12 and 13, and the desaturation in pixel
// constant 12. A view's tables are rebuilt only when its curves change, when the curve
// flags ask for it every frame, or when the device lost their contents.
class RX3_PostEffectColorRemap final : public RX3_PostEffect {
 public:
  static constexpr u32 kViews = 10;
  static constexpr u32 kFlagCurves = 0x1;
  static constexpr u32 kFlagDesaturation = 0x2;
  static constexpr u32 kEntries = 16;

  struct ViewTables {
    GRD_Texture* redTable;
    GRD_Texture* greenBlueTable;
    mth::Curve* cachedSetA[4];
    mth::Curve* cachedSetB[4];
  };

  explicit RX3_PostEffectColorRemap(RX3_PostProcessChain* chain);
  // Releases every view's tables and cached curves.
  ~RX3_PostEffectColorRemap() override;

  void InitShaders(GRD_EffectID mainEffect) override;
  // Creates the current view's tables when missing and rebuilds them when needed.
  void Render(u32 pass) override;
  void EndPass(u32) override {}
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // Records whether the curves or the desaturation have anything to do; either enables.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;

  // The three rows (red, green, blue) of 16 bytes the curve block gives.
  static void BuildRows(const RX3_PostFXCurveBlock& block, u8 out[3][kEntries]);
  // A curve value as a table byte: its absolute value limited to 1, times 255, rounded.
  static u8 ToByte(f32 value);

  u32 GetFlags() const { return m_Flags; }
  const ViewTables& GetTables(u32 view) const { return m_Views[view < kViews ? view : kViews - 1]; }
  // How many times tables were baked (any view), and the rows of the last bake.
  u32 GetBuildCount() const { return m_BuildCount; }
  const u8* GetLastRow(u32 channel) const { return m_LastRows[channel < 3 ? channel : 2]; }

 private:
  void Build(ViewTables& tables, const RX3_PostFXCurveBlock& block);

  GRD_DefineMask m_ColorRemap, m_Desaturation, m_Use3D;
  mutable u32 m_Flags = 0;
  ViewTables m_Views[kViews] = {};
  u32 m_BuildCount = 0;
  u8 m_LastRows[3][kEntries] = {};
};

// Slot 5: a 32 x 32 A8R8G8B8 random texture at stage 6, filled once from the quick 17-bit
// generator, with a random tiling and offset every frame (vertex constant 11) and the
// intensity (pixel constant 11).
class RX3_PostEffectNoise final : public RX3_PostEffect {
 public:
  static constexpr u32 kSize = 32;

  explicit RX3_PostEffectNoise(RX3_PostProcessChain* chain);
  ~RX3_PostEffectNoise() override;

  void InitShaders(GRD_EffectID mainEffect) override;
  // Creates and fills the texture the first time.
  void Render(u32 pass) override;
  void EndPass(u32) override {}
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // noiseIntensity above 1/255.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;

  // One texel from four draws of the quick generator: alpha the first, red the first AND
  // the fourth, green AND the third, blue AND the second.
  static u32 NextTexel();
  GRD_Texture* GetTexture() const { return m_Texture; }

 private:
  GRD_DefineMask m_Noise;
  GRD_Texture* m_Texture = nullptr;
};

// The glitch's own generator: the classic linear congruential step, values 0 to 32767, so
// that the animation depends neither on the platform's C library nor on other users of it.
class RX3_GlitchRandom {
 public:
  static constexpr u32 kMax = 32767;
  explicit RX3_GlitchRandom(u32 seed = 1) : m_State(seed) {}
  void Seed(u32 seed) { m_State = seed; }
  u32 Next() {
    m_State = m_State * 1103515245u + 12345u;
    return (m_State >> 16) & kMax;
  }
  // Next() mod n; 0 for n of 0.
  u32 Mod(u32 n) { return n ? Next() % n : 0; }

 private:
  u32 m_State;
};

// Slot 10: the digital glitch. A ring of packets (rectangles of displacement values) drifts
// over a 64 x 128 line texture whose base map holds each texel's own position (red x, green
// y); on a respawn roll the ring is cleared and a new burst spawned. With it, the glitch
// shader draws the pass input into "PrevFrameTexture", which the main pass reads at
// sampler 8.
class RX3_PostEffectScanLine final : public RX3_PostEffect {
 public:
  static constexpr u32 kLineWidth = 64;
  static constexpr u32 kLineHeight = 128;
  static constexpr u32 kAnchorRow = 64;
  static constexpr u32 kMaxPackets = 1024;
  static constexpr u32 kMinPackets = 16;
  static constexpr u32 kInitialCapacity = 512;
  static constexpr u32 kPrevFramePoolFlags = 0x10000;

  struct Packet {
    s32 x, y, u, v, w, h;  // w 0: an empty slot
  };

  explicit RX3_PostEffectScanLine(RX3_PostProcessChain* chain);
  // Gives back the image and releases the line texture, its sampler and the texels.
  ~RX3_PostEffectScanLine() override;

  void InitShaders(GRD_EffectID mainEffect) override;
  // Updates the packets and the line texture, then draws "PrevFrameTexture"; nothing when
  // the glitch uses the mask and the view has no mask object.
  void Render(u32 pass) override;
  // Gives "PrevFrameTexture" back.
  void EndPass(u32 pass) override;
  // "PrevFrameTexture", when there, at sampler 8 with sampler preset 4.
  u32 BindForPass(u32 pass) override;
  // Pass 1 with ENABLE_SCANLINE, requiring the downscale, unless the glitch uses the mask and
  // the view has no mask object (then nothing).
  void Configure() override;
  RX3_Texture* GetResult() const { return m_PrevFrame; }

  // The packet step of a frame on the texels: capacity change, base map, respawn roll,
  // drift and drawing. Answers whether the ring was respawned by the roll.
  bool UpdatePackets(const RX3_PostProcessParams& params);
  const u32* GetPixels() const { return m_Pixels; }
  u32 GetCapacity() const { return m_Capacity; }
  u32 GetRingIndex() const { return m_RingIndex; }
  const Packet& GetPacket(u32 slot) const { return m_Packets[slot % kMaxPackets]; }
  GRD_Texture* GetLineTexture() const { return m_LineTexture; }
  GRD_SamplerState* GetLineSampler() const { return m_LineSampler; }
  RX3_GlitchRandom& GetRandom() { return m_Random; }
  // Images drawn into "PrevFrameTexture" since the start, the size of the last one, and
  // whether the last packet step respawned the ring.
  u32 GetDrawCount() const { return m_DrawCount; }
  u32 GetLastWidth() const { return m_LastSize[0]; }
  u32 GetLastHeight() const { return m_LastSize[1]; }
  bool LastRespawned() const { return m_LastRespawned; }

 private:
  void ClearRing();
  void SpawnBurst(const RX3_PostProcessParams& params);
  void MoveAndDraw(const RX3_PostProcessParams& params);
  static bool MaskListEmpty();

  GRD_EffectID m_GlitchEffect;
  GRD_TechniqueID m_ScanLine, m_Copy;
  GRD_DefineMask m_ScanLineMask, m_LostPackets, m_UseMask, m_Unsynchronized;
  RX3_Texture* m_PrevFrame = nullptr;
  GRD_Texture* m_LineTexture = nullptr;
  GRD_SamplerState* m_LineSampler = nullptr;
  u32* m_Pixels = nullptr;  // kLineWidth x kLineHeight A8R8G8B8 texels
  Packet m_Packets[kMaxPackets] = {};
  u32 m_Capacity = kInitialCapacity;
  u32 m_RingIndex = 0;
  RX3_GlitchRandom m_Random;
  u32 m_DrawCount = 0;
  u32 m_LastSize[2] = {};
  bool m_LastRespawned = false;
};

// A post effect of the post-processing chain. Each effect adds its defines to one of the
// chain's main passes (so that one shader permutation of "tech_Main" applies every effect of
// the pass), may draw intermediate images of its own before that pass (Render), binds them
// while the pass draws (BindForPass) and gives them back after it (EndPass). An effect that
// needs a pass of its own claims it in Configure and then draws it (DrawPass).
//
// Effects reach the chain (its parameter record, pass owners and define masks) through the
// process-wide chain pointer that their constructor sets.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "engine/grd/grd_shaderkey.h"

class RX3_PostProcessChain;
struct RX3_PostProcessParams;
class RX3_Texture;

class RX3_PostEffect {
 public:
  // Stores the chain as the process-wide chain.
  explicit RX3_PostEffect(RX3_PostProcessChain* chain);
  virtual ~RX3_PostEffect();
  RX3_PostEffect(const RX3_PostEffect&) = delete;
  RX3_PostEffect& operator=(const RX3_PostEffect&) = delete;

  // Looks up the effect's techniques and defines; mainEffect is "postprocess/postprocess_main.fx".
  virtual void InitShaders(GRD_EffectID mainEffect) = 0;
  // Draws the effect's own intermediate images before main pass `pass`.
  virtual void Render(u32 pass) = 0;
  // Draws main pass `pass` when this effect owns it: depth-stencil preset (0, 0), "tech_Main"
  // with the two masks (the device takes the compressed-position flag from the vertex mask),
  // and the rectangle.
  virtual void DrawPass(u32 pass, const RX3_Rect& rectangle, GRD_DefineMask vertexDefines, GRD_DefineMask pixelDefines);
  // Gives back the per-frame targets of pass `pass`.
  virtual void EndPass(u32 pass) = 0;
  // Binds the effect's textures and constants for main pass `pass`.
  virtual u32 BindForPass(u32 pass) = 0;
  // Sets pass, the two define masks and requiredEffects, and claims the pass when the effect
  // draws it.
  virtual void Configure() = 0;
  // Whether the effect has anything to draw with these settings.
  virtual bool IsEnabled(const RX3_PostProcessParams& params) const;
  // Drops pooled targets kept across frames (device loss).
  virtual void ReleaseDeviceResources() {}

  void ClearMasks() {
    vertexDefines = {};
    pixelDefines = {};
  }

  u32 requiredEffects = 0;  // effects the chain activates with this one (bit 17: downscale)
  GRD_DefineMask vertexDefines;
  GRD_DefineMask pixelDefines;
  u32 pass = 0;  // 0 to 2

  // What the effect drew and sent, for reports: the draws of its own passes since the start
  // (the chain counts them around Render and DrawPass), the size of the last target it drew
  // into and the last constant it made from the parameter record.
  struct Figures {
    u64 draws = 0;
    u32 width = 0, height = 0;
    f32 constant[4] = {};
  };
  Figures figures;

  // A rectangle in a target: left, top, right, bottom.
  struct TargetRect {
    u32 left, top, right, bottom;
  };
  // Pushes a fresh context writing `target`, with the rectangle as viewport when given.
  static void PushTarget(RX3_Texture* target, const TargetRect* rect);

 protected:
  static RX3_PostProcessChain& Chain();
};


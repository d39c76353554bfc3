// Screen shake (slot 11): the main pass samples the image through two rotate-and-scale
// transforms of its texture coordinates about a jittered point near the view's centre, two
// time samples apart (vertex constants 26-29), and combines it with a snapshot of the image
// taken when the shake started (sampler 14), an optional overlay (stage 6), two shader
// parameters (pixel constant 32) and a colour (pixel constant 33). Each view index keeps its
// own random speed, angle, phase and running time; a state whose time is 0 is starting and
// takes new random values and a new snapshot.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"

class RX3_Texture;
struct RX3_PostProcessEffectParams;

class RX3_PostEffectShake final : public RX3_PostEffect {
 public:
  // One state per view the renderer can draw in a frame.
  static constexpr u32 kViews = 10;
  static constexpr u32 kSnapshotPoolFlags = 0x10000;
  static constexpr f32 kDegrees = 0.017453292f;
  static constexpr f32 kTurn = 6.2831855f;

  struct State {
    f32 speed;
    f32 angle;    // degrees
    f32 phase;    // radians
    f32 elapsed;  // seconds; 0 = starting
  };

  explicit RX3_PostEffectShake(RX3_PostProcessChain* chain);
  // Gives the snapshot back to the pool.
  ~RX3_PostEffectShake() override;

  void InitShaders(GRD_EffectID mainEffect) override;
  // Updates the current view's state, sends the transforms and constants and takes the
  // snapshot when the state starts.
  void Render(u32 pass) override;
  void EndPass(u32) override {}
  // The snapshot at sampler 14 with sampler preset 5.
  u32 BindForPass(u32 pass) override;
  // Pass 1 with ENABLE_SHAKE in both masks; requires the downscale; claims the pass.
  void Configure() override;
  // The current view's bit of shakeViewMask.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;

  const State& GetState(u32 view) const { return m_State[view < kViews ? view : kViews - 1]; }
  RX3_Texture* GetFirstFrame() const { return m_FirstFrame; }

  // The two sway angles (radians) at the state's time, before the angle curve.
  static void ComputeAngles(const RX3_PostProcessEffectParams& shake, const State& state, f32 out[2]);
  // The first two columns of translate(-c) . scale(k) . rotate(angle) . translate(c) for row
  // vectors (u, v, 0, 1): out[0..3] gives u', out[4..7] v'.
  static void ComputeColumns(f32 angle, f32 cx, f32 cy, f32 kx, f32 ky, f32 out[8]);
  // The curve time as a fraction of the period: the elapsed time, wrapped into the period.
  static f32 CurveTime(f32 elapsed, f32 period);

 private:
  static u32 CurrentView();

  GRD_EffectID m_MainEffect;
  GRD_TechniqueID m_Technique;
  GRD_DefineMask m_ShakeMask;
  RX3_Texture* m_FirstFrame = nullptr;
  State m_State[kViews] = {};
};

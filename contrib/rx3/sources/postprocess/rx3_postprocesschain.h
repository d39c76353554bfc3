// The post-processing chain: after the deferred pipeline has drawn a view's scene, the
// chain turns the scene colour into the view's final image. It owns the parameter record
// every effect reads and the 18 post effects, and draws one to three full-screen passes of
// "tech_Main" of "postprocess/postprocess_main.fx"; each pass combines the defines of the
// effects assigned to it. Passes before the last write the packed 10-bit intermediate
// "PostProcessBuffer" images; the last writes the destination, letterboxed to 16:9 when the
// source is wider. The chain also renders the post-process mask ("PostProcessMaskTex")
// that limits box blur, colour remap and full-screen colour to screen regions, keeps the
// previous image ("PreviousCopy") for temporal anti-aliasing, and draws each viewport's
// cinema bars.
//
// The deferred pipeline makes one chain and calls CopyParamsFromView when a view starts, Run
// after the scene, DrawCinemaBars, and ReleaseDeviceResources on device loss.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/rx3_postprocessparams.h"
#include "engine/grd/grd_shaderkey.h"

class RX3_PostEffect;
class RX3_PostEffectBloom;
class RX3_PostEffectDownscale;
class RX3_Texture;
struct RX3_RenderParams;

class alignas(16) RX3_PostProcessChain {
 public:
  static constexpr u32 kEffectCount = RX3_PostProcessParams::kEffectCount;  // 18
  static constexpr u32 kDownscale = RX3_PostProcessParams::kDownscale;      // 17
  static constexpr u32 kMaxPasses = 3;
  static constexpr u32 kFlagWanted = 0x1;
  static constexpr u32 kFlagFromView = 0x2;
  // Box blur, colour remap and full-screen colour: the effects the mask can limit.
  static constexpr u32 kMaskedEffects = 0x8210;
  // Mask-request bits raised by mask materials.
  static constexpr u32 kRequestColorRemapMasked = 0x1;
  static constexpr u32 kRequestColorRemapMask = 0x2;
  static constexpr u32 kRequestBoxBlurMasked = 0x4;
  static constexpr u32 kRequestBoxBlurMask = 0x8;
  static constexpr u32 kRequestFullScreenColor = 0x70;  // 0x10 masked, 0x20 and 0x40 use the mask
  // Render-target pool: format codes and the screen-sized colour flag.
  static constexpr u32 kBufferFormat = 15;  // A2R10G10B10
  static constexpr u32 kColourFormat = 0;   // A8R8G8B8
  static constexpr u32 kScreenTarget = 0x10000;
  static constexpr u32 kViewports = 4;

  // A viewport's cinema bars: flags bit 0 = on, percentage of the screen height per bar
  // (at most 50), packed colour (red in byte 0).
  struct CinemaBarBlock {
    u32 flags = 0;
    f32 percentage = 0.0f;
    u32 colour = 0xFF000000u;
  };

  // The record with its defaults, pass state cleared, wanted, shader IDs unknown until the
  // first Run, the output wrapper and the 18 effects in index order.
  RX3_PostProcessChain();
  // Drops the wrapper's device texture and the wrapper, gives "PreviousCopy" back to the
  // pool and deletes the effects.
  ~RX3_PostProcessChain();
  RX3_PostProcessChain(const RX3_PostProcessChain&) = delete;
  RX3_PostProcessChain& operator=(const RX3_PostProcessChain&) = delete;

  // ---- the pipeline's calls ----
  // Marks the chain wanted and takes the viewport record's post-process settings.
  void CopyParamsFromView(const RX3_RenderParams& viewport);
  // Draws the chain for the current view (the record is not read).
  void Run(const RX3_RenderParams* viewport);
  // Two bars {0, 0, 1, b} and {0, 1 - b, 1, 1} of the viewport's block in its colour with
  // "tech_FillConst", b = CinemaBarFraction; nothing when b is 0.
  void DrawCinemaBars(u32 viewport);
  // min(percentage, 50) / 100 with the bars on, else 0.
  static f32 CinemaBarFraction(const CinemaBarBlock& block);
  // ReleaseDeviceResources of every effect, and "PreviousCopy" back to the pool.
  void ReleaseDeviceResources();
  bool IsWanted() const { return (m_Flags & kFlagWanted) != 0; }
  void SetWanted(bool wanted) { m_Flags = wanted ? (m_Flags | kFlagWanted) : (m_Flags & ~kFlagWanted); }
  u32 GetFlags() const { return m_Flags; }

  // ---- the steps of Run ----
  void SetGlobalMasks();
  void InitShaders();
  // activeEffects from the enable mask; Configure of each active effect 0-16 (adding what it
  // requires), then of the downscale when it is active; then CompactPasses.
  void ConfigureFrame();
  // Pass count from the highest owned pass; passes without an owner below the last are
  // removed and the effects above them move down one pass.
  void CompactPasses();
  // Clears the enable bit of every enabled effect 0-16 that has nothing to draw.
  void CheckEnabled();
  void RenderMask();
  // maskUsers and maskedOut from the enabled masked effects, their strengths and the
  // request bits.
  void DecideMaskUse(u32 requests);
  void PreparePass(u32 pass);
  void BindPass(u32 pass);
  void RunPass(u32 pass);
  void EndPass(u32 pass);

  // ---- what the effects read ----
  RX3_PostProcessParams params;
  GRD_EffectID GetMainEffect() const { return m_MainEffect; }
  GRD_TechniqueID GetMainTechnique() const { return m_MainTechnique; }
  u32 GetPassCount() const { return m_PassCount; }
  u32 GetActiveEffects() const { return m_ActiveEffects; }
  RX3_PostEffect* GetPassOwner(u32 pass) const { return pass < kMaxPasses ? m_PassOwner[pass] : nullptr; }
  void ClaimPass(u32 pass, RX3_PostEffect* effect) {
    if (pass < kMaxPasses) m_PassOwner[pass] = effect;
  }
  RX3_PostEffect* GetEffect(u32 index) const { return index < kEffectCount ? m_Effects[index] : nullptr; }
  // The bloom (slot 0) and downscale (slot 17) effects; null once a test replaced them.
  RX3_PostEffectBloom* GetBloom() const { return m_Bloom; }
  RX3_PostEffectDownscale* GetDownscaleEffect() const { return m_Downscale; }
  GRD_DefineMask GetPassVertexDefines(u32 pass) const {
    return pass < kMaxPasses ? m_PassVertex[pass] : GRD_DefineMask();
  }
  GRD_DefineMask GetPassPixelDefines(u32 pass) const {
    return pass < kMaxPasses ? m_PassPixel[pass] : GRD_DefineMask();
  }
  GRD_DefineMask GetGlobalVertexDefines() const { return m_GlobalVertex; }
  GRD_DefineMask GetGlobalPixelDefines() const { return m_GlobalPixel; }
  RX3_Texture* GetSource() const { return m_Source; }
  RX3_Texture* GetDestination() const { return m_Destination; }
  RX3_Texture* GetPassInput() const { return m_PassInput; }
  RX3_Texture* GetPassOutput() const { return m_PassOutput; }
  RX3_Texture* GetMaskTexture() const { return m_MaskTexture; }
  RX3_Texture* GetPreviousCopy() const { return m_PreviousCopy; }
  RX3_Texture* GetOutputWrapper() const { return m_OutputWrapper; }
  const RX3_RenderContext* GetOutputContext() const { return m_OutputContextActive ? &m_OutputContext : nullptr; }
  u32 GetMaskRequests() const { return m_MaskRequests; }
  u32 GetMaskUsers() const { return m_MaskUsers; }
  u32 GetMaskedOut() const { return m_MaskedOut; }
  // The pass rectangle of the pass being drawn (fractions of its output).
  const RX3_Rect& GetPassRectangle() const { return m_PassRectangle; }
  // BindForPass answers collected over the last BindPass.
  u32 GetBindResult() const { return m_BindResult; }

  // Puts an effect into slot `index` and answers the one it held (the caller owns it);
  // tests drive the chain with effects of their own.
  RX3_PostEffect* ReplaceEffectForTest(u32 index, RX3_PostEffect* effect);

  CinemaBarBlock cinemaBars[kViewports];

 private:
  // Copies the source into "BackBufferCpy" with "tech_Copy" and makes the copy the source.
  void CopySource();
  void CopyToPrevious();
  void ReleasePoolTarget(RX3_Texture** slot);
  void RemoveMaskDefines(u32 pass);

  u32 m_PassCount = 1;
  u32 m_ActiveEffects = 0;
  GRD_EffectID m_MainEffect = GRD_kNoEffect;
  GRD_TechniqueID m_MainTechnique = GRD_kNoTechnique;
  GRD_DefineMask m_GlobalVertex, m_GlobalPixel;
  RX3_Texture* m_Source = nullptr;
  RX3_Texture* m_Destination = nullptr;
  RX3_Texture* m_PassInput = nullptr;
  RX3_Texture* m_PassOutput = nullptr;
  RX3_Texture* m_Buffers[2] = {};
  RX3_Texture* m_BackBufferCopy = nullptr;
  RX3_RenderContext m_OutputContext = {};
  bool m_OutputContextActive = false;
  RX3_Texture* m_OutputWrapper = nullptr;
  RX3_PostEffect* m_Effects[kEffectCount] = {};
  RX3_PostEffectBloom* m_Bloom = nullptr;
  RX3_PostEffectDownscale* m_Downscale = nullptr;
  GRD_DefineMask m_PassVertex[kMaxPasses], m_PassPixel[kMaxPasses];
  RX3_PostEffect* m_PassOwner[kMaxPasses] = {};
  u32 m_Flags = kFlagWanted;
  RX3_Texture* m_MaskTexture = nullptr;
  RX3_Texture* m_PreviousCopy = nullptr;
  u32 m_MaskRequests = 0;
  u32 m_MaskUsers = 0;
  u32 m_MaskedOut = 0;
  GRD_DefineMask m_BoxBlurUseMask, m_ColorRemapUseMask, m_FullScreenColorUseMask, m_PackColorOutput;
  // The enable defines the mask removes: ENABLE_BOXBLUR; ENABLE_COLOREMAP and ENABLE_DESAT;
  // ENABLE_FULLSCREENCOLOR.
  GRD_DefineMask m_BoxBlurEnable, m_ColorRemapEnable, m_FullScreenColorEnable;
  RX3_Rect m_PassRectangle = {0.0f, 0.0f, 1.0f, 1.0f};
  u32 m_BindResult = 0;
};

// The post chain, as the deferred pipeline that owns it calls it.
using RX3_PostChain = RX3_PostProcessChain;

// The process-wide chain (the one whose effects were made last); null before any.
RX3_PostProcessChain* RX3_GetPostProcessChain();
void RX3_SetPostProcessChain(RX3_PostProcessChain* chain);

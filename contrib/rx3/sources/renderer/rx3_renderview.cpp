// The renderer's side of each view's deferred frame: making the view current, the view
// set-up and close, the contexts of main and viewpoint-Z views, the near objects, the
// offscreen views (cube faces), MSAA resolves and the GPU sync of a scene.
#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/renderlists/rx3_sortedrenderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// The jitter offsets of the four frames of a cycle, in pixels.
constexpr f32 kRenderViewJitter[4][2] = {{-0.25f, 0.75f}, {0.25f, -0.75f}, {-0.75f, -0.25f}, {0.75f, 0.25f}};
// SetupMainView jitters a view when the current viewport's render parameters carry this bit and
// bit 0 of m_JitterSwitch is set as well.
constexpr u32 kRenderViewJitterFlag = 0x2000000;
// Index, 0 to 3, of the next jitter offset. It is shared by the whole program rather than kept per
// renderer or per view.
u32 g_RenderViewJitterCounter = 0;

constexpr u8 kRenderViewSecondaryOutput = 0xC0;
constexpr u32 kRenderViewCubeKind = 3;
constexpr u32 kRenderViewMirrorKind = 4;
constexpr u8 kRenderViewStringDisplay = 0x20;  // the view shows the text display's screen texts
constexpr u32 kRenderViewTargetFormat = 0;  // A8R8G8B8

// Either of the two mask bits is enough to make a view secondary. A null record counts as not
// secondary, so callers can pass the current record unchecked.
bool RenderViewIsSecondary(const RenderViewRecord* view) {
  return view && (view->flags & kRenderViewSecondaryOutput) != 0;
}

// The world matrix of a view's context: the rigid inverse of the camera with its second row
// negated.
void RenderViewWorldMatrix(const RX3_View& view, mth::Matrix44& out) {
  // Work on a copy, so the view keeps its own matrix. Negating one axis leaves the rows
  // orthonormal, which the rigid inverse needs, as long as the camera carries no scale.
  mth::Matrix44 camera = view.GetMatrix();
  for (u32 c = 0; c < 4; ++c) camera.m[1][c] = -camera.m[1][c];
  out.InvertRigid(camera);
}

// The projection of the view being drawn: its own viewport when it has a size, else the
// main viewport, placed in the back buffer when it has no area of its own.
void RenderViewProjection(const RenderViewRecord* view, const RX3_View& camera, mth::Matrix44& out) {
  // A copy is placed, so none of the adjustments below reach the record or the shared screen
  // layout. Both sizes must be positive, or the main viewport is used as a whole.
  RX3_Viewport placed = view && view->viewport.width > 0 && view->viewport.height > 0 ? view->viewport
                                                                                      : RX3_Screen->mainViewport;
  if (placed.screenWidth <= 0 || placed.screenHeight <= 0) {
    placed.screenX = placed.screenY = 0;
    placed.screenWidth = static_cast<s32>(RX3_Screen->backBufferWidth);
    placed.screenHeight = static_cast<s32>(RX3_Screen->backBufferHeight);
  }
  // The unplaced marker is not a coordinate and must not enter the projection arithmetic.
  if (placed.left == RX3_Viewport::kUnplaced) placed.left = placed.top = 0;
  // The caller's camera replaces the stored one, so a field of view changed for a moment, as
  // RenderNearObjects does, shows up in the result.
  placed.camera = camera;
  mth::Matrix44 fullArea;
  placed.GetProjectionMatrix(out, fullArea, false);
}

}  // namespace

// ---- the view record ----

void RX3_View::MakeCurrent(const RenderViewRecord& record) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetupViewportForRendering(record);
}

void RX3_View::PrepareOffscreenTarget(const RenderViewRecord& record, u32 slot) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->PrepareViewpointTarget(record, slot);
}

// Loads the renderer's per-view state from the record. It must run before RenderViews, because the
// contexts pushed there take their matrices from m_DefaultView.
void RX3_Renderer::SetupViewportForRendering(const RenderViewRecord& record) {
  if (m_VisibilityManager) {
    // Flag bits 1 to 4: the visibility manager's flags 0 to 3.
    m_VisibilityManager->SetFlag0((record.flags >> 1) & 1u);
    m_VisibilityManager->SetFlag1((record.flags >> 2) & 1u);
    m_VisibilityManager->SetFlag2((record.flags >> 3) & 1u);
    m_VisibilityManager->SetFlag3((record.flags >> 4) & 1u);
    m_VisibilityManager->SetReferenceMatrix(record.mainCameraMatrix);
  }
  if (const RX3_RenderParams* params = GetCurrentViewportRecord()) ApplyRenderParams(*params);
  m_ViewportMask[0] = record.viewport.maskLow;
  m_ViewportMask[1] = record.viewport.maskHigh;
  m_DefaultView = record.viewport.camera;
  m_DefaultView.SetNearFar(record.viewport.camera.GetNear(), record.viewport.camera.GetFar());
  // The camera matrix's rows are its right, up and forward axes and its position.
  const mth::Matrix44& camera = m_DefaultView.GetMatrix();
  // These rows are read from m_DefaultView, so both calls have to come after the camera has been
  // copied into it.
  SetReferenceValues(camera.m[2], camera.m[3], m_DefaultView.GetNear());
  SetCameraAxes(camera.m[0], camera.m[1]);
}

// Gives an extra view its colour target for this slot, keeping last time's texture when size and
// kind still match. Views without the extra-view flag, a renderer without a pool and slots out of
// range are ignored.
void RX3_Renderer::PrepareViewpointTarget(const RenderViewRecord& record, u32 slot) {
  if (!(record.flags & RenderViewRecord::kExtraView) || !m_Pool || slot >= kMaxViewsPerFrame) return;
  m_OffscreenSlot = slot;
  RX3_Texture*& target = m_OffscreenTargets[slot];
  // A zero extra-view size means the size of the view's viewport; width and height fall back
  // separately.
  const u32 width = record.extraView.width ? record.extraView.width : static_cast<u32>(record.viewport.width);
  const u32 height = record.extraView.height ? record.extraView.height : static_cast<u32>(record.viewport.height);
  const bool cube = record.extraView.kind == kRenderViewCubeKind;
  // For example, a 256 x 256 cube target is kept for a 256 x 256 cube view, but a plain view of
  // that size releases it and acquires another.
  const bool reuse = target && target->GetDeviceTexture() && target->GetWidth() == width &&
                     target->GetHeight() == height && (target->GetDimensionKind() == RX3_kDimCube) == cube;
  if (!reuse) {
    m_Pool->Release(&target);
    // A cube view gets a cube target, so that the next frame's check keeps it.
    target = m_Pool->Acquire("RenderTargetID_Viewpoint", record.listIndex, width, height, kRenderViewTargetFormat,
                             0x10000, &target, cube ? RX3_kDimCube : RX3_kDimPlain, cube ? 6u : 1u, 1, 0);
  }
  // Stored even when null, so that a user left from an earlier frame does not stay attached to the
  // slot.
  RX3_Texture* user = m_ViewpointUsers[slot] = record.userTexture;
  if (user && target) {
    user->ShareDeviceTexture(target);
    // The counter moves when a user texture is given a newly acquired target, not when the old one
    // is reused. On wrapping it goes to 1, skipping 0.
    if (!reuse && ++m_TextureChangeCounter == 0) m_TextureChangeCounter = 1;
  }
}

// Limits an angle to 0.05 to 2.8 radians: 3.0 gives 2.8 and 0.01 gives 0.05. NaN is tested first
// because it fails both comparisons and would otherwise be returned unchanged.
f32 RX3_View::ClampFocal(f32 radians) {
  if (std::isnan(radians)) return 2.8f;
  return radians > 2.8f ? 2.8f : radians < 0.05f ? 0.05f : radians;
}

// Builds a face's rotation with no translation; the caller fills in row 3. Row 2, the forward
// axis, comes out as +X, -X, +Y, -Y, +Z, -Z for faces 0 to 5. Face 0 gives the rows (0, 0, -1),
// (0, 1, 0), (1, 0, 0). A face above 5 is treated as face 0.
void RX3_CubeFaceMatrix(u32 face, mth::Matrix44& out) {
  static const f32 kRows[6][3][3] = {
      {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
  const f32(&rows)[3][3] = kRows[face < 6 ? face : 0];
  out.SetIdentity();
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out.m[r][c] = rows[c][r];  // the 3 x 3 part transposed
}

u32 RX3_Renderer::GetJitterCounter() { return g_RenderViewJitterCounter; }
// Masked to the four table entries, so 5 becomes 1.
void RX3_Renderer::SetJitterCounter(u32 k) { g_RenderViewJitterCounter = k & 3; }

// ---- the view roads ----

void RX3_Renderer::RenderView(u32 index) {
  // Views are collected into one of two lists and drawn from the other, hence the flipped index.
  // The caller must pass an index that is valid in that list.
  const RenderViewRecord& view = m_Views[m_CollectIndex ^ 1][index];
  m_Drawn[m_DrawnCount++] = view;
  // From here the order is fixed: the view's state, its pushed context in RenderViews, the scene,
  // the near objects, the hooks, and RenderDeferred to undo the push.
  SetupViewportForRendering(view);
  RenderViews();
  // The text display's screen texts and segments, drawn with the near objects' 2D step.
  if ((view.flags & kRenderViewStringDisplay) && StringDisplay::Get()) StringDisplay::Get()->Draw(this, true, false);
  // The scene has to be finished before the near objects, which clear depth and stencil when there
  // are some to draw.
  if (m_Pipeline) m_Pipeline->RenderFrame(m_Pipeline->GetMainCollector());
  RenderNearObjects();
  // Secondary outputs are not main views: their hooks are not called.
  if (!(view.flags & kNotMainView))
    for (u32 i = 0; i < m_FrameHookCount; ++i)
      if (m_FrameHooks[i].view) m_FrameHooks[i].view(m_FrameHooks[i].user, index);
  if (m_Device && m_Device->IsAlphaTestEnabled()) m_Device->SetAlphaTest(false);
  // Drops the quads still batched for this view, which would otherwise be drawn again in the next
  // one.
  if (m_Renderer2D) m_Renderer2D->Reset();
  RenderDeferred();
}

void RX3_Renderer::RenderOffscreenView(u32 index) {
  // Draws a view into its own target, with six pipeline frames for a cube view and one for other
  // kinds. The shared state it changes on the way (the mirrored flag, the offscreen switch, the
  // main viewport's size) is put back at the end.
  const RenderViewRecord& view = m_Views[m_CollectIndex ^ 1][index];
  m_Drawn[m_DrawnCount++] = view;
  const u8 savedFlagByte = m_FlagByte;
  const bool savedOffscreen = m_DrawingOffscreen;
  m_DrawingOffscreen = true;
  SetupViewportForRendering(view);
  RX3_Viewport& main = RX3_Screen->mainViewport;
  const s32 savedWidth = main.width, savedHeight = main.height;
  // SetupMainView takes its scissor rectangle from the main viewport, so that viewport has to
  // carry this view's size until drawing is done.
  if (view.viewport.width > 0 && view.viewport.height > 0) {
    main.width = view.viewport.width;
    main.height = view.viewport.height;
  }
  const bool mirrored = view.extraView.kind == kRenderViewMirrorKind;
  if (mirrored) m_FlagByte |= kFlagMirroredView;
  // The frame prepared the view's target before drawing any view.
  m_OffscreenSlot = index < kMaxViewsPerFrame ? index : 0;
  RX3_Texture* const target = GetOffscreenTarget();
  RenderViews();
  // Paired with PopFlags after the face loop; a return added in between would leave the pushed
  // flags in force.
  if (m_VisibilityManager) m_VisibilityManager->PushFlags(0, 9);
  const bool cube = view.extraView.kind == kRenderViewCubeKind;
  const u32 faces = cube ? 6 : 1;
  // Copied before the loop, because SetMatrix overwrites the camera for each cube face and the six
  // faces have to share one position.
  const mth::Vector3 position = m_DefaultView.GetMatrix().GetRow(3);
  for (u32 face = 0; face < faces && m_Pipeline; ++face) {
    if (cube) {
      mth::Matrix44 matrix;
      RX3_CubeFaceMatrix(face, matrix);
      matrix.SetRow(3, position, 1.0f);
      m_DefaultView.SetMatrix(matrix);
    }
    // The view draws into its own target, a cube face at a time.
    if (m_ViewContextPushed && m_CurrentContext && target) {
      m_CurrentContext->SetColorTarget(0, target, 0, face);
      // The context was changed in place, so its applied mark is cleared to have the new face's
      // target sent to the device.
      m_CurrentContext->flags &= static_cast<u16>(~RX3_RenderContext::kApplied);
    }
    m_Pipeline->RenderFrame(m_Pipeline->GetMainCollector());
  }
  if (m_VisibilityManager) m_VisibilityManager->PopFlags();
  RenderDeferred();
  // Restores the mirrored bit alone. Other bits of the flag byte keep whatever value they were
  // given while the view was drawn.
  m_FlagByte = static_cast<u8>((m_FlagByte & ~kFlagMirroredView) | (savedFlagByte & kFlagMirroredView));
  m_DrawingOffscreen = savedOffscreen;
  main.width = savedWidth;
  main.height = savedHeight;
}

// Opens a view without drawing it: tells the pipeline and the 2D renderer that a view begins, then
// pushes its context. RenderDeferred is the matching close.
void RX3_Renderer::RenderViews() {
  ++m_ViewCounter;
  if (m_Pipeline) m_Pipeline->BeginView();
  if (m_Renderer2D) m_Renderer2D->BeginView();
  m_DefaultView.SnapshotMatrices();
  RX3_TextureTable::UpdateSourcesBeforeViews();
  m_CurrentPass = m_BasePass;
  // Cleared first, so that with views switched off RenderDeferred does not pop a context that this
  // view never pushed.
  m_ViewContextPushed = false;
  if (!(m_RenderFlags & kRenderNoViews)) {
    if (m_RenderFlags & kRenderViewpointZ)
      SetupViewpointZView();
    else
      SetupMainView(0);
    m_ViewContextPushed = true;
  }
  if (m_Pipeline) m_Pipeline->SetPostDepthTexture(m_CurrentContext ? m_CurrentContext->depthTarget : nullptr);
  UnbindTextures(0, 15);
}

// Closes the view that RenderViews opened. It takes its branches from m_RenderFlags again, so the
// flags must not change between the two calls, or the wrong depth texture is released.
void RX3_Renderer::RenderDeferred() {
  ++m_ViewCloses;
  if (!(m_RenderFlags & kRenderNoViews)) {
    if (m_RenderFlags & kRenderViewpointZ) {
      if (m_Pool) m_Pool->Release(&m_ViewpointDepth);
    } else if (RenderViewIsSecondary(GetCurrentViewRecord())) {
      if (m_Pool) {
        m_Pool->Release(&m_DrcDepth);
        m_Pool->Release(&m_DrcColor);
      }
      // SetupMainView pointed the pipeline's post depth at the secondary depth texture, which has
      // just gone back to the pool.
      if (m_Pipeline) m_Pipeline->SetPostDepthTexture(m_BackBufferDepth);
    }
    if (m_ViewContextPushed) PopContext();
    m_ViewContextPushed = false;
    if (m_RenderCount > 1 && m_Device) {
      const RX3_Viewport& main = RX3_Screen->mainViewport;
      // This rectangle holds a position and a size, while the context's SetScissorRect takes
      // edges. With left 100 and width 640, the third value is 640 here and 740 there.
      const GRD_ScissorRect rect = {static_cast<u16>(main.left == RX3_Viewport::kUnplaced ? 0 : main.left),
                                    static_cast<u16>(main.top == RX3_Viewport::kUnplaced ? 0 : main.top),
                                    static_cast<u16>(main.width), static_cast<u16>(main.height)};
      m_Device->SetScissor(true, rect);
    }
  }
  RX3_TextureTable::FinishSources();
  if (m_Pipeline) m_Pipeline->ReleaseGBufferTargets();
}

// Pushes the context of a normal view with its targets, scissor and matrices. A non-zero msaa
// picks the MSAA targets, but a secondary view replaces either choice with its own pair from the
// pool.
void RX3_Renderer::SetupMainView(u32 msaa) {
  RX3_RenderContext* context = PushContext();
  if (!context) return;
  RX3_Texture* colour = msaa ? m_MsaaColor : m_BackBufferColor;
  RX3_Texture* depth = msaa ? m_MsaaDepth : m_BackBufferDepth;
  const RenderViewRecord* view = GetCurrentViewRecord();
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  if (RenderViewIsSecondary(view) && m_Pool) {
    // The pool textures take the secondary view's own size where it has one. They are acquired
    // when the pointers are null and released in RenderDeferred.
    const u32 width = static_cast<u32>(view->viewport.width > 0 ? view->viewport.width : main.width);
    const u32 height = static_cast<u32>(view->viewport.height > 0 ? view->viewport.height : main.height);
    if (!m_DrcColor)
      m_DrcColor = m_Pool->Acquire("RenderTargetID_DRCBuffer", 0, width, height, 0, 0, nullptr, 0, 1, 1, 0);
    if (!m_DrcDepth)
      m_DrcDepth = m_Pool->Acquire("RenderTargetID_DRCZ", 0, width, height, 13, 0x12000, nullptr, 0, 1, 1, 0);
    colour = m_DrcColor;
    depth = m_DrcDepth;
    if (m_Pipeline) {
      m_Pipeline->SetSceneDepthTexture(m_DrcDepth);
      m_Pipeline->SetPostDepthTexture(m_DrcDepth);
    }
  }
  context->SetColorTarget(0, colour, 0, 0);
  context->SetDepthTarget(depth);
  const u32 left = main.left == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(main.left);
  const u32 top = main.top == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(main.top);
  context->SetScissorRect(left, top, left + static_cast<u32>(main.width), top + static_cast<u32>(main.height));
  mth::Matrix44 world;
  RenderViewWorldMatrix(m_DefaultView, world);
  context->SetWorldMatrix(world);
  mth::Matrix44 viewMatrix = m_DefaultView.GetInverse();
  mth::Matrix44 projection;
  RenderViewProjection(view, m_DefaultView, projection);
  const RX3_RenderParams* params = GetCurrentViewportRecord();
  if (params && (params->flags & kRenderViewJitterFlag) && (m_JitterSwitch & 1)) {
    const u32 k = g_RenderViewJitterCounter & 3;
    // A back buffer size of 0 is replaced by 1, so the divisions below stay finite.
    const f32 width = RX3_Screen->backBufferWidth ? static_cast<f32>(RX3_Screen->backBufferWidth) : 1.0f;
    const f32 height = RX3_Screen->backBufferHeight ? static_cast<f32>(RX3_Screen->backBufferHeight) : 1.0f;
    // With k = 0, a 1280 x 720 back buffer and a scale of 1, jx is -0.25 / 1280, about -0.0002,
    // and jy is 0.75 / 720, about 0.001.
    const f32 jx = kRenderViewJitter[k][0] / width * m_JitterScale;
    const f32 jy = kRenderViewJitter[k][1] / height * m_JitterScale;
    // The 2 x 3 jitter matrix rows (1, 0), (0, 1), (0, 0) give the translation (jx, jy, 0).
    mth::Matrix44 t;
    t.SetIdentity();
    t.SetRow(3, {jx, jy, 0.0f}, 1.0f);
    mth::Matrix44 a, b;
    a.Mul4x4(t, viewMatrix);
    b.Mul4x4(t, projection);
    viewMatrix = a;
    projection = b;
    // Advances once per jittered view, not once per frame: two jittered views in one frame use two
    // of the four offsets.
    g_RenderViewJitterCounter = (k + 1) & 3;
  }
  context->SetViewProjection(viewMatrix, projection);
  if (m_RenderCount > 1) context->SetViewSlot(GetCurrentViewIndex(), m_RenderCount);
}

// Pushes a context that pairs the back buffer colour with a depth texture from the pool. Unlike
// SetupMainView it applies no jitter and clamps its scissor to the back buffer.
void RX3_Renderer::SetupViewpointZView() {
  RX3_RenderContext* context = PushContext();
  if (!context) return;
  RX3_Texture* colour = m_BackBufferColor;
  context->SetColorTarget(0, colour, 0, 0);
  // The depth texture follows the colour target's size so that the two can be bound together; the
  // back buffer size stands in when there is no colour target.
  const u32 width = colour ? colour->GetWidth() : RX3_Screen->backBufferWidth;
  const u32 height = colour ? colour->GetHeight() : RX3_Screen->backBufferHeight;
  if (m_Pool && !m_ViewpointDepth)
    m_ViewpointDepth = m_Pool->Acquire("RenderTargetID_ViewpointZ", 0, width, height, 8, 0, nullptr, 0, 1, 1, 0);
  context->SetDepthTarget(m_ViewpointDepth);
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  const u32 left = main.left == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(main.left);
  const u32 top = main.top == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(main.top);
  // For example, left 1000 and width 640 on a 1280 wide back buffer give 1280 rather than 1640.
  const u32 right = std::min(left + static_cast<u32>(main.width), RX3_Screen->backBufferWidth);
  const u32 bottom = std::min(top + static_cast<u32>(main.height), RX3_Screen->backBufferHeight);
  context->SetScissorRect(left, top, right, bottom);
  mth::Matrix44 world;
  RenderViewWorldMatrix(m_DefaultView, world);
  context->SetWorldMatrix(world);
  mth::Matrix44 projection;
  RenderViewProjection(GetCurrentViewRecord(), m_DefaultView, projection);
  context->SetViewProjection(m_DefaultView.GetInverse(), projection);
}

// Draws what belongs in front of the scene: the near 2D quads, then the near objects on a cleared
// depth buffer with their own field of view, and last the screen quads.
void RX3_Renderer::RenderNearObjects() {
  ApplyContext();
  m_CurrentPass = m_BasePass;
  if (StringDisplay* strings = StringDisplay::Get()) strings->Draw(this, false, true);
  if (m_Renderer2D) m_Renderer2D->Render(false, false, true);
  SetFillWireframe(false);
  RX3_SortedRenderList list(-1.0f);
  const RenderViewRecord* view = GetCurrentViewRecord();
  const u32 required = view ? view->viewport.maskLow : 0;
  const u32 excluded = view ? view->viewport.maskHigh : 0;
  if (RX3_VisibilityScene* scene = m_VisibilityManager ? m_VisibilityManager->GetScene(0) : nullptr) {
    for (u32 i = 0; i < scene->GetFrameObjectCount(); ++i) {
      RX3_Object* object = scene->GetFrameObject(i);
      if (!object) continue;
      const u32 word = object->GetVisibilityWord();
      // An object needs all of the required bits and none of the excluded ones. With required 0x3
      // and excluded 0x4, the word 0x3 passes while 0x1 and 0x7 fail. Without a view record both
      // masks are 0 and no object is filtered out.
      if ((word & required) == required && !(word & excluded)) list.Add(object);
    }
  }
  const bool empty = list.Count() == 0;
  if (!empty) {
    // Without this clear the scene's depth would hide near objects that reach into it.
    Clear(kClearDepth | kClearStencil, 0);
    // A copy is pushed, so the view's own context keeps its projection and world matrix for the
    // pop below.
    RX3_RenderContext* context = PushContextCopy();
    const f32 saved = m_DefaultView.GetFieldOfView();
    // Changed on the default view for the moment, since RenderViewProjection reads the angle from
    // there. The saved angle goes back once the projection is built.
    m_DefaultView.SetFieldOfView(kNearFocalAngle);
    if (context) {
      mth::Matrix44 projection;
      RenderViewProjection(view, m_DefaultView, projection);
      context->SetViewProjection(m_DefaultView.GetInverse(), projection);
      m_NearFocalSeen = m_DefaultView.GetFieldOfView();
      mth::Matrix44 axisSwap;
      axisSwap.SetIdentity();
      // Exchanges the second and third axes: the point (1, 2, 3) becomes (1, 3, 2).
      axisSwap.m[1][1] = axisSwap.m[2][2] = 0.0f;
      axisSwap.m[1][2] = axisSwap.m[2][1] = 1.0f;
      context->SetWorldMatrix(axisSwap);
    }
    m_DefaultView.SetFocalClamped(saved);
    ApplyContext();
    RX3_RenderList::RefreshFrameStamps(list, 1);
    list.Sort();
    if (m_Pipeline) m_Pipeline->DrawList(m_Pipeline->TransparencyPass(), "Near", list);
    // The view's context is sent again, at any depth: the near projection and axis swap
    // must not stay the renderer's matrices when no 2D pass follows to replace them.
    PopContext();
    GetContext();
    ApplyContext();
  }
  // With no near objects the depth buffer still holds the scene, so the 2D pass is asked to clear
  // it; otherwise it was already cleared above.
  if (m_Renderer2D) m_Renderer2D->Render(true, empty, false);
}

// Measures the GPU wait on the first call for a scene and skips later ones until m_SceneCounter
// changes. With force it measures regardless, and that call then counts as the scene's sync.
void RX3_Renderer::SyncGpuOncePerScene(bool force) {
  if (!force && m_SyncedScene == m_SceneCounter) return;
  m_SyncedScene = m_SceneCounter;
  if (m_Device) m_Device->MeasureGpuWait();
}

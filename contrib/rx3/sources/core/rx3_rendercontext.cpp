/*
 * Stores what a pass draws into and with, and keeps the renderer's stack of such contexts. Setters
 * only record values in a context; applying the current one binds its targets and clip planes on
 * the device, then copies its matrices into the renderer and recomposes world x view. The kApplied
 * bit suppresses repeated sends, and the setters do not clear it, so a context already sent should
 * be fetched through GetContext before it is changed. Object constants are built from world x
 * view, so the context has to be applied before the object matrix is set.
 */
#include "contrib/rx3/sources/core/rx3_rendercontext.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_device.h"
#include "keel/core/debugoutput.h"

void RX3_RenderContext::Reset() {
  targetSet = {};
  // Clears the matrix bits, so the old matrices left in the slot are ignored until they are set
  // again; the old clip planes are hidden by the zero count.
  flags = kFresh;
  clipPlaneCount = 0;
  options = 0;
  for (RX3_Texture*& target : colorTargets) target = nullptr;
  depthTarget = nullptr;
}

void RX3_RenderContext::SetColorTarget(u32 slot, RX3_Texture* texture, u32 level, u32 face) {
  if (slot > 3) return;
  colorTargets[slot] = texture;
  targetSet.SetColorTarget(slot, texture ? texture->GetDeviceTexture() : nullptr, level, face);
}

void RX3_RenderContext::SetDepthTarget(RX3_Texture* texture) {
  depthTarget = texture;
  GRD_Texture* device = texture ? texture->GetDeviceTexture() : nullptr;
  targetSet.SetDepthTarget(device);
  // The height test keeps a zero-height texture from causing a division by zero. A 1280 x 720
  // texture gives about 1.78.
  if (device && device->GetHeight())
    targetSet.aspect = static_cast<f32>(device->GetWidth()) / static_cast<f32>(device->GetHeight());
}

void RX3_RenderContext::SetViewProjection(const mth::Matrix44& viewMatrix, const mth::Matrix44& projectionMatrix) {
  view = viewMatrix;
  projection = projectionMatrix;
  flags |= kViewProjectionSet;
}

void RX3_RenderContext::SetWorldMatrix(const mth::Matrix44& matrix) {
  world = matrix;
  flags |= kWorldSet;
}

void RX3_RenderContext::SetViewport(u32 x, u32 y, u32 width, u32 height, f32 minZ, f32 maxZ) {
  targetSet.SetViewport({static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(width),
                         static_cast<u16>(height), minZ, maxZ});
}

void RX3_RenderContext::SetScissorRect(u32 left, u32 top, u32 right, u32 bottom) {
  // Needs right >= left and bottom >= top: the unsigned differences would wrap and be cut to 16
  // bits.
  targetSet.SetScissor({static_cast<u16>(left), static_cast<u16>(top), static_cast<u16>(right - left),
                        static_cast<u16>(bottom - top)});
}

void RX3_RenderContext::SetViewSlot(u32 index, u32 count) {
  // Index 2 with count 3 gives 0x32. Both parts have four bits, so a count above 15 loses its
  // upper bits.
  targetSet.viewSlot = static_cast<u8>(count << 4 | (index & 15));
}

bool RX3_RenderContext::AddClipPlane(const f32 plane[4]) {
  if (!plane || clipPlaneCount >= kMaxClipPlanes) return false;
  std::memcpy(clipPlanes[clipPlaneCount++], plane, sizeof clipPlanes[0]);
  return true;
}

// ---- the renderer's context stack and current matrices ----

void RX3_Renderer::InitContexts() {
  for (RX3_RenderContext& context : m_Contexts) context.Reset();
  m_SpareContext.Reset();
  m_ContextDepth = 0;
  m_ContextOverflow = 0;
  m_CurrentContext = nullptr;
  for (mth::Matrix44* m : {&m_ViewMatrix, &m_ProjectionMatrix, &m_WorldMatrix, &m_WorldInverse, &m_WorldView,
                           &m_ObjectMatrix, &m_ObjectConstants, &m_SecondMatrix})
    m->SetIdentity();
}

RX3_RenderContext* RX3_Renderer::NextContextSlot() {
  // The tenth push takes the last slot. Every deeper push shares the one spare context, so those
  // levels overwrite each other's contents.
  if (m_ContextDepth < kMaxContexts) return &m_Contexts[m_ContextDepth++];
  ++m_ContextOverflow;
  ++m_ContextOverflowTotal;
  if (!m_ReportedContextOverflow) {
    m_ReportedContextOverflow = true;
    Keel::DebugPrintDefault("[RX3]Render contexts nested deeper than %u: a spare context is used\n", kMaxContexts);
  }
  return &m_SpareContext;
}

RX3_RenderContext* RX3_Renderer::PushContext() {
  RX3_RenderContext* context = NextContextSlot();
  context->Reset();
  m_CurrentContext = context;
  return context;
}

RX3_RenderContext* RX3_Renderer::PushContextCopy() {
  const RX3_RenderContext* current = m_CurrentContext;
  if (!current) return PushContext();
  RX3_RenderContext* context = NextContextSlot();
  // When the spare is already current, the push gets the same object back and there is nothing to
  // copy.
  if (context != current) context->Copy(*current);
  context->flags &= static_cast<u16>(~RX3_RenderContext::kApplied);
  m_CurrentContext = context;
  return context;
}

RX3_RenderContext* RX3_Renderer::PushContextFrom(const RX3_RenderContext& source) {
  const RX3_RenderContext copy = source;  // the source may be the slot pushed into
  RX3_RenderContext* context = NextContextSlot();
  // The applied bit comes along: a source already sent is not sent again by ApplyContextIfNeeded,
  // whereas ApplyContext clears the bit at depth 2 or more.
  context->Copy(copy);
  m_CurrentContext = context;
  return context;
}

void RX3_Renderer::PopContext() {
  // Overflow levels come off first and leave m_ContextDepth alone. With ten slots used and one
  // overflow, the pop returns to m_Contexts[9].
  if (m_ContextOverflow) {
    --m_ContextOverflow;
    m_CurrentContext = m_ContextOverflow ? &m_SpareContext : &m_Contexts[kMaxContexts - 1];
    return;
  }
  if (m_ContextDepth == 0) return;
  --m_ContextDepth;
  m_CurrentContext = m_ContextDepth ? &m_Contexts[m_ContextDepth - 1] : nullptr;
}

RX3_RenderContext* RX3_Renderer::GetContext() {
  if (m_CurrentContext) m_CurrentContext->flags &= static_cast<u16>(~RX3_RenderContext::kApplied);
  return m_CurrentContext;
}

void RX3_Renderer::ApplyContext() {
  // At depth 1 the applied bit is trusted. Deeper, it may be stale, because a nested context can
  // have replaced the device's targets since it was set.
  if (GetContextDepth() > 1 && m_CurrentContext)
    m_CurrentContext->flags &= static_cast<u16>(~RX3_RenderContext::kApplied);
  ApplyCurrentContext();
}

void RX3_Renderer::ApplyContextIfNeeded(u32, u32) { ApplyCurrentContext(); }

void RX3_Renderer::ApplyCurrentContext() {
  RX3_RenderContext* context = m_CurrentContext;
  if (!context || context->IsApplied()) return;
  // Set even when there is no device; the matrices below are still taken, and the context then
  // counts as sent.
  context->flags |= RX3_RenderContext::kApplied;
  if (GRD_Device* device = GRD_GetDevice()) {
    device->BindTargetSet(&context->targetSet, 0);
    // Three planes give mask 7; none gives 0, which disables those left by an earlier context.
    device->SetClipPlaneMask((1u << context->clipPlaneCount) - 1);
    for (u32 i = 0; i < context->clipPlaneCount; ++i) device->SetClipPlane(i, context->clipPlanes[i]);
  }
  ComposeWorldView();
}

void RX3_Renderer::ComposeWorldView() {
  const RX3_RenderContext* context = m_CurrentContext;
  if (!context) return;
  const u16 matrixBits = RX3_RenderContext::kViewProjectionSet | RX3_RenderContext::kWorldSet;
  if (!(context->flags & matrixBits)) return;
  if (context->flags & RX3_RenderContext::kViewProjectionSet) UpdateViewMatrices(context->view, context->projection);
  if (context->flags & RX3_RenderContext::kWorldSet) SetWorldMatrix(context->world);
  // Runs after both updates so that it sees the new values. A context with only a world matrix is
  // combined with the view matrix the renderer already had.
  m_WorldView.Mul4x4(m_WorldMatrix, m_ViewMatrix);
}

void RX3_Renderer::UpdateViewMatrices(const mth::Matrix44& view, const mth::Matrix44& projection) {
  m_ViewMatrix = view;
  m_ProjectionMatrix = projection;
}

void RX3_Renderer::SetWorldMatrix(const mth::Matrix44& matrix) {
  m_WorldMatrix = matrix;
  // The inverse relies on the matrix being rigid, without scale. m_WorldView is not refreshed
  // here; ComposeWorldView or RecomposeWorldView must follow.
  m_WorldInverse.InvertRigid(matrix);
}

void RX3_Renderer::SetObjectMatrix(const mth::Matrix44& matrix) {
  m_ObjectMatrix = matrix;
  // Uses world x view as it stands at this call, so a later change of view or world leaves these
  // constants outdated until the object matrix is set again.
  m_ObjectConstants.MulTransposed4x4(m_ObjectMatrix, m_WorldView);
}

/*
 * Gives the render interface its default answers, for hosts that override only part of it, and
 * holds the shared null host. Several defaults accept a call that asks for nothing, such as a null
 * bitmap or fill, and refuse one that would need a real renderer. The matrix getters read the
 * stacks last set on the host and fall back to one shared identity matrix.
 */
#include "wisp/wisprenderhost.h"

#include <cmath>

namespace {

// Built on the first call and kept for the process, so the getters can return a reference to it.
const mth::Matrix44& WispHostIdentity() {
  static const mth::Matrix44 identity = [] {
    mth::Matrix44 m;
    m.SetIdentity();
    return m;
  }();
  return identity;
}

}  // namespace

namespace Wisp {

bool MatrixStack::Push(const mth::Matrix44& matrix) {
  // The count starts at 1 for the identity at the bottom, so 31 pushes fit and the next is
  // refused. A caller must not pop after a refused push, as that would drop an earlier matrix.
  if (m_Count >= kDepth) return false;
  m_Entries[m_Count++] = matrix;
  return true;
}

void RenderHost::BeginMovie(s32& result, PlayerHandle*) { result = kOk; }
void RenderHost::EndMovie(s32& result) { result = kOk; }

Resource* RenderHost::CreateResource(u32, u32, u32&) { return nullptr; }

// The base CreateResource hands out only null, so any other range did not come from it and is
// refused.
void RenderHost::ReleaseResource(s32& result, Resource* range) { result = range ? kFailed : kOk; }

void RenderHost::UploadResource(s32& result, Resource*, const void*, u32, u32, u32) { result = kFailed; }

void RenderHost::DrawResource(s32& result, Resource*, u32, u32, u32, u32) { result = kFailed; }

void RenderHost::DrawVertices(s32& result, const void*, u32, u32, u32) { result = kOk; }

void* RenderHost::GetVertexMemory(u32& capacity) {
  // The capacity is set although no memory is returned, so callers must test the pointer and not
  // the count.
  capacity = kDefaultVertexCapacity;
  return nullptr;
}

void RenderHost::DrawBatch(s32& result, const void*, u32) { result = kFailed; }

void RenderHost::SetConstantColor(s32& result, const Color&) { result = kOk; }

void RenderHost::SetBitmapTexture(s32& result, const Bitmap* bitmap, bool) { result = bitmap ? kFailed : kOk; }

void RenderHost::SetStateFlag(s32& result, u32) { result = kOk; }

void RenderHost::SetBlendMode(s32& result, u32, u32) { result = kFailed; }

void RenderHost::SetMatrix(s32& result, const HostColorTransform& transform, u32 index) {
  // A nonzero index skips the loop and fails at once; otherwise the loop ends at the first channel
  // out of tolerance. A red multiplier of 0.5 differs from 1 by 0.5, so the answer is kFailed. A
  // NaN fails too, since its comparisons are false.
  bool identity = index == 0;
  for (u32 i = 0; i < 4 && identity; ++i)
    identity = std::fabs(transform.offset[i]) <= 0.000001f && std::fabs(transform.multiplier[i] - 1.0f) <= 0.000002f;
  result = identity ? kOk : kFailed;
}

void RenderHost::SetFillTexture(s32& result, const Fill* fill) { result = fill ? kFailed : kOk; }

void RenderHost::Reserved17(s32& result, const void* argument) { result = argument ? kFailed : kOk; }
void RenderHost::BeginRenderOptions(s32& result, u32) { result = kOk; }
void RenderHost::EndRenderOptions(s32& result, u32) { result = kOk; }

void RenderHost::BeginMask(s32& result) { result = kFailed; }
void RenderHost::NextMaskLevel(s32& result) { result = kFailed; }
void RenderHost::EndMask(s32& result) { result = kFailed; }
void RenderHost::ClearMaskState(s32& result) { result = kFailed; }
void RenderHost::ReapplyMask() {}

bool RenderHost::IsFormatSupported(u32 index) { return index == 1; }

s32 RenderHost::GetCapabilities() { return 8; }

const mth::Matrix44& RenderHost::GetCurrentTransform() const {
  // The reference points into the stack entry, so a later pop and push can change the matrix
  // behind it.
  return m_Stacks ? m_Stacks->transform.Top() : WispHostIdentity();
}

const mth::Matrix44& RenderHost::GetCurrentTextureMatrix() const {
  return m_Stacks ? m_Stacks->textureMatrix.Top() : WispHostIdentity();
}

// All address bits are set, so it passes a null test as a valid range but must never be
// dereferenced.
Resource* const NullRenderHost::kNoResource = reinterpret_cast<Resource*>(~uintptr_t{0});

// All users share this object, including the stacks pointer last set on it.
NullRenderHost& NullRenderHost::Instance() {
  static NullRenderHost host;
  return host;
}

Resource* NullRenderHost::CreateResource(u32, u32, u32& shortfall) {
  shortfall = 0;
  return kNoResource;
}

}  // namespace Wisp

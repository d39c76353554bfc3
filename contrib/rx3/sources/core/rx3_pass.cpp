/*
 * Draws a list of items through the draw executor with the state a pass owns. ExecuteList turns a
 * render list's objects into items in a reused array and calls Execute, which makes this the
 * current pass and brackets the drawing with Begin and End. In between, each item goes to the
 * plain or the occlusion-queried path, and both reach the executor through SubmitElement or fall
 * back to the item's visual. The basic pass adds its effect and technique lookup.
 */
#include "contrib/rx3/sources/core/rx3_pass.h"

#include <new>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawexecutor.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_shaderkey.h"

namespace {

// PCI vendor id of Intel; it decides the vendor flag passed with queried draws.
constexpr u32 kIntelVendor = 0x8086;

}  // namespace

RX3_Pass::RX3_Pass(u32 passMask) : m_PassMask(passMask), m_PassState(new GRD_PassContext()) {}

RX3_Pass::~RX3_Pass() {
  delete m_PassState;
  // The array only points at the items; the items themselves are not freed here.
  delete[] m_ListItems;
}

void RX3_Pass::ExecuteList(const RX3_RenderList& list) {
  const u32 count = list.Count();
  // Passes that work every frame see the empty list too.
  if (count == 0) {
    Execute(RX3_PassList{m_ListItems, 0});
    return;
  }
  // Old contents are not copied because the loop below refills the array on each call. A capacity
  // of 8 grows to 10 for ten objects and stays 10 for a later list of five.
  if (count > m_ListCapacity) {
    auto* grown = new (std::nothrow) RX3_DrawItem*[count];
    // When memory runs out nothing is drawn for this list, and the old array stays valid because
    // it is deleted only after the new one exists.
    if (!grown) return;
    delete[] m_ListItems;
    m_ListItems = grown;
    m_ListCapacity = count;
  }
  u32 n = 0;
  for (u32 i = 0; i < count; ++i)
    if (RX3_Object* object = list.Get(i))
      if (RX3_DrawItem* item = object->GetDrawItem()) m_ListItems[n++] = item;
  Execute(RX3_PassList{m_ListItems, n});
}

void RX3_Pass::Execute(const RX3_PassList& list) {
  if (list.count == 0 || !list.items) return;
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetCurrentPass(this);
  Begin();
  // Read after Begin, so a flag that an overriding Begin sets counts for this list.
  const bool queried = m_PassState && (m_PassState->passFlags & GRD_PassContext::kQueried);
  for (u32 i = 0; i < list.count; ++i) {
    if (!list.items[i]) continue;
    if (queried) DrawItemsQueried(*list.items[i]);
    else DrawItems(*list.items[i]);
  }
  End();
}

// Items without render elements do not count, although Execute still calls their visual's draw;
// null entries in an element array do count.
bool RX3_Pass::HasWork(const RX3_PassList& list) const {
  for (u32 i = 0; i < list.count; ++i)
    if (list.items[i] && list.items[i]->GetRenderElementCount() > 0) return true;
  return false;
}

void RX3_Pass::Begin() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    u32* words = renderer->GetPassDefineWords();
    for (u32 i = 0; i < 4; ++i) words[i] = 0;
  }
  if (m_PassState) SetFogColor(m_PassState);
}

void RX3_Pass::End() {
  GRD_Device* device = GRD_GetDevice();
  if (m_PassState && m_PassState->targetsChanged) {
    m_PassState->targetsChanged = 0;
    if (device) device->BindTargetSet(&m_PassState->keptTargets, 0);
  }
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetPassActive(0);
  if (device) device->EndInstancing();
}

void RX3_Pass::DrawItems(RX3_DrawItem& item) {
  const u32 count = item.GetRenderElementCount();
  if (count == 0) {
    item.DrawWithVisual();
    return;
  }
  for (u32 i = 0; i < count; ++i)
    if (GRD_RenderElement* element = item.GetRenderElement(i)) SubmitElement(*element, false, false);
}

void RX3_Pass::SubmitElement(GRD_RenderElement& element, bool queried, bool vendorFlag) {
  GRD_DrawExecutor* executor = GRD_GetDrawExecutor();
  if (!executor || !m_PassState) return;
  if (queried) executor->DrawElementQueried(*m_PassState, element, vendorFlag);
  else executor->DrawElement(*m_PassState, element);
}

void RX3_Pass::DrawItemsQueried(RX3_DrawItem& item) {
  const u32 count = item.GetRenderElementCount();
  if (count == 0) {
    item.DrawWithVisual();
    return;
  }
  GRD_Device* device = GRD_GetDevice();
  for (u32 i = 0; i < count; ++i) {
    GRD_RenderElement* element = item.GetRenderElement(i);
    if (!element) continue;
    if (!(element->flags & GRD_RenderElement::kOcclusionQuery)) {
      // Elements without the flag are marked as having no query and are not submitted on this
      // path.
      element->occlusionQuery = GRD_RenderElement::kNoQuery;
      continue;
    }
    const s32 query = device ? device->AllocQuery() : -1;
    element->occlusionQuery = query < 0 ? GRD_RenderElement::kNoQuery : static_cast<u16>(query);
    // A query of 0 or more implies a device, so the pointer needs no check here. With no query
    // available the element is still submitted, only without the begin and end around it.
    if (query >= 0) device->IssueQueryBegin(query);
    SubmitElement(*element, true, device && device->GetVendorId() == kIntelVendor);
    if (query >= 0) device->IssueQueryEnd(query);
  }
}

void RX3_Pass::RefreshFromView(GRD_PassContext* state) {
  if (!state) return;
  RX3_PassViewConstants block{};
  RX3_FillPassViewConstants(&block);
  state->vertexOr[0] = block.defineWords[0];
  state->vertexOr[1] = block.defineWords[1];
  state->pixelOr[0] = block.defineWords[2];
  state->pixelOr[1] = block.defineWords[3];
  state->cameraMatrix = block.camera;
  // Without a renderer the state keeps its previous time.
  if (const RX3_Renderer* renderer = RX3_Renderer::Get()) state->time = renderer->GetFrameTime();
}

void RX3_Pass::SetFogColor(GRD_PassContext* state) {
  if (!state) return;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  // The fog record's red, green and blue with alpha forced to 255; bytes 0 to 3 in order.
  const u32 colour = (renderer ? renderer->GetFogColour() : 0) | 0xFF000000u;
  // A fog colour of 0x336699 gives 0x99 / 255 = 0.6, then 0.4, 0.2 and an alpha of 1.0; without a
  // renderer the result is opaque black.
  for (u32 i = 0; i < 4; ++i) state->fogColour[i] = static_cast<f32>((colour >> (8 * i)) & 0xFF) / 255.0f;
}

RX3_BasicPass::RX3_BasicPass() : RX3_Pass(~0u) {
  m_WordA = m_WordB = 1;
  m_StateWord = 0x64803482u;
}

u32 RX3_BasicPass::InitShaders() {
  // m_Effect doubles as the done marker, so the lookup runs again only once it is back at
  // kNoEffect.
  if (m_Effect != kNoEffect) return 0;
  const GRD_EffectID effect("material/G0/basic_Rendering.fx");
  m_Effect = effect;
  static const char* const kNames[kTechniques] = {"tech_BasicTex", "tech_LightMap", "tech_CopyLightMap"};
  for (u32 i = 0; i < kTechniques; ++i) m_Techniques[i] = GRD_TechniqueID(effect, kNames[i]);
  m_Words[0] = kShaderWords[0];
  m_Words[1] = kShaderWords[1];
  return 1;
}

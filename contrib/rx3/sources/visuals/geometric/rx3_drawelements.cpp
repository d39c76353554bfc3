/*
 * Translates renderer objects into the structures the device layer draws from: material sets
 * become packet groups or binding ranges, vertex formats become declarations and shader defines,
 * and a scene object's state is copied into its render element. Both material paths first collect
 * the set's packets into a local list, because the group or range is opened with the packet count
 * and the packets are added after it. The last function fills the constants of a pass from the
 * renderer's current view. Null targets are ignored or reported as false.
 */
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"

namespace {

// The links of a set: its materials' packets with their flags words.
struct DrawElementsLinks {
  // Only the first count entries of the two arrays are set; the rest is uninitialised.
  u32 count = 0;
  u32 masks[RX3_MaterialSet::kMaxTexturePairs];
  GRD_DrawPacket* packets[RX3_MaterialSet::kMaxTexturePairs];
};

// A null set gives no links, and empty material slots are passed over. Packets beyond
// kMaxTexturePairs are dropped without a sign to the caller, so the arrays cannot overflow.
void DrawElementsCollectLinks(RX3_MaterialSet* set, DrawElementsLinks& links) {
  links.count = 0;
  if (!set) return;
  for (u32 i = 0; i < set->GetMaterialCount(); ++i) {
    RX3_Material* material = set->GetMaterial(i);
    if (!material) continue;
    GRD_DrawPacket* packets[RX3_Material::kPacketSlots];
    u32 flags[RX3_Material::kPacketSlots];
    const u32 n = material->GetDrawPackets(packets, flags);
    // The second test keeps the loop inside the local arrays even if the material reports more
    // packets than it has slots.
    for (u32 k = 0; k < n && k < RX3_Material::kPacketSlots; ++k) {
      if (links.count == RX3_MaterialSet::kMaxTexturePairs) return;
      links.masks[links.count] = flags[k];
      links.packets[links.count++] = packets[k];
    }
  }
}

// The declarations and flags replace the element's old ones, but the define words are only added
// to, so defines from an earlier call or another source stay set.
void DrawElementsBindLayout(GRD_RenderElement* element, GRD_VertexDeclaration* declaration,
                            GRD_VertexDeclaration* depthDeclaration, u32 flags) {
  element->declaration = declaration;
  element->depthDeclaration = depthDeclaration;
  element->formatFlags = flags;
  GRD_DefineMask defines;
  // One matching bit is enough, and both defines can be set together: flags of 0x2008 match each
  // mask once.
  if (flags & 0x41008u) defines |= RX3_GlobalDefineMasks[RX3_kUseRli1];
  if (flags & 0xA000u) defines |= RX3_GlobalDefineMasks[RX3_kUseRli2];
  element->orWords[0] |= defines.low;
  element->orWords[1] |= defines.high;
}

}  // namespace

// Turns a count of n vertices or indices into a primitive count and device code. For n = 12, kinds
// 1 and 2 give 10, kind 3 gives 3 and the others 4; the divisions drop an incomplete last
// primitive.
RX3_DevicePrimitive RX3_GetDevicePrimitive(u32 kind, u32 n) {
  switch (kind) {
    case 1:
      // n is unsigned, so without the test a count of 1 would wrap to 4294967295 primitives.
      return {4, n < 3 ? 0 : n - 2, false};
    case 2:
      return {7, n < 3 ? 0 : n - 2, false};
    case 3:
      return {2, n / 4, false};
    case 0:
      return {0, n / 3, false};
    default:
      // Counts like kind 0 but sets clearsIndexed, which makes RX3_AddMaterialRange add the range
      // as not indexed.
      return {0, n / 3, true};
  }
}

// Opens one packet group and fills it. A null set still adds an empty group with batch word 0 and
// value 1. On a false from AddPacket nothing is taken back here, so the group may be partly
// filled.
bool RX3_AddMaterialToElement(GRD_RenderElement* element, RX3_MaterialSet* set) {
  if (!element) return false;
  DrawElementsLinks links;
  DrawElementsCollectLinks(set, links);
  if (!element->AddPacketGroup(links.count, set ? set->m_BatchWord : 0, set ? set->m_Value : 1.0f)) return false;
  for (u32 i = 0; i < links.count; ++i)
    if (!element->AddPacket(links.masks[i], links.packets[i])) return false;
  return true;
}

bool RX3_AddMaterialRange(GRD_GeometryBinding* binding, u32 first, u32 n, u32 kind, RX3_MaterialSet* set) {
  if (!binding) return false;
  DrawElementsLinks links;
  DrawElementsCollectLinks(set, links);
  const RX3_DevicePrimitive p = RX3_GetDevicePrimitive(kind, n);
  if (!binding->AddRange(first, p.count, p.code, links.count, set ? set->m_BatchWord : 0, !p.clearsIndexed, false,
                         set ? set->m_Value : 1.0f))
    return false;
  // AddRange has just succeeded, so the last range is the new one; before that call this index
  // would hit an older range.
  if (set && (set->m_Flags & RX3_MaterialSet::kFlagNeverOpaque))
    binding->Ranges()[binding->rangeCount - 1].flags |= GRD_GeometryBinding::kRangeNeverOpaque;
  for (u32 i = 0; i < links.count; ++i)
    if (!binding->AddPacket(links.masks[i], links.packets[i])) return false;
  return true;
}

void RX3_SetBindingPrimitive(GRD_GeometryBinding* binding, u32 first, u32 n, u32 kind) {
  if (!binding) return;
  const RX3_DevicePrimitive p = RX3_GetDevicePrimitive(kind, n);
  binding->SetPrimitive(p.code, first, p.count);
}

// Only the start and count are passed on, not the device code, so kind has to be the one the range
// was added with or the count will not fit.
void RX3_SetRangeCount(GRD_GeometryBinding* binding, u32 rangeIndex, u32 first, u32 n, u32 kind) {
  if (binding) binding->SetRangeDraw(rangeIndex, first, RX3_GetDevicePrimitive(kind, n).count);
}

bool RX3_AddStreamToElement(GRD_RenderElement* element, const RX3_GeometryChunk* chunk, u32 stride, u32 offset,
                            u8 enable, u8 value, u32 word) {
  if (!element) return false;
  // A missing chunk still adds an entry, with no buffer and zero stride and word, so the streams
  // added after it keep their positions.
  if (!chunk) return element->AddStream(nullptr, 0, offset, enable, value, 0);
  return element->AddStream(chunk->buffer, stride, offset, enable, value, word);
}

// Here the offset is the chunk's own, while RX3_AddStreamToElement takes it from the caller. A
// null chunk leaves the stream as it was.
void RX3_SetElementStream(GRD_RenderElement* element, u32 index, const RX3_GeometryChunk* chunk, u32 word) {
  if (element && chunk) element->SetStreamChunk(index, chunk->buffer, chunk->offset, word);
}

void RX3_BindGeometricElement(GRD_RenderElement* element, const RX3_GeometricElement* geometric) {
  if (element && geometric)
    DrawElementsBindLayout(element, geometric->declaration, geometric->depthDeclaration, geometric->formatFlags);
}

// Index 0 of the format is the main declaration and index 1 the one for depth.
void RX3_BindGeometricElement(GRD_RenderElement* element, const RX3_VertexFormat* format) {
  if (element && format)
    DrawElementsBindLayout(element, format->GetDeclaration(0), format->GetDeclaration(1), format->GetFlags());
}

void RX3_ApplyMaterialBlend(GRD_DrawPacket* packet, RX3_Material* material) {
  if (!packet || !material) return;
  RX3_AlphaTestInfo info;
  material->GetAlphaTestInfo(info);
  GRD_Texture* texture = info.texture ? info.texture->GetDeviceTexture() : nullptr;
  GRD_SamplerState* sampler = info.texture ? info.texture->GetSamplerState() : nullptr;
  // The slot counts only when the info has a stage; otherwise kNoMaskSlot is passed. Texture and
  // sampler are both null for a material without an alpha-test texture.
  packet->SetBlend(info.reference, texture, sampler, info.stage ? info.slot : GRD_DrawPacket::kNoMaskSlot, info.scale,
                   (info.flags & 1) != 0);
  // Both branches write the bit, so a packet switched off while its material was hidden comes back
  // on the next call; the other flags are kept.
  if (material->IsHidden()) packet->flags = static_cast<u8>(packet->flags & ~GRD_DrawPacket::kEnabled);
  else packet->flags = static_cast<u8>(packet->flags | GRD_DrawPacket::kEnabled);
  if (material->m_PacketTag != RX3_Material::kNoTag) {
    GRD_PacketData::PassMaskTest tag;
    tag.mask = material->m_PacketTag;
    packet->AddData(tag);
  }
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  material->m_LastBuildFrame = renderer ? renderer->GetSceneCounter() : 0;
}

void RX3_FillPacketSampler(GRD_DrawPacket* packet, const RX3_Texture* texture, u32 index) {
  if (!packet || index >= packet->textureCapacity) return;
  // The count grows to cover the index and never shrinks. Filling index 3 of an empty packet makes
  // it 4, so slots 0 to 2 are counted too and need their own calls.
  if (packet->textureCount < index + 1) packet->textureCount = static_cast<u8>(index + 1);
  packet->Textures()[index].Set(index, texture ? texture->GetDeviceTexture() : nullptr,
                                texture ? texture->GetSamplerState() : nullptr);
}

void RX3_FillObjectElement(GRD_RenderElement* element, const RX3_SceneObject* object, u32 context) {
  if (!element || !object) return;
  const u32 renderMask = object->GetEffectiveMask();
  if (renderMask & 0x100) {
    f32 x = object->GetFadeDistance();
    // A distance of 0 means the object has none of its own, and the view's is used.
    if (x == 0.0f) {
      const RX3_Renderer* renderer = RX3_Renderer::Get();
      x = renderer ? renderer->GetViewFadeDistance() : 0.0f;
    }
    x *= 0.05f;
    // A distance of 10 gives 0.5 and 19 gives 0.05. The cap at 0.999 holds the factor at about
    // 0.001 from 20 on, so it does not reach 0.
    element->fadeFactor = 1.0f - (x < 0.999f ? x : 0.999f);
  }
  // This is where the values written by the oscillator and blinker extensions reach the element;
  // they show only once the element is filled again.
  const mth::Vector3& extra = object->GetInstanceExtra();
  const f32 params[3] = {extra.x, extra.y, extra.z};
  element->SetTransform(object->GetWorldMatrix(), object->GetInstanceColor(), params);
  element->instanceScale = object->GetInstanceScale();
  element->passMask = object->GetPassMask();
  element->renderFlags = renderMask;
  element->rangeMask = object->GetRangeMask();
  // Without a bounding volume the centre stays at the origin, not at the object's position.
  mth::Vector3 centre = {0.0f, 0.0f, 0.0f};
  if (const BoundingVolume* bounds = object->GetBoundingVolume())
    bounds->GetWorldCenter(centre, object->GetWorldMatrix());
  element->centre[0] = centre.x;
  element->centre[1] = centre.y;
  element->centre[2] = centre.z;
  element->centreContext = context;
  element->colours[0] = object->GetInstanceColor();
  element->colours[1] = object->GetSecondColor();
  element->colours[2] = object->GetThirdColor();
}

// Without a renderer the block is left untouched, so the caller must not take it as filled.
void RX3_FillPassViewConstants(RX3_PassViewConstants* block) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!block || !renderer) return;
  const mth::Matrix44& p = renderer->GetProjectionMatrix();
  const mth::Matrix44& v = renderer->GetViewMatrix();
  block->frame = renderer->GetSceneCounter();
  block->projection = p;
  block->projectionT.TransposeFrom(p);
  mth::Matrix44 vp;
  // View comes first and projection second. The product is kept only in its transposed form, while
  // view and projection are stored both ways.
  vp.Mul4x4(v, p);
  block->viewProjectionT.TransposeFrom(vp);
  block->view = v;
  block->viewT.TransposeFrom(v);
  block->camera.Invert4x4(v);
  // This assignment clears the flags of the previous pass, so it has to come before the forward
  // bit is added.
  block->flags = (renderer->GetRenderFlags() & 1) ? RX3_PassViewConstants::kRenderFlag0 : 0;
  if (renderer->IsForwardMode()) block->flags |= RX3_PassViewConstants::kForwardLighting;
  // There may be no current view record; the view word and the screen size are then 0, while the
  // matrices are still filled.
  const RenderViewRecord* view = renderer->GetCurrentViewRecord();
  block->viewWord = view ? view->renderFlags : 0;
  const u32* defines = renderer->GetPassDefineWords();
  for (u32 i = 0; i < 4; ++i) block->defineWords[i] = defines[i];
  block->screen[0] = view ? static_cast<u32>(view->viewport.width) : 0;
  block->screen[1] = view ? static_cast<u32>(view->viewport.height) : 0;
}

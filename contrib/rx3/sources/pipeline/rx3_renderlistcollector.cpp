/*
 * Files objects into per-pass lists by the bits of their pass mask, then readies those lists for
 * drawing. RX3_RenderListCollector is used as Reset, then AddObject for the objects, then one
 * Finish, which refreshes stamps, batches, sorts and splits the opaque list; a second Finish
 * without Reset would append the split objects again. The member lists are also reached by index
 * through m_Lists, so several tables share one order. Two smaller collectors gather shadow casters
 * and scene objects into a single list each, and CallObjectHooks runs the visuals' hooks over a
 * list.
 */
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"

#include <algorithm>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_instancebatcher.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"

namespace {

bool RX3CollectorForward() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer && renderer->IsForwardMode();
}

void RX3CollectorBatch(RX3_RenderList& list) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_InstanceBatcher* batcher = renderer ? renderer->GetInstanceBatcher() : nullptr;
  if (batcher && list.Count() >= 2) batcher->BuildBatches(list, 2);
}

}  // namespace

const char* RX3_RenderListCollector::GetListName(u32 index) {
  // Entry i names the list at m_Lists[i]; reordering one table means reordering the other, the
  // reserve sizes and the indices in RefreshFrameStamps.
  static const char* const kNames[kListCount] = {
      "OpaqueList",       "FlareList",        "GBufferList",    "FinalShadingList", "DecalWriteList",
      "DecalReadList",    "CrackDirtList",    "EarlyTransparencyList", "TransparencyList",
      "RefractionPerturbationList", "ReflectionList", "ZColor2List", "PassBit22List", "LightList",
      "PassBit15List",    "CallbackList",     "BloomList",      "PostProcessMaskList", "ProjectorList",
      "SmogList",         "SpareList",        "PassBit30List",  "VolumeLightList", "WispList"};
  return index < kListCount ? kNames[index] : "";
}

RX3_RenderListCollector::RX3_RenderListCollector()
    : RX3_ObjectVisitor(kPassMask),
      m_Lists{&OpaqueList,      &FlareList,        &GBufferList,    &FinalShadingList,
              &DecalWriteList,  &DecalReadList,    &CrackDirtList,  &EarlyTransparencyList,
              &TransparencyList, &RefractionPerturbationList, &ReflectionList, &ZColor2List,
              &PassBit22List,   &LightList,        &PassBit15List,  &CallbackList,
              &BloomList,       &PostProcessMaskList, &ProjectorList, &SmogList,
              &SpareList,       &PassBit30List,    &VolumeLightList, &WispList} {
  static constexpr u32 kReserve[kListCount] = {128, 16, 128, 128, 16, 16, 16, 64, 64, 16, 16, 8,
                                               16,  64, 64,  64,  32, 16, 16, 32, 64, 64, 16, 16};
  for (u32 i = 0; i < kListCount; ++i) m_Lists[i]->Reserve(kReserve[i]);
}

void RX3_RenderListCollector::Reset() {
  for (RX3_RenderList* list : m_Lists) list->Clear();
  m_AccumulatedPassMask = 0;
  m_Added = 0;
}

// The mask bits are tested independently, so one object can enter several lists: a mask of 0x28
// goes to both OpaqueList and TransparencyList.
void RX3_RenderListCollector::AddObject(RX3_Object* object) {
  const u32 p = object->GetPassMask();
  const u32 f = object->GetFlags();
  if (f & RX3_Object::kFlagExtraList) WispList.Add(object);
  if (p & 0x20) OpaqueList.Add(object);
  if (p & 0x8) TransparencyList.Add(object);
  // Only lights are filed by the light rules: another object with those bits has no type,
  // colour or intensity to read.
  if ((p & (0x4000 | 0x8000)) && object->GetObjectClass() == RX3_Light::kObjectClassLight) {
    const auto* light = static_cast<const RX3_Light*>(object);
    f32 luminance = -1.0f;  // not computed yet
    if (p & 0x4000) {
      if (light->GetType() == RX3_Light::kTypeProbeVolume) {
        VolumeLightList.Add(object);
      } else {
        luminance = light->GetLuminance();
        if (luminance >= kMinLuminance) LightList.Add(object);
      }
    }
    if (p & 0x8000) {
      // Still negative when the 0x4000 branch was not taken or the light is a probe volume;
      // otherwise the value from above is reused.
      if (luminance < 0.0f) luminance = light->GetLuminance();
      if (luminance >= kMinLuminance) PassBit15List.Add(object);
    }
  }
  // The renderer is asked only when a decal bit is set. In forward mode both decal kinds go to
  // CrackDirtList instead of their own lists.
  const bool forward = (p & (0x200 | 0x400)) && RX3CollectorForward();
  if (p & 0x200) (forward ? static_cast<RX3_RenderList&>(CrackDirtList) : DecalReadList).Add(object);
  if (p & 0x400) (forward ? static_cast<RX3_RenderList&>(CrackDirtList) : DecalWriteList).Add(object);
  // One test skips this whole group for objects with none of these bits. A bit tested inside must
  // also be part of kRareListBits, or an object carrying it alone is never filed.
  if (p & kRareListBits) {
    if (p & 0x1000) CrackDirtList.Add(object);
    if (p & 0x10) RefractionPerturbationList.Add(object);
    if (p & 0x10000) ReflectionList.Add(object);
    if (p & 0x800) EarlyTransparencyList.Add(object);
    if (p & 0x20000) ZColor2List.Add(object);
    if (p & 0x400000) PassBit22List.Add(object);
    if (p & 0x100000) BloomList.Add(object);
    if (p & 0x80000) PostProcessMaskList.Add(object);
    if (p & 0x8000000) ProjectorList.Add(object);
    if (p & 0x2000) SmogList.Add(object);
    if (p & RX3_Object::kPassStoresDrawnTime) {
      // The renderer's clock (a time, like the construction stamp), not the frame's length.
      if (const RX3_Renderer* renderer = RX3_Renderer::Get())
        object->SetLastDrawnTime(static_cast<f32>(renderer->GetClock()));
    }
    if (p & 0x40000000) PassBit30List.Add(object);
  }
  m_AccumulatedPassMask |= p;
  // Linked objects are filed one by one with their own pass masks. A scene object gets its
  // effective render mask stored first, and the recursion ends only at a null link.
  if (RX3_Object* next = object->GetNext()) {
    const u32 mask = next->GetEffectiveRenderMask();
    if (next->GetObjectClass() == 0) static_cast<RX3_SceneObject*>(next)->SetEffectiveMask(mask);
    AddObject(next);
  }
}

void RX3_RenderListCollector::RefreshFrameStamps() {
  if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline()) pipeline->SetCurrentShadowLight(0);
  // Indices into m_Lists. Entries 2 and 3, GBufferList and FinalShadingList, are left out:
  // SplitOpaque fills them later from OpaqueList, entry 0, whose objects are stamped here.
  static constexpr u8 kOrder[] = {13, 14, 7, 8, 23, 0, 1, 4, 5, 6, 9, 10, 11, 12, 15, 16, 17, 18, 19};
  for (u8 index : kOrder) RX3_RenderList::RefreshFrameStamps(*m_Lists[index], 1);
}

void RX3_RenderListCollector::SplitOpaque(RX3_RenderList& list, u32 maskA, u32 maskB) {
  for (u32 i = 0; i < list.Count(); ++i) {
    RX3_Object* object = list.Get(i);
    // The two tests are separate: with masks 0x40 and 0x100, an object with 0x140 lands in both
    // lists and one with neither bit in neither list.
    if (object->GetPassMask() & maskA) GBufferList.Add(object);
    if (object->GetPassMask() & maskB) FinalShadingList.Add(object);
  }
}

void RX3_RenderListCollector::Finish() {
  // Every object of this list is a light (only lights are filed into it).
  std::sort(VolumeLightList.Items(), VolumeLightList.Items() + VolumeLightList.Count(),
            [](const RX3_Object* a, const RX3_Object* b) {
              // Largest volume first; lights of equal volume have no fixed order, as std::sort is
              // not stable.
              return static_cast<const RX3_Light*>(a)->GetVolume() > static_cast<const RX3_Light*>(b)->GetVolume();
            });
  RefreshFrameStamps();
  RX3CollectorBatch(OpaqueList);
  OpaqueList.Sort();
  if (RX3CollectorForward()) {
    // A zero mask matches nothing, so GBufferList receives no objects in forward mode and
    // FinalShadingList takes those with 0x40 or 0x100. Splitting after the sort lets both lists be
    // filled in OpaqueList's sorted order.
    SplitOpaque(OpaqueList, 0, 0x140);
  } else {
    SplitOpaque(OpaqueList, 0x40, 0x100);
  }
  RX3CollectorBatch(DecalWriteList);
  RX3CollectorBatch(DecalReadList);
  RX3CollectorBatch(CrackDirtList);
  RX3CollectorBatch(PassBit22List);
  RX3_RenderList* const sorted[] = {&EarlyTransparencyList, &TransparencyList, &CrackDirtList, &LightList,
                                    &PostProcessMaskList,   &FlareList,        &DecalWriteList, &DecalReadList};
  for (RX3_RenderList* list : sorted) list->Sort();
  RX3CollectorBatch(BloomList);
  BloomList.Sort();
  WispList.Sort();
}

RX3_ShadowCasterCollector::RX3_ShadowCasterCollector() : RX3_ObjectVisitor(kPassMask) { List.Reserve(128); }

void RX3_ShadowCasterCollector::Add(RX3_Object* object) {
  // Each member's own mask decides, so a caster behind a non-casting head is still found; a null
  // object adds nothing.
  for (RX3_Object* member = object; member; member = member->GetNext())
    if (member->GetPassMask() & kPassMask) List.Add(member);
}

void RX3_ShadowCasterCollector::Finish() {
  RX3_RenderList::RefreshFrameStamps(List, 0);
  RX3CollectorBatch(List);
  List.Sort();
}

RX3_ProximityCollector::RX3_ProximityCollector() : RX3_ObjectVisitor(kPassMask) { List.Reserve(256); }

void RX3_ProximityCollector::Add(RX3_Object* object) {
  if (object->GetObjectClass() == 0) List.Add(object);
}

void RX3_Renderer::CallObjectHooks(const RX3_RenderList& list, u32 when) {
  // 0 selects ReservedHookB and 1 ReservedHookC; larger values do nothing.
  if (when > 1) return;
  for (u32 i = 0; i < list.Count(); ++i) {
    RX3_Object* object = list.Get(i);
    if (object->GetObjectClass() != 0) continue;  // only scene objects draw a visual
    auto* sceneObject = static_cast<RX3_SceneObject*>(object);
    RX3_Visual* visual = sceneObject->GetDrawnVisual();
    if (!visual) continue;
    if (when == 0) visual->ReservedHookB(sceneObject);
    else visual->ReservedHookC(sceneObject);
  }
}

#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"

#include <cstdlib>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

s32 RX3RenderListLightKey(const RX3_Light* light) {
  return static_cast<s32>(light->GetType()) + ((light->GetLightFlags() & RX3_Light::kLightFlagShadows) ? 100 : 0);
}

s32 RX3RenderListDrawOrder(const RX3_Object* object) {
  if (object->GetObjectClass() == 0) return static_cast<const RX3_SceneObject*>(object)->GetDrawOrder();
  return 3;
}

bool RX3RenderListHasStaleElement(RX3_Object* object) {
  RX3_DrawItem* item = object->GetDrawItem();
  if (!item) return false;
  for (u32 i = 0; i < item->GetRenderElementCount(); ++i) {
    const GRD_RenderElement* element = item->GetRenderElement(i);
    if (element && element->stamp == 0) return true;
  }
  return false;
}

}  // namespace

void RX3_RenderList::Reserve(u32 n) {
  if (n == m_Items.Capacity()) return;
  if (m_Items.Count() == 0) m_Items.Free();
  m_Items.Truncate(n);
  m_Items.SetCapacity(n);
}

u32 RX3_RenderList::WantedFrameStamp(u32 objectFlags) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if ((objectFlags & RX3_Object::kFlagPerFrame) && renderer) return renderer->GetSceneCounter();
  return RX3_FrameCounter;
}

void RX3_RenderList::RefreshFrameStamps(const RX3_RenderList& list, u32 context) {
  for (u32 i = 0; i < list.Count(); ++i) RefreshFrameStamp(list.Get(i), context);
}

void RX3_RenderList::RefreshFrameStamp(RX3_Object* object, u32 context) {
  const u32 stamp = WantedFrameStamp(object->GetFlags());
  // A material that rebuilds its draw packets (a script's parameter change, a particle system
  // taking a set into use) detaches them from every element built on them, which leaves those
  // elements stale; only the owner's prepare fills them again, so an owner whose stamp is
  // current is prepared again too, or its elements would draw nothing until the frame
  // counter next moves.
  if (object->GetFrameStamp() != stamp || RX3RenderListHasStaleElement(object)) object->SetFrameStamp(stamp, context);
}

int RX3_CompareLights(const void* a, const void* b) {
  const auto* la = *static_cast<RX3_Light* const*>(a);
  const auto* lb = *static_cast<RX3_Light* const*>(b);
  const bool na = la->GetIntensity() < 0.0f, nb = lb->GetIntensity() < 0.0f;
  if (na != nb) return na ? -1 : 1;
  return RX3RenderListLightKey(lb) - RX3RenderListLightKey(la);
}

int RX3_CompareDrawOrder(const void* a, const void* b) {
  return RX3RenderListDrawOrder(*static_cast<RX3_Object* const*>(a)) -
         RX3RenderListDrawOrder(*static_cast<RX3_Object* const*>(b));
}

void RX3_LightOrderList::Sort() {
  if (Count() > 1) std::qsort(Items(), Count(), sizeof(RX3_Object*), RX3_CompareLights);
}

void RX3_DrawOrderList::Sort() {
  if (Count() > 1) std::qsort(Items(), Count(), sizeof(RX3_Object*), RX3_CompareDrawOrder);
}

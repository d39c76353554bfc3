/*
 * Decides from an object's pass mask whether it is lit in the forward pass. Bit 0x20000000
 * suffices even when no renderer exists, while 0x40 alone then answers false; the object itself
 * must not be null.
 */
#include "contrib/rx3/sources/visuals/rx3_forwardlit.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"

namespace {

constexpr u32 kEffectForwardPassBit = 0x40;          // forward lit while the renderer lights forward
constexpr u32 kEffectAlternatePassBit = 0x20000000;  // forward lit always

}  // namespace

bool RX3_EffectForwardLit(const RX3_SceneObject* object) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 pass = object->GetPassMask();
  return ((pass & kEffectForwardPassBit) && renderer && renderer->IsForwardMode()) || (pass & kEffectAlternatePassBit);
}

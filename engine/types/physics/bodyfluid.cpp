// The fluid volume's services: buoyancy of the bodies in it, their entering and leaving
// on the volume's contact events, and the splash and wake effects that follow them.
#include <cmath>
#include <new>

#include "engine/types/par/parmodifier.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/world.h"
#include "engine/world/gameobject.h"

namespace physics {

namespace {

// Every emitter of every particle modifier of the object switched on or off.
void FluidSetEmitting(GameObject* object, bool on) {
  for (u32 n = 0;; ++n) {
    auto* particles = static_cast<ParModifier*>(object->GetModifierByType(ParModifier::kType, n));
    if (!particles) return;
    for (u32 i = 0; i < particles->GetSubEffectCount(); ++i)
      if (ParSubEffect* sub = particles->GetSubEffect(i)) sub->SetEmitting(on ? 1 : 0);
  }
}

}  // namespace

void Body::RemoveSplashRecords(Body* body) {
  for (u32 i = m_SplashRecords.Count(); i-- > 0;) {
    SplashRecord* record = m_SplashRecords[i];
    if (body && record->body != body) continue;
    // A live effect stops emitting and leaves the world; the record's reference goes.
    if (record->handle && record->handle->IsAlive() && record->effect) {
      FluidSetEmitting(record->effect, false);
      record->effect->Kill();
    }
    if (record->handle) record->handle->ReleaseWeak();
    delete record;
    const u32 last = m_SplashRecords.Count() - 1;
    m_SplashRecords[i] = m_SplashRecords[last];
    m_SplashRecords.RemoveN(last, 1);
  }
}

}  // namespace physics

// Helpers the OBJ_ library's files share: up-to-date world transforms, the rotation-angle
// factor and the father-relative local position kept across a global change.
#pragma once

#include "engine/world/gameobject.h"
#include "engine/world/worldseams.h"

namespace objlib {

// The object's world transform, brought up to date.
inline const ObjectTransform& WorldOf(GameObject* o) { return *o->GetWorldTransform(); }
inline mth::Vector3 PositionOf(GameObject* o) { return WorldOf(o).position; }

// The rotation-angle factor while event tracks enable it, else 1.
inline f32 AngleFactor() {
  f32 factor = 1.0f;
  auto query = world::GetSeams().rotationAngleFactor;
  return (query && query(&factor)) ? factor : 1.0f;
}

// The father-relative transform, or null without a link that has one.
inline ObjectTransform* LocalBlock(GameObject* o) { return o->link ? o->link->local : nullptr; }

// Keeps the local position of an object with a father link across a change of its world
// rotation or scale, which would otherwise move it about its father.
class KeepLocalPosition {
 public:
  // attachedOnly: only while the link is attached (link flag 0x10000 clear).
  explicit KeepLocalPosition(GameObject* o, bool attachedOnly = false) : m_Object(o) {
    ObjectTransform* local = LocalBlock(o);
    if (local && attachedOnly && (o->link->linkFlags & HierarchyLink::kDetached)) local = nullptr;
    if (local) {
      m_Position = local->position;
      m_Kept = true;
    }
  }
  ~KeepLocalPosition() {
    if (m_Kept) m_Object->SetLocalPosition(m_Position);
  }
  KeepLocalPosition(const KeepLocalPosition&) = delete;
  KeepLocalPosition& operator=(const KeepLocalPosition&) = delete;

 private:
  GameObject* m_Object;
  mth::Vector3 m_Position = {0.0f, 0.0f, 0.0f};
  bool m_Kept = false;
};

}  // namespace objlib

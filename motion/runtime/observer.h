// The observer: eight optional host callbacks through which the library reports
// object events. A notification calls its function only when it is set; an absent
// function answers 0 where a result is expected. Callbacks run on the thread that
// raises the event (a world's step events on the stepping thread).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/service.h"

namespace Motion {

class World;
class BodyGroup;
class Body;
class Constraint;
class SharedObject;

struct ObserverCallbacks {
  // Creation (0) and destruction (1) of a world.
  void (*world)(World* world, s32 event, u32 worldId) = nullptr;
  // Creation (0), destruction (1), added to (2) and removed from (3) a world.
  s32 (*bodyGroup)(BodyGroup* group, s32 event, u32 userData) = nullptr;
  void (*body)(Body* body, s32 event, u32 userData) = nullptr;
  void (*bodyShape)(Body* body, u32 shapeIndex, s32 event, u32 userData) = nullptr;
  void (*joint)(Constraint* joint, s32 event, u32 userData) = nullptr;
  void (*material)(SharedObject* material, s32 event, u32 userData) = nullptr;
  // The end of a world step: the bodies that fell asleep and those that woke up.
  s32 (*step)(World* world, Body** asleep, u32 asleepCount, Body** woken, u32 wokenCount) = nullptr;
  void (*mesh)(SharedObject* mesh, s32 event, u32 userData) = nullptr;
};

class Observer final : public Service {
 public:
  void NotifyWorld(World* world, s32 event, u32 worldId) const {
    if (m_Callbacks.world) m_Callbacks.world(world, event, worldId);
  }
  s32 NotifyBodyGroup(BodyGroup* group, s32 event, u32 userData) const {
    return m_Callbacks.bodyGroup ? m_Callbacks.bodyGroup(group, event, userData) : 0;
  }
  void NotifyBody(Body* body, s32 event, u32 userData) const {
    if (m_Callbacks.body) m_Callbacks.body(body, event, userData);
  }
  void NotifyBodyShape(Body* body, u32 shapeIndex, s32 event, u32 userData) const {
    if (m_Callbacks.bodyShape) m_Callbacks.bodyShape(body, shapeIndex, event, userData);
  }
  void NotifyJoint(Constraint* joint, s32 event, u32 userData) const {
    if (m_Callbacks.joint) m_Callbacks.joint(joint, event, userData);
  }
  void NotifyMaterial(SharedObject* material, s32 event, u32 userData) const {
    if (m_Callbacks.material) m_Callbacks.material(material, event, userData);
  }
  s32 NotifyStep(World* world, Body** asleep, u32 asleepCount, Body** woken, u32 wokenCount) const {
    return m_Callbacks.step ? m_Callbacks.step(world, asleep, asleepCount, woken, wokenCount) : 0;
  }
  void NotifyMesh(SharedObject* mesh, s32 event, u32 userData) const {
    if (m_Callbacks.mesh) m_Callbacks.mesh(mesh, event, userData);
  }

  void SetCallbacks(const ObserverCallbacks& callbacks) { m_Callbacks = callbacks; }

 private:
  ObserverCallbacks m_Callbacks;
};

}  // namespace Motion

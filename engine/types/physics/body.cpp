#include "engine/types/physics/body.h"

#include <new>

#include "keel/memory/ref32.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"

namespace physics {

Body::Body(Motion::Body* body) : m_Body(body) { Motion::BodySetUserData(body, Keel::ToRef32(this)); }

Body::~Body() {
  if (!m_Body) return;
  Motion::BodySetUserData(m_Body, 0);
  Motion::DestroyBody(&m_Body);
}

Body* Body::CreateRigid(const char* name, BodyGroup* group) {
  if (!group) return nullptr;
  Motion::Body* body = nullptr;
  Motion::CreateRigidBody(&body, name, group->GetLibraryGroup());
  return Wrap(body);
}

Body* Body::CreateStatic(const char* name, BodyGroup* group) {
  if (!group) return nullptr;
  Motion::Body* body = nullptr;
  Motion::CreateStaticBody(&body, name, group->GetLibraryGroup());
  return Wrap(body);
}

Body* Body::Wrap(Motion::Body* body) {
  if (!body) return nullptr;
  Body* wrapper = new (std::nothrow) Body(body);
  if (!wrapper) Motion::DestroyBody(&body);
  return wrapper;
}

Body* Body::FromLibrary(const Motion::Body* body) {
  return body ? static_cast<Body*>(Keel::FromRef32(body->userData)) : nullptr;
}

BodyGroup* Body::GetGroup() const { return BodyGroup::FromLibrary(m_Body->state->group); }

bool Body::IsSimulated() const { return Motion::BodyIsEnabled(m_Body); }

bool Body::AnyShapeCollides() const {
  const u32 count = Motion::BodyGetShapeCount(m_Body);
  for (u32 rank = 0; rank < count; ++rank) {
    Motion::ShapeHandle shape{};
    Motion::BodyGetShape(&shape, m_Body, rank);
    if (shape.index >= 0 && Motion::BodyGetShapeCollides(m_Body, static_cast<u32>(shape.index))) return true;
  }
  return false;
}

BodyGroup::BodyGroup(Motion::BodyGroup* group) : m_Group(group) {
  Motion::BodyGroupSetUserData(group, Keel::ToRef32(this));
}

BodyGroup::~BodyGroup() {
  if (!m_Group) return;
  for (u32 i = GetBodyCount(); i-- > 0;) delete GetBody(i);
  Motion::BodyGroupSetUserData(m_Group, 0);
  Motion::DestroyBodyGroup(&m_Group);
}

BodyGroup* BodyGroup::Create(const char* name) {
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, name);
  if (!group) return nullptr;
  BodyGroup* wrapper = new (std::nothrow) BodyGroup(group);
  if (!wrapper) Motion::DestroyBodyGroup(&group);
  return wrapper;
}

BodyGroup* BodyGroup::FromLibrary(const Motion::BodyGroup* group) {
  return group ? static_cast<BodyGroup*>(Keel::FromRef32(group->userData)) : nullptr;
}

u32 BodyGroup::GetBodyCount() const { return m_Group->BodyCount(); }

Body* BodyGroup::GetBody(u32 index) const { return Body::FromLibrary(m_Group->GetBody(index)); }

bool BodyGroup::IsInWorld() const { return Motion::BodyGroupIsInWorld(m_Group); }

}  // namespace physics

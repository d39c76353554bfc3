// The engine's body and body group as the worlds reach them so far: each wraps one
// library object whose user pointer points back at it. A group destroys its engine
// bodies with it; the worlds destroy their engine groups with them. The body's own
// operations (mass, drive, impulses, world lists) and the group's settings come with
// their types. Main thread only.
#pragma once

#include "keel/core/types.h"

namespace Motion {
class Body;
class BodyGroup;
}  // namespace Motion

namespace physics {

class BodyGroup;

class Body {
 public:
  // A rigid (dynamic) or static library body in the group's library group; null when the
  // library gives none.
  static Body* CreateRigid(const char* name, BodyGroup* group);
  static Body* CreateStatic(const char* name, BodyGroup* group);
  // The engine body of a library body, or null.
  static Body* FromLibrary(const Motion::Body* body);

  // Destroys the library body.
  virtual ~Body();
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  Motion::Body* GetLibraryBody() const { return m_Body; }
  // The engine group of the body's library group, or null.
  BodyGroup* GetGroup() const;
  // Whether the body takes part in the simulation.
  bool IsSimulated() const;
  // Whether one of its shapes collides.
  bool AnyShapeCollides() const;

 private:
  explicit Body(Motion::Body* body);
  // The wrapper of a new library body; the library body goes again when it cannot be had.
  static Body* Wrap(Motion::Body* body);
  Motion::Body* m_Body;
};

class BodyGroup {
 public:
  // A new library group; null when the library gives none.
  static BodyGroup* Create(const char* name);
  static BodyGroup* FromLibrary(const Motion::BodyGroup* group);

  // Destroys the engine bodies of the group, then the library group (out of its world first).
  virtual ~BodyGroup();
  BodyGroup(const BodyGroup&) = delete;
  BodyGroup& operator=(const BodyGroup&) = delete;

  Motion::BodyGroup* GetLibraryGroup() const { return m_Group; }
  u32 GetBodyCount() const;
  // The engine body of the group's index-th library body (null without one).
  Body* GetBody(u32 index) const;
  bool IsInWorld() const;

 private:
  explicit BodyGroup(Motion::BodyGroup* group);
  Motion::BodyGroup* m_Group;
};

}  // namespace physics

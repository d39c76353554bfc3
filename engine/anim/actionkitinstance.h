// The per-object instance of an action kit: made for one owner object from one kit, it is what
// runs the kit's actions on that owner, and StopAll stops every action running on it. Event-track
// players keep one for their owner's kit, and the clip players of their clip tracks one each;
// both stop and delete it when they are released. The instance neither owns the kit nor the
// owner. Main thread.
#pragma once

#include "keel/core/types.h"

struct ActionKit;
class GameObject;

class ActionKitInstance {
 public:
  // How many instances were made, are alive and were stopped, for the program's report.
  struct Counters {
    u32 made;
    u32 live;
    u32 stops;
  };

  // The instance of kit (null: a kit of no actions) for owner.
  ActionKitInstance(const ActionKit* kit, GameObject* owner);
  // Stops every running action first.
  ~ActionKitInstance();
  ActionKitInstance(const ActionKitInstance&) = delete;
  ActionKitInstance& operator=(const ActionKitInstance&) = delete;

  // Stops every action running on the instance; the instance stays usable. No action is
  // started on an instance yet (the action nodes of the owner's actions modifier play its
  // working kit on their own), so this counts the stop and has nothing to end.
  void StopAll();

  const ActionKit* GetKit() const { return kit; }
  GameObject* GetOwner() const { return owner; }

  static const Counters& GetCounters();

 private:
  const ActionKit* kit;
  GameObject* owner;
};

namespace actionkit {
// The instance of kit for owner, made anew (null when memory runs out); DeleteInstance stops
// and deletes one (null does nothing).
ActionKitInstance* CreateInstance(const ActionKit* kit, GameObject* owner);
void DeleteInstance(ActionKitInstance* instance);
// The instance kept in slot reset: its running actions stopped, or, on first use, one made for
// kit and owner.
void ResetInstance(ActionKitInstance*& slot, const ActionKit* kit, GameObject* owner);
}  // namespace actionkit

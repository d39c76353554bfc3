// The world's objects as the tours find them.
#pragma once

#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "keel/core/types.h"

namespace tour {

// The object of the key, once the world holds it.
GameObject* FindWorldObject(WorldManager& manager, u32 key);

// Calls visit(modifier) for each modifier of the type on the objects of the worlds.
template <class Visit>
void ForEachWorldModifier(WorldManager& manager, u32 type, Visit visit) {
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    for (u32 i = 0; world && i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      for (u32 m = 0; object && m < object->modifierCount; ++m)
        if (object->modifiers[m] && object->modifiers[m]->IsType(type)) visit(object->modifiers[m]);
    }
  }
}

}  // namespace tour

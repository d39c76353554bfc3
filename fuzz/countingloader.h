// A loading service for the world-object fuzz targets: a request it knows is answered with a
// new object of its own (one use, the requester's), the uses of what it delivered are counted,
// and an object is forgotten at its last release, so a target can tell what is still held
// once a modifier has gone. Objects, owner and files of the world are set up once.
#pragma once

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace modfuzz {

class CountingLoader : public UseCountingPreloader<> {
 public:
  s32 Request(u32, u32* output, loa::Loader loader, u32, u32) override {
    if (!output) return 0;
    *output = 0;
    void* object = Make(loader);
    if (!object) return 0;
    uses[object] = 1;
    *output = Keel::ToRef32(object);
    return 0;
  }

 protected:
  // The object delivered for requests of this loader, or null for a request it leaves alone.
  virtual void* Make(loa::Loader loader) = 0;
};

// The world's pools and type table, the fake files and the loader in place; answers a new
// owner object.
inline GameObject* SetUpWorld(FakeBigFiles& files, CountingLoader& loader) {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&files);
  loa::SetInterface(&loader);
  auto* owner = new GameObject;
  owner->ReallocTransforms(nullptr);
  return owner;
}

}  // namespace modfuzz

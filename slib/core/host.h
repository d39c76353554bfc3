// What the sound engine asks of the layers above it: a table of calls that engine creation
// fills and tests fake. The sound library sits below the world and the UI, so it reaches
// them only through these calls; a call that is not filled answers its default. Main thread.
#pragma once

#include "keel/core/types.h"

class GameObject;

namespace SLib {

struct Host {
  // The index of the current audio language (0, 2, 3, 4, 5 or 26); 0 when not filled.
  u32 (*audioLanguage)() = nullptr;
  // Configuration lookups: a signed decimal value, and a resource key ("0x" and up to 8
  // hexadecimal digits, else the invalid key); found reports that the key exists. Unfilled,
  // every key is missing.
  s32 (*getInt)(const char* name, bool* found) = nullptr;
  u32 (*getKeyValue)(const char* name, bool* found) = nullptr;
  // The configuration's current target code; 0 (the PC) when not filled.
  u32 (*targetCode)() = nullptr;
  // The folder of the big file opened at start-up, where "SoundHeaders.bin" lies; "Data"
  // when not filled.
  const char* (*dataFolder)() = nullptr;

  // Game objects that place sounds. The world matrix (refreshed first when flagged dirty) as
  // three orientation rows and the position, twelve floats; false when not filled.
  bool (*objectMatrix)(GameObject* object, f32* rowsAndPosition) = nullptr;
  // The same for the bone of that id in the object's first active skeleton; false when the
  // object has no skeleton or the id names no bone.
  bool (*boneMatrix)(GameObject* object, u32 boneId, f32* rowsAndPosition) = nullptr;
  // True while the object is being destroyed.
  bool (*objectDying)(GameObject* object) = nullptr;
  // The game object that the owner of a sound (a sound-type modifier) is attached to; null
  // for a modifier attached to a world.
  GameObject* (*ownerObject)(void* owner) = nullptr;

  // The input service's devices: how many there are, the kind of device i, and a property's
  // value (false when the device does not give it). Unfilled, there are no devices.
  u32 (*inputDeviceCount)() = nullptr;
  s32 (*inputDeviceKind)(u32 index) = nullptr;
  bool (*inputDeviceProperty)(u32 index, u32 property, f32* value) = nullptr;

  // Line-of-sight casts into the main physics world: a ray from start along direction (its
  // length is the direction's) with a collector of up to 16 hits. Started casts run together
  // when castsRun is called; castHits answers the hit count once the cast has run (-1 while it
  // is pending); castRelease gives the cast back. Unfilled, no cast starts (null).
  void* (*castStart)(const f32* start, const f32* direction) = nullptr;
  void (*castsRun)() = nullptr;
  s32 (*castHits)(void* cast) = nullptr;
  void (*castRelease)(void* cast) = nullptr;

  // Navigation path queries: create one (null when not filled), start it between two points
  // with the filter byte and the width with which both end points are placed on the navigation
  // mesh, its state (0 pending, 1 succeeded, 2 failed), its length, node i (its position and
  // the area flags of its polygon, 0 without one; false past the last node), cancel, delete.
  void* (*pathCreate)() = nullptr;
  void (*pathStart)(void* query, const f32* from, const f32* to, u8 filter, f32 width) = nullptr;
  u32 (*pathState)(void* query) = nullptr;
  f32 (*pathLength)(void* query) = nullptr;
  bool (*pathNode)(void* query, u32 index, f32* position, u32* areaFlags) = nullptr;
  void (*pathCancel)(void* query) = nullptr;
  void (*pathDelete)(void* query) = nullptr;
};

const Host& GetHost();
void SetHost(const Host& host);

}  // namespace SLib

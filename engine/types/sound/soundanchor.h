// The position source of the sound object types: a listener (micro) or a game object, the
// object held by its key until the world's references resolve. Main thread, except that the
// loaders fill anchors on the loading thread.
#pragma once

#include "keel/core/types.h"

class GameObject;
class StreamReader;
namespace mth {
struct Vector3;
}

struct SoundAnchor {
  static constexpr s32 kModeKey = 0;
  static constexpr s32 kModeListener = 1;
  static constexpr s32 kModeObject = 2;

  s32 mode = kModeKey;
  s32 listenerId = 0;  // 100 + the listener index
  GameObject* object = nullptr;
  u32 key = 0;

  void SetKey(u32 k) {
    mode = kModeKey;
    key = k;
  }
  void SetListener(s32 id) {
    mode = kModeListener;
    listenerId = id;
  }
  void SetObject(GameObject* o, u32 k) {
    mode = kModeObject;
    object = o;
    key = k;
  }
  // A key anchor becomes an object anchor: the object of the key, or null.
  void Resolve();
  GameObject* GetObject() const { return mode == kModeObject ? object : nullptr; }
  // The anchor's world position: a listener's (ids 100 to 115, from the sound engine's micros)
  // or the object's (its world matrix brought up to date); false for none.
  bool GetPosition(mth::Vector3& out) const;
  // The anchor's orientation as three rows of three: a listener's matrix record (ids 100 to
  // 115) or the object's world matrix; else the identity and false.
  bool GetMatrix(f32 rows[9]) const;
};

// Reads an anchor as files of version 15 and later store it: a kind byte, then a listener id
// (kind 1) or an object key (any other kind). False on a short read.
bool ReadObjectTarget(SoundAnchor& target, StreamReader& reader);
// Reads an anchor as older files store it: one word, a listener id from 100 to 200, else an
// object key.
bool ReadLegacyObjectTarget(SoundAnchor& target, StreamReader& reader);

// Engine type 36 ("GZ"): a sphere, capsule, rectangle or box on its object, with a strength
// that can flicker at random. Each apply writes it into the renderer's global-zone record
// (one zone a frame: a zone that finds the record taken writes nothing). Loaded from
// ".gzn" files (LoadGzObject); the GZ_ library writes the record directly too. Main thread.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

struct GlobalZoneRecord;

class GzModifier : public Modifier {
 public:
  static constexpr u32 kType = 36;
  static constexpr u32 kTypeFlags = 1;
  static constexpr u32 kFlagFlicker = 0x1;

  GzModifier();
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  // A new flicker: timer 0, strength and target drawn between the amplitudes.
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  void Apply() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  // One flicker step of dt seconds.
  void Flicker(f32 dt);

  u32 kind = 0;
  f32 radius = 1.0f;
  f32 halfLength = 2.0f;
  u32 mask = 0xFFFFFFFFu;
  u32 zoneIndex = 0;
  mth::Vector3 mat_Rect[4] = {};
  u32 zoneFlags = 0;
  u32 mode = 0;
  f32 strength = 0.0f;
  f32 minAmplitude = -0.1f;
  f32 maxAmplitude = 0.1f;
  f32 minPeriod = 0.5f;
  f32 maxPeriod = 1.0f;
  f32 timer = 0.0f;
  f32 speed = 1.0f;
  f32 target = 0.0f;
  mth::Vector3 mt_OffsetPos = {};
};

void* LoadGzObject(loa::RequestSlot* slot);

// The GZ_ script library: GZ_AddGSphere, GZ_AddGCapsule, GZ_OffsetPosSet.
void RegisterGzLibrary();
// The two record writers (any index counts as 0; nothing is written when the frame's
// record is taken).
void GZ_AddGSphere(s64 index, const mth::Vector3* position, f32 radius, s64 mask);
void GZ_AddGCapsule(s64 index, const mth::Vector3* position, const mth::Vector3* axis, f32 halfLength, f32 radius,
                    s64 mask);

// Engine type 28 ("GG"): a marker carrying one word from its ".gg" file (-1 until set).
class GgModifier : public Modifier {
 public:
  static constexpr u32 kType = 28;
  static constexpr u32 kTypeFlags = 0x400000;

  GgModifier();
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return kTypeFlags; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  u32 word = 0xFFFFFFFFu;
};

void* LoadGgObject(loa::RequestSlot* slot);

// Records that mix definitions and micro configurations embed: group modifiers (pan range,
// low-pass cut-off, distance scaling), the inserts of a micro (directivity curves, pan remap)
// and the ducking record. Each reads its stored form (32-bit words, swapped on big-endian
// streams); modifiers and micro inserts are made by kind and copied from one of their kind.
// Curves are held by reference and given back when a record is cleared or destroyed.
#pragma once

#include "keel/core/types.h"

class StreamReader;

namespace SLib {

class CompressorParams;
class GroupAuxSend;

// A group modifier: what a mixer group changes in the inserts of the sounds it plays. The
// amount starts at 0; the mixer and the playing mixes set it.
class GroupModifier {
 public:
  GroupModifier(u32 modifierKind) : kind(modifierKind) {}
  GroupModifier(const GroupModifier&) = delete;
  GroupModifier& operator=(const GroupModifier&) = delete;
  virtual ~GroupModifier() = default;

  // The stored record (its version word first); 0 when cut short, else 1.
  virtual u32 Read(StreamReader& reader) = 0;
  // Back to the defaults.
  virtual void Clear() = 0;
  // Takes the parameters of a modifier of the same kind.
  virtual void CopyFrom(const GroupModifier& other) = 0;
  virtual u32 MemorySize() const = 0;

  u32 kind;
  f32 amount = 0.0f;
};

// Kind 0: the pan range of PanInsert.
class PanRangeModifier final : public GroupModifier {
 public:
  PanRangeModifier() : GroupModifier(0) {}
  u32 Read(StreamReader& reader) override;
  void Clear() override;
  void CopyFrom(const GroupModifier& other) override;
  u32 MemorySize() const override { return sizeof(*this); }

  f32 strength[2] = {1.0f, 1.0f};  // X, Y
  f32 minimum[2] = {-1.0f, -1.0f};
  f32 maximum[2] = {1.0f, 1.0f};
};

// Kind 1: the low-pass cut-off of FilterInsert; version 0 records always give 5000 Hz.
class LowPassModifier final : public GroupModifier {
 public:
  static constexpr u32 kDefaultCutoff = 5000;

  LowPassModifier() : GroupModifier(1) {}
  u32 Read(StreamReader& reader) override;
  void Clear() override { cutoff = kDefaultCutoff; }
  void CopyFrom(const GroupModifier& other) override;
  u32 MemorySize() const override { return sizeof(*this); }

  u32 cutoff = kDefaultCutoff;  // Hz
};

// Kind 2: the distances of DistanceAttenuationInsert, scaled.
class DistanceScalingModifier final : public GroupModifier {
 public:
  DistanceScalingModifier() : GroupModifier(2) {}
  u32 Read(StreamReader& reader) override;
  void Clear() override;
  void CopyFrom(const GroupModifier& other) override;
  u32 MemorySize() const override { return sizeof(*this); }
  // One axis's near, far and cut-off distances moved toward their scaled values by the amount,
  // and the roll-off multiplier; a negative cut-off stays.
  void Apply(f32* nearDistance, f32* farDistance, f32* cutoffDistance, f32* rolloffMultiplier) const;

  f32 nearScale = 1.0f;
  f32 farRangeScale = 1.0f;
  f32 cutoffRangeScale = 1.0f;
  f32 rolloffScale = 1.0f;
};

// Kind 3: an effect on the group, with its own compressor set made at construction.
class EffectModifier final : public GroupModifier {
 public:
  EffectModifier();
  ~EffectModifier() override { Clear(); }
  // Version 0 reads the set's chunk stream; other versions read nothing more.
  u32 Read(StreamReader& reader) override;
  // Destroys the set.
  void Clear() override;
  // Copies the other's set parameters into the own set.
  void CopyFrom(const GroupModifier& other) override;
  u32 MemorySize() const override { return sizeof(*this); }

  CompressorParams* effect = nullptr;
};

// Kinds 0 to 3; null for any other kind.
GroupModifier* CreateGroupModifier(u32 kind);
GroupModifier* CloneGroupModifier(const GroupModifier* modifier);

// An insert of a micro (listener).
class MicroInsert {
 public:
  MicroInsert(u32 insertKind) : kind(insertKind) {}
  MicroInsert(const MicroInsert&) = delete;
  MicroInsert& operator=(const MicroInsert&) = delete;
  virtual ~MicroInsert() = default;

  // The stored record; withVersion says whether a version word comes first (older micro
  // configurations store the directivity's keys without it). 0 when cut short, else 1.
  virtual u32 Read(StreamReader& reader, bool withVersion) = 0;
  virtual void Clear() = 0;
  // Takes the other's parameters when it is of the same kind, else clears.
  virtual void CopyFrom(const MicroInsert& other) = 0;

  u32 kind;
};

// Kind 1: level and cut-off by the angle off the micro's axis (degrees) and by distance.
class MicroDirectivityRecord final : public MicroInsert {
 public:
  MicroDirectivityRecord() : MicroInsert(1) {}
  ~MicroDirectivityRecord() override { Clear(); }
  u32 Read(StreamReader& reader, bool withVersion) override;
  void Clear() override;
  void CopyFrom(const MicroInsert& other) override;

  u32 levelByAngle = 0;
  u32 cutoffByAngle = 0;
  u32 levelByDistance = 0;
  u32 cutoffByDistance = 0;
};

// Kind 2: the pans a micro hears, rescaled or clamped into its ranges.
class MicroPanRemapRecord final : public MicroInsert {
 public:
  static constexpr u32 kRescale = 0;
  static constexpr u32 kClamp = 1;

  MicroPanRemapRecord() : MicroInsert(2) {}
  u32 Read(StreamReader& reader, bool withVersion) override;
  void Clear() override;
  void CopyFrom(const MicroInsert& other) override;
  // One channel's pan: rescaled from [-1, 1] into the ranges (mode 0) or clamped into them
  // (mode 1); any other mode leaves it.
  void Remap(f32* x, f32* y) const;

  f32 xMin = -1.0f;
  f32 xMax = 1.0f;
  f32 yMin = -1.0f;
  f32 yMax = 1.0f;
  u32 mode = kRescale;
};

// Kinds 1 and 2; null for any other kind.
MicroInsert* CreateMicroInsert(u32 kind);
MicroInsert* CloneMicroInsert(const MicroInsert* insert);

// A group as a mix defines it (the newer group record): its id, output and level, its
// modifiers, its four aux sends and its state word.
struct GroupDef {
  static constexpr u32 kAuxSlots = 4;

  GroupDef() = default;
  GroupDef(const GroupDef&) = delete;
  GroupDef& operator=(const GroupDef&) = delete;
  ~GroupDef();

  // The stored record; 0 when cut short or when a modifier's kind is unknown (its record has
  // no length to pass over, so the rest would be misread).
  u32 Read(StreamReader& reader);

  u32 mu_GroupId = 0;
  u32 mu_OutputId = 0;
  s32 mi_GroupLevel = 0;
  GroupModifier** modifiers = nullptr;
  u32 mi_InsertCount = 0;
  GroupAuxSend* auxSends[kAuxSlots] = {};
  u32 state = 0;  // 4: the group is not in use
};

// A mix's ducking: how its level automation follows an input.
struct DuckingDef {
  DuckingDef() = default;
  DuckingDef(const DuckingDef&) = delete;
  DuckingDef& operator=(const DuckingDef&) = delete;
  ~DuckingDef();

  // The stored record: version 0 only (0 for any other, nothing more read), or a record cut
  // short. The curve key is handed to the loading service whatever its value.
  u32 Read(StreamReader& reader);

  u32 endRule = 2;
  u32 silentFlag = 0;
  u32 inputSelector = 1;
  f32 inputSmoothing = 1.0f;
  f32 rampTarget = 0.0f;
  f32 rampTime = 0.0f;
  u32 curve = 0;
};

}  // namespace SLib

// Insert descriptions: the parameter blocks a sound descriptor carries (at most 32) that shape a
// playing sound every frame: pitch, Doppler, envelopes, pan, distance attenuation, volume,
// parameter links, filters, the first output's level, cones, micro directivity, sources and
// category tags. Each kind has one class (kinds 8 to 23 share the parameter link, which keeps its
// kind); a description reads its stored record by the record version of its tag word, and is
// copied when a descriptor inherits it from its parent. Curves are held by reference (32-bit
// words the loading service fills) and given back when the description goes.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;

namespace SLib {

class InsertRecord {
 public:
  // Kinds 1 to 29.
  static constexpr u32 kFirstKind = 1;
  static constexpr u32 kLastKind = 29;
  // The channel-mask bit of the source's low-frequency channel.
  static constexpr u32 kLowFrequencyChannel = 0x100;

  InsertRecord(u16 recordKind, u16 currentVersion) : version(currentVersion), kind(recordKind) {}
  InsertRecord(const InsertRecord&) = delete;
  InsertRecord& operator=(const InsertRecord&) = delete;
  virtual ~InsertRecord() = default;

  // Copies every parameter of a description of the same kind; curves held are given back and
  // the other's are taken with one more use each.
  virtual void CopyFrom(const InsertRecord& other) = 0;
  // Reads the record stored at the given version; 0 for a version the kind rejects or a record
  // cut short, else 1. The data file is not used.
  virtual u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) = 0;
  // The bytes the description holds: its own size and, per curve held, 36 + 20 per key.
  virtual u32 MemorySize() const = 0;

  u16 version;
  u16 kind;
  // The channel mask of kinds 6, 8 to 23 and 26 (bits 0-7 source channels, bit 8 the
  // low-frequency channel, 0 every channel); the flags of kind 24; 0 for the others.
  u32 insertFlags = 0;
};

namespace desc {

// Kind 1: a pitch factor drawn between the minimum and the maximum.
class RandomPitchInsert final : public InsertRecord {
 public:
  RandomPitchInsert() : InsertRecord(1, 0) {}
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override { return sizeof(*this); }

  f32 baseFactor = 1.0f;
  f32 maxFactor = 1.02f;
  f32 minFactor = 0.98f;
  // The last factor drawn, shared by every instance (their run-time state); never stored.
  mutable f32 lastFactor = 1.0f;
};

// Kind 2: pitch (and optionally volume) by the speed between source and micro.
class DopplerInsert final : public InsertRecord {
 public:
  DopplerInsert() : InsertRecord(2, 2) {}
  ~DopplerInsert() override;
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override;

  f32 strength = 1.0f;
  f32 maxPitch = 10.0f;
  f32 minPitch = 1.0f;
  u32 volumeCurve = 0;  // volume by speed
  u32 pitchCurve = 0;   // pitch by speed
};

// Kinds 3 and 4: a volume curve in decibels over the envelope's time.
class EnvelopeInsert : public InsertRecord {
 public:
  // At most this duration the envelope runs in the curve's own time units.
  static constexpr f32 kCurveTimeDuration = 0.01f;

  EnvelopeInsert(u16 recordKind) : InsertRecord(recordKind, 1) {}
  ~EnvelopeInsert() override;
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override;

  u32 volumeCurve = 0;
  f32 duration = 0.0f;  // seconds
};

class AttackEnvelopeInsert final : public EnvelopeInsert {
 public:
  AttackEnvelopeInsert() : EnvelopeInsert(3) {}
};

class ReleaseEnvelopeInsert final : public EnvelopeInsert {
 public:
  ReleaseEnvelopeInsert() : EnvelopeInsert(4) {}
};

// Kind 5: where each channel sits, per axis X (0) and Y (1).
class PanInsert final : public InsertRecord {
 public:
  static constexpr u32 kChannels = 8;
  static constexpr u32 kNewestVersion = 4102;
  // Flags and per-channel mode words.
  static constexpr u32 kFlag3D = 1u << 16;
  static constexpr u32 kFlagStatic = 1u << 17;
  static constexpr u32 kFlagInvertBlend = 1u << 19;
  static constexpr u32 kFlagRandomMono = 1u << 20;
  static constexpr u32 kFlagNoMicroRemap = 1u << 21;
  static constexpr u32 kModeBits = kFlag3D | kFlagStatic | kFlagInvertBlend;
  // The legacy table: five levels per channel.
  static constexpr u32 kLegacyLevels = 5;

  PanInsert() : InsertRecord(5, kNewestVersion) {}
  ~PanInsert() override { FreeLegacyTable(); }
  // Copies all but the legacy table.
  void CopyFrom(const InsertRecord& other) override;
  // Versions up to 4102; a channel count above 8 is refused.
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override { return sizeof(*this); }
  void FreeLegacyTable();

  u32 flags = 0;
  f32 staticPan[2][kChannels] = {};
  f32 strength[2] = {1.0f, 1.0f};
  f32 minimum[2] = {-1.0f, -1.0f};
  f32 maximum[2] = {1.0f, 1.0f};
  f32 blend[2] = {};
  f32 nearDistance = 0.0f;
  f32 farDistance = 1.0f;
  f32 randomMin[2] = {-1.0f, -1.0f};
  f32 randomMax[2] = {1.0f, 1.0f};
  u32 modes[kChannels] = {};
  // kChannels x kLegacyLevels levels of records 4098 to 4101, read only by the conversion of
  // descriptors below version 10; null otherwise.
  s32* legacyTable = nullptr;
};

// Kind 6: level by distance, spherical or along the instance's axes.
class DistanceAttenuationInsert final : public InsertRecord {
 public:
  DistanceAttenuationInsert() : InsertRecord(6, 3) {}
  ~DistanceAttenuationInsert() override;
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override;

  u32 flags = 1;  // bit 0 spherical, bits 1-3 along axes 0-2
  f32 nearDistance[3] = {20.0f, 20.0f, 20.0f};
  f32 farDistance[3] = {168.0f, 168.0f, 168.0f};
  f32 cutoffDistance[3] = {500.0f, 500.0f, 500.0f};
  f32 segmentLength = 0.0f;
  f32 rolloff[3] = {2.8205557f, 2.8205557f, 2.8205557f};
  f32 slope[3] = {0.00014975155f, 0.00014975155f, 0.00014975155f};
  f32 levelAtFar[3] = {0.049717516f, 0.049717516f, 0.049717516f};
  u32 levelCurve[3] = {};  // level by distance, per axis
};

// Kind 7: a fixed volume offset.
class VolumeOffsetInsert final : public InsertRecord {
 public:
  VolumeOffsetInsert() : InsertRecord(7, 0) {}
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override { return sizeof(*this); }

  s32 volumeOffset = 0;  // millibels
};

// Kinds 8 to 23: an input drives a target through a curve.
class ParameterLinkInsert final : public InsertRecord {
 public:
  static constexpr u32 kNewestVersion = 4101;
  static constexpr u32 kBehaviourDefault = 1u << 23;

  explicit ParameterLinkInsert(u16 recordKind) : InsertRecord(recordKind, kNewestVersion) {}
  ~ParameterLinkInsert() override;
  void CopyFrom(const InsertRecord& other) override;
  // Versions up to 4101.
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override;

  u32 Input() const { return flags & 0xFF; }
  u32 Target() const { return (flags >> 8) & 0xFF; }

  u32 flags = 0x00800101;  // bits 0-7 input, 8-15 target, 16-24 behaviour
  u32 curve = 0;
  f32 rampDuration = 0.0f;
  f32 rampEnd = 0.0f;
  f32 smoothing = 1.0f;
};

// Kind 24: low-pass and high-pass cut-offs, by distance through curves.
class FilterInsert final : public InsertRecord {
 public:
  static constexpr u32 kFlagOcclusion = 1u << 31;
  static constexpr u32 kFlagPropagation = 1u << 30;

  FilterInsert() : InsertRecord(24, 5) {}
  ~FilterInsert() override;
  void CopyFrom(const InsertRecord& other) override;
  // Versions 1 to 5; a filter sub-record other than version 0 is rejected.
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override;

  u32 filterType = 0;  // 0 low-pass, 1 high-pass, 2 both
  u32 lowPassCutoff = 5000;   // Hz
  u32 highPassCutoff = 50;    // Hz
  u32 occlusionFloor = 50;    // Hz
  u32 lowPassCurve = 0;   // low-pass cut-off by distance
  u32 highPassCurve = 0;  // high-pass cut-off by distance
};

// Kind 25: the level of the first output, fixed or by curve.
class Output1LevelInsert final : public InsertRecord {
 public:
  static constexpr u32 kUseCurve = 0x1;

  Output1LevelInsert() : InsertRecord(25, 2) {}
  ~Output1LevelInsert() override;
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override;

  s32 level = 0;  // millibels
  u32 flags = 0;
  u32 levelCurve = 0;
};

// Kind 26: level and cut-off by the angle off the sound's orientation.
class ConeInsert final : public InsertRecord {
 public:
  ConeInsert() : InsertRecord(26, 2) {}
  ~ConeInsert() override;
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override;

  f32 innerCosine = 0.867f;
  f32 outerCosine = 0.506f;
  u32 levelCurve = 0;   // level by cone
  u32 cutoffCurve = 0;  // cut-off by cone
  mth::Vector3 orientation = {1.0f, 0.0f, 0.0f};  // in the sound's own frame
};

// Kind 27: the micros' directivity applies; no record.
class MicroDirectivityInsert final : public InsertRecord {
 public:
  MicroDirectivityInsert() : InsertRecord(27, 1) {}
  void CopyFrom(const InsertRecord&) override {}
  u32 Read(StreamReader&, DataFileHeader*, u32) override { return 1; }
  u32 MemorySize() const override { return sizeof(*this); }
};

// Kind 28: the sound plays from the instance's source lists.
class SourcesInsert final : public InsertRecord {
 public:
  SourcesInsert() : InsertRecord(28, 0) {}
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override { return sizeof(*this); }

  u32 word = 0;
};

// Kind 29: the instance is counted under a key in the categories of the mask.
class CategoryTagInsert final : public InsertRecord {
 public:
  CategoryTagInsert() : InsertRecord(29, 0) {}
  void CopyFrom(const InsertRecord& other) override;
  u32 Read(StreamReader& reader, DataFileHeader* file, u32 recordVersion) override;
  u32 MemorySize() const override { return sizeof(*this); }

  u32 key = 0;
  u32 categoryMask = 0;  // bits 0-15
};

}  // namespace desc

// The description of a kind (1 to 29) with its defaults; null for any other kind or without
// memory.
InsertRecord* CreateInsertRecord(u32 kind);
// A description of the record's kind copied from it; null for null or without memory.
InsertRecord* CloneInsertRecord(const InsertRecord* record);

}  // namespace SLib

/*
 * Builds insert records by kind number, fills them from a stream and copies them.
 * CreateInsertRecord picks the class; Read then takes the fields in stored order, with
 * recordVersion deciding which ones are there and older layouts converted to the current fields. A
 * field that a version lacks keeps the value it had before the call. Curves are held by reference:
 * Read requests them, CopyFrom goes through SetCurveRef and the destructors release them. Read
 * returns 0 on failure and may leave the record partly filled.
 */
#include "slib/data/insertrecords.h"

#include <new>

#include "engine/base/math/streamread.h"
#include "slib/data/recordfields.h"

namespace SLib {

namespace {

// The channel-mask bit of a stored u16 channel: none for 0xFFFF, and none for a channel past
// the low-frequency bit, which no source has.
u32 InsertChannelBit(u16 channel) { return channel <= 8 ? 1u << channel : 0; }

// The cast is unchecked, so both records must be of the same class. CloneInsertRecord meets this
// by creating the copy from the source's own kind.
template <class T>
const T& SameKind(const InsertRecord& other) {
  return static_cast<const T&>(other);
}

}  // namespace

namespace desc {

// ---- Kind 1.

void RandomPitchInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<RandomPitchInsert>(other);
  baseFactor = o.baseFactor;
  maxFactor = o.maxFactor;
  minFactor = o.minFactor;
}

u32 RandomPitchInsert::Read(StreamReader& reader, DataFileHeader*, u32) {
  FieldReader in(reader);
  in.F32(&baseFactor, "mf_BaseFactor");
  in.F32(&maxFactor, "mf_MaxFactor");
  in.F32(&minFactor, "mf_MinFactor");
  return in.Ok();
}

// ---- Kind 2.

DopplerInsert::~DopplerInsert() {
  ReleaseCurveRef(volumeCurve);
  ReleaseCurveRef(pitchCurve);
}

void DopplerInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<DopplerInsert>(other);
  strength = o.strength;
  maxPitch = o.maxPitch;
  minPitch = o.minPitch;
  // Curve references go through SetCurveRef, not plain assignment, because this record's
  // destructor releases them: a bare copy would give back a use that was never taken.
  SetCurveRef(volumeCurve, o.volumeCurve);
  SetCurveRef(pitchCurve, o.pitchCurve);
}

u32 DopplerInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  FieldReader in(reader);
  in.F32(&strength, "mf_Strength");
  in.F32(&maxPitch, "mf_MaxPitch");
  // Version 0 ends after maxPitch; minPitch and both curves then keep their earlier values.
  if (recordVersion >= 1) {
    in.F32(&minPitch, "mf_MinPitch");
    in.Curve(&volumeCurve, "volumeCurve");
    in.Curve(&pitchCurve, "pitchCurve");
  }
  return in.Ok();
}

// Counts the curves as well as the object, so a curve shared by several records is counted in each
// of them.
u32 DopplerInsert::MemorySize() const {
  return sizeof(*this) + CurveMemorySize(volumeCurve) + CurveMemorySize(pitchCurve);
}

// ---- Kinds 3 and 4.

EnvelopeInsert::~EnvelopeInsert() { ReleaseCurveRef(volumeCurve); }

void EnvelopeInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<EnvelopeInsert>(other);
  SetCurveRef(volumeCurve, o.volumeCurve);
  duration = o.duration;
}

u32 EnvelopeInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  FieldReader in(reader);
  in.Curve(&volumeCurve, "volumeCurve");
  // Version 0 holds the curve alone and leaves duration unchanged.
  if (recordVersion >= 1) in.F32(&duration, "mf_Duration");
  return in.Ok();
}

u32 EnvelopeInsert::MemorySize() const { return sizeof(*this) + CurveMemorySize(volumeCurve); }

// ---- Kind 5.

void PanInsert::FreeLegacyTable() {
  delete[] legacyTable;
  legacyTable = nullptr;
}

// Copies everything but legacyTable, which the destination keeps as it is. FreeLegacyTable deletes
// that array, so copying the pointer would leave two records owning one allocation.
void PanInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<PanInsert>(other);
  flags = o.flags;
  for (u32 axis = 0; axis < 2; ++axis) {
    for (u32 c = 0; c < kChannels; ++c) staticPan[axis][c] = o.staticPan[axis][c];
    strength[axis] = o.strength[axis];
    minimum[axis] = o.minimum[axis];
    maximum[axis] = o.maximum[axis];
    blend[axis] = o.blend[axis];
    randomMin[axis] = o.randomMin[axis];
    randomMax[axis] = o.randomMax[axis];
  }
  nearDistance = o.nearDistance;
  farDistance = o.farDistance;
  for (u32 c = 0; c < kChannels; ++c) modes[c] = o.modes[c];
}

u32 PanInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  if (recordVersion > kNewestVersion) return 0;
  FieldReader in(reader);
  in.U32(&flags, "mu_Flags");
  // Versions below 4096 store one pan value per axis, which goes to channel 0, and a maximum
  // without a minimum. The range is taken as symmetric: a maximum of 0.8 gives a minimum of -0.8.
  // Bit 18 of the stored flags is dropped.
  if (recordVersion < 4096) {
    flags &= ~(1u << 18);
    for (u32 axis = 0; axis < 2; ++axis) {
      in.F32(&staticPan[axis][0], "mf_StaticPan");
      in.F32(&strength[axis], "mf_Strength");
      in.F32(&maximum[axis], "mf_Max");
      minimum[axis] = -maximum[axis];
      in.F32(&blend[axis], "mf_3DBlend");
    }
    in.F32(&nearDistance, "mf_Near");
    in.F32(&farDistance, "mf_Far");
    return in.Ok();
  }
  // The mode bits are rebuilt below from the channel modes, so stored ones must not survive. A
  // version 4096 record has no modes and ends with these bits clear.
  flags &= ~kModeBits;
  u32 channels = kChannels;
  // Versions 4096 to 4099 store their own channel count; from 4100 on a record holds all
  // kChannels.
  if (recordVersion < 4100) in.U32(&channels, "mu_ChannelCount");
  // The per-channel arrays hold eight channels.
  if (!in.Ok() || channels > kChannels) return 0;
  for (u32 axis = 0; axis < 2; ++axis) {
    for (u32 c = 0; c < channels; ++c) in.F32(&staticPan[axis][c], "mf_StaticPan");
    in.F32(&strength[axis], "mf_Strength");
    in.F32(&minimum[axis], "mf_Min");
    in.F32(&maximum[axis], "mf_Max");
    in.F32(&blend[axis], "mf_3DBlend");
  }
  in.F32(&nearDistance, "mf_Near");
  in.F32(&farDistance, "mf_Far");
  if (recordVersion >= 4097) {
    // Versions 4097 to 4099 have one more word ahead of the modes; without the skip each mode
    // would be read one word early.
    if (recordVersion < 4100) in.Skip(4);
    for (u32 c = 0; c < channels; ++c) {
      in.U32(&modes[c], "mu_ChannelMode");
      // The flags gather the modes of all channels read, so a mode bit set here means at least one
      // channel uses it.
      flags |= modes[c] & kModeBits;
    }
  }
  // Only versions 4098 to 4101 carry this table. The old one is freed first so that a second Read
  // does not leak it.
  if (recordVersion >= 4098 && recordVersion <= 4101) {
    FreeLegacyTable();
    legacyTable = new (std::nothrow) s32[kChannels * kLegacyLevels];
    if (!legacyTable) return 0;
    // Channels past the stored count are not read below, so they keep this -10000. With a count of
    // 2, rows 2 to 7 stay at it.
    for (u32 i = 0; i < kChannels * kLegacyLevels; ++i) legacyTable[i] = -10000;
    for (u32 c = 0; c < channels; ++c) {
      // In version 4098 seven extra words stand before each channel's levels, so the skip belongs
      // inside the loop.
      if (recordVersion == 4098) in.Skip(7 * 4);
      for (u32 l = 0; l < kLegacyLevels; ++l) in.S32(&legacyTable[c * kLegacyLevels + l], "mi_Level");
    }
  }
  if (recordVersion >= 4101) {
    // Both maxima are stored before both minima, unlike the ranges above, which go axis by axis
    // with the minimum first.
    in.F32(&randomMax[0], "mf_RandomMaxX");
    in.F32(&randomMax[1], "mf_RandomMaxY");
    in.F32(&randomMin[0], "mf_RandomMinX");
    in.F32(&randomMin[1], "mf_RandomMinY");
  }
  return in.Ok();
}

// ---- Kind 6.

DistanceAttenuationInsert::~DistanceAttenuationInsert() {
  for (u32& curve : levelCurve) ReleaseCurveRef(curve);
}

void DistanceAttenuationInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<DistanceAttenuationInsert>(other);
  flags = o.flags;
  for (u32 a = 0; a < 3; ++a) {
    nearDistance[a] = o.nearDistance[a];
    farDistance[a] = o.farDistance[a];
    cutoffDistance[a] = o.cutoffDistance[a];
    rolloff[a] = o.rolloff[a];
    slope[a] = o.slope[a];
    levelAtFar[a] = o.levelAtFar[a];
    SetCurveRef(levelCurve[a], o.levelCurve[a]);
  }
  segmentLength = o.segmentLength;
  insertFlags = o.insertFlags;
}

u32 DistanceAttenuationInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  FieldReader in(reader);
  in.U32(&flags, "mu_Flags");
  // The three distances are stored together for each index, while rolloff, slope and levelAtFar
  // follow as whole arrays. Merging the loops would misread the record.
  for (u32 a = 0; a < 3; ++a) {
    in.F32(&nearDistance[a], "mf_Near");
    in.F32(&farDistance[a], "mf_Far");
    in.F32(&cutoffDistance[a], "mf_CutOff");
  }
  in.F32(&segmentLength, "mf_SegmentLength");
  for (f32& v : rolloff) in.F32(&v, "mf_RollOff");
  for (f32& v : slope) in.F32(&v, "mf_Slope");
  for (f32& v : levelAtFar) in.F32(&v, "mf_LevelAtFar");
  // Version 1 names its channels by two u16 values, turned here into the mask that later versions
  // store directly. Channel 2 gives 0x4, and a centre other than 0xFFFF adds the low-frequency
  // bit. Flag 0x10 adds that bit too, so flags 0x30 can be cleared only after the test. Version 0
  // has neither form and leaves insertFlags alone.
  if (recordVersion == 1) {
    u16 channel = 0, centre = 0;
    in.U16(&channel, "mu16_Channel");
    in.U16(&centre, "mu16_Center");
    insertFlags = InsertChannelBit(channel);
    if (centre != 0xFFFF || (flags & 0x10)) insertFlags |= kLowFrequencyChannel;
    flags &= ~0x30u;
  } else if (recordVersion >= 2) {
    in.U32(&insertFlags, "mu_InsertFlag");
  }
  if (recordVersion >= 3)
    for (u32& curve : levelCurve) in.Curve(&curve, "levelCurve");
  return in.Ok();
}

u32 DistanceAttenuationInsert::MemorySize() const {
  u32 size = sizeof(*this);
  for (u32 curve : levelCurve) size += CurveMemorySize(curve);
  return size;
}

// ---- Kind 7.

void VolumeOffsetInsert::CopyFrom(const InsertRecord& other) {
  volumeOffset = SameKind<VolumeOffsetInsert>(other).volumeOffset;
}

u32 VolumeOffsetInsert::Read(StreamReader& reader, DataFileHeader*, u32) {
  FieldReader in(reader);
  in.S32(&volumeOffset, "mi_VolumeOffset");
  return in.Ok();
}

// ---- Kinds 8 to 23.

ParameterLinkInsert::~ParameterLinkInsert() { ReleaseCurveRef(curve); }

void ParameterLinkInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<ParameterLinkInsert>(other);
  flags = o.flags;
  SetCurveRef(curve, o.curve);
  rampDuration = o.rampDuration;
  rampEnd = o.rampEnd;
  smoothing = o.smoothing;
  insertFlags = o.insertFlags;
}

u32 ParameterLinkInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  // A version past the newest is refused before anything is read, so the record stays unchanged.
  if (recordVersion > kNewestVersion) return 0;
  FieldReader in(reader);
  in.U32(&flags, "mu_Flags");
  in.Curve(&curve, "curve");
  if (recordVersion >= 4096) {
    in.F32(&rampDuration, "mf_RampDuration");
    in.F32(&rampEnd, "mf_RampEndValue");
  }
  if (recordVersion >= 4097) {
    // From 4097 on, 516 bytes are passed over here; they must be consumed for insertFlags and
    // smoothing to be read from the right place.
    in.Skip(4);
    in.Skip(512);
    flags &= ~(3u << 25);
    // Targets 0x09 to 0x10 were one channel's volume each: now the channel mask says which
    // channel and the target is the volume.
    if (recordVersion < 4098) {
      // Target 0x0B, for example, gives insertFlags 1 << 2 = 0x4, and bits 8 to 15 of the flags
      // become 0x01.
      const u32 target = Target();
      if (target >= 0x09 && target <= 0x10) {
        insertFlags = 1u << (target - 0x09);
        flags = (flags & ~0xFF00u) | 0x0100u;
      }
    }
  }
  if (recordVersion >= 4099) {
    in.U32(&insertFlags, "mu_InsertFlag");
    // Input 0x33 has bits 20 to 22 replaced by the default whatever was stored, while bit 23 is
    // kept. Other inputs get the default only when bits 20 to 23 are all clear.
    if (Input() == 0x33) {
      flags = (flags & ~(7u << 20)) | kBehaviourDefault;
    } else if ((flags & (0xFu << 20)) == 0) {
      flags |= kBehaviourDefault;
    }
  }
  // With a channel mask, target 0x02 becomes 0x01; with a mask of 0 it stays. The test has to
  // follow the reading of insertFlags, since it depends on the mask.
  if (recordVersion >= 4097 && insertFlags != 0 && Target() == 0x02) flags = (flags & ~0xFF00u) | 0x0100u;
  if (recordVersion >= 4100) in.F32(&smoothing, "mf_SmoothFactor");
  return in.Ok();
}

u32 ParameterLinkInsert::MemorySize() const { return sizeof(*this) + CurveMemorySize(curve); }

// ---- Kind 24.

FilterInsert::~FilterInsert() {
  ReleaseCurveRef(lowPassCurve);
  ReleaseCurveRef(highPassCurve);
}

void FilterInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<FilterInsert>(other);
  filterType = o.filterType;
  lowPassCutoff = o.lowPassCutoff;
  highPassCutoff = o.highPassCutoff;
  occlusionFloor = o.occlusionFloor;
  insertFlags = o.insertFlags;
  SetCurveRef(lowPassCurve, o.lowPassCurve);
  SetCurveRef(highPassCurve, o.highPassCurve);
}

u32 FilterInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  // Versions 1 to 5 are known; version 0 is refused along with newer ones.
  if (recordVersion == 0 || recordVersion > 5) return 0;
  FieldReader in(reader);
  if (recordVersion <= 3) {
    in.U32(&lowPassCutoff, "lowFrequencyCut");
    // A stored 0 in these versions is replaced by a cutoff of 20000. From version 4 on the stored
    // value is kept, even 0.
    if (lowPassCutoff == 0) lowPassCutoff = 20000;
  } else {
    // From version 4 on the filter has a version word of its own, and only 0 is accepted. A failed
    // read of that word is refused too.
    if (in.Word("mu_FilterVersion") != 0 || !in.Ok()) return 0;
    in.U32(&filterType, "mu_FilterType");
    in.U32(&lowPassCutoff, "mu_LowPassCutoff");
    in.U32(&highPassCutoff, "mu_HighPassCutoff");
  }
  in.Curve(&lowPassCurve, "lowPassCurve");
  if (recordVersion >= 2) {
    in.U32(&insertFlags, "mu_InsertFlag");
    in.U32(&occlusionFloor, "m_occlusionFrequency");
  }
  // The high-pass curve came with version 5 and sits at the end, after the mask and the occlusion
  // floor, not beside the low-pass curve.
  if (recordVersion >= 5) in.Curve(&highPassCurve, "highPassCurve");
  return in.Ok();
}

u32 FilterInsert::MemorySize() const {
  return sizeof(*this) + CurveMemorySize(lowPassCurve) + CurveMemorySize(highPassCurve);
}

// ---- Kind 25.

Output1LevelInsert::~Output1LevelInsert() { ReleaseCurveRef(levelCurve); }

void Output1LevelInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<Output1LevelInsert>(other);
  level = o.level;
  flags = o.flags;
  SetCurveRef(levelCurve, o.levelCurve);
}

u32 Output1LevelInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  FieldReader in(reader);
  in.S32(&level, "mi_Level");
  if (recordVersion >= 1) {
    in.U32(&flags, "mu_Flags");
    in.Curve(&levelCurve, "levelCurve");
  }
  return in.Ok();
}

u32 Output1LevelInsert::MemorySize() const { return sizeof(*this) + CurveMemorySize(levelCurve); }

// ---- Kind 26.

ConeInsert::~ConeInsert() {
  ReleaseCurveRef(levelCurve);
  ReleaseCurveRef(cutoffCurve);
}

void ConeInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<ConeInsert>(other);
  innerCosine = o.innerCosine;
  outerCosine = o.outerCosine;
  SetCurveRef(levelCurve, o.levelCurve);
  SetCurveRef(cutoffCurve, o.cutoffCurve);
  orientation = o.orientation;
  insertFlags = o.insertFlags;
}

u32 ConeInsert::Read(StreamReader& reader, DataFileHeader*, u32 recordVersion) {
  FieldReader in(reader);
  // Two leading words are passed over; the cosines start after them.
  in.Skip(4);
  in.Skip(4);
  in.F32(&innerCosine, "mf_InnerCos");
  in.F32(&outerCosine, "mf_OuterCos");
  in.Curve(&levelCurve, "levelCurve");
  in.Curve(&cutoffCurve, "cutoffCurve");
  // The vector is read straight from the reader, past the FieldReader, so it is tried only while
  // the earlier reads have succeeded. Anything but 12 bytes, three f32, is passed on through Fail
  // so that the final Ok reports it.
  if (in.Ok() && ReadVector3(reader, &orientation, "mt_Orientation") != 12) in.Fail();
  if (recordVersion >= 2) {
    in.U32(&insertFlags, "mu_InsertFlag");
  } else {
    u16 channel = 0, centre = 0;
    in.U16(&channel, "mu16_Channel");
    in.U16(&centre, "mu16_Center");
    insertFlags = InsertChannelBit(channel);
    // Only 0xFFFF means no centre, so a stored 0 still adds the low-frequency bit.
    if (centre != 0xFFFF) insertFlags |= kLowFrequencyChannel;
  }
  return in.Ok();
}

u32 ConeInsert::MemorySize() const {
  return sizeof(*this) + CurveMemorySize(levelCurve) + CurveMemorySize(cutoffCurve);
}

// ---- Kinds 28 and 29.

void SourcesInsert::CopyFrom(const InsertRecord& other) { word = SameKind<SourcesInsert>(other).word; }

u32 SourcesInsert::Read(StreamReader& reader, DataFileHeader*, u32) {
  FieldReader in(reader);
  in.U32(&word, "mu_Word");
  return in.Ok();
}

void CategoryTagInsert::CopyFrom(const InsertRecord& other) {
  const auto& o = SameKind<CategoryTagInsert>(other);
  key = o.key;
  categoryMask = o.categoryMask;
}

u32 CategoryTagInsert::Read(StreamReader& reader, DataFileHeader*, u32) {
  FieldReader in(reader);
  in.U32(&key, "mu_Key");
  in.U32(&categoryMask, "mu_CategoryMask");
  return in.Ok();
}

}  // namespace desc

// Returns a new record that the caller owns, or null for an unknown kind such as 0 or 30. A failed
// allocation also gives null, so null alone does not tell the two apart.
InsertRecord* CreateInsertRecord(u32 kind) {
  using namespace desc;
  // Sixteen kinds share one class, so the number is passed on to the record; the other classes are
  // built without it.
  if (kind >= 8 && kind <= 23) return new (std::nothrow) ParameterLinkInsert(static_cast<u16>(kind));
  switch (kind) {
    case 1: return new (std::nothrow) RandomPitchInsert();
    case 2: return new (std::nothrow) DopplerInsert();
    case 3: return new (std::nothrow) AttackEnvelopeInsert();
    case 4: return new (std::nothrow) ReleaseEnvelopeInsert();
    case 5: return new (std::nothrow) PanInsert();
    case 6: return new (std::nothrow) DistanceAttenuationInsert();
    case 7: return new (std::nothrow) VolumeOffsetInsert();
    case 24: return new (std::nothrow) FilterInsert();
    case 25: return new (std::nothrow) Output1LevelInsert();
    case 26: return new (std::nothrow) ConeInsert();
    case 27: return new (std::nothrow) MicroDirectivityInsert();
    case 28: return new (std::nothrow) SourcesInsert();
    case 29: return new (std::nothrow) CategoryTagInsert();
    default: return nullptr;
  }
}

// A null record gives null, and so does a copy that cannot be created. The copy holds its own uses
// of the curves, so either record may be deleted first.
InsertRecord* CloneInsertRecord(const InsertRecord* record) {
  if (!record) return nullptr;
  InsertRecord* copy = CreateInsertRecord(record->kind);
  if (copy) copy->CopyFrom(*record);
  return copy;
}

}  // namespace SLib

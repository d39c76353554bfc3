/*
 * Loads, resets, copies and destroys the small polymorphic records that mixes and micro
 * configurations own. A group's Read drives the modifier side: it takes a kind word from the
 * stream, has the factory build the matching object, and lets that object read its own fields from
 * the same stream. Records have no stored length, so each Read must consume exactly its own words
 * or everything after it is misread. Cloning goes through the same factories, which gives the
 * unchecked downcasts in the modifiers' CopyFrom methods the right type.
 */
#include "slib/data/mixrecords.h"

#include <new>

#include "engine/base/stream/datastream.h"
#include "slib/data/effectparams.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/recordfields.h"
#include "slib/data/sounddata.h"

namespace SLib {

// ---- Group modifiers.

u32 PanRangeModifier::Read(StreamReader& reader) {
  FieldReader in(reader);
  // Version 0 stores no ranges, so only the version word is consumed and the members keep what
  // they held. Other versions store X and Y pairs: both strengths, then both minimums, then both
  // maximums.
  if (in.Word("u_Version") != 0) {
    for (f32& v : strength) in.F32(&v, "mf_Strength");
    for (f32& v : minimum) in.F32(&v, "mf_Min");
    for (f32& v : maximum) in.F32(&v, "mf_Max");
  }
  return in.Ok();
}

void PanRangeModifier::Clear() {
  for (u32 axis = 0; axis < 2; ++axis) {
    strength[axis] = 1.0f;
    minimum[axis] = -1.0f;
    maximum[axis] = 1.0f;
  }
}

// The downcast is unchecked, so the caller must pass a modifier of the same kind. The amount is
// not copied.
void PanRangeModifier::CopyFrom(const GroupModifier& other) {
  const auto& o = static_cast<const PanRangeModifier&>(other);
  for (u32 axis = 0; axis < 2; ++axis) {
    strength[axis] = o.strength[axis];
    minimum[axis] = o.minimum[axis];
    maximum[axis] = o.maximum[axis];
  }
}

u32 LowPassModifier::Read(StreamReader& reader) {
  FieldReader in(reader);
  const u32 version = in.Word("u_Version");
  in.U32(&cutoff, "mu_Cutoff");
  // A version 0 record still stores a cut-off word. It is read first to keep the stream in step,
  // then replaced.
  if (version == 0) cutoff = kDefaultCutoff;
  return in.Ok();
}

void LowPassModifier::CopyFrom(const GroupModifier& other) {
  cutoff = static_cast<const LowPassModifier&>(other).cutoff;
}

u32 DistanceScalingModifier::Read(StreamReader& reader) {
  FieldReader in(reader);
  if (in.Word("u_Version") != 0) {
    in.F32(&nearScale, "mf_NearScale");
    in.F32(&farRangeScale, "mf_FarRangeScale");
    in.F32(&cutoffRangeScale, "mf_CutOffRangeScale");
    in.F32(&rolloffScale, "mf_RollOffScale");
  }
  return in.Ok();
}

void DistanceScalingModifier::Clear() { nearScale = farRangeScale = cutoffRangeScale = rolloffScale = 1.0f; }

void DistanceScalingModifier::CopyFrom(const GroupModifier& other) {
  const auto& o = static_cast<const DistanceScalingModifier&>(other);
  nearScale = o.nearScale;
  farRangeScale = o.farRangeScale;
  cutoffRangeScale = o.cutoffRangeScale;
  rolloffScale = o.rolloffScale;
}

void DistanceScalingModifier::Apply(f32* nearDistance, f32* farDistance, f32* cutoffDistance,
                                    f32* rolloffMultiplier) const {
  // The inputs are saved first because the outputs overwrite them and the far and cut-off ranges
  // need the original values.
  const f32 n = *nearDistance, f = *farDistance, c = *cutoffDistance;
  const f32 scaledNear = n * nearScale;
  // Ranges are scaled, not absolute distances, so far moves along with near. With distances 20,
  // 168, 500 and scales 2, 0.5, 1, the scaled values are 40, 114 and 446; an amount of 0.5 gives
  // 30, 141 and 473.
  const f32 scaledFar = (f - n) * farRangeScale + scaledNear;
  // A negative cut-off is its own scaled value, so the blend below adds nothing to it.
  const f32 scaledCutoff = c >= 0.0f ? (c - f) * cutoffRangeScale + scaledFar : c;
  *nearDistance = n + (scaledNear - n) * amount;
  *farDistance = f + (scaledFar - f) * amount;
  *cutoffDistance = c + (scaledCutoff - c) * amount;
  *rolloffMultiplier = (rolloffScale - 1.0f) * amount + 1.0f;
}

EffectModifier::EffectModifier() : GroupModifier(3) {
  // The cast relies on effect kind 13 being the compressor set. The result may be null, which Read
  // and CopyFrom both test for.
  effect = static_cast<CompressorParams*>(CreateEffectParams(13));
}

u32 EffectModifier::Read(StreamReader& reader) {
  FieldReader in(reader);
  const u32 version = in.Word("u_Version");
  if (!in.Ok()) return 0;
  if (version != 0) return 1;
  // Clear does not build a new set, so a version 0 record read after it returns 0.
  return effect ? effect->Read(reader, nullptr) : 0;
}

void EffectModifier::Clear() {
  delete effect;
  // Nulling the pointer lets the destructor call Clear again after an explicit one.
  effect = nullptr;
}

void EffectModifier::CopyFrom(const GroupModifier& other) {
  const auto& o = static_cast<const EffectModifier&>(other);
  // Parameters are copied between the two sets, never the pointer, since each modifier deletes its
  // own. If either set is absent, nothing changes.
  if (effect && o.effect) effect->CopyFrom(*o.effect);
}

GroupModifier* CreateGroupModifier(u32 kind) {
  switch (kind) {
    case 0: return new (std::nothrow) PanRangeModifier();
    case 1: return new (std::nothrow) LowPassModifier();
    case 2: return new (std::nothrow) DistanceScalingModifier();
    case 3: return new (std::nothrow) EffectModifier();
    default: return nullptr;
  }
}

GroupModifier* CloneGroupModifier(const GroupModifier* modifier) {
  if (!modifier) return nullptr;
  GroupModifier* copy = CreateGroupModifier(modifier->kind);
  // The copy's amount stays 0, as no modifier's CopyFrom carries it over.
  if (copy) copy->CopyFrom(*modifier);
  return copy;
}

// ---- Micro inserts.

u32 MicroDirectivityRecord::Read(StreamReader& reader, bool withVersion) {
  FieldReader in(reader);
  if (withVersion) in.Skip(4);
  in.Curve(&levelByAngle, "levelByAngle");
  in.Curve(&cutoffByAngle, "cutoffByAngle");
  in.Curve(&levelByDistance, "levelByDistance");
  in.Curve(&cutoffByDistance, "cutoffByDistance");
  return in.Ok();
}

void MicroDirectivityRecord::Clear() {
  ReleaseCurveRef(levelByAngle);
  ReleaseCurveRef(cutoffByAngle);
  ReleaseCurveRef(levelByDistance);
  ReleaseCurveRef(cutoffByDistance);
}

void MicroDirectivityRecord::CopyFrom(const MicroInsert& other) {
  if (other.kind != kind) {
    Clear();
    return;
  }
  const auto& o = static_cast<const MicroDirectivityRecord&>(other);
  // Each record releases its own references in Clear, so a plain assignment of the word would give
  // the same use back twice.
  SetCurveRef(levelByAngle, o.levelByAngle);
  SetCurveRef(cutoffByAngle, o.cutoffByAngle);
  SetCurveRef(levelByDistance, o.levelByDistance);
  SetCurveRef(cutoffByDistance, o.cutoffByDistance);
}

u32 MicroPanRemapRecord::Read(StreamReader& reader, bool withVersion) {
  FieldReader in(reader);
  if (withVersion) in.Skip(4);
  in.U32(&mode, "mu_Mode");
  in.F32(&xMin, "mf_XMin");
  in.F32(&xMax, "mf_XMax");
  in.F32(&yMin, "mf_YMin");
  in.F32(&yMax, "mf_YMax");
  return in.Ok();
}

void MicroPanRemapRecord::Clear() {
  xMin = yMin = -1.0f;
  xMax = yMax = 1.0f;
  mode = kRescale;
}

void MicroPanRemapRecord::CopyFrom(const MicroInsert& other) {
  if (other.kind != kind) {
    // Unlike Clear, this leaves empty ranges at 0 in rescale mode, so Remap then turns any finite
    // pan into 0.
    xMin = xMax = yMin = yMax = 0.0f;
    mode = 0;
    return;
  }
  const auto& o = static_cast<const MicroPanRemapRecord&>(other);
  xMin = o.xMin;
  xMax = o.xMax;
  yMin = o.yMin;
  yMax = o.yMax;
  mode = o.mode;
}

void MicroPanRemapRecord::Remap(f32* x, f32* y) const {
  // For a range of -0.5 to 0.5, rescaling turns 0.5 into 0.25, while clamping leaves 0.5 and cuts
  // 0.9 to 0.5. Rescaling does not limit its input: a pan of 2 would give 1.
  if (mode == kRescale) {
    *x = xMin + (*x + 1.0f) * (xMax - xMin) / 2.0f;
    *y = yMin + (*y + 1.0f) * (yMax - yMin) / 2.0f;
  } else if (mode == kClamp) {
    *x = *x < xMin ? xMin : (*x > xMax ? xMax : *x);
    *y = *y < yMin ? yMin : (*y > yMax ? yMax : *y);
  }
}

MicroInsert* CreateMicroInsert(u32 kind) {
  switch (kind) {
    case 1: return new (std::nothrow) MicroDirectivityRecord();
    case 2: return new (std::nothrow) MicroPanRemapRecord();
    default: return nullptr;
  }
}

MicroInsert* CloneMicroInsert(const MicroInsert* insert) {
  if (!insert) return nullptr;
  MicroInsert* copy = CreateMicroInsert(insert->kind);
  if (copy) copy->CopyFrom(*insert);
  return copy;
}

// ---- Groups.

GroupDef::~GroupDef() {
  for (u32 i = 0; i < mi_InsertCount; ++i) delete modifiers[i];
  delete[] modifiers;
  for (GroupAuxSend* send : auxSends) delete send;
}

// Expects a freshly built group, because the modifier array and sends are assigned without
// deleting earlier ones. After a failure the group is partly filled and its destructor frees what
// was made.
u32 GroupDef::Read(StreamReader& reader) {
  FieldReader in(reader);
  const u32 version = in.Word("u_Version");
  in.U32(&mu_GroupId, "mu_GroupId");
  in.U32(&mu_OutputId, "mu_OutputId");
  in.S32(&mi_GroupLevel, "mi_GroupLevel");
  const u32 count = in.Word("u_ModifierCount");
  if (!in.Ok()) return 0;
  if (count) {
    // Each modifier takes at least its kind and version words.
    DataStream* stream = reader.Stream();
    const u32 size = stream->GetSize(), position = stream->Tell();
    // Bounds the allocation by the bytes left: with 40 remaining, at most 5 modifiers pass.
    // Dividing avoids the overflow that multiplying the count could cause, and a position past the
    // end counts as nothing left.
    if (count > (position < size ? size - position : 0) / 8) return 0;
    modifiers = new (std::nothrow) GroupModifier*[count]();
    if (!modifiers) return 0;
    // Set before the loop, with the array zeroed, so the destructor covers a partial read;
    // deleting the null entries does nothing.
    mi_InsertCount = count;
    for (u32 i = 0; i < count; ++i) {
      const u32 kind = in.Word("u_ModifierKind");
      if (!in.Ok()) return 0;
      modifiers[i] = CreateGroupModifier(kind);
      if (!modifiers[i] || !modifiers[i]->Read(reader)) return 0;
    }
  }
  for (GroupAuxSend*& send : auxSends) {
    // An absent send stores just this word and its slot stays null.
    if (in.Word("u_AuxSendPresent") == 0) continue;
    if (!in.Ok()) return 0;
    send = new (std::nothrow) GroupAuxSend();
    if (!send || !send->Read(reader)) return 0;
  }
  // The state word closes the record in nonzero versions only; version 0 leaves the state as it
  // was.
  if (version != 0) in.U32(&state, "u_State");
  return in.Ok();
}

// ---- Ducking.

DuckingDef::~DuckingDef() { ReleaseCurveRef(curve); }

u32 DuckingDef::Read(StreamReader& reader) {
  FieldReader in(reader);
  if (in.Word("u_Version") != 0 || !in.Ok()) return 0;
  in.U32(&endRule, "mu_EndRule");
  in.U32(&silentFlag, "mu_SilentFlag");
  in.U32(&inputSelector, "mu_InputSelector");
  in.F32(&inputSmoothing, "mf_InputSmoothing");
  // The stored order is time before target, the reverse of the members' declaration.
  in.F32(&rampTime, "mf_RampTime");
  in.F32(&rampTarget, "mf_RampTarget");
  const u32 key = in.Word("curveKey");
  // Checked before the request, so a record cut short never asks for a curve.
  if (!in.Ok()) return 0;
  RequestCurveResource(key, &curve);
  return 1;
}

}  // namespace SLib

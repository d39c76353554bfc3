// Curve loading, evaluation and sharing.
#include "engine/base/math/curve.h"

#include <cmath>
#include <cstring>

#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/color.h"
#include "engine/base/math/streamread.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace mth {

namespace {

// Builds curves from a stream, evaluates them and manages their lifetime. LoadResource reads the
// file header, then hands the same reader to Load, which allocates the curve and its arrays.
// Evaluate and EvaluateColor both turn a time into a normalised one and run EvaluateSpline; the
// first stretches the result onto the value range, the second uses it to pick two neighbouring
// colours. Shared curves are counted by the loading service, and Free releases the arrays before
// the curve that points to them.
constexpr f32 kTwoPi = 6.2831855f;
constexpr f32 kPi = 3.1415927f;
constexpr f32 kThreeHalfPi = 4.712389f;
constexpr u32 kKeyWords = 5;

f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

f32 ReadF32(StreamReader& reader) {
  u32 bits = 0;
  reader.ReadU32(&bits);
  f32 v;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

u32 ReadWord(StreamReader& reader) {
  u32 v = 0;
  reader.ReadU32(&v);
  return v;
}

// A float mode word of old files, truncated toward zero (values no integer holds give 0).
u32 TruncateMode(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, sizeof(f));
  // The negated test also catches NaN, which fails both comparisons; converting such values to an
  // integer would be undefined.
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
  return static_cast<u32>(static_cast<s32>(f));
}

void FreeBlock(void* block) {
  if (block) mem::AllocatorFree(block);
}

// Normalised time of t, wrapped past the end when the curve repeats.
f32 NormalisedTime(const Curve& c, f32 t) {
  f32 s = (t - c.minX) / (c.maxX - c.minX);
  // Only times past the end wrap: 2.25 becomes 0.25. Exactly 1 stays at the end, and negative
  // times are left for EvaluateSpline to clamp to 0.
  if (s > 1.0f && (c.flags & Curve::kWrap)) s = s - std::trunc(s);
  return s;
}

// One use less through the loading service: true when none remains.
bool DropUse(Curve* curve) {
  loa::Interface* service = loa::GetInterface();
  // With no service there is no count to ask, so the curve counts as unused and the caller frees
  // it.
  return service ? service->Release(curve) : true;
}

}  // namespace

CurveKey* Curve::AllocateKeys(u32 count) {
  // The upper limit keeps the 32-bit byte size below from overflowing into a block that is too
  // small.
  if (count == 0 || count > 0xFFFFFFFFu / sizeof(CurveKey)) return nullptr;
  u32 size = count * static_cast<u32>(sizeof(CurveKey));
  void* block = mem::AllocatorAlloc(size, 4);
  if (block) std::memset(block, 0, size);
  return static_cast<CurveKey*>(block);
}

Curve* Curve::Load(StreamReader& reader) {
  Curve* curve = static_cast<Curve*>(mem::AllocatorAlloc(sizeof(Curve), 4));
  if (!curve) return nullptr;
  // Null array pointers let Destroy clean up after a failure at any later step.
  std::memset(curve, 0, sizeof(Curve));
  curve->marker = -1.0f;

  DataStream* stream = reader.Stream();
  u32 version = ReadWord(reader);
  // The stream holds both minimums before both maximums, unlike the field order of the struct.
  curve->minX = ReadF32(reader);
  curve->minY = ReadF32(reader);
  curve->maxX = ReadF32(reader);
  curve->maxY = ReadF32(reader);
  u32 count = ReadWord(reader);
  // Before version 5 the stored number counts 32-bit words, five to a key, so 15 means 3 keys.
  if (version < 5) count /= kKeyWords;
  curve->flags = version >= 3 ? ReadWord(reader) : 0;
  if (version >= 1) {
    stream->ReadEx(nullptr, 4, 0);
    stream->ReadEx(nullptr, 4, 0);
  }
  // The key count may not claim more keys than the bytes that remain.
  u32 size = stream->GetSize(), position = stream->Tell();
  u32 remaining = position < size ? size - position : 0;
  if (count > remaining / sizeof(CurveKey)) count = remaining / static_cast<u32>(sizeof(CurveKey));

  curve->keyCount = count;
  if (count) {
    curve->keys = AllocateKeys(count);
    if (!curve->keys) {
      Destroy(curve);
      return nullptr;
    }
  }
  for (u32 i = 0; i < count; ++i) {
    CurveKey& k = curve->keys[i];
    k.time = ReadF32(reader);
    k.value = ReadF32(reader);
    k.a = ReadF32(reader);
    k.b = ReadF32(reader);
    k.mode = ReadWord(reader);
    if (version <= 1) k.mode = TruncateMode(k.mode);
  }
  if (version >= 4 && count != 0 && (curve->flags & kColors)) {
    curve->colors = static_cast<u32*>(mem::AllocatorAlloc(count * 4, 4));
    if (!curve->colors) {
      Destroy(curve);
      return nullptr;
    }
    // Colours that a short stream does not deliver stay 0.
    std::memset(curve->colors, 0, count * 4);
    ReadU32Array(reader, curve->colors, count, "pCurve->colors");
  }
  return curve;
}

Curve* Curve::LoadResource(const u32* key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(*key, &stream, 0)) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header(false);
  header.Read(reader);
  Curve* curve = Load(reader);
  // Load has copied everything into the curve's own memory, so the file can go back whether or not
  // loading succeeded.
  files->ReleaseFile(stream);
  header.FreeRefTable();
  return curve;
}

f32 Curve::Evaluate(f32 t) const {
  f32 y = EvaluateSpline(this, NormalisedTime(*this, t));
  return minY + y * (maxY - minY);
}

f32 Curve::EvaluateSpline(const Curve* curve, f32 x) {
  if (!curve || !curve->keys) return 0.0f;
  x = Clamp01(x);
  const CurveKey* keys = curve->keys;
  u32 last = curve->keyCount ? curve->keyCount - 1 : 0;
  u32 i = 0;
  while (i < last && !(keys[i].time > x)) ++i;
  // Reached when x lies before the first key or the curve has a single key; Evaluate then answers
  // minY.
  if (i == 0) return 0.0f;
  const CurveKey& k0 = keys[i - 1];
  const CurveKey& k1 = keys[i];
  // Two keys at the same time would make dt zero in the division below.
  if (k0.time == k1.time) return k0.value;
  f32 dt = k1.time - k0.time;
  f32 e = (x - k0.time) / dt;
  f32 w;
  switch (k0.mode & 0xFFFF) {
    case kLinear: w = e; break;
    case kQuadratic: w = e * e; break;
    // The angle starts at three quarters of a turn, where the sine is -1 and w is 0. With a = 0 it
    // advances half a turn to w = 1; each whole step of a adds one full oscillation.
    case kCosine: w = 0.5f + 0.5f * FastSin((kTwoPi * k0.a + kPi) * e + kThreeHalfPi); break;
    // The parity of the truncated phase selects either key's value. With a = 0 the switch comes at
    // e = 0.5; with a = 1 there are three, at 1/6, 1/2 and 5/6.
    case kSquare: w = std::fmod(std::trunc((2.0f * k0.a + 1.0f) * e + 0.5f), 2.0f) != 0.0f ? 1.0f : 0.0f; break;
    case kHermite: {
      // Slopes are per unit of normalised time, so dt rescales them to e, which runs from 0 to 1
      // over the segment. The cubic gives p0 at e = 0 and p1 at e = 1, and is clamped even when
      // kUnclamped is set.
      f32 p0 = k0.value, p1 = k1.value, m0 = k0.a * dt, m1 = k0.b * dt;
      f32 y = (((2.0f * (p0 - p1) + m0 + m1) * e + 3.0f * (p1 - p0) - 2.0f * m0 - m1) * e + m0) * e + p0;
      return Clamp01(y);
    }
    default: w = 0.0f; break;
  }
  f32 y = k0.value + (k1.value - k0.value) * w;
  return (curve->flags & kUnclamped) ? y : Clamp01(y);
}

u32 Curve::EvaluateColor(f32 t) const {
  if (!(flags & kColors) || !colors || keyCount == 0) return 0;
  // A gradient needs two keys; with one its only colour stands for every time.
  if (keyCount < 2) return colors[0];
  f32 y = EvaluateSpline(this, NormalisedTime(*this, t));
  u32 i = 0;
  while (i < keyCount - 1 && !(keys[i].value > y)) ++i;
  // Colours are chosen by the curve's value, not by time, so this search compares key values.
  // Below the first key's value j stays 0 and the weight is negative, which gives the first
  // colour.
  u32 j = i > 0 ? i - 1 : 0;
  // Key values 0.2 and 0.6 with y = 0.3 give a weight of 0.25.
  f32 f = (y - keys[j].value) / (keys[j + 1].value - keys[j].value);
  return ColorBlendPacked(colors[j], colors[j + 1], f);
}

Curve* Curve::Clone(const Curve* curve) {
  if (!curve) return nullptr;
  Curve* copy = static_cast<Curve*>(mem::AllocatorAlloc(sizeof(Curve), 4));
  if (!copy) return nullptr;
  *copy = *curve;
  // The struct copy also took the source's array pointers. They must be cleared before any
  // allocation can fail, or Destroy would free arrays the source still owns.
  copy->keys = nullptr;
  copy->colors = nullptr;
  if (curve->keyCount && curve->keys) {
    copy->keys = AllocateKeys(curve->keyCount);
    if (!copy->keys) {
      Destroy(copy);
      return nullptr;
    }
    std::memcpy(copy->keys, curve->keys, curve->keyCount * sizeof(CurveKey));
  }
  if (curve->colors) {
    copy->colors = static_cast<u32*>(mem::AllocatorAlloc(curve->keyCount * 4, 4));
    if (!copy->colors) {
      Destroy(copy);
      return nullptr;
    }
    std::memcpy(copy->colors, curve->colors, curve->keyCount * 4);
  }
  return copy;
}

void Curve::Assign(Curve*& reference, Curve* curve) {
  // Without this test, reassigning the same curve could drop its last use and free it before the
  // new use is added.
  if (reference == curve) return;
  if (reference && DropUse(reference)) Free(reference);
  reference = curve;
  if (curve) {
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(curve);
  }
}

void Curve::Release(Curve*& reference) {
  if (reference && !DropUse(reference)) return;
  Free(reference);
}

void Curve::Free(Curve*& reference) {
  if (reference) {
    FreeBlock(reference->keys);
    FreeBlock(reference->colors);
    mem::AllocatorFree(reference);
  }
  reference = nullptr;
}

// Frees at once without consulting the use count, as suits a clone or a half-loaded curve; the
// pointer is passed by value, so the caller's own copy is not nulled.
void Curve::Destroy(Curve* curve) { Free(curve); }

void Curve::ReleaseObject(Curve* curve) {
  if (curve && DropUse(curve)) Free(curve);
}

}  // namespace mth

void* LoadCurveReference(loa::RequestSlot* slot) { return slot ? mth::Curve::LoadResource(&slot->key) : nullptr; }

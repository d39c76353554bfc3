#include "slib/data/effectparams.h"

#include <cmath>
#include <cstring>
#include <new>

#include "slib/data/recordfields.h"

namespace SLib {

namespace {

u32 EffectFieldSize(char field) { return field == 'b' ? 1 : 4; }

}  // namespace

EffectParams::~EffectParams() { FreeControls(); }

void EffectParams::FreeControls() {
  for (u32 i = 0; i < controlCount; ++i)
    if (controls[i]) {
      ReleaseCurveRef(controls[i]->words[ParameterControl::kCurveWord]);
      delete controls[i];
    }
  delete[] controls;
  controls = nullptr;
  controlCount = 0;
}

u32 EffectParams::Read(StreamReader&, DataFileHeader*) { return 0; }

void EffectParams::Clear() {
  if (void* block = GetBlock()) std::memset(block, 0, m_BlockBytes);
}

void EffectParams::CopyFrom(const EffectParams& other) {
  FreeControls();
  if (other.controlCount) {
    controls = new (std::nothrow) ParameterControl*[other.controlCount]();
    if (controls) {
      controlCount = other.controlCount;
      for (u32 i = 0; i < controlCount; ++i) {
        if (!other.controls[i]) continue;
        controls[i] = new (std::nothrow) ParameterControl(*other.controls[i]);
        if (!controls[i]) continue;
        u32& curve = controls[i]->words[ParameterControl::kCurveWord];
        curve = 0;
        SetCurveRef(curve, other.controls[i]->words[ParameterControl::kCurveWord]);
      }
    }
  }
  if (other.type == type && GetBlock() && other.GetBlock())
    std::memcpy(GetBlock(), other.GetBlock(), m_BlockBytes);
}

void EffectParams::Blend(f32 a, const EffectParams& setA, f32 b, const EffectParams& setB) {
  auto* out = static_cast<u8*>(GetBlock());
  const auto* inA = static_cast<const u8*>(setA.GetBlock());
  const auto* inB = static_cast<const u8*>(setB.GetBlock());
  if (!out || !inA || !inB || setA.type != type || setB.type != type) return;
  u32 offset = 0;
  for (const char* field = m_Layout; *field; offset += EffectFieldSize(*field++)) {
    if (*field == 'b') {
      out[offset] = static_cast<u8>(a * inA[offset] + b * inB[offset]);
      continue;
    }
    u32 bitsA, bitsB, result;
    std::memcpy(&bitsA, inA + offset, 4);
    std::memcpy(&bitsB, inB + offset, 4);
    if (*field == 'f') {
      f32 x, y;
      std::memcpy(&x, &bitsA, 4);
      std::memcpy(&y, &bitsB, 4);
      const f32 blended = a * x + b * y;
      std::memcpy(&result, &blended, 4);
    } else if (*field == 'i') {
      result = static_cast<u32>(static_cast<s32>(
          std::round(a * static_cast<f32>(static_cast<s32>(bitsA)) + b * static_cast<f32>(static_cast<s32>(bitsB)))));
    } else {
      result = static_cast<u32>(a * static_cast<f32>(bitsA) + b * static_cast<f32>(bitsB));
    }
    std::memcpy(out + offset, &result, 4);
  }
}

bool EffectParams::Equals(const EffectParams& other) const {
  if (other.type != type) return false;
  const auto* x = static_cast<const u8*>(GetBlock());
  const auto* y = static_cast<const u8*>(other.GetBlock());
  if (!x || !y) return x == y;
  u32 offset = 0;
  for (const char* field = m_Layout; *field; offset += EffectFieldSize(*field++)) {
    if (*field == 'f') {
      f32 p, q;
      std::memcpy(&p, x + offset, 4);
      std::memcpy(&q, y + offset, 4);
      if (!(std::fabs(p - q) <= kEqualTolerance)) return false;
    } else if (std::memcmp(x + offset, y + offset, EffectFieldSize(*field)) != 0) {
      return false;
    }
  }
  return true;
}

s32 EffectParams::GetLevel() const {
  s32 level = 0;
  if (const void* block = GetBlock()) std::memcpy(&level, block, 4);
  return level;
}

void EffectParams::SetLevel(s32 level) {
  if (void* block = GetBlock()) std::memcpy(block, &level, 4);
}

EffectParams* CreateEffectParams(s32 type) {
  EffectParams* set = nullptr;
  switch (type) {
    case 0: set = new (std::nothrow) EchoParams(); break;
    case 1: set = new (std::nothrow) ReverbParams(); break;
    case 2: set = new (std::nothrow) EqParams(); break;
    case 3: set = new (std::nothrow) NoEffectParams(); break;
    case 6:
    case 8: set = new (std::nothrow) FlangerParams(type); break;
    case 7: set = new (std::nothrow) DistortionParams(); break;
    case 13: set = new (std::nothrow) CompressorParams(); break;
    default: return nullptr;
  }
  if (set) set->SetDefaults();
  return set;
}

EffectParams* CloneEffectParams(const EffectParams* set) {
  if (!set) return nullptr;
  EffectParams* copy = CreateEffectParams(set->type);
  if (copy) copy->CopyFrom(*set);
  return copy;
}

}  // namespace SLib

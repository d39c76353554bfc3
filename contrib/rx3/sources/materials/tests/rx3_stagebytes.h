// Texture-stage record bytes, little- or big-endian by the stream's byte order: the stage
// tests and the stage reader's fuzz seeds write their records with it.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "keel/core/types.h"

namespace rx3stage {

struct StageBytes {
  explicit StageBytes(bool bigEndian = false) : swap(bigEndian) {}
  std::vector<u8> data;
  bool swap;

  StageBytes& U32(u32 v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(v >> (8 * (swap ? 3 - i : i))));
    return *this;
  }
  StageBytes& U16(u16 v) {
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<u8>(v >> (8 * (swap ? 1 - i : i))));
    return *this;
  }
  StageBytes& F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  StageBytes& Raw(std::initializer_list<u8> bytes) {
    data.insert(data.end(), bytes);
    return *this;
  }
  // Stage version, mapping mode, projection code, bone index and modifier count.
  StageBytes& Head(u32 version, u8 mapping, u8 code, u8 bone, u8 count) {
    return U32(version).Raw({mapping, code, bone, count});
  }
  // A class name the way the stage's version stores it.
  StageBytes& Name(u32 version, const std::string& name) {
    if (version >= 7) {
      U32(static_cast<u32>(name.size() + 1));
      data.insert(data.end(), name.begin(), name.end());
      data.push_back(0);
    } else {
      std::vector<u8> field(64, 0xCC);
      std::memcpy(field.data(), name.c_str(), name.size() + 1);
      data.insert(data.end(), field.begin(), field.end());
    }
    return *this;
  }
  // The modifier base part (version, enabled) and the kind's version.
  StageBytes& Base(u32 kindVersion, u32 enabled = 1) { return U32(0x77).U32(enabled).U32(kindVersion); }
  StageBytes& Translation(u32 version, f32 u, f32 v, u32 flags) {
    return Name(version, "RX3_UVModifier_Translation").Base(1).F32(u).F32(v).U32(flags);
  }
};

}  // namespace rx3stage

// Texture, image, TGA and font files written in code (either byte order), a big-file service
// that serves them, and a device over the recording Direct3D 9 stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace rx3textest {

using Bytes = std::vector<u8>;

// Little-endian, or big-endian when `big` is set.
struct ByteWriter {
  bool big = false;
  Bytes data;

  ByteWriter& U8(u32 v) {
    data.push_back(static_cast<u8>(v));
    return *this;
  }
  ByteWriter& U16(u32 v) {
    for (int i = 0; i < 2; ++i) U8(big ? v >> (8 * (1 - i)) : v >> (8 * i));
    return *this;
  }
  ByteWriter& U32(u32 v) {
    for (int i = 0; i < 4; ++i) U8(big ? v >> (8 * (3 - i)) : v >> (8 * i));
    return *this;
  }
  ByteWriter& F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  ByteWriter& Zeros(u32 n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  ByteWriter& Raw(const Bytes& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
};

// The 32-byte data-file header (always little-endian) in front of a payload.
inline Bytes DataFile(u32 version, const Bytes& payload, const char* tag = "TEX_") {
  ByteWriter header;
  header.U32(0).U32(static_cast<u32>(payload.size())).U32(0).U32(0).U32(0).U32(ResourceTag(tag)).U32(version);
  header.U16(0).U16(0);
  header.Raw(payload);
  return header.data;
}

// A texture description payload of a version; fields a version does not store are left out.
struct Description {
  u32 flags = 0x1;
  u8 filterBits = 1;
  u8 dimension = 0;
  u16 width = 64;
  u16 height = 64;
  u8 format = 0;
  u8 fileByte = 7;
  u8 addressU = 1;
  u8 addressV = 1;
  u32 fontKey = 0;
  u32 fileWord = 0x12345678;
  u16 levelSettings = 0;
  f32 scale[4] = {1, 1, 1, 1};
  f32 offset[4] = {0, 0, 0, 0};
  u32 imageKey = 0x2000;

  Bytes Payload(u32 version, bool big = false) const {
    ByteWriter w{big, {}};
    if (version < 10) return w.data;
    if (version == 10) w.U32(0xAAAA).U32(0xBBBB);
    w.U32(flags);
    if (version >= 16) w.U8(filterBits).U8(dimension);
    w.U16(width).U16(height).U8(format).U8(fileByte).U8(0xEE);
    if (version > 12) w.U8(0xEE);
    w.U8(addressU).U8(addressV).U32(fontKey).U32(fileWord).U16(levelSettings);
    w.U32(0xCCCCCCCC).U32(0xCCCCCCCC);
    if (version > 16) w.U32(0xCCCCCCCC);
    // Which optional blocks follow depends on the flags the reader keeps.
    u32 kept = flags;
    if (version < 12) kept &= 0x5FEFF8FF;
    if (version < 15) kept &= ~0x410u;
    if (version < 16) kept &= 0xB11FFF7F;
    if (kept & 0x1) w.Zeros(version < 11 ? 4 : 9);
    if (kept & 0x1000000) w.Zeros(8);
    if (version < 12 && (kept & 0x100000)) w.Zeros(8);
    if (version >= 14) {
      for (f32 f : scale) w.F32(f);
      for (f32 f : offset) w.F32(f);
    }
    w.U32(imageKey);
    if (version == 18) w.U32(0xDDDDDDDD);
    return w.data;
  }
};

// A pattern of a level's bytes: distinct per face, level and byte.
inline Bytes LevelPattern(u32 size, u32 face, u32 level) {
  Bytes bytes(size);
  for (u32 i = 0; i < size; ++i) bytes[i] = static_cast<u8>(i * 7 + level * 31 + face * 101 + 1);
  return bytes;
}

// A texture image payload: version 2 with a face count; levels of w >> level, h >> level.
struct Image {
  u32 version = 2;
  u8 format = 0;
  u8 levels = 1;
  u8 flags = 0;
  u8 imageClass = 0;
  u8 faces = 1;
  u16 width = 4;
  u16 height = 4;

  Bytes Payload(bool big = false) const {
    ByteWriter w{big, {}};
    w.U32(version).U8(format).U8(levels).U8(flags).U8(imageClass).U8(0);
    if (version > 1) w.U8(faces);
    const u32 faceCount = version > 1 ? (faces ? faces : 1) : ((flags & 1) ? 6 : 1);
    for (u32 f = 0; f < faceCount; ++f) {
      for (u32 l = 0; l < levels; ++l) {
        const u32 lw = width >> l ? width >> l : 1, lh = height >> l ? height >> l : 1;
        w.U16(lw).U16(lh).Raw(LevelPattern(static_cast<u32>(RX3_LevelSize(format, lw, lh)), f, l));
      }
    }
    return w.data;
  }
};

// A device on the stand-in's plain adapter; torn down after each test.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
  }
  void TearDown() override {
    grdtest::EndDeviceTest();
  }
  GRD_Device* StartDevice() { return grdtest::StartPlainDevice(); }
};

// Publishes a big-file service for the test's lifetime.
class ScopedFiles {
 public:
  ScopedFiles() : m_Previous(big::GetInterface()) { big::SetInterface(&files); }
  ~ScopedFiles() { big::SetInterface(m_Previous); }
  FakeBigFiles files;

 private:
  big::Interface* m_Previous;
};

}  // namespace rx3textest

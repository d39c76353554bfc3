// Sound-area files (".snf") as the sound-area type reads them: the data-file header (its version
// the file version), the common modifier header of type 23, the area data (channel lists of
// bind entries and area entries, the area map's key, the placement), the anchor, the bank keys,
// the height offset, the bind orders, the flags and the ray length, each as far as the version
// has it. Bind descriptions are written in the tagged form (description versions 6 to 9) or in
// the old form (0 to 5). Either byte order.
#pragma once

#include <array>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

using SnfPoint = std::array<f32, 3>;

struct SnfTreeNodeDesc {
  SnfPoint min = {-1.0f, -1.0f, -1.0f};
  SnfPoint max = {1.0f, 1.0f, 1.0f};
  SnfPoint centre = {0.0f, 0.0f, 0.0f};
  std::vector<u16> edges;
  std::vector<SnfTreeNodeDesc> children;
};

struct SnfBindDesc {
  u32 version = 9;  // below 6: the old form
  s32 kind = 2;
  u32 flags = 0;                 // tag 8 (tagged form only)
  std::vector<SnfPoint> points;  // two per pair
  std::vector<f32> radii;        // tag 4 when not empty; the old form writes its kind's count
  std::vector<f32> sides;        // tag 5 when not empty
  std::vector<u32> curveKeys;    // tag 6 when not empty; the old form writes its kind's keys
  bool hasBounds = true;         // tag 7; the old form writes bounds from version 3 on
  SnfPoint min = {-100.0f, -100.0f, -100.0f};
  SnfPoint max = {100.0f, 100.0f, 100.0f};
  SnfPoint centre = {0.0f, 0.0f, 0.0f};
  bool hasMiddle = false;  // tag 9
  f32 middle[2] = {0.5f, 0.5f};
  bool hasTree = false;  // tag 1 (the old form from version 4 on)
  SnfTreeNodeDesc tree;
};

struct SnfBindEntryDesc {
  u32 id = 1;
  u32 link = 0;
  u16 major = 4;
  bool hasBind = true;
  bool present = true;  // major 4 and later: the description follows
  SnfBindDesc bind;
};

struct SnfAreaEntryDesc {
  u32 id = 0;
  u16 major = 4;
};

struct SnfDataDesc {
  u32 version = 3;
  u32 mirror = 1;  // version 3 and later
  u32 shared = 0;  // version 2
  std::vector<SnfBindEntryDesc> binds[2];
  std::vector<SnfAreaEntryDesc> areas[2];
  u32 areaMapKey = 0;
  f32 matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  SnfPoint translation = {0.0f, 0.0f, 0.0f};
};

struct SnfFileDesc {
  u32 version = 10;
  bool bigEndian = false;
  u32 modifierFlags = 0x200F;
  SnfDataDesc data;
  u8 anchorKind = 1;       // version 6 and later: 1 a listener, else an object key
  u32 anchorValue = 100;   // the listener id or the object key
  u32 bankKeys[2] = {0, 0};
  f32 heightOffset = 1.0f;
  std::vector<u32> order[2];  // version 3 and later; empty: 0 to count - 1
  u32 flags = 0;
  f32 rayLength = 500.0f;
};

void WriteSnfBindDescription(OrderedBytes& out, const SnfBindDesc& bind);
void WriteSnfData(OrderedBytes& out, const SnfDataDesc& data);
// The fields after the common modifier header.
void WriteSnfFields(OrderedBytes& out, const SnfFileDesc& file);
// The whole file: data-file header, common modifier header, fields.
std::vector<u8> WriteSnfFile(const SnfFileDesc& file);

}  // namespace pack

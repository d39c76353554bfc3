#include "tools/pack/physhapewriter.h"

namespace pack {

namespace {

// A u64 as the stream's 8-byte value: all eight bytes in the payload's order.
void PhyShapeU64(OrderedBytes& out, u64 v) {
  for (int i = 0; i < 8; ++i) out.data.push_back(static_cast<u8>(out.big ? v >> (8 * (7 - i)) : v >> (8 * i)));
}

}  // namespace

void WritePhyShapeRecord(OrderedBytes& out, const PhyShapeSourceRecord& record, u32 version, bool withKind) {
  if (withKind) out.U32(record.kind);
  if (version >= 4) out.U32(record.materialId);
  if (version >= 28) out.U32(static_cast<u32>(record.soundValue));
  if (version <= 23) out.Zeros(4);
  switch (record.kind) {
    case 0:
      out.F32(record.radius);
      break;
    case 1:
      for (f32 v : record.halfExtents) out.F32(v);
      break;
    case 2:
      out.F32(record.radius);
      out.F32(record.halfHeight);
      break;
    default:
      out.U32(record.geometryKey);
      break;
  }
  if (version >= 15) {
    out.U32(record.flags);
    out.U32(record.reservedWord2);
  }
  if (version >= 6 && version <= 16) out.Zeros(24);
  if (version >= 17) {
    out.U32(record.collisionGroup);
    PhyShapeU64(out, record.collisionRules);
    out.U32(record.localCollisionLayer);
    out.U32(record.localResponseFlags);
  }
  if (version >= 19) PhyShapeU64(out, record.queryFlags);
  for (f32 v : record.transformInBody) out.F32(v);
}

}  // namespace pack

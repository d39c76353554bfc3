/*
 * Applies property records to a renderer object and builds the records that ask for such changes.
 * The push helpers at the end fill a 12-byte header plus data and hand it to the renderer. On
 * execution HandleProperty checks the kind and length, then changes a mask, a flag or the matrix,
 * or writes an answer into the same record, so both sides must agree on the layouts. The other
 * methods keep the masks, frame stamp, bounds and child chain and compute the depth sort key.
 */
#include "contrib/rx3/sources/core/rx3_object.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/transform.h"
#include "engine/base/timer/timer.h"

namespace {

using RX3ObjectHeader = RX3_Renderer::CommandHeader;

// The record's data when it holds at least size bytes past its data offset, else null.
u8* RX3ObjectRecordData(CommandRecord* record, u32 size) {
  const auto* header = reinterpret_cast<const RX3ObjectHeader*>(record);
  // length counts from the start of the record, header included: with data offset 12 and length
  // 16, a request for 4 bytes passes and one for 8 fails (16 < 20).
  if (header->dataOffset < sizeof(RX3ObjectHeader) || header->length < header->dataOffset + size) return nullptr;
  return reinterpret_cast<u8*>(record) + header->dataOffset;
}

u32 RX3ObjectReadWord(const u8* data, u32 index) {
  u32 word;
  std::memcpy(&word, data + 4 * index, sizeof(word));
  return word;
}

void RX3ObjectWriteWord(u8* data, const void* value) { std::memcpy(data, value, 4); }

void RX3ObjectPush(RX3_Object* object, const void* record) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (object && renderer) renderer->PushCommand(static_cast<const CommandRecord*>(record));
}

}  // namespace

RX3_Object::RX3_Object(u32 passMask) : m_PassMask(passMask), m_LastDrawnTime(FrameTimer::GetGameTime()) {
  std::memset(&m_World, 0, sizeof(m_World));
}

u32 RX3_Object::HandleProperty(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3ObjectHeader*>(record);
  const u32 id = header->id;
  if (header->kind == RX3_Renderer::kRecordSet) {
    // Every set record must carry at least one data word, even kPropRefreshMaterials, which reads
    // none of it.
    const u8* data = RX3ObjectRecordData(record, 4);
    if (!data) return 0;
    if (id >= 1 && id <= 32) {
      ApplyFlagBits(m_RenderMask, record, 1u << (id - 1));
      return 1;
    }
    if (id >= kPropFirstFlag && id < kPropFirstFlag + 32) {
      // Id 40 gives bit 6 (0x40), and setting it clears 0x80 and 0x100.
      ApplyExclusiveFlagBits(m_Flags, record, 1u << (id - kPropFirstFlag));
      return 1;
    }
    switch (id) {
      case kPropRenderMask:
        SetRenderMask(RX3ObjectReadWord(data, 0));
        return 1;
      case kPropFlagsMasked:
      case kPropVisibilityMasked: {
        if (!RX3ObjectRecordData(record, 8)) return 0;
        // The value is not masked: its bits outside the mask are set as well.
        u32& word = id == kPropFlagsMasked ? m_Flags : m_Visibility;
        // With the word at 0xF0, mask 0x30 and value 0x10, the result is 0xC0 | 0x10 = 0xD0.
        word = (word & ~RX3ObjectReadWord(data, 1)) | RX3ObjectReadWord(data, 0);
        return 1;
      }
      case kPropPassMask:
        m_PassMask = RX3ObjectReadWord(data, 0);
        return 1;
      case kPropRefreshMaterials:
        RefreshMaterials();
        return 1;
      case kPropMatrix: {
        const u8* matrix = RX3ObjectRecordData(record, sizeof(mth::Matrix44));
        if (!matrix) return 0;
        mth::Matrix44 m;
        std::memcpy(&m, matrix, sizeof(m));
        SetMatrix(m);
        return 1;
      }
      case kPropTransform: {
        const u8* bytes = RX3ObjectRecordData(record, sizeof(ObjectTransform));
        if (!bytes) return 0;
        ObjectTransform transform;
        std::memcpy(&transform, bytes, sizeof(transform));
        SetMatrixFromTransform(transform);
        return 1;
      }
      default:
        break;  // any other set id answers as a get
    }
  } else if (header->kind != RX3_Renderer::kRecordGet) {
    return 0;
  }
  // The answer overwrites the record's first data word, so a get record needs room for 4 bytes
  // although it brings no input.
  u8* out = RX3ObjectRecordData(record, 4);
  if (!out) return 0;
  u32 answer;
  if (id >= 1 && id <= 32) {
    answer = (m_RenderMask >> (id - 1)) & 1u;
  } else if (id >= kPropFirstFlag && id < kPropFirstFlag + 32) {
    answer = (m_Flags >> (id - kPropFirstFlag)) & 1u;
  } else if (id == kPropViewDistance) {
    std::memcpy(&answer, &m_ViewDistance, 4);
  } else if (id == kPropLastDrawnTime) {
    std::memcpy(&answer, &m_LastDrawnTime, 4);
  } else if (id == kPropFrameTime) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    const f32 time = renderer ? static_cast<f32>(renderer->GetClock()) : 0.0f;
    std::memcpy(&answer, &time, 4);
  } else {
    return 0;
  }
  RX3ObjectWriteWord(out, &answer);
  return 1;
}

void RX3_Object::Rebuild() { UpdatePerFrameFlag(); }

void RX3_Object::RefreshMaterials() { UpdatePassMask(); }

void RX3_Object::SetRenderMask(u32 mask) {
  m_RenderMask = (m_DisplayCategory == 0 || m_DisplayCategory == 4) ? (mask | kCategoryBit) : (mask & ~kCategoryBit);
}

void RX3_Object::UpdatePerFrameFlag() { m_Flags &= ~kFlagPerFrame; }

void RX3_Object::SetFrameStamp(u32 stamp, u32) {
  m_FrameStamp = stamp;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  RX3_View* views[2];
  u32 active = 0;
  // Two slots are enough, because the test below only asks whether fewer than two views are
  // active.
  renderer->GetActiveViews(views, &active, 2);
  if (active < 2) m_LastDrawnTime = static_cast<f32>(renderer->GetClock());
}

u32 RX3_Object::GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary) {
  if (m_Bounds) {
    m_Bounds->GetWorldCenter(position, m_World);
  } else {
    position = m_World.GetRow(3);
  }
  mth::Matrix44 identity;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const mth::Matrix44& v = renderer ? renderer->GetViewMatrix() : identity.SetIdentity();
  f32 depth = position.x * v.m[0][2] + position.y * v.m[1][2] + position.z * v.m[2][2] + v.m[3][2];
  // Written as a negated >= so that NaN takes this branch too. With far at 100, a depth of 30
  // becomes 70, which reverses the order.
  if (!(direction >= 0.0f)) depth = far - depth;
  secondary = 0;
  u32 bits;
  std::memcpy(&bits, &depth, sizeof(bits));
  // Non-negative floats order like their bit patterns: 1.0 (0x3F800000) gives 0x07F00000 and 2.0
  // gives 0x08000000. A negative depth has the sign bit set and so gets a larger key than any
  // positive one.
  return bits >> 3;
}

void RX3_Object::SetMatrixFromTransform(const ObjectTransform& transform) {
  mth::Matrix44 matrix;
  transform.ToMatrix(matrix);
  SetMatrix(matrix);
}

void RX3_Object::SetBoundingVolume(BoundingVolume* volume) {
  // Setting the current volume again must stop here, since releasing it first could drop its last
  // reference before AddRef.
  if (volume == m_Bounds) return;
  if (m_Bounds) m_Bounds->Release();
  m_Bounds = volume;
  if (volume) volume->AddRef();
}

void RX3_Object::AddChild(RX3_Object* child) {
  if (!child || (child->m_Flags & kFlagChained)) return;
  child->m_Next = m_Next;
  m_Next = child;
  child->m_Flags |= kFlagChained;
}

void RX3_Object::RemoveChild(RX3_Object* child) {
  if (!child || !(child->m_Flags & kFlagChained)) return;
  for (RX3_Object* link = this; link->m_Next; link = link->m_Next) {
    if (link->m_Next == child) {
      // The successor is taken over before the child's next link is cleared below, so the rest of
      // the chain stays attached.
      link->m_Next = child->m_Next;
      break;
    }
  }
  child->m_Flags &= ~kFlagChained;
  child->m_Next = nullptr;
}

u32 RX3_Object::ComputeEffectiveRenderMask(u32 globalMask) const {
  // In the low four bits the merge mask is 0xA, so bits 1 and 3 are ORed and bits 0 and 2 are
  // ANDed: a global 0x3 and an object mask of 0x5 give 0x1 | 0x2 = 0x3.
  u32 mask = ((globalMask | kGlobalMergeMask) & m_RenderMask) | (globalMask & kGlobalMergeMask);
  // Two set mirror flags cancel out; three act like one.
  for (u32 bit = 1; bit <= 4; bit <<= 1)
    if (m_Flags & bit) mask ^= 0x8u;
  return mask;
}

u32 RX3_Object::GetEffectiveRenderMask() const {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return ComputeEffectiveRenderMask(renderer ? renderer->GetDefaultObjectFlags()
                                             : RX3_Renderer::kDefaultObjectFlags);
}

// Reads the data word without checking the record's length; the caller does that first, as
// HandleProperty does.
void RX3_Object::ApplyFlagBits(u32& word, const CommandRecord* record, u32 bits) {
  const auto* header = reinterpret_cast<const RX3ObjectHeader*>(record);
  const u32 value = RX3ObjectReadWord(reinterpret_cast<const u8*>(record) + header->dataOffset, 0);
  word = value ? (word | bits) : (word & ~bits);
}

void RX3_Object::ApplyExclusiveFlagBits(u32& word, const CommandRecord* record, u32 bits) {
  ApplyFlagBits(word, record, bits);
  if (!(word & bits)) return;
  if (bits & 0x40) word &= ~0x180u;
  if (bits & 0x80) word &= ~0x140u;
  if (bits & 0x100) word &= ~0x0C0u;
}

void RX3_PushDrawMaskCommand(RX3_Object* object, u32 mask) {
  struct {
    RX3ObjectHeader header;
    u32 mask;
  } record = {{object, RX3_Object::kPropRenderMask, RX3_Renderer::kRecordSet, 12, 16}, mask};
  static_assert(sizeof(record) == 16, "the draw-mask record is 16 bytes");
  RX3ObjectPush(object, &record);
}

void RX3_PushObjectCommand(RX3_Object* object, u32 value, u32 mask) {
  struct {
    RX3ObjectHeader header;
    // HandleProperty reads word 0 as the value and word 1 as the mask, so the member order is part
    // of the format; the zero padding brings 12 + 8 bytes up to 32.
    u32 value, mask;
    u32 pad[3];
  } record = {{object, RX3_Object::kPropVisibilityMasked, RX3_Renderer::kRecordSet, 12, 32}, value, mask, {}};
  static_assert(sizeof(record) == 32, "the object record is 32 bytes");
  RX3ObjectPush(object, &record);
}

void RX3_PushTransformCommand(RX3_Object* object, const ObjectTransform& transform) {
  static_assert(sizeof(ObjectTransform) == 144, "a transform record carries 144 bytes");
  constexpr u32 kSize = 160;
  // The 12 header bytes and 144 of transform make 156, and the last 4 stay zero. A byte array
  // keeps the transform at offset 12, where a struct could insert padding before it.
  alignas(16) u8 record[kSize] = {};
  const RX3ObjectHeader header = {object, RX3_Object::kPropTransform, RX3_Renderer::kRecordSet, 12, kSize};
  std::memcpy(record, &header, sizeof(header));
  std::memcpy(record + 12, &transform, sizeof(transform));
  RX3ObjectPush(object, record);
}

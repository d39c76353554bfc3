// The bind base: storage, uses, the description reader, the aperture and the common part of
// Evaluate (emitter points to world space, the directional angle, the sharpening). The kinds'
// shapes are in snfshapes.cpp.
#include "engine/types/sound/snfbind.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/big/refserializer.h"
#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/boundsread.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/snfdata.h"
#include "keel/memory/ref32.h"

namespace {

// Trees deeper than this are refused: a chain of single children in a damaged file would
// otherwise recurse once per node.
constexpr u32 kSnfMaxTreeDepth = 256;

// The chain stops at the first short component, so the later ones keep their old values.
bool SnfReadVector(StreamReader& reader, mth::Vector3& v, const char* label) {
  return reader.ReadF32(&v.x, label) == 4 && reader.ReadF32(&v.y, label) == 4 && reader.ReadF32(&v.z, label) == 4;
}

bool SnfReadByte(StreamReader& reader, u8& b) { return reader.Read(&b, 1) == 1; }

// n f32 values (stored as swapped words) into a new array of the bind.
bool SnfReadFloats(StreamReader& reader, u32 n, f32*& array, u32& count, const char* label) {
  // The count is checked against the bytes left before any memory is asked for. Dividing the bytes
  // rather than multiplying n avoids an overflow: with 10 bytes left, n = 2 passes and n = 3 is
  // refused.
  if (n > reader.BytesLeft() / 4) return false;
  // array and count refer to members of the bind, so they change together: an empty list or a
  // failed allocation leaves null and 0.
  delete[] array;
  array = n ? new (std::nothrow) f32[n] : nullptr;
  count = array ? n : 0;
  if (n && !array) return false;
  for (u32 i = 0; i < n; ++i)
    if (reader.ReadF32(&array[i], label) != 4) return false;
  return true;
}

// A tree node and its children. A node of more than two children is read to its end (the file
// stays in step) and marks the bind refused: a node holds two.
SnfBoundsNode* SnfReadTreeNode(StreamReader& reader, u32 depth, bool& refused) {
  // The root is depth 0, so depths 0 to 256 pass. Unlike a node of too many children, which only
  // sets refused, this fails the whole read.
  if (depth > kSnfMaxTreeDepth) return nullptr;
  auto* node = new (std::nothrow) SnfBoundsNode;
  if (!node) return nullptr;
  u16 count = 0;
  bool ok = SnfReadVector(reader, node->bounds.min, "_data.t_Min") &&
            SnfReadVector(reader, node->bounds.max, "_data.t_Max") &&
            SnfReadVector(reader, node->bounds.center, "_data.t_Center") && reader.Skip(4) == 4 &&
            reader.ReadU16(&count) == 2 && count <= reader.BytesLeft() / 2;
  if (ok && count) {
    // leafCount stays 0 until every index has been read. The destructor frees leaves whatever the
    // count, so a half-read node can simply be deleted.
    node->leaves = new (std::nothrow) u16[count];
    ok = node->leaves != nullptr;
    for (u32 i = 0; ok && i < count; ++i) ok = reader.ReadU16(&node->leaves[i]) == 2;
    if (ok) node->leafCount = count;
  }
  u16 children = 0;
  ok = ok && reader.ReadU16(&children) == 2;
  if (children > 2) refused = true;
  for (u32 i = 0; ok && i < children; ++i) {
    SnfBoundsNode* child = SnfReadTreeNode(reader, depth + 1, refused);
    ok = child != nullptr;
    // The node owns a child as soon as it is stored, so a failure in the second child also frees
    // the first one through the node's destructor.
    if (i < 2) node->children[i] = child;
    else delete child;
  }
  if (!ok) {
    delete node;
    return nullptr;
  }
  return node;
}

// Byte tags until 255; tag 1 is a bounds tree (replacing any earlier one).
bool SnfReadOldTags(StreamReader& reader, SnfBind& bind) {
  for (;;) {
    u8 tag = 0;
    if (!SnfReadByte(reader, tag)) return false;
    if (tag == 255) return true;
    if (tag != 1) continue;
    delete bind.tree;
    // The result is stored even when it is null, so the bind never keeps a pointer to the tree
    // just deleted.
    bind.tree = SnfReadTreeNode(reader, 0, bind.refused);
    if (!bind.tree) return false;
  }
}

}  // namespace

// --- SnfBoundsNode ------------------------------------------------------------------------------

SnfBoundsNode::SnfBoundsNode() { bounds.SetUnit(); }

// Deleting a node frees its whole subtree, since each child does the same for its own children.
SnfBoundsNode::~SnfBoundsNode() {
  delete children[0];
  delete children[1];
  delete[] leaves;
}

SnfBoundsNode* SnfBoundsNode::Clone(const SnfBoundsNode* node) {
  if (!node) return nullptr;
  auto* copy = new (std::nothrow) SnfBoundsNode;
  if (!copy) return nullptr;
  copy->bounds = node->bounds;
  if (node->leafCount) {
    copy->leaves = new (std::nothrow) u16[node->leafCount];
    if (!copy->leaves) {
      delete copy;
      return nullptr;
    }
    std::memcpy(copy->leaves, node->leaves, node->leafCount * sizeof(u16));
    // The count follows the copied indices, and children are attached one by one, so deleting a
    // partial copy at any step frees exactly what it has.
    copy->leafCount = node->leafCount;
  }
  for (u32 i = 0; i < 2; ++i) {
    if (!node->children[i]) continue;
    copy->children[i] = Clone(node->children[i]);
    // Absent children were skipped above, so null here can only mean that memory ran out somewhere
    // below.
    if (!copy->children[i]) {
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

// A missing node passes, which ends the recursion at the leaves of the tree. With an edge count of
// 4 the indices 0 to 3 pass and 4 fails; with 0 edges a tree passes only if it holds no index.
bool SnfBoundsNode::IndicesBelow(const SnfBoundsNode* node, u32 edgeCount) {
  if (!node) return true;
  for (u32 i = 0; i < node->leafCount; ++i)
    if (node->leaves[i] >= edgeCount) return false;
  return IndicesBelow(node->children[0], edgeCount) && IndicesBelow(node->children[1], edgeCount);
}

// --- SnfBind ------------------------------------------------------------------------------------

SnfBind::SnfBind(s32 kindOfClass) : kind(kindOfClass), classKind(kindOfClass) { bounds.SetUnit(); }

// The arrays and the tree belong to this bind alone and are deleted. The curves are counted
// references and are given back instead.
SnfBind::~SnfBind() {
  ReleaseCurves();
  delete[] m_points;
  delete[] radii;
  delete[] sides;
  delete tree;
}

// Each slot is cleared once its curve is released, so a second call releases nothing twice.
void SnfBind::ReleaseCurves() {
  for (u32& ref : curves) {
    if (!ref) continue;
    auto* curve = static_cast<mth::Curve*>(Keel::FromRef32(ref));
    mth::Curve::Release(curve);
    ref = 0;
  }
}

void* SnfBind::Curve(u32 i) const { return i < kCurves ? Keel::FromRef32(curves[i]) : nullptr; }

namespace {

// Replaces an owned array by a copy of n values; on a failed allocation the old one stays.
template <typename T>
bool ReplaceOwnedArray(T*& array, u32& count, const T* values, u32 n) {
  // The copy is made before the old array is deleted, so values may point into the array being
  // replaced. The byte copy needs a T that can be copied that way. With n = 0 the result is a null
  // array and a count of 0.
  auto* copy = n ? new (std::nothrow) T[n] : nullptr;
  if (n && !copy) return false;
  if (n) std::memcpy(copy, values, n * sizeof(T));
  delete[] array;
  array = copy;
  count = n;
  return true;
}

}  // namespace

bool SnfBind::SetPairs(const mth::Vector3* points, u32 count) {
  // Two points a pair: the count kept is the pairs'.
  u32 stored = 0;
  // The helper reports the number of points in a local that is then dropped: 3 pairs store 6
  // points, while pairCount becomes 3. On failure both the points and pairCount stay as they were.
  if (!ReplaceOwnedArray(m_points, stored, points, count * 2)) return false;
  pairCount = count;
  return true;
}

bool SnfBind::SetRadii(const f32* values, u32 count) { return ReplaceOwnedArray(radii, radiusCount, values, count); }

bool SnfBind::SetSides(const f32* values, u32 count) { return ReplaceOwnedArray(sides, sideCount, values, count); }

bool SnfBind::Contains(const mth::Vector3&) { return false; }
u32 SnfBind::GetPoints(mth::Vector3*) const { return 0; }
// With the default aperture of 1, the base's raw value 0 makes Evaluate give a progression of 0.
f32 SnfBind::Measure(const mth::Vector3&, mth::Vector3*, u32& written) {
  written = 0;
  return 0.0f;
}
bool SnfBind::DirectionalCorners(mth::Vector3*) const { return false; }

bool SnfBind::CopyFrom(const SnfBind& other) {
  // Copying onto itself would release the curves and delete the tree before they were read.
  if (&other == this) return true;
  // The shared bit describes this bind's own uses, not the source's: source flags of 0x3 copied
  // into a bind with one use become 0x1.
  flags = (other.flags & ~kFlagShared) | (uses >= 2 ? kFlagShared : 0);
  // A failed allocation skips the arrays after it, but the rest of the copy still runs and the
  // failure is reported at the end.
  bool ok = SetPairs(other.m_points, other.pairCount) && SetRadii(other.radii, other.radiusCount) &&
            SetSides(other.sides, other.sideCount);
  ReleaseCurves();
  loa::Interface* loading = loa::GetInterface();
  for (u32 i = 0; i < kCurves; ++i) {
    curves[i] = other.curves[i];
    // Each copied reference takes its own use, matching the release that ReleaseCurves makes for
    // every filled slot.
    if (curves[i] && loading) loading->AddRef(Keel::FromRef32(curves[i]));
    curveKeys[i] = other.curveKeys[i];
  }
  bounds = other.bounds;
  middleScale[0] = other.middleScale[0];
  middleScale[1] = other.middleScale[1];
  delete tree;
  tree = SnfBoundsNode::Clone(other.tree);
  // A null tree is a failure only when the source had one.
  return ok && (tree || !other.tree);
}

// A bind starts with one use, so the first call here makes it two and sets the shared flag.
SnfBind* SnfBind::AddUse() {
  ++uses;
  flags |= kFlagShared;
  return this;
}

void SnfBind::Release() {
  // Zero is tested before the decrement so that the unsigned count cannot wrap. No member may be
  // touched after the delete, hence the return.
  if (uses == 0 || --uses == 0) {
    delete this;
    return;
  }
  if (uses == 1) flags &= ~kFlagShared;
}

void SnfBind::SetAperture(f32 value) {
  // NaN counts as below the range.
  m_aperture = !(value >= 0.0f) ? 0.0f : (value > 1.0f ? 1.0f : value);
}

f32 SnfSharpen(f32 v, f32 aperture) {
  // The value is stretched about the border 0.5. With an aperture of 0.5, v = 0.6 gives 0.7, while
  // 0.25 and below give 0 and 0.75 and above give 1. An aperture of 0 divides by 1e-6, which is
  // nearly a step at the border. A NaN ends as 0.
  const f32 p = (v - 0.5f) / std::max(aperture, 1e-6f) + 0.5f;
  return !(p >= 0.0f) ? 0.0f : (p > 1.0f ? 1.0f : p);
}

void SnfBind::Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* listener,
                       const SnfData* data) {
  mth::Vector3 emitters[4];
  u32 written = 0;
  const f32 v = Measure(point, emitters, written);
  for (u32 i = 0; i < 4; ++i) {
    // Bit i of written stands for emitters[i]; the local array is not initialised here, so only
    // marked entries may be read.
    if (!(written & (1u << i))) continue;
    // This plain copy is the result when there is no data; the point then stays in data space.
    out.emitters[i] = emitters[i];
    if (data) data->placement.TransformPoint(out.emitters[i], emitters[i]);
  }
  out.angle = 0.0f;
  if ((flags & kFlagDirectional) && listener) {
    mth::Vector3 forward = listener[1];
    if (data) data->placement.InverseTransformVector(forward, listener[1]);
    // The angle is measured in the horizontal plane. The vector is not brought back to its old
    // length, so DirectionalAngle can get a short one, or zero when forward runs along z.
    forward.z = 0.0f;
    // The angle takes the raw value v; only the progression below is sharpened.
    out.angle = DirectionalAngle(point, v, forward);
  }
  out.progression = SnfSharpen(v, m_aperture);
}

// --- Description ----------------------------------------------------------------------------

bool SnfBind::ReadBindDescription(StreamReader& reader, DataFileHeader* header) {
  u32 version = 0;
  if (reader.ReadU32(&version, "u_Version") != 4 || version > kHighestDescriptionVersion) return false;
  // Versions 0 to 5 store fields in a fixed order, versions 6 to 9 as tagged records. The checks
  // that combine kind, pairs, tree and radii wait until the whole description is read, because
  // tags may come in any order.
  const bool ok = version < 6 ? ReadOldForm(reader, version, header) : ReadTagged(reader, version, header);
  if (!ok) return false;
  // A polygon's tree names its edges; an index past the last edge would be read beyond them.
  if (loadedKind == kPolygon && !SnfBoundsNode::IndicesBelow(tree, pairCount)) refused = true;
  // Older polygons have one pair of radii, which is repeated to fill four: 0.25 and 0.5 become
  // 0.25, 0.5, 0.25, 0.5.
  if (version < 7 && loadedKind == kPolygon && radiusCount >= 2) {
    const f32 four[4] = {radii[0], radii[1], radii[0], radii[1]};
    if (!SetRadii(four, 4)) return false;
  }
  // An older tube has one radius for both slots. A single radius of 3 read by tag 4 arrives as 3
  // and 0 and becomes 3 and 3 here; from version 8 on it stays 3 and 0.
  if (version < 8 && loadedKind == kTube && radiusCount >= 1) {
    const f32 two[2] = {radii[0], radii[0]};
    if (!SetRadii(two, 2)) return false;
  }
  // Kinds without a case below, such as the segment list, keep no radii, and Radius then answers 0
  // for them.
  if (radiusCount == 0) {
    static constexpr f32 kDoorwayRadii[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    static constexpr f32 kPortalRadii[4] = {2.0f, 4.0f, 2.0f, 4.0f};
    static constexpr f32 kPolygonRadii[4] = {0.25f, 0.5f, 0.25f, 0.5f};
    static constexpr f32 kTubeRadii[2] = {1.0f, 0.0f};
    switch (loadedKind) {
      case kDoorway:
      case kGatedDoorway:
        return SetRadii(kDoorwayRadii, 4);
      case kPortal:
        return SetRadii(kPortalRadii, 4);
      case kPolygon:
        return SetRadii(kPolygonRadii, 4);
      case kTube:
        return SetRadii(kTubeRadii, 2);
      default:
        break;
    }
  }
  return true;
}

// Only tag 255 ends the list with success. A record that occurs twice replaces what the earlier
// one stored.
bool SnfBind::ReadTagged(StreamReader& reader, u32, DataFileHeader*) {
  for (;;) {
    u8 tag = 0;
    if (!SnfReadByte(reader, tag)) return false;
    switch (tag) {
      case 255:
        return true;
      case 1:
        delete tree;
        tree = SnfReadTreeNode(reader, 0, refused);
        if (!tree) return false;
        break;
      case 2: {
        u32 n = 0;
        // A pair is two points of three 4-byte values, 24 bytes. With 100 bytes left at most 4
        // pairs pass, and the bound also keeps n * 2 small.
        if (reader.ReadU32(&n, "mu_VectCount") != 4 || n > reader.BytesLeft() / 24) return false;
        // The points are read into a temporary array, so the bind's own pairs change only after
        // all of them have arrived.
        auto* points = n ? new (std::nothrow) mth::Vector3[n * 2] : nullptr;
        if (n && !points) return false;
        bool ok = true;
        for (u32 i = 0; ok && i < n * 2; ++i) ok = SnfReadVector(reader, points[i], "mat_Vect[i]");
        if (ok) ok = SetPairs(points, n);
        delete[] points;
        if (!ok) return false;
        break;
      }
      case 3: {
        u32 k = 0;
        if (reader.ReadU32(&k, "m_loadedBindType") != 4) return false;
        // An unknown kind is not rejected here; BuildBind gets no shape for it and returns null.
        loadedKind = static_cast<s32>(k);
        break;
      }
      case 4: {
        u8 n = 0;
        if (!SnfReadByte(reader, n)) return false;
        // A single radius is stored as two with the second 0, so radiusCount is 2 afterwards and
        // the defaults are not applied.
        if (n == 1) {
          f32 r[2] = {0.0f, 0.0f};
          if (reader.ReadF32(&r[0], "m_radii[0]") != 4 || !SetRadii(r, 2)) return false;
        } else if (!SnfReadFloats(reader, n, radii, radiusCount, "m_radii[i]")) {
          return false;
        }
        break;
      }
      case 5: {
        u8 n = 0;
        if (!SnfReadByte(reader, n) || !SnfReadFloats(reader, n, sides, sideCount, "m_sides[i]")) return false;
        break;
      }
      case 6: {
        u8 n = 0;
        if (!SnfReadByte(reader, n)) return false;
        // More keys than the bind's eight curves: read past them and refuse the bind.
        if (n > kCurves) refused = true;
        for (u32 i = 0; i < n; ++i) {
          u32 key = 0;
          if (reader.ReadU32(&key, "m_curves[i]") != 4) return false;
          if (i < kCurves) curveKeys[i] = key;
        }
        break;
      }
      case 7:
        if (ReadBounds(reader, bounds) != 36) return false;
        break;
      case 8:
        // The whole flag word is replaced, including the shared bit, which BuildBind later carries
        // over to the new bind.
        if (reader.ReadU32(&flags, "mu_TransitionFlag") != 4) return false;
        break;
      case 9:
        if (reader.ReadF32(&middleScale[0], "m_corridoorEx.middleScale[0]") != 4 ||
            reader.ReadF32(&middleScale[1], "m_corridoorEx.middleScale[1]") != 4)
          return false;
        break;
      default:
        break;
    }
  }
}

bool SnfBind::ReadOldForm(StreamReader& reader, u32 version, DataFileHeader* header) {
  // The old form stores no flags, and versions 0 and 1 end after the points, so these two values
  // stand for them.
  flags = 0;
  loadedKind = kSegments;
  // Version 0 has no count field and holds exactly one pair.
  u32 n = 1;
  if (version >= 1 && reader.ReadU32(&n, "u_VectCount") != 4) return false;
  if (n > reader.BytesLeft() / 24) return false;
  {
    auto* points = n ? new (std::nothrow) mth::Vector3[n * 2] : nullptr;
    if (n && !points) return false;
    bool ok = true;
    for (u32 i = 0; ok && i < n * 2; ++i) ok = SnfReadVector(reader, points[i], "mat_Vect[i]");
    if (ok) ok = SetPairs(points, n);
    delete[] points;
    if (!ok) return false;
  }
  if (version <= 1) return true;
  u32 k = 0;
  if (reader.ReadU32(&k, "m_loadedBindType") != 4) return false;
  loadedKind = static_cast<s32>(k);
  u32 ignored = 0;
  switch (loadedKind) {
    // Kind 1 has no shape of its own; it is turned into kind 0 with its first two pairs. The two
    // words after it are read only to stay in step.
    case 1:
      // A segment list of two gates; one pair too few cannot make it.
      if (pairCount < 2) refused = true;
      else pairCount = 2;
      if (reader.ReadU32(&ignored) != 4 || reader.ReadU32(&ignored) != 4) return false;
      loadedKind = kSegments;
      break;
    case kDoorway:
    case kPortal:
      // The two faces: fewer pairs cannot make a doorway or a portal.
      if (pairCount < 2) refused = true;
      else pairCount = 2;
      if (reader.ReadU32(&curveKeys[0], "m_curves[0]") != 4 ||
          reader.ReadU32(&curveKeys[loadedKind == kDoorway ? 1 : 2], "m_curves[i]") != 4 ||
          !SnfReadFloats(reader, 4, radii, radiusCount, "m_radii[i]") ||
          !SnfReadFloats(reader, 4, sides, sideCount, "m_sides[i]"))
        return false;
      break;
    case kPolygon:
    case kTube: {
      const u32 refs = loadedKind == kPolygon ? 2 : 1;
      for (u32 i = 0; i < refs; ++i) {
        ResourceRef ref = {NullResourceKey, big::kRefStateUnread, 0};
        if (big::ReadRef(reader, {header, &ref}, "big::RefSerializer(&_fileHeader, tmpRef)") != 4) return false;
        // Only the key is kept from the reference; the curve itself is requested in BuildBind.
        curveKeys[i] = ref.key;
      }
      if (loadedKind == kPolygon) {
        // Two radii are read here, and ReadBindDescription then widens them to four.
        if (!SnfReadFloats(reader, 2, radii, radiusCount, "m_radii[i]")) return false;
      } else {
        f32 r[2] = {0.0f, 0.0f};
        if (reader.ReadF32(&r[0], "m_radii[0]") != 4) return false;
        r[1] = r[0];
        if (!SetRadii(r, 2)) return false;
      }
      break;
    }
    default:
      break;
  }
  // The tail grows with the version: bounds from 3, byte tags from 4, and six unused words in 5
  // alone. Before version 3 the bounds keep the unit box set by the constructor.
  if (version >= 3 && ReadBounds(reader, bounds) != 36) return false;
  if (version >= 4 && !SnfReadOldTags(reader, *this)) return false;
  if (version == 5)
    for (u32 i = 0; i < 6; ++i)
      if (reader.ReadU32(&ignored) != 4) return false;
  return true;
}

// --- Building ---------------------------------------------------------------------------------

SnfBind* BuildBind(const SnfBind& description) {
  if (description.refused) return nullptr;
  SnfBind* bind = CreateSoundAreaShape(description.loadedKind);
  if (!bind) return nullptr;
  // CopyFrom leaves the kind alone, so the new bind keeps the one it was created with. On failure
  // its single use is released, which destroys it.
  if (!bind->CopyFrom(description)) {
    bind->Release();
    return nullptr;
  }
  // CopyFrom set the shared bit from the new bind's own uses, which is one, so the description's
  // bit has to be put back afterwards.
  if (description.flags & SnfBind::kFlagShared) bind->flags |= SnfBind::kFlagShared;
  // The curves are asked for here, into the bind that keeps them: the loading service
  // delivers them when it flushes, after the description is gone.
  if (loa::Interface* loading = loa::GetInterface())
    for (u32 i = 0; i < SnfBind::kCurves; ++i)
      if (const u32 key = description.curveKeys[i]; key != NullResourceKey && key != InvalidResourceKey)
        loading->Request(key, &bind->curves[i], &LoadCurveReference, 0, 1);
  // The bind's first use passes to the caller, who gives it back with Release.
  return bind;
}

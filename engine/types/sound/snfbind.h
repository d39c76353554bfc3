// The binds of the sound areas: transition shapes between two areas (side 0 and side 1) in
// which the listening point gets a progression from 0 (side 0) through 0.5 (the border) to 1
// (side 1). Each kind has its own shape: a segment list (0), a doorway with bulges and corner
// sectors (2), a portal with cones (3), a polygon's border band (4), a tube (5), a doorway with
// a middle gate (6) and a doorway with elliptical caps (7). Binds are read from a description
// in the sound-area file (ReadBindDescription) and built from it by kind (BuildBind); entries of
// the area data share them by use count. All points are in the data's space; most kinds work
// in the horizontal plane (z ignored).
#pragma once

#include "engine/base/math/intersect.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class DataFileHeader;
class SnfData;
class StreamReader;

// The output of Evaluate: the progression, the directional angle in degrees and the emitter
// points of the two sides' sounds (world space; those a kind does not write keep what the
// caller put there).
struct SnfEvaluation {
  f32 progression = 0.0f;
  f32 angle = 0.0f;
  mth::Vector3 emitters[4] = {};
};

// A node of a polygon bind's bounds tree: its box, up to two children and the indices of the
// polygon edges it holds.
struct SnfBoundsNode {
  mth::Bounds bounds;
  SnfBoundsNode* children[2] = {nullptr, nullptr};
  u16 leafCount = 0;
  u16* leaves = nullptr;

  SnfBoundsNode();
  ~SnfBoundsNode();
  SnfBoundsNode(const SnfBoundsNode&) = delete;
  SnfBoundsNode& operator=(const SnfBoundsNode&) = delete;
  // A deep copy; null for null or when memory runs out.
  static SnfBoundsNode* Clone(const SnfBoundsNode* node);
  // Whether every edge index of the tree is below the edge count.
  static bool IndicesBelow(const SnfBoundsNode* node, u32 edgeCount);
};

class SnfBind {
 public:
  static constexpr s32 kSegments = 0;
  static constexpr s32 kDoorway = 2;
  static constexpr s32 kPortal = 3;
  static constexpr s32 kPolygon = 4;
  static constexpr s32 kTube = 5;
  static constexpr s32 kGatedDoorway = 6;
  static constexpr s32 kCappedDoorway = 7;
  static constexpr s32 kDescription = 9;  // the class that holds a description while it is read

  static constexpr u32 kFlagDirectional = 0x1;
  static constexpr u32 kFlagShared = 0x2;
  static constexpr u32 kFlagTargetsInBinds = 0x4;

  static constexpr u32 kCurves = 8;
  static constexpr u32 kHighestDescriptionVersion = 9;

  explicit SnfBind(s32 classKind);
  virtual ~SnfBind();
  SnfBind(const SnfBind&) = delete;
  SnfBind& operator=(const SnfBind&) = delete;

  // Whether the point (data space) lies in the shape.
  virtual bool Contains(const mth::Vector3& point);
  // Progression, directional angle and emitter points for the point (data space); the
  // listener's three orientation rows give the forward direction (the second row); the data's
  // placement takes the emitter points to world space.
  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* listener, const SnfData* data);
  // The target points (data space), at most four; how many.
  virtual u32 GetPoints(mth::Vector3* out) const;
  // The shape of another bind: flags (bit 1 by this bind's uses), point pairs, curve
  // references, radii, side values, bounds, middle scales and a deep copy of the bounds tree;
  // kind, aperture and uses stay. False when memory runs out.
  virtual bool CopyFrom(const SnfBind& other);

  // One more use (the bind becomes shared); the same bind.
  SnfBind* AddUse();
  // One use less: the last one destroys the bind; back at one use it is no longer shared.
  void Release();

  void SetAperture(f32 value);
  f32 GetAperture() const { return m_aperture; }

  // The description that follows in a file, into this bind (a description bind, kind 9);
  // curve keys are kept in curveKeys. False for a version above 9 or a short read. A record
  // the bind cannot hold (more than 8 curve keys, a tree node of more than two children, an
  // old segment list, doorway or portal of fewer than two pairs, a polygon edge index past the
  // polygon's edges) is read past and sets refused: no bind is built from it.
  bool ReadBindDescription(StreamReader& reader, DataFileHeader* header);

  // The bind to be tested for a point: its box's x and y and bottom; no upper limit.
  bool BoxHolds(const mth::Vector3& point) const {
    return point.x >= bounds.min.x && point.x <= bounds.max.x && point.y >= bounds.min.y &&
           point.y <= bounds.max.y && bounds.min.z <= point.z;
  }

  const mth::Vector3* Points() const { return m_points; }
  mth::Vector3 Point(u32 pair, u32 end) const { return m_points[pair * 2 + end]; }
  f32 Radius(u32 i) const { return i < radiusCount ? radii[i] : 0.0f; }
  f32 Side(u32 i) const { return i < sideCount ? sides[i] : 0.0f; }
  void* Curve(u32 i) const;
  // Replaces the point pairs (count pairs, 2 * count points); false when memory runs out.
  bool SetPairs(const mth::Vector3* points, u32 count);
  bool SetRadii(const f32* values, u32 count);
  bool SetSides(const f32* values, u32 count);

  s32 kind;
  s32 classKind;
  u32 flags = 0;
  u32 pairCount = 0;
  u32 curves[kCurves] = {};  // 32-bit references of the loaded curves
  u32 radiusCount = 0;
  f32* radii = nullptr;
  u32 sideCount = 0;
  f32* sides = nullptr;
  f32 middleScale[2] = {0.5f, 0.5f};
  mth::Bounds bounds;
  SnfBoundsNode* tree = nullptr;
  u32 uses = 1;
  // A description's kind as read, and its curve keys (requested when the bind is built).
  s32 loadedKind = -1;
  u32 curveKeys[kCurves] = {};
  bool refused = false;

 protected:
  // The kind's raw value for the point and the emitter points it writes (data space, the
  // bits of `written`); the base answers 0 and writes none.
  virtual f32 Measure(const mth::Vector3& point, mth::Vector3* emitters, u32& written);
  // The four corners (P, Q, R, S) of the directional reference, or false for kinds that
  // have no directional angle.
  virtual bool DirectionalCorners(mth::Vector3* corners) const;
  // The directional angle in degrees for the raw value v at the point, F the forward
  // direction in data space.
  virtual f32 DirectionalAngle(const mth::Vector3& point, f32 v, const mth::Vector3& forward);

  mth::Vector3* m_points = nullptr;
  f32 m_aperture = 1.0f;

 private:
  void ReleaseCurves();
  bool ReadTagged(StreamReader& reader, u32 version, DataFileHeader* header);
  bool ReadOldForm(StreamReader& reader, u32 version, DataFileHeader* header);
};

// The bind of the kind (0, 2 to 7), or null for any other kind or when memory runs out.
SnfBind* CreateSoundAreaShape(s32 kind);
// The bind that a description (kind 9) describes, its curves requested through the loading
// service; null for a kind that builds nothing or a refused description.
SnfBind* BuildBind(const SnfBind& description);
// The aperture sharpening of a raw value: clamp((v - 0.5) / max(aperture, 1e-6) + 0.5, 0, 1).
f32 SnfSharpen(f32 v, f32 aperture);

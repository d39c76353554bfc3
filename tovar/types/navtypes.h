// The records every caller of the navigation library exchanges with it: four-float
// vectors and row-vector matrices, triangle ids, locations, path requests and results,
// link descriptions and links, and the change set handed to mesh listeners.
#pragma once

#include "keel/core/types.h"
#include "tovar/containers/array.h"

namespace Keel {
class Serializer;
}

namespace Tovar {

// Positions and directions carry w = 0.
struct alignas(16) Vector4 {
  f32 x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

// Row vectors; the translation is row 3.
struct alignas(16) Matrix44 {
  Vector4 rows[4];
  static Matrix44 Identity();
};

struct OrientedBox;

// Empty: both corners 0, not valid.
struct AxisAlignedBox {
  Vector4 minimum;
  Vector4 maximum;
  bool valid = false;

  void Reset() { *this = AxisAlignedBox(); }
  // The first point sets both corners; later ones widen x, y and z (w is left).
  void Add(const Vector4& point);
  // Resets, then adds the box's eight corners.
  void FromOrientedBox(const OrientedBox& box);
};

// Axes of unit length; half-extents x, y and z belong to axes 0, 1 and 2.
struct OrientedBox {
  Vector4 centre;
  Vector4 axes[3] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};
  Vector4 halfExtents;

  // Stores the axes normalised.
  void Set(const Vector4& centre, const Vector4 axes[3], const Vector4& halfExtents);
  // Axes from BuildFrame(direction, (0, 0, 1)); a zero direction is taken as straight down.
  void FromDirection(const Vector4& centre, const Vector4& direction, const Vector4& halfExtents);
  // Identity axes around the box's middle.
  void FromAxisAligned(const Vector4& minimum, const Vector4& maximum);
  // Corner k (0-7): bit 0, 1, 2 of k pick the + side of axis 0, 1, 2. Any other k: the centre.
  Vector4 Corner(u32 k) const;
  // Rows 0-2 the axes, row 3 the centre with w = 1.
  Matrix44 ToMatrix() const;
  // The box carried by the matrix (its axes renormalised); half-extents unchanged.
  OrientedBox Transformed(const Matrix44& m) const;
};

// 32 bits: mesh index (16 bits) high, triangle index (16 bits) low.
using NavTriangleId = u32;
struct QueryVolume;
struct NavLink;
class NavMesh;
// The link code's pointer arrays, and the manager queries that answer links, always grow
// by half.
template <>
struct ArrayRules<NavLink*> {
  static constexpr ArrayGrowth kGrowth = ArrayGrowth::kAlwaysByHalf;
  static constexpr bool kFillOnResize = true;
};
template <>
struct ArrayRules<const NavLink*> {
  static constexpr ArrayGrowth kGrowth = ArrayGrowth::kAlwaysByHalf;
  static constexpr bool kFillOnResize = true;
};
constexpr NavTriangleId kNoTriangle = 0xFFFFFFFFu;
constexpr u16 kNoMeshIndex = 0xFFFF;
constexpr u64 kNoMeshId = ~0ull;
constexpr u64 kNoLinkId = ~0ull;
inline u16 MeshIndexOf(NavTriangleId id) { return static_cast<u16>(id >> 16); }
inline u16 TriangleIndexOf(NavTriangleId id) { return static_cast<u16>(id & 0xFFFF); }
inline NavTriangleId MakeTriangleId(u16 mesh, u16 triangle) { return (u32(mesh) << 16) | triangle; }

// A place on the meshes: a position, a probe along a direction and the filters a
// triangle must pass.
struct alignas(16) NavLocation {
  // flags bits.
  static constexpr u8 kRejectBackface = 0x1;
  static constexpr u8 kInactiveMesh = 0x2;
  static constexpr u8 kHintTriSideShift = 2;  // two bits, 3 after construction

  NavLocation();
  NavLocation(const Vector4& position, const Vector4& direction, f32 length, f32 radius);
  // Copies every member; bits 4-7 of the destination's flags stay as they were.
  NavLocation(const NavLocation& other);
  NavLocation& operator=(const NavLocation& other);

  // The search volume of the probe: a box from backLength behind the position to length
  // ahead of it along the direction, radius wide (length and radius at least 0.05).
  void ToQuery(QueryVolume* query) const;
  // The location a query volume stands for; members a query does not hold get defaults.
  void FromQuery(const QueryVolume& query);
  // Same layer and surface, position and direction within 1e-6 in every component.
  bool IsSame(const NavLocation& other) const;
  // The record in an archive: position and direction in the groups "Position" and
  // "Direction", then the keyed members; reading leaves bits 4-7 of the flags alone.
  void Serialize(Keel::Serializer& archive);

  Vector4 position;
  Vector4 direction;           // (-0, -0, -1, -0): straight down
  s32 surface = -1;            // surface bit mask; -1 all bits
  f32 backLength = 1.0f;       // probe length behind the position
  f32 length = 2.0f;           // probe length ahead of the position
  f32 radius = 0.5f;
  u64 linkType = ~0ull;        // link type filter; all bits any
  s32 linkState = -1;          // a link passes when its state has every bit of this (0: any state)
  NavTriangleId hint = kNoTriangle;  // triangle tried first
  f32 minimumHeight = 0.0f;
  u8 layer = 0;
  u8 patchType = 255;          // 255 any
  u8 areaType = 255;           // 255 any
  u8 flags = 3 << kHintTriSideShift;
};

// The search volume the manager looks for triangles in: the probe's oriented box and its
// axis-aligned bounds, with the location's filters.
struct QueryVolume {
  s32 kind = 0;  // 0: searches use the bounds; otherwise the oriented box
  s32 surface = -1;
  u8 inactiveMesh = 0;
  u8 layer = 0;
  u64 linkType = ~0ull;
  s32 linkState = -1;
  u8 patchType = 255;
  u8 areaType = 255;
  AxisAlignedBox bounds;
  OrientedBox box;

  // The volume becomes the box (and the box its bounds); the filters stay.
  void SetBox(const AxisAlignedBox& aligned);
  void SetBox(const OrientedBox& oriented);
};

// One entry of a found corridor: the triangle and the link taken from it (kNoLinkId when
// none).
struct PathCorridorEntry {
  u64 link = kNoLinkId;
  NavTriangleId triangle = kNoTriangle;
  u32 linkFlag = 0;  // 1 when the entry stands for the link taken from the triangle
};

// A point of a finished path, in the local space of its mesh.
struct alignas(16) PathPoint {
  Vector4 position;
  NavTriangleId triangle = kNoTriangle;
  u64 link = kNoLinkId;  // the navigation link taken from this point
  u32 word = 0;
  s32 actorId = -1;      // the actor of the point's mesh
  u32 surfaceType = 1;
};

// What a path search is asked: two locations, two options and what to avoid.
struct PathRequest {
  PathRequest() = default;
  PathRequest(const PathRequest& other);
  PathRequest& operator=(const PathRequest&) = delete;

  // Run before every search: the two ends share surface, layer, patch type, area type,
  // link type and link state, and, while the manager holds meshes, every triangle and
  // link to avoid exists. Logs the first rule that fails and answers false.
  bool CheckEndpoints() const;

  NavLocation start;
  NavLocation end;
  u8 allowPartial = 1;  // a partial corridor when the goal is not reached
  u8 looseStart = 1;    // the start is located with patch and area type 255
  Array<NavTriangleId> avoidTriangles;
  Array<u64> avoidLinks;
};

// The result of a search, filled by the pathfinder.
struct alignas(16) Path {
  Array<PathCorridorEntry> corridor;
  Vector4 sourceLocal;
  Vector4 destinationLocal;
  Vector4 sourceWorld;
  Vector4 destinationWorld;
  NavTriangleId sourceTriangle = kNoTriangle;
  NavTriangleId destinationTriangle = kNoTriangle;
  u32 state = 3;  // 0 once a request for it is prepared
  f32 cost = 0.0f;
  Array<PathCorridorEntry>* openNodes = nullptr;
  Array<PathCorridorEntry>* closedNodes = nullptr;

  void Clear() { corridor.ClearAndFree(); }
};

// Request statuses of the pathfinder.
enum PathStatus : u32 {
  kPathFound = 0,
  kPathNone = 1,
  kPathPending = 2,
  kPathSourceRejected = 3,
  kPathDestinationRejected = 4,
  kPathQueueEmpty = 6,
  kPathAborted = 7,
  kPathWriteFailed = 8,
};

// A delegate of four words supplied and owned by the caller: a method, a word the
// library does not read, the object and the invoker. The library calls only the
// invoker, with the record and the status.
struct PathRequestListener {
  using Method = void (*)(void* object, u32 status);
  using Invoker = void (*)(const PathRequestListener* listener, u32 status);

  Method method = nullptr;
  Keel::uptr reserved = 0;
  void* object = nullptr;
  Invoker invoker = nullptr;

  bool IsBound() const { return method != nullptr || object != nullptr; }
  // Tells the status when the listener is bound.
  void Tell(u32 status) const {
    if (IsBound() && invoker) invoker(this, status);
  }
  // The invoker that calls the method on the object.
  static void CallMethod(const PathRequestListener* listener, u32 status) {
    if (listener->method) listener->method(listener->object, status);
  }
};

// What changed in the meshes since the last notification. A listener that holds
// triangle ids or link ids treats everything listed here as invalid.
struct NavMeshChangeSet {
  Array<NavTriangleId> triangles;  // changed or removed triangles
  Array<u64> links;                // removed links
  Array<u16> meshes;               // destroyed or renumbered meshes

  bool IsEmpty() const { return triangles.Count() == 0 && links.Count() == 0 && meshes.Count() == 0; }
  void Reset() {
    triangles.Resize(0);
    links.Resize(0);
    meshes.Resize(0);
  }
};

// The mesh manager's listener record, of the same form as PathRequestListener: the
// manager calls the invoker with the record and the pending change set.
struct NavMeshListener {
  using Method = void (*)(void* object, const NavMeshChangeSet* changes);
  using Invoker = void (*)(const NavMeshListener* listener, const NavMeshChangeSet* changes);

  Method method = nullptr;
  Keel::uptr reserved = 0;
  void* object = nullptr;
  Invoker invoker = nullptr;

  static void CallMethod(const NavMeshListener* listener, const NavMeshChangeSet* changes) {
    if (listener->method) listener->method(listener->object, changes);
  }
};

enum NavLinkKind : u32 { kNavLinkPoint = 0, kNavLinkEdge = 1 };
enum EdgeLinkMode : u32 { kEdgeLinkAllPairs = 0, kEdgeLinkClosestFit = 1, kEdgeLinkProjection = 2 };

// A link as the host describes it. Point link: locations 0 (source) and 1
// (destination); edge link: the two ends of the source edge, then of the destination edge.
struct NavLinkDesc {
  NavLinkDesc() = default;
  // State all ones, edge mode 0.
  NavLinkDesc(u8 layer, u32 kind, u64 type, u32 isUniDirectional, const NavLocation (&locations)[4], u64 clientId);
  // The description of a registered link; with locations, its ends' locations in world space.
  explicit NavLinkDesc(const NavLink& link, bool withLocations = true);

  // Puts each pair, [0]/[1] and [2]/[3], in decreasing order of its quantised position's key.
  void OrderLocations();
  // Layer, client id, type, kind and the four locations; state, isUniDirectional and edgeMode are not compared.
  bool IsSame(const NavLinkDesc& other) const;

  u32 kind = kNavLinkPoint;
  NavLocation locations[4];
  u64 type = 0;
  u32 state = 0;
  u32 isUniDirectional = 0;  // only the low byte is read
  u64 clientId = 0;
  u8 layer = 0;
  u32 edgeMode = kEdgeLinkAllPairs;
};

// One end of a link.
struct NavLinkEnd {
  Vector4 pointA;  // the point of a point link; the first end of an edge piece
  Vector4 pointB;  // the second end of an edge piece; zero for a point link
  NavLocation locations[2];
  NavTriangleId triangle = kNoTriangle;

  // A point end: pointB zero, location 1 default. On a placed mesh the location is
  // brought into the mesh's frame; the point is stored as given.
  void BuildPoint(NavTriangleId triangle, const Vector4& point, const NavLocation& location);
  // An edge end: on a placed mesh both points and both locations are brought into its frame.
  void BuildEdge(NavTriangleId triangle, const Vector4& pointA, const Vector4& pointB, const NavLocation& location0,
                 const NavLocation& location1);
  // pointA (selector 0) or pointB (selector 1) in world space.
  static void GetWorldPoint(const NavLinkEnd& end, Vector4* out, u32 selector);
  // The mesh of the end's triangle, or null.
  NavMesh* GetNavMesh() const;
  // A copy of location 0 or 1 with position and direction in world space.
  NavLocation GetWorldLocation(u32 index) const;
  // The triangle, the two points and the two locations in an archive.
  void Serialize(Keel::Serializer& archive);
};

// A registered link.
struct NavLink {
  static constexpr u8 kUniDirectional = 0x1;
  static constexpr u8 kEnabled = 0x2;

  u64 id = kNoLinkId;
  u64 type = 0;      // a query passes the link when its type mask shares a bit
  u64 clientId = 0;  // every link built from one description shares it
  u32 kind = kNavLinkPoint;
  u32 edgeMode = kEdgeLinkAllPairs;
  u32 state = 0;     // host state bits
  u8 layer = 0;      // 0-7
  u8 flags = 0;
  NavLinkEnd source;
  NavLinkEnd destination;

  // Back to a blank record: id 0, type 1, state all ones, both ends reset, flags clear.
  void Reset();
  // The link's archive record: the two meshes' 64-bit ids and the checksum (SerializeId),
  // type, state, the one-way and enabled bytes, both ends, kind, edge mode, client id and
  // layer. Reading turns the mesh ids into indices (reserving them for meshes not loaded).
  void Serialize(Keel::Serializer& archive);
  void SerializeId(Keel::Serializer& archive);
  // The box of both ends' first points, and their second points for an edge link, as
  // stored (mesh-local: meaningful for a link within one mesh).
  AxisAlignedBox GetBounds() const;
  // In world space: a point link's box runs along it (half extents 0.5 across, half its
  // length along); an edge link's box holds its quad in the quad's own frame. Ends that
  // coincide give the identity axes and length 0.
  OrientedBox GetOrientedBox() const;
  // The squared distance (world space) from the link to the segment P-Q: a point link's
  // segment to it, or 0 when the ray from P toward Q meets an edge link's quad, else the
  // nearest of its sides.
  f32 DistanceToSegment(const Vector4& p, const Vector4& q) const;
};

// Where a location lies on the meshes.
struct alignas(16) LocateResult {
  NavTriangleId triangle = kNoTriangle;
  Vector4 localPoint;
  Vector4 worldPoint;
  f32 distance = 0.0f;
  bool hit = false;
};

}  // namespace Tovar

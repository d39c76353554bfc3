/*
 * Converts navigation locations, path endpoints and link ends between the forms their users need.
 * Locations become query boxes and back, and path requests are checked for matching endpoints and
 * for avoided triangles and links that exist. Coordinates on a placed mesh are kept in the mesh's
 * frame: building a link end applies the inverse placement, reading it applies the placement, and
 * an unplaced mesh uses the values as they are. Link checksums come from quantised, sorted
 * endpoints, so rounding, sort order and the order of written fields together fix their value.
 */
#include "tovar/navlocation.h"

#include <cmath>
#include <cstring>

#include "keel/math/hash.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {
constexpr f32 kMinimumProbe = 0.049999997f;
constexpr Vector4 kStraightDown = {0.0f, 0.0f, -1.0f, 0.0f};
}  // namespace

// --- Query volumes ---

void QueryVolume::SetBox(const AxisAlignedBox& aligned) {
  bounds = aligned;
  box.FromAxisAligned(aligned.minimum, aligned.maximum);
}

void QueryVolume::SetBox(const OrientedBox& oriented) {
  box = oriented;
  bounds.FromOrientedBox(oriented);
}

void NavLocation::ToQuery(QueryVolume* query) const {
  *query = QueryVolume();
  // The probe starts backLength behind the position and runs on to length beyond it. At z = 10
  // pointing down, with backLength 1 and length 3, it starts at 11, is 4 long and has its centre
  // at 9 with half extent 2. The minimum keeps a location without lengths or radius from giving a
  // flat box.
  const f32 probe = std::fmax(backLength + length, kMinimumProbe);
  const f32 width = std::fmax(radius, kMinimumProbe);
  // A zero direction has no frame: it probes straight down, as a default location does.
  const Vector4 d = IsZero(direction) ? kStraightDown : direction;
  const Vector4 start = MultiplyAdd(position, d, -backLength);
  OrientedBox box;
  box.FromDirection(MultiplyAdd(start, d, probe * 0.5f), d, {width, probe * 0.5f, width, 0.0f});
  query->SetBox(box);
  query->layer = layer;
  query->surface = surface;
  query->areaType = areaType;
  query->linkType = linkType;
  query->linkState = linkState;
  query->patchType = patchType;
  query->inactiveMesh = (flags & kInactiveMesh) ? 1 : 0;
}

void NavLocation::FromQuery(const QueryVolume& query) {
  *this = NavLocation();
  // A nonzero kind selects the oriented box, whose second axis is the probe direction as in
  // ToQuery. Otherwise the bounds are read as an upright probe: z from 2 to 8 gives position z = 5
  // and both lengths 3. Either way the position becomes the centre of the volume.
  if (query.kind != 0) {
    position = query.box.centre;
    direction = query.box.axes[1];
    backLength = length = query.box.halfExtents.y;
    radius = std::fmax(query.box.halfExtents.x, query.box.halfExtents.z);
  } else {
    const Vector4& lo = query.bounds.minimum;
    const Vector4& hi = query.bounds.maximum;
    position = Scale(Add(lo, hi), 0.5f);
    direction = {0.0f, 0.0f, 1.0f, 0.0f};
    backLength = length = (hi.z - lo.z) * 0.5f;
    radius = std::fmax((hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f);
  }
  layer = query.layer;
  surface = query.surface;
  areaType = query.areaType;
  linkType = query.linkType;
  linkState = query.linkState;
  patchType = query.patchType;
  // Only the inactive-mesh bit comes from the query; the other flags keep their defaults from the
  // reset above.
  flags = static_cast<u8>((flags & ~kInactiveMesh) | (query.inactiveMesh ? kInactiveMesh : 0));
}

bool NavLocation::IsSame(const NavLocation& other) const {
  // Radius, lengths, flags and the area, link and patch types are not compared.
  return layer == other.layer && surface == other.surface && NearlyEqual(direction, other.direction) &&
         NearlyEqual(position, other.position);
}

// --- Endpoint check ---

bool PathRequest::CheckEndpoints() const {
  constexpr u32 kMismatch = 0x4A000007u;
  const char* mismatch = nullptr;
  // The chain stops at the first difference, so one message is logged however many fields differ.
  if (start.surface != end.surface)
    mismatch = "Start and End don't have the same surface type";
  else if (start.layer != end.layer)
    mismatch = "Start and End don't have the same layer type";
  else if (start.patchType != end.patchType)
    mismatch = "Start and End don't have the same patchNavType type";
  else if (start.areaType != end.areaType)
    mismatch = "Start and End don't have the same areaType type";
  else if (start.linkType != end.linkType)
    mismatch = "Start and End don't have the same navLinkType type";
  else if (start.linkState != end.linkState)
    mismatch = "Start and End don't have the same navLinkState type";
  if (mismatch) {
    TovarLog(kMismatch, "%s", mismatch);
    return false;
  }
  NavMeshManager* manager = GetNavMeshManager();
  // With no manager or no meshes there is nothing to look the avoid lists up in, so they pass
  // unchecked.
  if (!manager || manager->GetNavMeshCount() == 0) return true;
  for (NavTriangleId id : avoidTriangles) {
    if (!manager->GetTriangle(id)) {
      TovarLog(0x4A000004u, "Triangle to Avoid Not Found : MeshIdx: 0x%04X  TriIdx: 0x%04X", MeshIndexOf(id),
               TriangleIndexOf(id));
      return false;
    }
  }
  for (u64 id : avoidLinks) {
    if (!manager->FindNavLink(id)) {
      // The id is 64 bits wide, but the message shows its low 32.
      TovarLog(0x4A000005u, "Links to Avoid Not Found : LinkCRC: 0x%08X", static_cast<u32>(id));
      return false;
    }
  }
  return true;
}

// --- Mesh-local to world ---

namespace {
NavMesh* MeshOf(NavTriangleId triangle) {
  NavMeshManager* manager = GetNavMeshManager();
  return manager ? manager->GetNavMeshOfTriangle(&triangle) : nullptr;
}

// False means there is no frame to convert from, and out is left unwritten. Callers then take
// local coordinates as world coordinates.
bool PlacementOf(const NavMesh* mesh, Matrix44* out) {
  if (!mesh || !mesh->IsPlaced()) return false;
  mesh->GetTransform(out);
  return true;
}
}  // namespace

Vector4 LocalToWorldPoint(NavTriangleId triangle, const Vector4& local) {
  Matrix44 m;
  return PlacementOf(MeshOf(triangle), &m) ? TransformPoint(m, local) : local;
}

Vector4 LocalToWorldDirection(NavTriangleId triangle, const Vector4& local) {
  Matrix44 m;
  return PlacementOf(MeshOf(triangle), &m) ? TransformDirection(m, local) : local;
}

// False for a missing or unplaced mesh, and also when the placement has no inverse; the link-end
// builders then leave their values unconverted.
bool GetWorldToLocal(const NavMesh* mesh, Matrix44* out) {
  Matrix44 m;
  return PlacementOf(mesh, &m) && Inverse(m, out);
}

Vector4 GetWorldPosition(const PathPoint& point) { return LocalToWorldPoint(point.triangle, point.position); }

bool GetWorldTriangleVertex(NavTriangleId triangle, u32 k, Vector4* out, NavMesh* mesh) {
  // Passing the mesh saves the lookup. It must be the triangle's own mesh, since only the triangle
  // index is taken from the id below.
  if (!mesh) mesh = MeshOf(triangle);
  // k is tested before it indexes the three vertices; a value of 3 or more ends as a missing
  // record.
  const NavTriangle* record = mesh && k < 3 ? mesh->GetTriangle(TriangleIndexOf(triangle)) : nullptr;
  if (!record || !mesh->HasVertex(record->vertices[k])) return false;
  const Vector4& local = mesh->GetVertex(record->vertices[k]);
  Matrix44 m;
  *out = PlacementOf(mesh, &m) ? TransformPoint(m, local) : local;
  return true;
}

// --- Link descriptions and ends ---

NavLinkDesc::NavLinkDesc(u8 l, u32 k, u64 t, u32 uni, const NavLocation (&from)[4], u64 client)
    : kind(k), type(t), state(0xFFFFFFFFu), isUniDirectional(uni), clientId(client), layer(l), edgeMode(0) {
  for (u32 i = 0; i < 4; ++i) locations[i] = from[i];
}

NavLinkDesc::NavLinkDesc(const NavLink& link, bool withLocations)
    : kind(link.kind),
      type(link.type),
      state(link.state),
      isUniDirectional(link.flags & NavLink::kUniDirectional),
      clientId(link.clientId),
      layer(link.layer),
      edgeMode(link.edgeMode) {
  if (!withLocations) return;
  // An edge link fills slots 0 and 1 from the source and 2 and 3 from the destination. Other kinds
  // use slot 0 for the source and slot 1 for the destination.
  if (kind == kNavLinkEdge) {
    locations[0] = link.source.GetWorldLocation(0);
    locations[1] = link.source.GetWorldLocation(1);
    locations[2] = link.destination.GetWorldLocation(0);
    locations[3] = link.destination.GetWorldLocation(1);
  } else {
    locations[0] = link.source.GetWorldLocation(0);
    locations[1] = link.destination.GetWorldLocation(0);
  }
}

// Within each of the pairs 0/1 and 2/3 the location with the greater key goes first, so an edge
// given from either end is described alike. At y = z = 0, x = 1 has key 10000 and x = 2 has key
// 20000, so x = 2 leads. Equal keys keep their order.
void NavLinkDesc::OrderLocations() {
  for (u32 pair = 0; pair < 4; pair += 2) {
    s32 first[3], second[3];
    QuantisePosition(locations[pair].position, first);
    QuantisePosition(locations[pair + 1].position, second);
    if (QuantisedKey(second) > QuantisedKey(first)) {
      const NavLocation kept = locations[pair];
      locations[pair] = locations[pair + 1];
      locations[pair + 1] = kept;
    }
  }
}

bool NavLinkDesc::IsSame(const NavLinkDesc& other) const {
  // State, edge mode and the one-way flag are not compared, so descriptions that differ just in
  // those count as the same.
  if (layer != other.layer || clientId != other.clientId || type != other.type || kind != other.kind) return false;
  for (u32 i = 0; i < 4; ++i)
    if (!locations[i].IsSame(other.locations[i])) return false;
  return true;
}

namespace {
// The location in the mesh's frame.
void ToLocal(const Matrix44& worldToLocal, NavLocation& location) {
  location.position = TransformPoint(worldToLocal, location.position);
  location.direction = TransformDirection(worldToLocal, location.direction);
}
}  // namespace

void NavLinkEnd::BuildPoint(NavTriangleId t, const Vector4& point, const NavLocation& location) {
  // The point is stored as given and must already be in the mesh's frame, because GetWorldPoint
  // applies the placement to it. Only the location is converted here.
  pointA = point;
  pointB = Vector4();
  locations[0] = location;
  locations[1] = NavLocation();
  triangle = t;
  Matrix44 inverse;
  if (GetWorldToLocal(GetNavMesh(), &inverse)) ToLocal(inverse, locations[0]);
}

void NavLinkEnd::BuildEdge(NavTriangleId t, const Vector4& a, const Vector4& b, const NavLocation& location0,
                           const NavLocation& location1) {
  pointA = a;
  pointB = b;
  locations[0] = location0;
  locations[1] = location1;
  // Set before GetNavMesh, which finds the mesh through this field. Unlike BuildPoint, both points
  // arrive in world coordinates and are converted along with the locations.
  triangle = t;
  Matrix44 inverse;
  if (!GetWorldToLocal(GetNavMesh(), &inverse)) return;
  pointA = TransformPoint(inverse, pointA);
  pointB = TransformPoint(inverse, pointB);
  ToLocal(inverse, locations[0]);
  ToLocal(inverse, locations[1]);
}

void NavLinkEnd::GetWorldPoint(const NavLinkEnd& end, Vector4* out, u32 selector) {
  *out = LocalToWorldPoint(end.triangle, selector == 0 ? end.pointA : end.pointB);
}

NavMesh* NavLinkEnd::GetNavMesh() const { return MeshOf(triangle); }

NavLocation NavLinkEnd::GetWorldLocation(u32 index) const {
  // The mask keeps the index within the two locations: an even index reads the first, an odd one
  // the second.
  NavLocation location = locations[index & 1];
  Matrix44 m;
  if (PlacementOf(GetNavMesh(), &m)) {
    location.position = TransformPoint(m, location.position);
    location.direction = TransformDirection(m, location.direction);
  }
  return location;
}

// --- Quantisation and the link checksum ---

s32 QuantiseCoordinate(f32 value) {
  // Scales to hundredths and cuts towards zero, unless the fraction is above about 0.99 and so
  // just short of the next whole number. 0.29 is held as slightly less and scales to 28.999999,
  // which becomes 29; 1.239 scales to 123.9 and becomes 123.
  const f32 scale = static_cast<f32>(std::pow(10.0, 2));
  const f32 threshold = 1.0f - scale * 0.0001f;
  double whole = 0.0;
  const f32 fraction = static_cast<f32>(std::modf(static_cast<double>(scale) * value, &whole));
  const f32 i = static_cast<f32>(whole);
  const f32 rounded = std::fabs(fraction) > threshold ? (fraction > 0.0f ? i + 1.0f : i - 1.0f) : i;
  // The conversion is defined for every input: not-a-number gives 0, the rest is clamped.
  if (std::isnan(rounded)) return 0;
  // As a float the limit is 2147483648, so each value that passes below it fits the integer.
  if (rounded >= 2147483647.0f) return 0x7FFFFFFF;
  if (rounded <= -2147483648.0f) return static_cast<s32>(0x80000000u);
  return static_cast<s32>(rounded);
}

void QuantisePosition(const Vector4& p, s32 out[3]) {
  out[0] = QuantiseCoordinate(p.x);
  out[1] = QuantiseCoordinate(p.y);
  out[2] = QuantiseCoordinate(p.z);
}

s32 QuantisedKey(const s32 q[3]) {
  // Unsigned arithmetic lets large coordinates wrap with a defined result. Different positions can
  // share a key: (0, 1, 0) and (0, 0, 10) both give 10.
  return static_cast<s32>(100u * static_cast<u32>(q[0]) + 10u * static_cast<u32>(q[1]) + static_cast<u32>(q[2]));
}

LinkKey MakeLinkKey(const NavLinkEnd& source, const NavLinkEnd& destination, const NavLinkDesc& desc) {
  LinkKey key;
  const NavMesh* meshes[2] = {source.GetNavMesh(), destination.GetNavMesh()};
  for (u32 i = 0; i < 2; ++i) {
    // An end without a mesh keeps the key's default actor id and user value. These stay in source,
    // destination order and are not sorted with the points, so exchanging ends on different actors
    // can change the key.
    if (!meshes[i]) continue;
    key.actorIds[i] = meshes[i]->GetActorId();
    key.userValues[i] = meshes[i]->GetUserValue();
  }
  QuantisePosition(source.pointA, key.points[0]);
  QuantisePosition(destination.pointA, key.points[1]);
  // Other kinds leave points 2 and 3 at their defaults, yet all four slots take part in the sort.
  if (desc.kind == kNavLinkEdge) {
    QuantisePosition(source.pointB, key.points[2]);
    QuantisePosition(destination.pointB, key.points[3]);
  }
  // Ascending by key: the greatest of a shrinking range (the first of equals) goes to its
  // end. Keys compare by the sign of their 32-bit difference.
  for (u32 last = 3; last > 0; --last) {
    u32 greatest = 0;
    for (u32 i = 1; i <= last; ++i) {
      // The difference wraps: 2000000000 against -2000000000 gives -294967296, so the first does
      // not count as greater. Another comparison would order such points differently and change
      // the checksum.
      const u32 difference = static_cast<u32>(QuantisedKey(key.points[i])) -
                             static_cast<u32>(QuantisedKey(key.points[greatest]));
      if (static_cast<s32>(difference) > 0) greatest = i;
    }
    if (greatest != last) {
      s32 kept[3];
      std::memcpy(kept, key.points[last], sizeof(kept));
      std::memcpy(key.points[last], key.points[greatest], sizeof(kept));
      std::memcpy(key.points[greatest], kept, sizeof(kept));
    }
  }
  key.type = desc.type;
  key.kind = desc.kind;
  // Only the low byte of the flag word enters the key.
  key.isUniDirectional = static_cast<u8>(desc.isUniDirectional & 0xFF);
  key.layer = desc.layer;
  return key;
}

bool WriteLinkKey(const LinkKey& key, u8* buffer, u32 capacity) {
  // Serialize works on references to modifiable values, so a copy stands in for the const key.
  LinkKey copy = key;
  MemoryBinarySerializer writer(buffer, capacity, Keel::Serializer::MODE_OUTPUT);
  for (auto& point : copy.points)
    for (s32& value : point) writer.Serialize(value);
  writer.Serialize(copy.type);
  writer.Serialize(copy.kind);
  writer.Serialize(copy.isUniDirectional);
  writer.Serialize(copy.layer);
  writer.Serialize(copy.actorIds[0]);
  writer.Serialize(copy.actorIds[1]);
  writer.Serialize(copy.userValues[0]);
  writer.Serialize(copy.userValues[1]);
  // The size test catches a field added to or dropped from the sequence above without a matching
  // change to kLinkKeyBytes.
  return !writer.Failed() && writer.GetOffset() == kLinkKeyBytes;
}

// Client id, state, edge mode and the description's locations do not enter the key, so links that
// differ just in those share a checksum.
u32 ComputeLinkChecksum(const NavLinkEnd& source, const NavLinkEnd& destination, const NavLinkDesc& desc) {
  u8 bytes[kLinkKeyBytes];
  WriteLinkKey(MakeLinkKey(source, destination, desc), bytes, sizeof(bytes));
  return Keel::Crc32(bytes, kLinkKeyBytes, 0);
}

}  // namespace Tovar

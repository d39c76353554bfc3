/*
 * Compiles the text description of a trail into one TRG file. CompileTrailSource gathers the
 * statements in a TrailDescription that starts at default values, checks the limits that span
 * several statements, and only then writes the common header, the block of the chosen kind and the
 * shared tail. The kind must come before its own statements, while version and bigendian may stand
 * anywhere after the first statement because nothing is written until the end. A field that the
 * chosen version does not store is accepted and left out of the file. On failure out is left as it
 * was.
 */
#include "tools/pack/trailsource.h"

#include <map>

#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/math/vector.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldformat.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

using rx3geomtest::GeomWriter;

constexpr u32 kTrailEngineType = 39;
constexpr u32 kTrailNewestVersion = 14;
constexpr u32 kGrey = 0x80808080u;
// The loader refuses pools past the quads 16-bit indices reach, and a profile ring past them.
constexpr u32 kMaxPoolRecords = 0x10000u / 4;
constexpr u32 kMaxRingVertices = 0x10000u;
constexpr u32 kMaxHistory = 8;
constexpr u32 kMaxDirectionMode = 7;

// The values are stored in the file and also index kKindNames, so neither order may change alone.
// Zero means that no kind has been given yet.
enum Kind : u32 { kRect = 1, kSkid = 2, kProfile = 3, kRibbon = 4 };
const char* const kKindNames[] = {"", "rect", "skid", "profile", "ribbon"};

struct ProfilePointSource {
  // The x speed defaults to negative zero. It compares equal to 0 but has its sign bit set, so
  // replacing it with a plain 0 would change the stored bits.
  mth::Vector3 pos = {0, 0, 0}, speed = {-0.0f, 0, 0}, randomSpeed = {0, 0, 0}, randomPos = {0, 0, 0},
               force = {0, 0, 0};
  f32 floor = -1000.0f;
  u32 colour = kGrey, colour2 = kGrey;
};

struct SegmentSource {
  // Indices into the description's points, not positions.
  u32 first = 0, second = 0;
  f32 u0 = 0.0f, u1 = 0.0f;
};

struct BoneSource {
  u32 index = 0;
  f32 length = 1.0f;
  mth::Vector3 offset = {0, 0, 0}, direction = {1, 0, 0};
};

// Every field a trail file can carry, at the defaults the trail's blocks take.
struct TrailDescription {
  bool big = false;
  u32 version = kTrailNewestVersion;
  u32 flags = 0, id = 0, kind = 0, material = 0, drawOrder = 0, objectFlags = 0, materials = 0;
  mth::Vector3 min = {-1, -1, -1}, max = {1, 1, 1};
  // rectangles and skids
  u32 capacity = 0, colour = kGrey;
  f32 halfWidth = 0.2f, halfLength = 0.2f, fade = 0.5f, life = 60.0f;
  f32 tile = 1.0f, step = 0.5f, width = 0.15f;
  u32 skidFlags = 0, uvMode = 0, alphaCurve = 0, widthCurve = 0;
  // the profile
  bool hasProfile = false;
  u32 preset = 0, tiling = 4, local = 0, neighbours = 0, separate = 0, ring = 10;
  mth::Vector3 friction = {0, 0, 0}, normal = {0, 0, 1};
  f32 gravity = -95.0f, minDistance = 1.0f;
  f32 tangent[4] = {0, 1, 0, 0};
  mth::Vector3 basis[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  std::vector<ProfilePointSource> points;
  std::vector<SegmentSource> segments;
  // the ribbon
  u32 ribbonFlags = 0, history = 3, direction = 0, texMode = 0;
  f32 interval = 0.033f, fadeTime = 1.0f, decay = 1.0f, texScale = 1.0f, smoothing = 1.0f;
  std::vector<BoneSource> bones;
};

void WriteRect(GeomWriter& p, const TrailDescription& d) {
  p.U32(d.capacity).F32(d.halfWidth).F32(d.halfLength);
  // Versions 3 to 5 end the block with this zero word; from version 6 the fade, life and colour
  // follow it.
  if (d.version >= 3) p.U32(0);
  if (d.version >= 6) p.F32(d.fade).F32(d.life).U32(d.colour);
}

void WriteSkid(GeomWriter& p, const TrailDescription& d) {
  p.U32(d.capacity).F32(d.tile).F32(d.step).F32(d.width);
  // The fields were added one version at a time, so the tests must stay in this order: a version 4
  // file ends after uvMode, and a version 11 file has all of them.
  if (d.version >= 3) p.U32(d.skidFlags);
  if (d.version >= 4) p.U32(d.uvMode);
  if (d.version >= 5) p.U32(d.alphaCurve);
  if (d.version >= 6) p.U32(d.colour);
  if (d.version >= 11) p.U32(d.widthCurve);
}

// Files before version 10 store no profile block.
void WriteProfile(GeomWriter& p, const TrailDescription& d) {
  if (d.version < 10) return;
  p.U32(d.hasProfile ? 1 : 0);
  if (!d.hasProfile) return;
  p.U32(d.preset).Vec(d.friction).F32(d.gravity).F32(d.minDistance).Vec(d.normal);
  for (f32 t : d.tangent) p.F32(t);
  for (const mth::Vector3& row : d.basis) p.Vec(row);
  p.U16(d.tiling).U32(d.local).U32(d.neighbours).U32(d.separate);
  // Both counts come before both arrays, segments first, although the points are then written
  // ahead of the segments.
  p.U32(d.ring).U32(static_cast<u32>(d.segments.size())).U32(static_cast<u32>(d.points.size()));
  for (const ProfilePointSource& pt : d.points)
    p.Vec(pt.pos).Vec(pt.speed).Vec(pt.randomSpeed).Vec(pt.randomPos).Vec(pt.force).F32(pt.floor).U32(pt.colour).U32(
        pt.colour2);
  for (const SegmentSource& s : d.segments) p.U32(s.first).U32(s.second).F32(s.u0).F32(s.u1);
}

// Files before version 8 store no ribbon block.
void WriteRibbon(GeomWriter& p, const TrailDescription& d) {
  if (d.version < 8) return;
  // The bone count is part of the fixed fields, so the version-dependent fields below lie between
  // it and the bones.
  p.U32(d.ribbonFlags).F32(d.interval).U32(d.history).U32(static_cast<u32>(d.bones.size()));
  p.U32(d.direction).U32(d.colour);
  if (d.version >= 12) p.F32(d.fadeTime).F32(d.decay).F32(d.texScale);
  if (d.version >= 13) p.U32(d.texMode);
  if (d.version >= 14) p.F32(d.smoothing);
  for (const BoneSource& b : d.bones) {
    p.U32(b.index).F32(b.length);
    // A bone takes 8 bytes in version 8 and 32 from version 9 on, where two vectors of 12 bytes
    // are added.
    if (d.version >= 9) p.Vec(b.offset).Vec(b.direction);
  }
}

}  // namespace

bool IsTrailSource(const std::string& source) { return SourceFirstStatement(source) == "trail"; }

bool CompileTrailSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error) {
  TrailDescription d;
  SourceStatements in(source, name, error);
  auto fail = [&in](const std::string& what) { return in.Fail(what); };
  std::vector<std::string> w;
  if (!in.Next(w)) return fail("empty description");
  if (w.size() != 1 || w[0] != "trail") return fail("the first statement is trail, not " + w[0]);
  while (in.Next(w)) {
    const std::string& op = w[0];
    // The statement's numbers: n of them, all read as floats, and as words when they are.
    const size_t n = w.size() - 1;
    // Each number is tried in both readings, and the statement then picks the one it needs. A
    // single value that does not parse clears the flag for the whole statement, so 0.5 rules out
    // words but not floats.
    std::vector<f32> f(n);
    std::vector<u32> u(n);
    bool floats = n > 0, words = n > 0;
    for (size_t i = 0; i < n; ++i) {
      floats = floats && SourceParseF32(w[i + 1], &f[i]);
      words = words && SourceParseU32(w[i + 1], &u[i]);
    }
    auto vec = [&f](size_t at) { return mth::Vector3{f[at], f[at + 1], f[at + 2]}; };
    // These helpers write the field only when the statement has exactly the right count and type
    // of numbers. Range checks come afterwards at the call, when the field is already set; that
    // does no harm because a failed check abandons the description.
    auto oneWord = [&](u32* field) {
      if (n != 1 || !words) return false;
      *field = u[0];
      return true;
    };
    auto oneFloat = [&](f32* field) {
      if (n != 1 || !floats) return false;
      *field = f[0];
      return true;
    };
    auto vector = [&](mth::Vector3* field) {
      if (n != 3 || !floats) return false;
      *field = vec(0);
      return true;
    };
    // These reflect the kind as earlier statements left it, so a kind's own statement placed
    // before the kind line matches no branch and is refused.
    const bool rect = d.kind == kRect, skid = d.kind == kSkid, profile = d.kind == kProfile,
               ribbon = d.kind == kRibbon;
    // Fetched anew for each statement, since adding a point can move the others in memory.
    ProfilePointSource* point = profile && !d.points.empty() ? &d.points.back() : nullptr;
    bool ok = true;
    if (op == "bigendian" && n == 0) {
      d.big = true;
    } else if (op == "version") {
      if (!oneWord(&d.version) || d.version < 1 || d.version > kTrailNewestVersion)
        return fail("version takes 1 to 14");
    } else if (op == "kind") {
      if (d.kind) return fail("a trail has one kind");
      // The test of n is part of the loop condition, so a kind with no name or with extra words
      // matches nothing and reaches the error below.
      for (u32 k = kRect; k <= kRibbon && n == 1; ++k)
        if (w[1] == kKindNames[k]) d.kind = k;
      if (!d.kind) return fail("kind takes rect, skid, profile or ribbon");
    } else if (op == "flags" || op == "id" || op == "objectflags" || op == "materials") {
      ok = oneWord(op == "flags" ? &d.flags : op == "id" ? &d.id : op == "objectflags" ? &d.objectFlags : &d.materials);
      if (ok && op == "id" && d.id > 0xFFFF) return fail("id is 16-bit");
    } else if (op == "material") {
      if (!oneWord(&d.material) || d.material > 0xFFFF) return fail("material takes an index below 65536");
    } else if (op == "draworder") {
      if (!oneWord(&d.drawOrder) || d.drawOrder > 0xFF) return fail("draworder is a byte");
    } else if (op == "box") {
      if (n != 6 || !floats) return fail("box takes a minimum and a maximum (6 numbers)");
      // The first three numbers are the minimum and the last three the maximum; they are stored as
      // given, without being sorted.
      d.min = vec(0);
      d.max = vec(3);
    } else if ((rect || skid) && op == "capacity") {
      if (!oneWord(&d.capacity) || d.capacity > kMaxPoolRecords) return fail("capacity takes at most 16384 records");
    } else if ((rect || skid || ribbon) && op == "colour") {
      ok = oneWord(&d.colour);
    } else if (rect && op == "half" && n == 2 && floats) {
      // The count and type are tested in the branch condition here, so a malformed half falls
      // through to the final else and gets the general message. The tangent, basis and bigendian
      // branches work the same way.
      d.halfWidth = f[0];
      d.halfLength = f[1];
    } else if (rect && (op == "fade" || op == "life")) {
      ok = oneFloat(op == "fade" ? &d.fade : &d.life);
    } else if (skid && (op == "tile" || op == "step" || op == "width")) {
      ok = oneFloat(op == "tile" ? &d.tile : op == "step" ? &d.step : &d.width);
    } else if (skid && (op == "skidflags" || op == "uvmode" || op == "alphacurve" || op == "widthcurve")) {
      ok = oneWord(op == "skidflags" ? &d.skidFlags : op == "uvmode" ? &d.uvMode
                   : op == "alphacurve" ? &d.alphaCurve : &d.widthCurve);
    } else if (profile && (op == "preset" || op == "local" || op == "neighbours" || op == "separate")) {
      ok = oneWord(op == "preset" ? &d.preset : op == "local" ? &d.local : op == "neighbours" ? &d.neighbours
                                                                                          : &d.separate);
      d.hasProfile = true;
    } else if (profile && op == "tiling") {
      if (!oneWord(&d.tiling) || d.tiling > 0xFFFF) return fail("tiling is 16-bit");
      d.hasProfile = true;
    } else if (profile && op == "ring") {
      if (!oneWord(&d.ring) || d.ring == 0) return fail("ring takes a number of sections from 1 on");
      d.hasProfile = true;
    } else if (profile && (op == "friction" || op == "normal")) {
      ok = vector(op == "friction" ? &d.friction : &d.normal);
      d.hasProfile = true;
    } else if (profile && (op == "gravity" || op == "mindistance")) {
      ok = oneFloat(op == "gravity" ? &d.gravity : &d.minDistance);
      d.hasProfile = true;
    } else if (profile && op == "tangent" && n == 4 && floats) {
      for (size_t i = 0; i < 4; ++i) d.tangent[i] = f[i];
      d.hasProfile = true;
    } else if (profile && op == "basis" && n == 12 && floats) {
      for (size_t i = 0; i < 4; ++i) d.basis[i] = vec(3 * i);
      d.hasProfile = true;
    } else if (profile && op == "point") {
      if (n != 3 || !floats) return fail("point takes a position (3 numbers)");
      d.points.emplace_back();
      d.points.back().pos = vec(0);
      d.hasProfile = true;
    } else if (profile && (op == "speed" || op == "randomspeed" || op == "randompos" || op == "force" ||
                           op == "floor" || op == "colours")) {
      // Without this test the branches below would write through a null pointer. They need not set
      // hasProfile, because the point they change has already done so.
      if (!point) return fail(op + " belongs to a point given before it");
      if (op == "floor")
        ok = oneFloat(&point->floor);
      else if (op == "colours" && n == 2 && words) {
        point->colour = u[0];
        point->colour2 = u[1];
      } else if (op == "colours")
        ok = false;
      else
        ok = vector(op == "speed" ? &point->speed : op == "randomspeed" ? &point->randomSpeed
                    : op == "randompos" ? &point->randomPos : &point->force);
    } else if (profile && op == "segment") {
      const u32 points = static_cast<u32>(d.points.size());
      if (n != 4 || !floats || !words || u[0] >= points || u[1] >= points)
        return fail("segment takes two points given before it and two texture coordinates");
      d.segments.push_back({u[0], u[1], f[2], f[3]});
      d.hasProfile = true;
    } else if (ribbon && (op == "ribbonflags" || op == "texmode")) {
      ok = oneWord(op == "ribbonflags" ? &d.ribbonFlags : &d.texMode);
    } else if (ribbon && op == "history") {
      if (!oneWord(&d.history) || d.history < 1 || d.history > kMaxHistory) return fail("history takes 1 to 8");
    } else if (ribbon && op == "direction") {
      if (!oneWord(&d.direction) || d.direction > kMaxDirectionMode) return fail("direction takes a mode from 0 to 7");
    } else if (ribbon && (op == "interval" || op == "fade" || op == "decay" || op == "texscale" || op == "smoothing")) {
      // The word fade sets a different field here than it does for a rectangle: fadeTime, which is
      // stored from version 12.
      ok = oneFloat(op == "interval" ? &d.interval : op == "fade" ? &d.fadeTime : op == "decay" ? &d.decay
                    : op == "texscale" ? &d.texScale : &d.smoothing);
    } else if (ribbon && op == "bone") {
      // The index is parsed on its own because the words flag covers the whole statement: a length
      // such as 1.5 clears it although the index is a valid word.
      if ((n != 2 && n != 8) || !floats || !SourceParseU32(w[1], &u[0]))
        return fail("bone takes an index, a length and optionally an offset and a direction");
      BoneSource bone;
      bone.index = u[0];
      bone.length = f[1];
      if (n == 8) {
        // With eight numbers, positions 2 to 4 are the offset and 5 to 7 the direction; with two,
        // the bone keeps a zero offset and the direction 1 0 0.
        bone.offset = vec(2);
        bone.direction = vec(5);
      }
      d.bones.push_back(bone);
    } else {
      ok = false;
    }
    if (!ok)
      return fail("unknown or malformed statement for a " + std::string(d.kind ? kKindNames[d.kind] : "kindless") +
                  " trail: " + op);
  }
  if (!d.kind) return fail("a trail names its kind");
  // Checked after the loop because ring and point statements may come in either order. With the
  // default ring of 10, 6553 points give 65530 and pass, while 6554 give 65540 and fail. The
  // 64-bit product keeps a large ring from wrapping round to a small number. Other kinds have no
  // points, so their product is 0.
  if (u64{d.ring} * d.points.size() > kMaxRingVertices) return fail("a profile's ring holds at most 65536 points");

  GeomWriter p;
  p.big = d.big;
  // The common header takes 18 bytes: 4 + 2 + 4 + 2 + 2 + 4. The id was limited to 16 bits when it
  // was read.
  p.U32(worldfile::kModifierHeaderMagic).U16(4).U32(d.flags).U16(kTrailEngineType).U16(d.id).U32(0);
  // Files before version 3 store the kind less one.
  p.U32(d.version < 3 ? d.kind - 1 : d.kind);
  // A version 1 file has neither field, so a material or draw order given for it is not stored.
  if (d.version >= 2) p.U16(d.material).U8(d.drawOrder);
  if (d.version >= 7) p.U32(d.objectFlags);
  if (d.kind == kRect) WriteRect(p, d);
  if (d.kind == kSkid) WriteSkid(p, d);
  if (d.kind == kProfile) WriteProfile(p, d);
  if (d.kind == kRibbon) WriteRibbon(p, d);
  // The centre is computed from the box instead of being read, so the two cannot disagree: a box
  // from 0 0 0 to 2 4 6 stores 1 2 3.
  p.Vec(d.min).Vec(d.max).Vec((d.min + d.max) * 0.5f).U32(0);
  p.U32(d.materials);
  if (d.version < 3) p.U32(0);
  PackFile packed;
  packed.name = ReplaceExtension(name, ".trg");
  packed.key = key;
  // The header must carry the same version and byte order as the payload, since the version
  // decides which fields are present.
  packed.data = WithDataFileHeader(ResourceTag("TRG"), d.version, p.data, d.big);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack

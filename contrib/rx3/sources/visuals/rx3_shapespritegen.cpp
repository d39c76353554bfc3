// The shape sprite generator: its shapes, generators, payload, property records and the
// per-frame emission of GPU sprites.
#include "contrib/rx3/sources/visuals/rx3_shapespritegen.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/debugoutput.h"

namespace {

// Material class names may carry this prefix; ShapeSpriteGenNameIs strips it before comparing, so
// names with and without it both match.
constexpr char kShapeSpriteGenPrefix[] = "RX3_material_";
constexpr char kShapeSpriteGenKindName[] = "GPUSprite";
constexpr u32 kShapeSpriteGenAtlasFlag = 0x100;

// The payload's reads: each checked, counts against the bytes left; the first failure is
// reported once and every later read fails.
class ShapeSpriteGenInput {
 public:
  // The stream pointer is kept beside the reader because only the stream knows its size and
  // position, which Left needs for the bounds checks.
  explicit ShapeSpriteGenInput(StreamReader& reader) : m_Reader(reader), m_Stream(reader.Stream()) {}

  // Without a stream, or with the position at or past the end, this is 0. The comparison comes
  // before the subtraction so that the unsigned difference cannot wrap.
  u64 Left() const {
    if (!m_Stream) return 0;
    const u32 size = m_Stream->GetSize(), at = m_Stream->Tell();
    return at < size ? size - at : 0;
  }
  // Returning false lets a read report and fail in one statement. The flag is set once and nothing
  // clears it, so a caller may chain reads with && and test only the final result.
  bool Fail(const char* what) {
    if (!m_Failed) Keel::DebugPrintDefault("RX3: damaged shape sprite generator refused (%s)\n", what);
    m_Failed = true;
    return false;
  }
  // The product is formed in 64 bits, so a huge 32-bit count cannot wrap round and pass. Callers
  // use it before allocating, which bounds an allocation by the size of the payload.
  bool Fits(u64 count, u64 each, const char* what) {
    if (m_Failed || count * each > Left()) return Fail(what);
    return true;
  }
  // The output is written only after a complete read; on failure the caller's value stays as it
  // was.
  bool U32(u32* out) {
    u32 v = 0;
    if (m_Failed || Left() < 4 || m_Reader.ReadU32(&v) != 4) return Fail("a word past the end");
    *out = v;
    return true;
  }
  // On failure the elements before the failing one have already been written, so a vector can be
  // left half loaded.
  bool F32(f32* out, u32 n = 1) {
    for (u32 i = 0; i < n; ++i) {
      u32 v = 0;
      if (!U32(&v)) return false;
      std::memcpy(out + i, &v, 4);
    }
    return true;
  }
  bool U8(u8* out) {
    if (m_Failed || Left() < 1 || m_Reader.Read(out, 1) != 1) return Fail("a byte past the end");
    return true;
  }
  bool Failed() const { return m_Failed; }

 private:
  StreamReader& m_Reader;
  DataStream* m_Stream;
  bool m_Failed = false;
};

// Bytes one generator takes in a payload of the version.
u32 ShapeSpriteGenRecordBytes(u32 version) {
  u32 bytes = 1;
  if (version >= 1) bytes += 8;
  if (version >= 3) bytes += 8;
  if (version >= 2) bytes += 4 + 4 * 12 + 8 + 16 + 4;
  if (version >= 5) bytes += 4;
  if (version >= 7) bytes += 4;
  return bytes;
}

// The prefix is matched with its exact case, the rest without regard to ASCII case:
// "RX3_material_GPUSprite" and "gpusprite" both match "GPUSprite". A null name matches nothing,
// and both strings must end together, so a mere beginning is refused.
bool ShapeSpriteGenNameIs(const char* name, const char* expected) {
  if (!name) return false;
  if (std::strncmp(name, kShapeSpriteGenPrefix, sizeof(kShapeSpriteGenPrefix) - 1) == 0)
    name += sizeof(kShapeSpriteGenPrefix) - 1;
  for (; *name && *expected; ++name, ++expected) {
    char a = *name, b = *expected;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return *name == 0 && *expected == 0;
}

f32 ShapeSpriteGenDistanceSq(const mth::Vector3& a, const mth::Vector3& b) {
  const f32 x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

mth::Vector3 ShapeSpriteGenPoint(const f32* p) { return {p[0], p[1], p[2]}; }

// The 16-byte set record the writers queue.
struct ShapeSpriteGenRecord {
  RX3_Renderer::CommandHeader header;
  u32 value;
};
static_assert(sizeof(ShapeSpriteGenRecord) == 16, "a generator set record is 16 bytes");

}  // namespace

// ---- focus ----

bool RX3_SpriteFocus::Accepts(const mth::Vector3& p) const {
  const f32 outer = outerRadius * outerRadius;
  const f32 inner = innerRadius * innerRadius;
  for (u32 i = 0; i < count; ++i) {
    // Being too close to one camera only rules out that view; another view can still accept the
    // point. An inner radius of 0 turns the exclusion off.
    if (innerRadius != 0.0f && ShapeSpriteGenDistanceSq(p, camera[i]) < inner) continue;
    if (ShapeSpriteGenDistanceSq(p, focus[i]) < outer) return true;
  }
  return false;
}

// Sums, per axis, the squared distance from the sphere's centre to the box, 0 on an axis where the
// centre lies within it. For a box from 0 to 10 and a centre at (13, 14, 5) that is 9 + 16 + 0 =
// 25, so only a radius above 5 touches. The inner radius plays no part, as this is just a coarse
// test ahead of Accepts.
bool RX3_SpriteFocus::AnySphereTouches(const mth::Vector3& min, const mth::Vector3& max) const {
  const f32 radius = outerRadius * outerRadius;
  for (u32 i = 0; i < count; ++i) {
    const f32* c = &focus[i].x;
    const f32* lo = &min.x;
    const f32* hi = &max.x;
    f32 d = 0.0f;
    for (u32 a = 0; a < 3; ++a) {
      if (c[a] < lo[a]) d += (lo[a] - c[a]) * (lo[a] - c[a]);
      else if (c[a] > hi[a]) d += (c[a] - hi[a]) * (c[a] - hi[a]);
    }
    if (d < radius) return true;
  }
  return false;
}

// ---- shapes ----

RX3_SpriteShape::~RX3_SpriteShape() {
  if (m_Triangles) mem::AllocatorFree(m_Triangles);
}

// Copies the array, so the caller keeps ownership of its own. The old triangles are freed first,
// so the source must not be this shape's own array. If the allocation fails the shape is left
// empty, which Emit handles.
bool RX3_SpriteShape::SetTriangles(const RX3_SpriteTriangle* triangles, u32 n) {
  if (m_Triangles) mem::AllocatorFree(m_Triangles);
  m_Triangles = nullptr;
  m_Count = 0;
  // An empty or single-triangle shape counts as ordered. The test below is written as a negated
  // >=, so a NaN area start also marks the shape as unordered.
  m_Ordered = true;
  if (!n) return true;
  m_Triangles = static_cast<RX3_SpriteTriangle*>(mem::AllocatorAlloc(n * sizeof(RX3_SpriteTriangle), 4));
  if (!m_Triangles) return false;
  std::memcpy(m_Triangles, triangles, n * sizeof(RX3_SpriteTriangle));
  m_Count = n;
  // The search relies on ascending area starts; a shape without them emits nothing.
  for (u32 i = 1; i < n; ++i)
    if (!(m_Triangles[i].areaStart >= m_Triangles[i - 1].areaStart)) m_Ordered = false;
  return true;
}

// Finds the triangle whose span, from areaStart to areaStart + area, holds the value, so larger
// triangles are picked more often. It needs at least one triangle and ascending starts; Emit
// checks both first. With areas 2, 3 and 5 starting at 0, 2 and 5, a value of 4 lands in the
// second triangle.
u32 RX3_SpriteShape::FindTriangle(f32 a) const {
  if (m_Triangles[0].area > a) return 0;
  const s32 last = static_cast<s32>(m_Count) - 1;
  // Values at or beyond the last start go to the last triangle, even when rounding puts the value
  // slightly above the end of its span.
  if (a >= m_Triangles[last].areaStart) return static_cast<u32>(last);
  s32 lo = 0, hi = last, mid = last / 2;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    const RX3_SpriteTriangle& t = m_Triangles[mid];
    if (t.areaStart > a) {
      hi = mid - 1;
    } else if (a > t.areaStart + t.area) {
      lo = mid + 1;
    } else {
      return static_cast<u32>(mid);
    }
  }
  // Reached when the value falls into a gap between two spans, as rounding of the stored areas can
  // cause. The last triangle probed is still a valid index and lies next to the gap.
  return static_cast<u32>(mid);
}

// Appends to what the output already holds and stops at its capacity. The focus test comes after
// the draw, so a rejected point is not drawn again and the density inside the focus does not
// depend on how much of the shape lies outside it.
void RX3_SpriteShape::Emit(f32 rate, f32 step, const RX3_SpriteFocus& focus, RX3_SpritePointOutput& out) const {
  if (!m_Count || !m_Ordered) return;
  // The expected number of points, rate per unit of area and time. A rate of 2 on an area of 10
  // with a step of 0.033 gives 0.66: no whole point, and about a 66% chance of one. Without the
  // random rounding, small shapes or short steps would never emit.
  const f32 b = rate * totalArea * step;
  u32 n = b > 0.0f ? static_cast<u32>(b) : 0;
  const f32 fraction = b > 0.0f ? b - static_cast<f32>(n) : 0.0f;
  if (fraction > mth::RandomUnit()) ++n;
  for (u32 i = 0; i < n && out.count < out.capacity; ++i) {
    const f32 a = mth::RandomUnit() * totalArea;
    const RX3_SpriteTriangle& t = m_Triangles[FindTriangle(a)];
    const f32 u = mth::RandomUnit(), v = mth::RandomUnit();
    // Sorting two uniform numbers gives barycentric weights spread evenly over the triangle. With
    // 0.3 and 0.7 the weights are 1 - 0.7 = 0.3, 0.7 - 0.3 = 0.4 and 0.3, which sum to 1, so the
    // point stays inside.
    const f32 m = u < v ? u : v, big = u < v ? v : u;
    const mth::Vector3 p = ShapeSpriteGenPoint(t.a) * (1.0f - big) + ShapeSpriteGenPoint(t.b) * (big - m) +
                           ShapeSpriteGenPoint(t.c) * m;
    if (focus.Accepts(p)) out.points[out.count++] = p;
  }
}

// The set owns its shapes, and the list holds untyped pointers; the cast is needed for the
// destructor to run and free the triangles.
void RX3_SpriteShapeSet::Clear() {
  for (u32 i = 0; i < m_Shapes.Count(); ++i) delete static_cast<RX3_SpriteShape*>(m_Shapes[i]);
  m_Shapes.Free();
  boxMin = boxMax = {0.0f, 0.0f, 0.0f};
}

// Takes ownership in either case: a shape that cannot be appended is deleted here, so the caller
// must not touch it afterwards.
void RX3_SpriteShapeSet::AddShape(RX3_SpriteShape* shape) {
  if (!m_Shapes.Append(shape)) delete shape;
}

// Resets the count once and lets the shapes append in turn. When the output fills up, later shapes
// get nothing. The set's box must enclose all the shapes' boxes, or the first test would drop
// shapes that are in reach.
void RX3_SpriteShapeSet::Emit(f32 rate, f32 step, const RX3_SpriteFocus& focus, RX3_SpritePointOutput& out) const {
  out.count = 0;
  if (!focus.AnySphereTouches(boxMin, boxMax)) return;
  for (u32 i = 0; i < m_Shapes.Count(); ++i) {
    const auto* shape = static_cast<const RX3_SpriteShape*>(m_Shapes[i]);
    if (focus.AnySphereTouches(shape->boxMin, shape->boxMax)) shape->Emit(rate, step, focus, out);
  }
}

// ---- the visual ----

RX3_ShapeSpriteGen::RX3_ShapeSpriteGen() : m_ShapeSet(new RX3_SpriteShapeSet()) { m_Kind = kKindShapeSpriteGen; }

RX3_ShapeSpriteGen::~RX3_ShapeSpriteGen() { Clear(); }

// Release and the destructor both come through here; a second call finds no generators and deletes
// a null pointer, which does nothing. Simulate tests for the null shape set this leaves behind.
void RX3_ShapeSpriteGen::Clear() {
  SetGeneratorCount(0);
  m_Generators.Free();
  delete m_ShapeSet;
  m_ShapeSet = nullptr;
}

RX3_VisualTemplate* RX3_ShapeSpriteGen::GetTemplate() const {
  return RX3_GetVisualKindTemplate(RX3_VisualKindId::kShapeSpriteGen);
}

void RX3_ShapeSpriteGen::Release() {
  Clear();
  if (m_Source) m_Source->Release();
  m_Source = nullptr;
  RX3_Visual::Release();
}

void RX3_ShapeSpriteGen::Prepare() {
  if (RX3_MultiMaterial* multiMaterial = GetMultiMaterial()) multiMaterial->Prepare(this);
}

u32 RX3_ShapeSpriteGen::MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) {
  const u32 sets = multiMaterial ? multiMaterial->GetCount() : 0;
  if (!sets) return 1;
  for (u32 i = 0; i < GetGeneratorCount(); ++i) {
    const u32 index = GetGenerator(i)->materialIndex;
    // An index past the end marks the last set: index 5 with 3 sets marks set 2. The early return
    // for no sets keeps sets - 1 from wrapping.
    if (RX3_MaterialSet* set = multiMaterial->GetSet(index < sets ? index : sets - 1))
      set->m_Flags = static_cast<u16>(set->m_Flags | kMaterialUsedFlag);
  }
  return 1;
}

// Returns every generator to its stored state: the live rate goes back to the base rate and the
// active bit is copied from the enabled bit. Changes made through the active, rate and rate scale
// properties are lost at this point.
void RX3_ShapeSpriteGen::SetDirty(RX3_SceneObject*) {
  for (u32 i = 0; i < GetGeneratorCount(); ++i) {
    RX3_SpriteGenerator* g = GetGenerator(i);
    g->rate = g->baseRate;
    g->flags = (g->flags & ~RX3_SpriteGenerator::kFlagActive) |
               ((g->flags & RX3_SpriteGenerator::kFlagEnabled) ? RX3_SpriteGenerator::kFlagActive : 0);
  }
}

// Shrinking deletes from the end, so the remaining generators keep their indices. Growing stops
// quietly when memory runs out; a caller that needs the exact number must compare the count
// afterwards, as Load does.
void RX3_ShapeSpriteGen::SetGeneratorCount(u32 n) {
  while (m_Generators.Count() > n) {
    const u32 last = m_Generators.Count() - 1;
    delete static_cast<RX3_SpriteGenerator*>(m_Generators[last]);
    m_Generators.Truncate(last);
  }
  while (m_Generators.Count() < n) {
    auto* generator = new (std::nothrow) RX3_SpriteGenerator();
    if (!generator || !m_Generators.Append(generator)) {
      delete generator;
      return;
    }
  }
}

// Answers null unless material 0 of the generator's set is a GPU sprite material. The class name
// check is what makes the downcast at the end valid, and Simulate skips a generator that gets null
// here.
RX3_material_GPUSprite* RX3_ShapeSpriteGen::GetGeneratorMaterial(u32 i) const {
  const RX3_SpriteGenerator* generator = GetGenerator(i);
  const RX3_MultiMaterial* multiMaterial = GetMultiMaterial();
  if (!generator || !multiMaterial) return nullptr;
  const RX3_MaterialSet* set = multiMaterial->GetSet(generator->materialIndex);
  RX3_Material* material = set ? set->GetMaterial(0) : nullptr;
  if (!material || !ShapeSpriteGenNameIs(material->GetClassName(), kShapeSpriteGenKindName)) return nullptr;
  return static_cast<RX3_material_GPUSprite*>(material);
}

u32 RX3_ShapeSpriteGen::IsGeneratorActive(u32 i) const {
  const RX3_SpriteGenerator* g = GetGenerator(i);
  return g && (g->flags & RX3_SpriteGenerator::kFlagActive) ? 1 : 0;
}
f32 RX3_ShapeSpriteGen::GetGeneratorRate(u32 i) const { return GetGenerator(i) ? GetGenerator(i)->rate : 0.0f; }
f32 RX3_ShapeSpriteGen::GetGeneratorBaseRate(u32 i) const {
  return GetGenerator(i) ? GetGenerator(i)->baseRate : 0.0f;
}
u32 RX3_ShapeSpriteGen::GetGeneratorUserWord(u32 i) const { return GetGenerator(i) ? GetGenerator(i)->userWord : 0; }

// Queues a set record instead of writing the field, so the change takes effect when the record is
// executed. Without a renderer the change is dropped.
void RX3_ShapeSpriteGen::PushProperty(u32 i, u32 property, u32 value) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  ShapeSpriteGenRecord record = {};
  // The generator index goes into the top 8 bits of the id and the property into the lower 24,
  // which ExecuteProperty takes apart again. Generator 2 gives 0x02000000 | property; an index
  // must stay below 256 to survive the shift.
  record.header = {this, (i << 24) | property, RX3_Renderer::kRecordSet,
                   static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)), static_cast<u16>(sizeof(record))};
  record.value = value;
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

void RX3_ShapeSpriteGen::PushGeneratorActive(u32 i, bool on) { PushProperty(i, kPropActive, on ? 1u : 0u); }

void RX3_ShapeSpriteGen::PushGeneratorRate(u32 i, f32 rate) {
  // The float travels as its raw bits, since the record holds one u32; the other side copies them
  // back unchanged.
  u32 bits = 0;
  std::memcpy(&bits, &rate, 4);
  PushProperty(i, kPropRate, bits);
}

void RX3_ShapeSpriteGen::PushGeneratorRateScale(u32 i, f32 factor) {
  u32 bits = 0;
  std::memcpy(&bits, &factor, 4);
  PushProperty(i, kPropRateScale, bits);
}

u32 RX3_ShapeSpriteGen::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  // The data must start after the header and not beyond the record's length. The second part also
  // keeps the size passed on below from wrapping.
  if (!header || header->dataOffset < sizeof(*header) || header->length < header->dataOffset) return 0;
  if (header->kind != RX3_Renderer::kRecordSet && header->kind != RX3_Renderer::kRecordGet) return 0;
  u8* data = reinterpret_cast<u8*>(record) + header->dataOffset;
  return ExecuteProperty(header->kind, header->id, data, header->length - header->dataOffset);
}

// Answers 1 when the property was handled, else 0. The source and generator count belong to the
// whole visual and ignore the index; they come first so that they also work with no generators.
// Set copies from the data, get copies into it, and less than one word of data is refused.
u32 RX3_ShapeSpriteGen::ExecuteProperty(u8 kind, u32 id, u8* data, u32 size) {
  const bool set = kind == RX3_Renderer::kRecordSet;
  const u32 property = id & 0xFFFFFFu, index = id >> 24;
  if (size < 4) return 0;
  if (property == kPropSource) {
    if (set) {
      RX3_Visual* visual = nullptr;
      u32 ref = 0;
      std::memcpy(&ref, data, 4);
      visual = static_cast<RX3_Visual*>(Keel::FromRef32(ref));
      // A visual of another kind is not kept: the set still answers 1, but the source becomes
      // null.
      m_Source = visual && visual->GetKind() == kKindGeometric ? visual : nullptr;
    } else {
      const u32 ref = Keel::ToRef32(m_Source);
      std::memcpy(data, &ref, 4);
    }
    return 1;
  }
  if (property == kPropGeneratorCount) {
    if (set) {
      u32 n = 0;
      std::memcpy(&n, data, 4);
      SetGeneratorCount(n);
    } else {
      const u32 n = GetGeneratorCount();
      std::memcpy(data, &n, 4);
    }
    return 1;
  }
  RX3_SpriteGenerator* g = GetGenerator(index);
  if (!g) return 0;

  // Word fields (f32 or u32 bits), vector fields and flag bits.
  void* field = nullptr;
  u32 words = 1;
  u32 bits = 0;
  bool isByte = false;
  switch (property) {
    // Kept apart from the word fields because the member is one byte; the four-byte copy below
    // would overwrite what follows it.
    case kPropMaterialIndex: isByte = true; break;
    case kPropRate: field = &g->rate; break;
    case kPropBaseRate: field = &g->baseRate; break;
    // Scales from the base rate, so repeated calls do not build up: with a base of 10, a factor of
    // 0.5 gives 5 however often it is sent. The factor itself is not stored, hence there is no
    // get.
    case kPropRateScale:
      if (!set) return 0;
      {
        f32 scale = 0.0f;
        std::memcpy(&scale, data, 4);
        g->rate = scale * g->baseRate;
      }
      return 1;
    case kPropOuterRadius: field = &g->outerRadius; break;
    case kPropOffsetMin: field = g->positionOffsetMin; words = 3; break;
    case kPropOffsetMax: field = g->positionOffsetMax; words = 3; break;
    case kPropSpeedMin: field = g->initSpeedMin; words = 3; break;
    case kPropSpeedMax: field = g->initSpeedMax; words = 3; break;
    case kPropSignX: bits = RX3_SpriteGenerator::kFlagSignX; break;
    case kPropSignY: bits = RX3_SpriteGenerator::kFlagSignY; break;
    // Set changes both bits together, while get answers 1 when either of them is on.
    case kPropSigns: bits = RX3_SpriteGenerator::kFlagSignX | RX3_SpriteGenerator::kFlagSignY; break;
    case kPropPhase: bits = RX3_SpriteGenerator::kFlagPhase; break;
    // Changes only the persistent bit. Emission follows the active bit, which picks this one up in
    // SetDirty.
    case kPropEnabled: bits = RX3_SpriteGenerator::kFlagEnabled; break;
    case kPropActive: bits = RX3_SpriteGenerator::kFlagActive; break;
    case kPropLifetimeMin: field = &g->lifetimeFactorMin; break;
    case kPropLifetimeMax: field = &g->lifetimeFactorMax; break;
    case kPropScaleMin: field = g->scaleMin; words = 2; break;
    case kPropScaleMax: field = g->scaleMax; words = 2; break;
    case kPropColour: field = &g->colour; break;
    case kPropFocusDistance: field = &g->focusDistance; break;
    case kPropFadeBand: field = &g->fadeBand; break;
    case kPropEmitted: field = &g->emittedPerSecond; break;
    case kPropInnerRadius: field = &g->innerRadius; break;
    case kPropUserWord: field = &g->userWord; break;
    default: return 0;
  }
  if (isByte) {
    if (set) {
      u32 value = 0;
      std::memcpy(&value, data, 4);
      // Keeps the low 8 bits: a value of 0x102 becomes index 2.
      g->materialIndex = static_cast<u8>(value);
    } else {
      const u32 value = g->materialIndex;
      std::memcpy(data, &value, 4);
    }
    return 1;
  }
  if (bits) {
    if (set) {
      u32 value = 0;
      std::memcpy(&value, data, 4);
      g->flags = value ? (g->flags | bits) : (g->flags & ~bits);
    } else {
      const u32 value = (g->flags & bits) ? 1u : 0u;
      std::memcpy(data, &value, 4);
    }
    return 1;
  }
  // A vector takes as many of its words as the record carries.
  const u32 n = size / 4 < words ? size / 4 : words;
  if (set) {
    std::memcpy(field, data, n * 4);
  } else {
    std::memcpy(data, field, n * 4);
  }
  return 1;
}

// Answers true even for a damaged payload, keeping whatever was read up to the failure. The fields
// are stored by version, so the order and the version tests of the reads are the format and must
// stay in step.
bool RX3_ShapeSpriteGen::Load(StreamReader& reader, const DataFileHeader&) {
  ShapeSpriteGenInput in(reader);
  u32 version = 0, key = 0;
  if (!in.U32(&version) || !in.U32(&key)) return true;
  // A zero key requests nothing and leaves the multi-material slot alone.
  if (key)
    if (loa::Interface* loader = loa::GetInterface())
      loader->Request(key, GetMultiMaterialSlot(), &RX3_LoadMultiMaterialSlot, NullResourceKey, 1);
  // Versions before 4 store no count and hold exactly one generator.
  u32 count = 1;
  if (version >= 4 && !in.U32(&count)) return true;
  if (!in.Fits(count, ShapeSpriteGenRecordBytes(version), "generators past the end")) return true;
  SetGeneratorCount(count);
  // Growth can fall short when memory runs out, and the loop below dereferences each generator
  // without a null test.
  if (GetGeneratorCount() != count) return true;
  for (u32 i = 0; i < count; ++i) {
    RX3_SpriteGenerator& g = *GetGenerator(i);
    if (!in.U8(&g.materialIndex)) return true;
    if (version >= 1) {
      if (!in.F32(&g.baseRate) || !in.F32(&g.outerRadius)) return true;
      // The live rate starts at the base rate, just as SetDirty would leave it.
      g.rate = g.baseRate;
    }
    if (version >= 3 && (!in.F32(&g.focusDistance) || !in.F32(&g.fadeBand))) return true;
    if (version >= 2) {
      if (!in.U32(&g.flags) || !in.F32(g.positionOffsetMin, 3) || !in.F32(g.positionOffsetMax, 3) ||
          !in.F32(g.initSpeedMin, 3) || !in.F32(g.initSpeedMax, 3) || !in.F32(&g.lifetimeFactorMin) ||
          !in.F32(&g.lifetimeFactorMax) || !in.F32(g.scaleMin, 2) || !in.F32(g.scaleMax, 2) || !in.U32(&g.colour))
        return true;
    }
    if (version >= 5 && !in.F32(&g.innerRadius)) return true;
    if (version >= 7 && !in.U32(&g.userWord)) return true;
    // From version 6 on the stored flags decide whether a generator is enabled; older payloads
    // have it forced on here, since SetDirty would otherwise leave them inactive.
    if (version < 6) g.flags |= RX3_SpriteGenerator::kFlagEnabled;
  }
  // A version 0 payload ends after its generator and carries no shapes.
  if (version < 1) return true;

  u32 reference = 0, shapes = 0;
  if (!in.U32(&reference) || !in.U32(&shapes)) return true;
  // A shape takes at least its count, area and box.
  if (!in.Fits(shapes, 32, "shapes past the end")) return true;
  m_ShapeSet->Clear();
  for (u32 s = 0; s < shapes; ++s) {
    u32 triangles = 0;
    if (!in.U32(&triangles) || !in.Fits(triangles, sizeof(RX3_SpriteTriangle), "triangles past the end"))
      return true;
    auto* shape = new (std::nothrow) RX3_SpriteShape();
    if (!shape) return true;
    // A temporary array: SetTriangles makes its own copy, so this one is freed below on success
    // and failure alike.
    RX3_SpriteTriangle* list = triangles ? static_cast<RX3_SpriteTriangle*>(
                                               mem::AllocatorAlloc(triangles * sizeof(RX3_SpriteTriangle), 4))
                                         : nullptr;
    bool ok = !triangles || list;
    // Reads the 11 floats of a triangle in one run starting at its first corner, so the struct's
    // member order and packing must match the payload.
    for (u32 t = 0; ok && t < triangles; ++t) ok = in.F32(&list[t].a[0], 11);
    // The && chain fixes the read order, triangles then area then box, and stops at the first
    // failure. The shape joins the set only when all of it was read.
    ok = ok && shape->SetTriangles(list, triangles) && in.F32(&shape->totalArea) && in.F32(&shape->boxMin.x, 3) &&
         in.F32(&shape->boxMax.x, 3);
    if (list) mem::AllocatorFree(list);
    if (!ok) {
      delete shape;
      return true;
    }
    if (!shape->IsOrdered())
      Keel::DebugPrintDefault("RX3: sprite shape %u has unordered area starts and emits nothing\n", s);
    m_ShapeSet->AddShape(shape);
  }
  in.F32(&m_ShapeSet->boxMin.x, 3) && in.F32(&m_ShapeSet->boxMax.x, 3);
  return true;
}

// Scales the alpha by the strongest factor over all cameras: full below fadeStart, then a squared
// falloff to 0 at reach. With fadeStart 80 and reach 100, a distance of 90 gives h = 0.5 and a
// factor of 0.25, so an alpha of 200 becomes 50. Beyond reach of every camera the alpha is 0; the
// colour bits are kept.
u32 RX3_ShapeSpriteGen::FadeColour(u32 colour, const mth::Vector3& p, const mth::Vector3* cameras, u32 count,
                                   f32 reach, f32 fadeStart) {
  f32 factor = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    const f32 g = mth::Length(p - cameras[i]);
    if (g < fadeStart) {
      factor = 1.0f;
      break;
    }
    if (g <= reach) {
      const f32 h = 1.0f - (g - fadeStart) / (reach - fadeStart);
      if (h * h > factor) factor = h * h;
    }
  }
  const u32 alpha = static_cast<u32>(static_cast<f32>(colour >> 24) * factor);
  return (colour & 0xFFFFFFu) | (alpha << 24);
}

void RX3_ShapeSpriteGen::FillRecord(RX3_GpuSpriteRecord& r, const RX3_SpriteGenerator& g,
                                    const RX3_material_GPUSprite& material, const mth::Vector3& point,
                                    const mth::Matrix44& world, const RX3_SpriteFocus& focus, f32 reach,
                                    f32 fadeStart) {
  // Rotation, phase and atlas cell are written only under their flags, so they rely on this to be
  // 0 otherwise.
  std::memset(&r, 0, sizeof(r));
  f32 lanes[4];
  const mth::Vector3 p = mth::TransformPoint(point, world);
  // One step supplies the random lanes for all three axes of the position. The second step further
  // down keeps the velocity independent of the offset.
  mth::g_ColorKeyGenerator.Step(lanes);
  const f32 pw[3] = {p.x, p.y, p.z};
  for (u32 a = 0; a < 3; ++a)
    r.position[a] = pw[a] + g.positionOffsetMin[a] + lanes[a] * (g.positionOffsetMax[a] - g.positionOffsetMin[a]);
  mth::g_ColorKeyGenerator.Step(lanes);
  for (u32 a = 0; a < 3; ++a) r.velocity[a] = g.initSpeedMin[a] + lanes[a] * (g.initSpeedMax[a] - g.initSpeedMin[a]);
  // The generator's range is a factor on the material's lifetime: factors from 0.5 to 1.5 on a
  // lifetime of 4 give 2 to 6.
  r.lifetime = (g.lifetimeFactorMin + (g.lifetimeFactorMax - g.lifetimeFactorMin) * mth::QuickRandom::TableNext()) *
               material.m_SpriteLifetime;
  r.sign[0] = (g.flags & RX3_SpriteGenerator::kFlagSignX) && (mth::QuickRandom::Draw() & 1) ? -1 : 1;
  r.sign[1] = (g.flags & RX3_SpriteGenerator::kFlagSignY) && (mth::QuickRandom::Draw() & 1) ? -1 : 1;
  r.scale[0] = g.scaleMin[0] + (g.scaleMax[0] - g.scaleMin[0]) * mth::QuickRandom::TableNext();
  r.scale[1] = g.scaleMin[1] + (g.scaleMax[1] - g.scaleMin[1]) * mth::QuickRandom::TableNext();
  // Uses the untransformed point because the focus cameras are in object space too; mixing in the
  // world position would give wrong distances.
  r.colour = FadeColour(g.colour, point, focus.camera, focus.count, reach, fadeStart);
  // Maps the unit random number to -1 to 1, so 0.75 becomes 0.5. Only generators with a sign flag
  // get a rotation.
  if (g.flags & (RX3_SpriteGenerator::kFlagSignX | RX3_SpriteGenerator::kFlagSignY))
    r.rotation = mth::RandomUnit() * 2.0f - 1.0f;
  if (g.flags & RX3_SpriteGenerator::kFlagPhase) r.phase = mth::RandomUnit();
  if ((material.m_SpriteFlags & kShapeSpriteGenAtlasFlag) && (material.m_AtlasColumns > 1 || material.m_AtlasRows > 1)) {
    // Picks a random cell by remainder: a draw of 10 with 4 columns gives column 2. One dimension
    // may be 0 while the other is above 1, so each is tested before its division.
    const u32 r1 = mth::QuickRandom::Draw(), r2 = mth::QuickRandom::Draw();
    r.atlas[0] = static_cast<u16>(material.m_AtlasColumns ? r1 % material.m_AtlasColumns : 0);
    r.atlas[1] = static_cast<u16>(material.m_AtlasRows ? r2 % material.m_AtlasRows : 0);
  }
  for (u32 a = 0; a < 3; ++a) {
    r.axisX[a] = world.m[0][a];
    r.axisY[a] = world.m[1][a];
  }
}

void RX3_ShapeSpriteGen::Simulate(RX3_SceneObject* object, f32 step) {
  if (!m_ShapeSet || !object) return;
  // After a long frame the excess time is dropped instead of being made up with a burst of
  // sprites.
  if (step > kMaxStep) step = kMaxStep;
  const mth::Matrix44& world = object->GetWorldMatrix();
  mth::Matrix44 inverse;
  // The shapes are stored in object space, so the cameras are brought there once instead of
  // transforming every candidate point to the world.
  inverse.InvertAffine(world);

  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_View* views[RX3_SpriteFocus::kMaxViews] = {};
  u32 viewCount = 0;
  if (renderer) renderer->GetActiveViews(views, &viewCount, RX3_SpriteFocus::kMaxViews);
  // With no view there is no focus that could accept a point.
  if (!viewCount) return;
  RX3_GpuSpriteManager* manager = RX3_GpuSpriteManager::Current();

  mth::Vector3 points[kMaxPoints];
  RX3_GpuSpriteRecord batch[kBatch];
  for (u32 i = 0; i < GetGeneratorCount(); ++i) {
    RX3_SpriteGenerator& g = *GetGenerator(i);
    RX3_material_GPUSprite* material = GetGeneratorMaterial(i);
    if (!material || !(g.flags & RX3_SpriteGenerator::kFlagActive)) continue;
    RX3_SpriteFocus focus;
    focus.count = viewCount;
    focus.outerRadius = g.outerRadius;
    focus.innerRadius = g.innerRadius;
    for (u32 v = 0; v < viewCount; ++v) {
      const mth::Matrix44& m = views[v]->GetMatrix();
      const mth::Vector3 camera = m.GetRow(3);
      focus.camera[v] = mth::TransformPoint(camera, inverse);
      // The focus point lies focusDistance along the view matrix's third row in world space and is
      // then taken into object space. The radii are not transformed, so they count in object units
      // when the object is scaled.
      focus.focus[v] = mth::TransformPoint(camera + m.GetRow(2) * g.focusDistance, inverse);
    }
    RX3_SpritePointOutput out = {points, kMaxPoints, 0};
    m_ShapeSet->Emit(g.rate, step, focus, out);
    // A zero step emits nothing and has no rate.
    g.emittedPerSecond = step > 0.0f ? static_cast<u32>(static_cast<f32>(out.count) / step) : 0;
    // The farthest an accepted point can be from its camera when the object is unscaled; the fade
    // band is a share of it. A focus distance of 50, an outer radius of 50 and a band of 0.2 give
    // a reach of 100 and a fade start of 80; a band of 0 keeps full alpha up to the reach.
    const f32 reach = g.focusDistance + g.outerRadius;
    const f32 fadeStart = reach - g.fadeBand * reach;
    for (u32 first = 0; first < out.count; first += kBatch) {
      // The last batch takes the remainder. Every record is filled anew before it is handed over,
      // so the batch array can be reused across batches and generators.
      const u32 n = out.count - first < kBatch ? out.count - first : kBatch;
      for (u32 k = 0; k < n; ++k)
        FillRecord(batch[k], g, *material, points[first + k], world, focus, reach, fadeStart);
      if (manager) manager->AddSprites(batch, n, material, object->GetVisibilityWord());
    }
  }
}

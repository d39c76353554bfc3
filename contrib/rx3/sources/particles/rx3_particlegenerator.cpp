/*
 * Builds particle models from two stream layouts, a standalone file and a block embedded in
 * another stream, and manages the memory and references a model holds. Both readers pull fields
 * through PamReader, which remembers short reads and queues resource requests until the whole body
 * has been accepted. Curves, visuals, materials and textures are held as 32-bit references, with 0
 * for none. Curves are then baked into small sample tables, at load for a standalone file and
 * otherwise in Prepare. Fields must be read in exactly the order written here, since the version
 * number alone decides which ones are present.
 */
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/boundsread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kPamGreyOpaque = 0xFF808080u;
constexpr f32 kPamMinPeriod = 1e-9f;
constexpr u32 kPamTypeIndex = 87;

mth::Curve* PamCurveOf(u32 ref) { return static_cast<mth::Curve*>(Keel::FromRef32(ref)); }

// Zeroing the reference marks the slot empty, so releasing the same slot again does nothing.
void PamReleaseCurve(u32& ref) {
  if (mth::Curve* curve = PamCurveOf(ref)) mth::Curve::Release(curve);
  ref = 0;
}

// A request waiting for Commit. slot points into the model or one of its arrays, so an array must
// have its final size before requests for its elements are queued, and must not be resized before
// Commit.
struct PamPending {
  u32 key;
  u32* slot;
  loa::Loader loader;
};

// Reads the body fields, remembering whether any read came up short.
class PamReader {
 public:
  explicit PamReader(StreamReader& reader) : m_Reader(reader) {}

  bool Ok() const { return m_Ok; }
  void Fail() { m_Ok = false; }
  u32 U32() {
    // Starts at 0 so that a read delivering nothing yields 0 and not garbage; the caller learns of
    // the failure from Ok().
    u32 v = 0;
    if (m_Reader.ReadU32(&v) != 4) m_Ok = false;
    return v;
  }
  u16 U16() {
    u16 v = 0;
    if (m_Reader.ReadU16(&v) != 2) m_Ok = false;
    return v;
  }
  // Takes the float's bits from a 32-bit read, so it shares that read's short-read check.
  f32 F32() { return std::bit_cast<f32>(U32()); }
  u8 U8() {
    u8 v = 0;
    if (m_Reader.Read(&v, 1) != 1) m_Ok = false;
    return v;
  }
  void Bytes(u8* out, u32 n) {
    if (m_Reader.Read(out, n) != n) m_Ok = false;
  }
  void Skip(u32 n) {
    if (m_Reader.Skip(n) != n) m_Ok = false;
  }
  mth::Vector3 Vec() {
    mth::Vector3 v;
    v.x = F32();
    v.y = F32();
    v.z = F32();
    return v;
  }
  // Requests are held until the whole body has been read, so that a refused body leaves no request
  // pointing into a freed model.
  void Request(u32 key, u32* slot, loa::Loader loader) {
    // Key 0 means no resource: nothing is queued and the slot keeps its value.
    if (key != 0) m_Pending.push_back({key, slot, loader});
  }
  void Curve(u32* slot) { Request(U32(), slot, &LoadCurveReference); }
  void Commit() {
    loa::Interface* service = loa::GetInterface();
    // Without a loader service the queued requests are dropped and the slots stay as they are.
    if (service)
      for (const PamPending& p : m_Pending) service->Request(p.key, p.slot, p.loader, 0, 1);
    m_Pending.clear();
  }
  // Bytes the stream still holds (unbounded when the stream does not say).
  u32 Left() const {
    DataStream* s = m_Reader.Stream();
    if (!s) return 0;
    u32 size = s->GetSize(), at = s->Tell();
    // The comparison comes first because the unsigned difference would wrap to a huge count if the
    // position were past the end.
    return size > at ? size - at : 0;
  }
  // Reads made directly on this reader do not update m_Ok, so their results must be checked where
  // they are made.
  StreamReader& Raw() { return m_Reader; }

 private:
  StreamReader& m_Reader;
  std::vector<PamPending> m_Pending;
  // Once false it stays false, so a long run of reads can be checked once at its end, before a
  // value is used as a count or size.
  bool m_Ok = true;
};

mth::Bounds PamUnitBounds() { return {{0, 0, 0}, {-1, -1, -1}, {1, 1, 1}}; }

// The outer shape of the kind, then the inner shape from the radius min; false when it ends early.
bool PamReadShape(RX3_ParticleGenerator& m, PamReader& in, f32 radiusMin, bool setBoxScale) {
  StreamReader& r = in.Raw();
  switch (m.shapeKind) {
    case RX3_ParticleGenerator::kPoint:
      m.outerShape.center = in.Vec();
      return in.Ok();
    case RX3_ParticleGenerator::kBox:
      // 36 bytes are nine floats. The round kinds below take 16 bytes (four floats) and the
      // cylinder 20 (five).
      if (ReadBounds(r, m.outerShape) != 36) return false;
      m.innerShape = m.outerShape;
      // The box's inner limits are scaled copies: an outer min.x of -2 with radiusMin 0.5 gives
      // -1. The round kinds and the cylinder instead store radiusMin itself in innerShape.min.x.
      m.innerShape.min = m.outerShape.min * radiusMin;
      m.innerShape.max = m.outerShape.max * radiusMin;
      if (setBoxScale) m.boxInnerScale = radiusMin;
      return true;
    case RX3_ParticleGenerator::kCircle:
    case RX3_ParticleGenerator::kSphere:
    case RX3_ParticleGenerator::kHemisphere:
      if (ReadBoundsAsSphere(r, m.outerShape) != 16) return false;
      m.innerShape = m.outerShape;
      m.innerShape.min.x = radiusMin;
      return true;
    case RX3_ParticleGenerator::kCylinder:
      if (ReadBoundsAsCylinder(r, m.outerShape, "_data.t_Center") != 20) return false;
      m.innerShape = m.outerShape;
      m.innerShape.min.x = radiusMin;
      return true;
    // Kinds without a case have no shape bytes in the stream and keep the shapes they had.
    default:
      return true;
  }
}

void PamReadBlocks(RX3_ParticleGenerator& m, PamReader& in) {
  // The stream holds no count here: the size of the blocks array fixes how many are read.
  for (RX3_ParticleModifier& block : m.blocks) {
    block.kind = in.U32();
    for (u32& w : block.words) w = in.U32();
  }
}

// Record fields shared by both forms up to the first two triple values.
void PamReadPhaseHead(RX3_ParticlePhase& p, PamReader& in) {
  p.word = in.U16();
  p.flags = in.U16();
  p.lifeMin = in.F32();
  p.lifeMax = in.F32();
  // The two ramps are interleaved in the stream: A0, B0, A1, B1 and so on.
  for (u32 k = 0; k < 8; ++k) {
    p.rampA[k] = in.U32();
    p.rampB[k] = in.U32();
  }
  in.Curve(&p.curves[3]);
  in.Curve(&p.curves[4]);
  // Only two of the three values are stored together. The third comes later in PamReadPhase from
  // version 4 on, and otherwise stays at the 0 set by Clear.
  p.triple1[0] = in.F32();
  p.triple1[1] = in.F32();
  p.triple2[0] = in.F32();
  p.triple2[1] = in.F32();
}

void PamReadPhase(RX3_ParticlePhase& p, PamReader& in, u32 v) {
  PamReadPhaseHead(p, in);
  if (v >= 4) {
    p.triple1[2] = in.F32();
    p.triple2[2] = in.F32();
  }
  // Slot numbers count from 1, hence the - 1. Slots 4 and 5 were already read in PamReadPhaseHead,
  // and slot 8 exists from version 5 on.
  for (u32 slot : {1u, 3u, 2u, 6u, 7u}) in.Curve(&p.curves[slot - 1]);
  if (v >= 5) in.Curve(&p.curves[7]);
  for (u32 slot = 9; slot <= 22; ++slot) in.Curve(&p.curves[slot - 1]);
  // Versions before 14 carry 16 more bytes here, which must be passed over or the shorts would be
  // read from the wrong place.
  if (v < 14) in.Skip(16);
  for (u16& s : p.shorts) s = in.U16();
}

// The model curves' slot order in both file forms.
constexpr u32 kPamModelCurveOrder[RX3_ParticleGenerator::kModelCurves] = {7, 8, 9, 1, 2, 6, 4, 5, 3, 10, 11, 12};

}  // namespace

void RX3_BakedCurve::Build(const mth::Curve& curve) {
  const f32 a = curve.minY, b = curve.maxY;
  // Takes eight samples at 0, 1/7 up to 1 and maps the spline's result to the curve's own range:
  // with minY 10 and maxY 30, a result of 0.5 is stored as 20.
  for (u32 i = 0; i < 8; ++i)
    samples[i] = a + mth::Curve::EvaluateSpline(&curve, static_cast<f32>(i) / 7.0f) * (b - a);
  // Repeats the last sample so that a lookup of sample i and its neighbour i + 1 stays within the
  // array for i = 7.
  samples[8] = samples[7];
  wrapSign = (curve.flags & mth::Curve::kWrap) ? 1.0f : -1.0f;
  sampleSpan = 7.0f;
  // x * scale + offset brings an input into 0 to 1: for minX 2 and maxX 6 the scale is 0.25 and
  // the offset -0.5, so x = 4 gives 0.5. A curve without width gets 0 for both, which avoids
  // dividing by zero.
  const f32 span = curve.maxX - curve.minX;
  offset = span != 0.0f ? -curve.minX / span : 0.0f;
  scale = span != 0.0f ? 1.0f / span : 0.0f;
}

void RX3_ParticlePhase::Clear() {
  // Overwrites the pointers and references without releasing them, so this may run only on fresh
  // memory or after Release().
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  for (u32 k = 0; k < 8; ++k) rampA[k] = rampB[k] = kPamGreyOpaque;
}

void RX3_ParticlePhase::BakeCurves() {
  // The table is allocated once and reused by later calls. If the allocation fails, it stays null
  // and Prepare tries again.
  if (!bakedTable) {
    bakedTable = static_cast<RX3_BakedCurve*>(std::calloc(kCurveSlots, sizeof(RX3_BakedCurve)));
    if (!bakedTable) return;
    for (u32 i = 0; i < kCurveSlots; ++i) bakedTable[i].sampleSpan = 7.0f;
  }
  for (u32 i = 0; i < kCurveSlots; ++i) {
    const mth::Curve* curve = PamCurveOf(curves[i]);
    // A slot without a curve gets no baked pointer, which is how users can tell it from a baked
    // one.
    if (!curve) continue;
    bakedTable[i].Build(*curve);
    baked[i] = &bakedTable[i];
  }
}

void RX3_ParticlePhase::Release() {
  std::free(bakedTable);
  bakedTable = nullptr;
  for (u32 i = 0; i < kCurveSlots; ++i) {
    PamReleaseCurve(curves[i]);
    // These pointers lead into the table freed above, so they must be cleared with it.
    baked[i] = nullptr;
  }
}

void DecodeGenerationType(u32 code, u32& kind, u32& subKind) {
  static constexpr u8 kTable[12][2] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 0}, {2, 1},
                                       {2, 2}, {2, 3}, {3, 0}, {5, 0}, {6, 0}, {4, 0}};
  // An unknown code leaves both outputs as they were. Known codes are looked up: 6 gives kind 2
  // with sub-kind 2, and 11 gives kind 4 with sub-kind 0.
  if (code > 11) return;
  kind = kTable[code][0];
  subKind = kTable[code][1];
}

void MapParticleRenderCode(u32 code, u32& orientation, u32& family) {
  // One old code holds both values: 8 gives orientation 2 in family 1, and 14 gives kOrient[4],
  // orientation 11, in family 0. Codes above 20 change neither output.
  if (code <= 3) {
    orientation = code;
    family = 0;
  } else if (code == 4 || code == 20) {
    orientation = 3;
    family = 2;
  } else if (code == 5) {
    orientation = 3;
    family = 3;
  } else if (code <= 9) {
    orientation = code - 6;
    family = 1;
  } else if (code <= 19) {
    static constexpr u8 kOrient[10] = {4, 5, 6, 10, 11, 12, 13, 7, 8, 9};
    orientation = kOrient[code - 10];
    family = 0;
  }
}

RX3_ParticleGenerator::RX3_ParticleGenerator() : bounds(PamUnitBounds()), outerShape(PamUnitBounds()), innerShape(PamUnitBounds()) {
  // The inner shape starts without volume, and the point kind leaves it so, as its reader fills
  // just the outer centre.
  innerShape.min = {0, 0, 0};
  innerShape.max = {0, 0, 0};
}

RX3_ParticleGenerator::~RX3_ParticleGenerator() { Clear(); }

void RX3_ParticleGenerator::Release() {
  loa::Interface* service = loa::GetInterface();
  // The model deletes itself when the service says so or when there is no service, so the caller
  // must not touch it afterwards.
  if (!service || service->Release(this)) delete this;
}

void RX3_ParticleGenerator::Clear() {
  std::free(emitterPoints);
  emitterPoints = nullptr;
  // A count of 0 releases each phase's curves and table before the array is freed.
  SetPhaseCount(0, false);
  for (u32& c : transferCurves) PamReleaseCurve(c);
  PamReleaseCurve(curve0);
  for (u32& c : curves) PamReleaseCurve(c);
  if (RX3_Visual* geometry = GetGenGeometry()) geometry->Release();
  genGeometry = 0;
  SetVisualCount(0);
  if (RX3_MultiMaterial* mm = GetMultiMaterial()) RX3_MultiMaterial::Release(mm);
  multiMaterial = 0;
  if (RX3_Texture* tex = GetTexture()) RX3_TextureTable::Release(tex);
  texture = 0;
}

bool RX3_ParticleGenerator::SetPhaseCount(u32 count, bool initialise) {
  // Dropped phases are released while the old array and count still describe them.
  for (u32 i = count; i < phaseCount; ++i) phases[i].Release();
  if (count == 0) {
    std::free(phases);
    phases = nullptr;
    phaseCount = 0;
    return true;
  }
  // Phases can be moved as raw bytes because their baked pointers lead into a separately allocated
  // table, not into the phase itself.
  auto* grown = static_cast<RX3_ParticlePhase*>(std::realloc(static_cast<void*>(phases), count * sizeof(RX3_ParticlePhase)));
  if (!grown) return false;
  phases = grown;
  // New entries are uninitialised memory. They must be cleared before the Release() below, which
  // would otherwise free garbage pointers.
  for (u32 i = phaseCount; i < count; ++i) phases[i].Clear();
  // Resets the surviving phases too: growing from 2 to 3 without this flag keeps phases 0 and 1
  // and clears just phase 2.
  if (initialise)
    for (u32 i = 0; i < count; ++i) {
      phases[i].Release();
      phases[i].Clear();
    }
  phaseCount = count;
  return true;
}

bool RX3_ParticleGenerator::SetVisualCount(u32 count) {
  // visualCount is 8 bits wide, so a larger count would be cut off when stored.
  if (count > 255) return false;
  if (count == visualCount) return true;
  // GetVisual checks its index against visualCount, so the count may change only after this loop.
  for (u32 i = count; i < visualCount; ++i)
    if (RX3_Visual* visual = GetVisual(i)) visual->Release();
  if (count == 0) {
    std::free(visuals);
    visuals = nullptr;
    visualCount = 0;
    return true;
  }
  auto* grown = static_cast<u32*>(std::realloc(visuals, count * sizeof(u32)));
  if (!grown) return false;
  // New slots are zeroed so that they count as empty until a visual is loaded into them.
  for (u32 i = visualCount; i < count; ++i) grown[i] = 0;
  visuals = grown;
  visualCount = static_cast<u8>(count);
  return true;
}

// Tests the magnitude, so 0 becomes 1e-9 while a period of -5 is kept.
void RX3_ParticleGenerator::SetBurstPeriod(f32 period) { burstPeriod = std::fabs(period) < kPamMinPeriod ? kPamMinPeriod : period; }

void RX3_ParticleGenerator::Prepare() {
  if (RX3_MultiMaterial* mm = GetMultiMaterial()) mm->Prepare(nullptr);
  for (u32 i = 0; i < visualCount; ++i)
    if (RX3_Visual* visual = GetVisual(i)) visual->Prepare();
  if (RX3_Texture* tex = GetTexture()) RX3_TextureTable::Register(tex);
  // Covers models from ReadEmbeddedParticleModel, which does not bake. Phases that already have a
  // table are left alone.
  for (u32 i = 0; i < phaseCount; ++i)
    if (!phases[i].bakedTable) phases[i].BakeCurves();
}

void RX3_ParticleGenerator::Restart() {
  nbPerSec = nbPerSecInit;
  // The working word of the emitter life takes the initial life time (the float's bits).
  std::memcpy(&word34, &emitterLifeTimeInit, sizeof(word34));
  if (RX3_MultiMaterial* mm = GetMultiMaterial()) {
    for (u32 s = 0; s < mm->GetCount(); ++s) {
      RX3_MaterialSet* set = mm->GetSet(s);
      if (!set) continue;
      for (u32 m = 0; m < set->GetMaterialCount(); ++m)
        if (RX3_Material* material = set->GetMaterial(m)) material->RefreshUVModifiers();
    }
  }
}

RX3_MultiMaterial* RX3_ParticleGenerator::GetMultiMaterial() const {
  return static_cast<RX3_MultiMaterial*>(Keel::FromRef32(multiMaterial));
}
RX3_Texture* RX3_ParticleGenerator::GetTexture() const { return static_cast<RX3_Texture*>(Keel::FromRef32(texture)); }
RX3_Visual* RX3_ParticleGenerator::GetVisual(u32 index) const {
  return index < visualCount ? static_cast<RX3_Visual*>(Keel::FromRef32(visuals[index])) : nullptr;
}
RX3_Visual* RX3_ParticleGenerator::GetGenGeometry() const { return static_cast<RX3_Visual*>(Keel::FromRef32(genGeometry)); }

bool ReadParticleAnimationModel(RX3_ParticleGenerator& m, StreamReader& reader, const DataFileHeader&) {
  PamReader in(reader);
  const u32 v = in.U32();
  // A newer version may have a different layout, so it is refused before anything else is read.
  if (!in.Ok() || v > RX3_ParticleGenerator::kMaxBodyVersion) return false;
  m.parFlags = in.U32();
  if (ReadBounds(reader, m.bounds) != 36) return false;
  // Used at the very end, and just for versions before 12 whose emission mode is 0.
  const u32 oldBurstSize = in.U32();
  m.nbPerSecInit = m.nbPerSec = in.F32();
  m.simTimeInit = in.F32();
  m.genOnceValue = in.U32();
  m.emitterLifeTimeInit = m.emitterLifeTime = in.F32();
  if (v == 11) in.Skip(1);
  if (v >= 12) {
    m.SetEmissionMode(in.U8());
    m.SetBurstLimit(in.U16());
    m.SetBurstSize(in.U16());
    m.SetBurstPeriod(in.F32());
    m.value77 = in.F32();
  } else {
    in.Skip(4);
    // Before version 12, bit 0 of the flags held the emission mode, inverted. Flags of 5 give mode
    // 0 and leave 4 behind.
    m.SetEmissionMode((m.parFlags & 0x1) ? 0 : 1);
    m.parFlags &= ~0x1u;
  }
  if (v >= 3) m.emissionDelay = in.F32();
  if (v >= 4 && v < 13) in.Skip(4);
  if (v >= 4) m.value104 = in.F32();
  m.speedMin = in.F32();
  m.speedMax = in.F32();
  m.speedAngle1 = in.F32();
  m.speedAngle2 = in.F32();
  m.angleMin = in.F32();
  m.angleMax = in.F32();
  if (v >= 4) {
    m.angle2[0] = in.F32();
    m.angle2[1] = in.F32();
    m.angle3[0] = in.F32();
    m.angle3[1] = in.F32();
  } else {
    // Before version 4 there is one angle range, which serves all three.
    m.angle2[0] = m.angle3[0] = m.angleMin;
    m.angle2[1] = m.angle3[1] = m.angleMax;
  }
  m.angleInitMin = in.F32();
  m.angleInitMax = in.F32();
  if (v >= 9) {
    for (f32& f : m.values85) f = in.F32();
    m.axialAcc = in.Vec();
    m.deltaAxialAcc = in.Vec();
    for (f32& f : m.values88) f = in.F32();
    m.value62 = in.F32();
    m.word9 = in.U32();
  }
  // Kept until the shape is read much further on, since the shape's own bytes do not contain it.
  const f32 radiusMin = in.F32();
  m.accMin = in.Vec();
  m.accMax = in.Vec();
  m.mulSizeX = in.F32();
  m.mulSizeY = in.F32();
  m.shapeCode = in.U8();
  DecodeGenerationType(m.shapeCode, m.shapeKind, m.shapeSubKind);
  m.directionMode = in.U8();
  const u8 orientation = in.U8();
  // Before version 5 this byte encodes orientation and family together. Later versions store the
  // family as a byte of its own, after curve0 where that is present.
  if (v < 5)
    MapParticleRenderCode(orientation, m.orientationMode, m.renderFamily);
  else
    m.orientationMode = orientation;
  if (v >= 17) in.Curve(&m.curve0);
  if (v >= 5) {
    m.renderFamily = in.U8();
    m.drawMask = in.U32();
  }
  if (v >= 19) m.word19 = in.U32();
  if (v >= 2) m.flagByte = in.U8();
  m.flagWord = m.flagByte ? 1 : 0;
  m.rotateOffset = in.F32();
  if (v >= 2) {
    m.localPivot = in.Vec();
  } else {
    m.localPivot.x = in.F32();
    m.localPivot.y = in.F32();
    m.localPivot.z = 0.0f;
  }
  m.value97 = in.F32();
  if (v >= 6) {
    m.lodDistanceMin = in.F32();
    m.lodDistanceMax = in.F32();
    m.lodPercent = in.U32();
  }
  m.metaDef = in.U32();
  m.metaLevel = in.F32();
  m.metaPersp = in.F32();
  m.trailMode = in.U32();
  const u32 numOlds = in.U32();
  // For example 0 becomes 2 and 300 becomes 255.
  m.trailNumOlds = numOlds < 2 ? 2 : (numOlds > 255 ? 255 : numOlds);
  m.trailOldTimer = in.F32();
  m.word61 = in.U16();
  m.short53 = in.U16();
  m.trailFixedFactor = in.F32();
  m.trailTgtFixed = in.F32();
  m.trailTgtBeg = in.F32();
  if (v >= 2) {
    m.trailTileLength = in.F32();
    m.trailColor = in.U32();
  }
  in.Request(in.U32(), &m.genGeometry, &RX3_LoadVisualSlot);
  m.genGeomType = in.U32();
  in.Request(in.U32(), &m.multiMaterial, &RX3_LoadMultiMaterialSlot);
  if (v >= 18) {
    const u32 count = in.U8();
    // Each visual takes a 4-byte key, so the count is checked against the bytes left before memory
    // is allocated for it.
    if (!in.Ok() || count * 4 > in.Left() || !m.SetVisualCount(count)) return false;
    for (u32 i = 0; i < count; ++i) in.Request(in.U32(), &m.visuals[i], &RX3_LoadVisualSlot);
  } else {
    const u32 key = in.U32();
    // Before version 18 there is a single key, and a zero key leaves the model without visuals.
    if (key != 0) {
      if (!m.SetVisualCount(1)) return false;
      in.Request(key, &m.visuals[0], &RX3_LoadVisualSlot);
    }
  }
  // The first key read goes to curves[6], the second to curves[7] and the fourth to curves[0].
  for (u32 slot : kPamModelCurveOrder) in.Curve(&m.curves[slot - 1]);
  for (u32& w : m.transferMode) w = in.U32();
  m.transferReceiver = in.U32();
  for (u32& w : m.transferMdfId) w = in.U32();
  if (v >= 1) in.Bytes(m.transferSubEffect, 4);
  if (v >= 14) {
    m.transferCapacity = in.U32();
    for (u32& c : m.transferCurves) in.Curve(&c);
    for (f32& f : m.transferValues) f = in.F32();
    in.Bytes(m.transferBytes1, 4);
  }
  if (v >= 15) in.Bytes(m.transferBytes2, 4);
  if (!in.Ok() || !PamReadShape(m, in, radiusMin, true)) return false;
  PamReadBlocks(m, in);
  if (v >= 10) {
    m.word93 = in.U32();
    m.word34 = in.U32();
    m.word37 = in.U32();
    m.word35 = in.U32();
    m.collisionResponse = in.U8();
    m.contactLimitSpeed = in.Vec();
    m.spinContactLimit = in.F32();
    m.speedFrictionOnContact = in.Vec();
    m.spinFrictionOnContact = in.F32();
    m.value67 = in.F32();
  }
  if (v >= 7) {
    in.Request(in.U32(), &m.texture, &RX3_TextureLoader);
    m.bindA = in.U32();
    m.bindC = in.F32();
    m.bindB = in.U32();
  }
  if (v >= 8) {
    m.words102[0] = in.U32();
    m.words102[1] = in.U32();
    m.bytes103[0] = in.U8();
    m.bytes103[1] = in.U8();
    m.shorts105[0] = in.U16();
    m.shorts105[1] = in.U16();
  }
  const u32 count = in.U32();
  if (!in.Ok()) return false;
  // A record takes at least 140 bytes in any version.
  if (count > in.Left() / 140 || !m.SetPhaseCount(count, true)) return false;
  for (u32 i = 0; i < count && in.Ok(); ++i) {
    PamReadPhase(m.phases[i], in, v);
    // Before version 4 this family uses one value for all three: a triple1 read as 2, 5 becomes 2,
    // 2, 2.
    if (v < 4 && m.renderFamily == 2) {
      m.phases[i].triple1[1] = m.phases[i].triple1[2] = m.phases[i].triple1[0];
      m.phases[i].triple2[1] = m.phases[i].triple2[2] = m.phases[i].triple2[0];
    }
  }
  if (v >= 16) {
    m.emitterPointCount = in.U8();
    // Point records of 28 bytes follow only for a count of 2 or more; with 0 or 1 nothing is read.
    if (in.Ok() && m.emitterPointCount >= 2) {
      if (m.emitterPointCount * 28u > in.Left()) return false;
      m.emitterPoints = static_cast<RX3_EmitterDescriptor*>(std::calloc(m.emitterPointCount, sizeof(RX3_EmitterDescriptor)));
      if (!m.emitterPoints) return false;
      for (u32 i = 0; i < m.emitterPointCount; ++i) {
        m.emitterPoints[i].posOffset = in.Vec();
        for (u32& w : m.emitterPoints[i].words) w = in.U32();
      }
    }
  }
  if (!in.Ok()) return false;
  // Gives old models the newer burst settings: one burst of the old size, cut to 16 bits, with the
  // longest phase life as its period. Lives of 1.5 and 4 give a period of 4.
  if (v < 12 && m.emissionMode == 0) {
    f32 longest = 0.0f;
    for (u32 i = 0; i < m.phaseCount; ++i)
      if (m.phases[i].lifeMax > longest) longest = m.phases[i].lifeMax;
    m.SetBurstLimit(1);
    m.SetBurstSize(static_cast<u16>(oldBurstSize & 0xFFFF));
    m.SetBurstPeriod(longest);
  }
  // Comes after the last check that can refuse the model, since from here on the service holds
  // pointers to its slots.
  in.Commit();
  return true;
}

RX3_ParticleGenerator* LoadParticleGenerator(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header(false);
  header.Read(reader);
  RX3_ParticleGenerator* model = nullptr;
  if (const u32 check = header.Check(kPamTypeIndex); check != DataFileHeader::kValid) {
    SayRefusedFile("particle model", key, RefusedHeaderReason(check));
  } else {
    model = new RX3_ParticleGenerator();
    if (!ReadParticleAnimationModel(*model, reader, header)) {
      SayRefusedFile("particle model", key, "the data ends early or holds a value out of range");
      delete model;
      model = nullptr;
    }
  }
  // Reached by accepted and refused files alike, so the stream and the header's table are given
  // back in both cases.
  files->ReleaseFile(stream);
  header.FreeRefTable();
  // Baking reads the curve slots, so it has to follow the reader's Commit().
  if (model)
    for (u32 i = 0; i < model->phaseCount; ++i) model->phases[i].BakeCurves();
  return model;
}

void* LoadParticleAnimationModel(loa::RequestSlot* slot) { return slot ? LoadParticleGenerator(slot->key) : nullptr; }

namespace {

void PamReadEmbeddedPhase(RX3_ParticlePhase& p, PamReader& in, u32 version) {
  in.Skip(4);
  char name[64];
  // The name is read just to move past it, but a result of 0 refuses the whole model.
  if (in.Raw().ReadString(name, sizeof(name), "name") == 0) in.Fail();
  in.Skip(8);
  u32 headerVersion = 0;
  // The marker decides the record's header layout. Without it the word just read belongs to the
  // older form, and headerVersion stays 0.
  if (in.U32() == 0xC0DEC0DEu) {
    headerVersion = in.U32();
    in.Skip(4);
  }
  in.Skip(headerVersion >= 1 ? 136 : 116);
  PamReadPhaseHead(p, in);
  // This form has no key for slot 8 and no third triple values, so those stay at 0.
  for (u32 slot : {1u, 3u, 2u, 6u, 7u}) in.Curve(&p.curves[slot - 1]);
  for (u32 slot = 9; slot <= 22; ++slot) in.Curve(&p.curves[slot - 1]);
  in.Skip(16);
  if (version >= 43) {
    for (u32 i = 0; i < 8; ++i) p.shorts[i] = in.U16();
  } else {
    // Older streams lack these eight values and get fixed ones. The last two shorts are read in
    // both cases.
    static constexpr u16 kOldShorts[8] = {0, 1, 1, 0, 0, 0, 0, 0};
    for (u32 i = 0; i < 8; ++i) p.shorts[i] = kOldShorts[i];
  }
  p.shorts[8] = in.U16();
  p.shorts[9] = in.U16();
}

// Fills the model; false when the data is refused or ends early.
bool PamReadEmbedded(RX3_ParticleGenerator& m, PamReader& in, u32 v, RX3_EmbeddedModelExtras& extras) {
  in.U32();  // a key that is not used
  in.Request(in.U32(), &m.multiMaterial, &RX3_LoadMultiMaterialSlot);
  m.parFlags = in.U32();
  in.Skip(4);
  m.nbPerSecInit = m.nbPerSec = in.F32();
  m.speedMin = in.F32();
  m.speedMax = in.F32();
  m.speedAngle1 = in.F32();
  m.speedAngle2 = in.F32();
  m.angleMin = in.F32();
  m.angleMax = in.F32();
  m.angleInitMin = in.F32();
  m.angleInitMax = in.F32();
  const f32 radiusMin = in.F32();
  m.accMin = in.Vec();
  m.accMax = in.Vec();
  m.shapeCode = in.U8();
  DecodeGenerationType(m.shapeCode, m.shapeKind, m.shapeSubKind);
  m.directionMode = in.U8();
  extras.drawOrder = in.U8();
  MapParticleRenderCode(in.U8(), m.orientationMode, m.renderFamily);
  m.simTimeInit = in.F32();
  m.genOnceValue = in.U32();
  const u32 visualKey = in.U32();
  if (visualKey != 0) {
    // The array must exist before the address of its first element is queued.
    if (!m.SetVisualCount(1)) return false;
    in.Request(visualKey, &m.visuals[0], &RX3_LoadVisualSlot);
  }
  m.metaDef = in.U32();
  m.metaLevel = in.F32();
  m.metaPersp = in.F32();
  // Kept within 2..255 as the .pam reader does: the trail ring indexes with 8 bits and divides by it.
  const u32 numOlds = in.U32();
  m.trailNumOlds = numOlds < 2 ? 2 : (numOlds > 255 ? 255 : numOlds);
  m.trailOldTimer = in.F32();
  m.word61 = in.U16();
  m.short53 = in.U16();
  if (v >= 46) m.trailMode = in.U32();
  m.mulSizeX = in.F32();
  m.mulSizeY = in.F32();
  in.Request(in.U32(), &m.genGeometry, &RX3_LoadVisualSlot);
  m.genGeomType = in.U32();
  m.emitterLifeTime = in.F32();
  in.U32();  // emitter count, not used
  m.trailFixedFactor = in.F32();
  m.trailTgtFixed = in.F32();
  m.trailTgtBeg = in.F32();
  extras.rawByte = in.U8();
  if (v >= 45) {
    // Tells the caller that the stream really held a mask, as versions before 45 have none to
    // apply.
    extras.hasDrawMask = true;
    extras.drawMask = in.U32();
  }
  m.rotateOffset = in.F32();
  if (v >= 44) {
    m.localPivot.x = in.F32();
    m.localPivot.y = in.F32();
    m.localPivot.z = 0.0f;
  }
  for (u32 slot : kPamModelCurveOrder) in.Curve(&m.curves[slot - 1]);
  for (u32& w : m.transferMode) w = in.U32();
  m.transferReceiver = in.U32();
  for (u32& w : m.transferMdfId) w = in.U32();
  for (u8& b : m.transferSubEffect) b = 0;
  m.value97 = in.F32();
  // Passing false leaves boxInnerScale untouched; the inner box itself is still scaled.
  if (!in.Ok() || !PamReadShape(m, in, radiusMin, false)) return false;
  PamReadBlocks(m, in);
  const u32 count = in.U32();
  if (!in.Ok()) return false;
  // An embedded record takes well over 300 bytes.
  if (count > in.Left() / 300 || !m.SetPhaseCount(count, true)) return false;
  for (u32 i = 0; i < count && in.Ok(); ++i) PamReadEmbeddedPhase(m.phases[i], in, v);
  // The bounds come last in this form, while the standalone form has them near the start.
  if (!in.Ok() || ReadBounds(in.Raw(), m.bounds) != 36) return false;
  // Handed back as a plain key; no request is queued for it here.
  extras.rayCastKey = in.U32();
  return in.Ok();
}

}  // namespace

RX3_ParticleGenerator* ReadEmbeddedParticleModel(StreamReader& reader, u32 version, RX3_SceneObject* object,
                                                 RX3_EmbeddedModelExtras* extras) {
  RX3_EmbeddedModelExtras local;
  // Gives the reader somewhere to write when the caller passes no extras. After a failure the
  // caller's extras may be partly filled.
  RX3_EmbeddedModelExtras& out = extras ? *extras : local;
  auto* model = new RX3_ParticleGenerator();
  PamReader in(reader);
  if (!PamReadEmbedded(*model, in, version, out)) {
    delete model;
    return nullptr;
  }
  in.Commit();
  // These settings belong to the scene object rather than the model, so without an object they are
  // available only through extras.
  if (object) {
    object->SetDrawOrder(out.drawOrder);
    if (out.hasDrawMask) object->SetFlags(out.drawMask, 0xFFFFFFFFu);
  }
  return model;
}

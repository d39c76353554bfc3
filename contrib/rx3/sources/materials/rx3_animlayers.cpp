/*
 * Animates, transforms and draws a material made of up to four texture layers, and reads it from a
 * stream. Loading fills the material's fields and each layer's keys. After that, the update
 * advances the layers' clocks by the frame time and rewrites the constants of the existing packet.
 * One constant computation serves both the packet build and the per-frame rewrite, so the two
 * agree on the layout. It samples a layer at its clock, turns the sampled key into a matrix and
 * stores that matrix transposed into registers. The key cursor and clock kept in the layer are the
 * state that links advancing to sampling.
 */
#include "contrib/rx3/sources/materials/rx3_animlayers.h"

#include <cmath>
#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialblend.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/core/debugoutput.h"

namespace {

// Keys hold their rotation in turns, so 0.25 times this is a quarter turn in radians.
constexpr f32 kAnimLayersTwoPi = 3.1415927f * 2.0f;

void AnimLayersIdentity(mth::Matrix44& m) {
  std::memset(m.m, 0, sizeof(m.m));
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
}

// Floor, not truncation, keeps the result from going below 0: -0.25 gives 0.75.
f32 AnimLayersFrac(f32 value) { return value - std::floor(value); }

// Stops at the first failed read; the values before it have already been overwritten.
bool AnimLayersReadFloats(RX3_FileReader& in, f32* values, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!in.F32(&values[i])) return false;
  return true;
}

}  // namespace

// ---- a layer ----

RX3_AnimLayer::RX3_AnimLayer() { ResizeKeys(1); }

RX3_AnimLayer::~RX3_AnimLayer() { FreeKeys(); }

// Clearing both pointer and count makes HasKeys() answer false and a repeated call do nothing. The
// clock and cursor are left alone, so code that replaces keys resets them itself.
void RX3_AnimLayer::FreeKeys() {
  if (m_Keys) mem::AllocatorFree(m_Keys);
  m_Keys = nullptr;
  m_KeyCount = 0;
}

// The old keys go first, so a failed allocation leaves the layer with none. A count of 0 is a
// success with no keys. The count has to fit the u16 m_KeyCount.
bool RX3_AnimLayer::ResizeKeys(u32 count) {
  FreeKeys();
  if (count == 0) return true;
  m_Keys = static_cast<RX3_AnimLayerKey*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(RX3_AnimLayerKey)), 16));
  if (!m_Keys) return false;
  // The allocator returns raw storage; constructing in place gives each key its defaults, such as
  // scale 1 and pivot 0.5.
  for (u32 i = 0; i < count; ++i) new (&m_Keys[i]) RX3_AnimLayerKey();
  m_KeyCount = static_cast<u16>(count);
  return true;
}

void RX3_AnimLayer::CopyFrom(const RX3_AnimLayer& source) {
  // Needed because ResizeKeys frees the destination's keys before the copy reads the source's.
  if (&source == this) return;
  m_Texture = source.m_Texture;
  m_ColourOps = source.m_ColourOps;
  m_AlphaOps = source.m_AlphaOps;
  m_Time = source.m_Time;
  m_Enabled = source.m_Enabled;
  m_AtlasAnimation = source.m_AtlasAnimation;
  m_AtlasBlend = source.m_AtlasBlend;
  m_AtlasColumns = source.m_AtlasColumns;
  m_AtlasRows = source.m_AtlasRows;
  m_PlanarKind = source.m_PlanarKind;
  for (u32 i = 0; i < 4; ++i) m_Tint[i] = source.m_Tint[i];
  m_CurrentKey = 0;
  // A source without keys still goes through ResizeKeys(0), which drops the keys held here. The
  // cursor is taken over only once the keys have been copied, so it stays 0 when the allocation
  // fails.
  if (ResizeKeys(source.HasKeys() ? source.m_KeyCount : 0) && source.HasKeys()) {
    std::memcpy(m_Keys, source.m_Keys, source.m_KeyCount * sizeof(RX3_AnimLayerKey));
    m_CurrentKey = source.m_CurrentKey;
  }
}

// Walks the cursor forward until the next key is no earlier than the time. With keys at 0, 1 and 2
// and t = 7 from key 0, the walk reaches the last key and subtracts the length 2, leaving 5. Then
// ceil((5 - 2) / 2) = 2 further turns come off at once, leaving time 1 with the cursor on key 0.
// The cursor does not step back for a t before the current key.
void RX3_AnimLayer::Advance(f32 t) {
  if (!HasKeys() || m_KeyCount == 1) {
    m_Time = 0.0f;
    m_CurrentKey = 0;
    return;
  }
  const u32 last = m_KeyCount - 1u;
  const f32 length = m_Keys[last].time;
  // The first key a pass from key 0 cannot go beyond: a pass wraps only past all of them.
  f32 highest = m_Keys[1].time;
  for (u32 k = 2; k <= last; ++k) highest = m_Keys[k].time > highest ? m_Keys[k].time : highest;
  f32 time = t;
  // The loop reads key i + 1, so the cursor must start below the last key; one parked on the last
  // key restarts from 0.
  u32 i = m_CurrentKey < last ? m_CurrentKey : 0u;
  while (time > m_Keys[i + 1].time) {
    ++i;
    if (i != last) continue;
    // Written as a negated comparison so that a NaN length is caught here too, along with 0 and
    // negative lengths.
    if (!(length > 0.0f)) {
      m_Time = 0.0f;
      m_CurrentKey = static_cast<u16>(i);
      return;
    }
    // The cycle length is the last key's time, so passing the last key means one cycle is complete
    // and the search restarts at key 0.
    time -= length;
    i = 0;
    // Every further pass would go through all keys and subtract the length once more: the
    // passes are taken in one step, so that a short cycle cannot hold the loop.
    if (time > highest) {
      // Worked out in f64 because time can be large beside a short cycle. Rounding up brings the
      // time down to at most the highest key time.
      const f64 turns = std::ceil((static_cast<f64>(time) - highest) / length);
      time = static_cast<f32>(static_cast<f64>(time) - turns * length);
      // Conversion back to f32 can round up past the limit; without the clamp the walk could run
      // past the last key again.
      if (time > highest) time = highest;
    }
    // An infinite time becomes NaN in the subtraction above, and both end up as 0.
    if (!std::isfinite(time)) time = 0.0f;
  }
  // A NaN t fails the loop's comparison straight away and arrives here unchanged, so it needs its
  // own test.
  m_Time = std::isfinite(time) ? time : 0.0f;
  m_CurrentKey = static_cast<u16>(i);
}

// Reads the cursor and clock that Advance left and changes neither, so repeated calls give the
// same key.
RX3_AnimLayerKey RX3_AnimLayer::Sample() const {
  if (!HasKeys()) return RX3_AnimLayerKey();
  if (m_KeyCount == 1) return m_Keys[0];
  // The cursor can lie beyond the array after the keys were replaced by fewer.
  const u32 k = m_CurrentKey < m_KeyCount ? m_CurrentKey : m_KeyCount - 1u;
  RX3_AnimLayerKey out = m_Keys[k];
  // The last key has no next one to move towards.
  if (m_Time <= out.time || k + 1u >= m_KeyCount) return out;
  const RX3_AnimLayerKey& next = m_Keys[k + 1];
  const f32 span = next.time - out.time;
  // The fraction of the way to the next key: keys at 1 and 3 with the clock at 1.5 give 0.25, so a
  // factor going from 2 to 6 samples as 3. Keys with equal times give 0 instead of a division by
  // zero.
  const f32 w = span > 0.0f ? (m_Time - out.time) / span : 0.0f;
  // The key is treated as 16 plain floats, which works only while it holds nothing but f32 fields
  // with the time first.
  constexpr u32 kFields = sizeof(RX3_AnimLayerKey) / sizeof(f32);
  f32 a[kFields], b[kFields];
  std::memcpy(a, &out, sizeof(a));
  std::memcpy(b, &next, sizeof(b));
  // Starts at 1 because field 0 is the time, which is set from the clock below.
  for (u32 f = 1; f < kFields; ++f) a[f] += (b[f] - a[f]) * w;
  a[0] = m_Time;
  std::memcpy(&out, a, sizeof(a));
  return out;
}

// ---- the transforms ----

void RX3_AnimLayerMath::KeyMatrix(const RX3_AnimLayerKey& key, mth::Matrix44& out) {
  // Builds the three steps as separate matrices for row vectors, where the translation sits in row
  // 3, and then multiplies them together.
  mth::Matrix44 t, r, s, tr;
  AnimLayersIdentity(t);
  t.m[3][0] = key.offset[0];
  t.m[3][1] = key.offset[1];

  const f32 a = key.rotation * kAnimLayersTwoPi;
  const f32 c = std::cos(a), n = std::sin(a);
  const f32 cu = key.rotationCentre[0], cv = key.rotationCentre[1];
  AnimLayersIdentity(r);
  r.m[0][0] = c;
  r.m[0][1] = -n;
  r.m[1][0] = n;
  r.m[1][1] = c;
  // This translation keeps the rotation centre fixed. For a quarter turn about (0.5, 0.5) it is
  // (0, 1), so the centre stays put and (1, 0.5) goes to (0.5, 0).
  r.m[3][0] = cu - cu * c - cv * n;
  r.m[3][1] = cv + cu * n - cv * c;

  AnimLayersIdentity(s);
  s.m[0][0] = key.scale[0];
  s.m[1][1] = key.scale[1];
  // Keeps the pivot fixed under scaling: scale 2 about 0.5 gives -0.5, so 0.5 stays 0.5 and 1
  // becomes 1.5.
  s.m[3][0] = key.scalePivot[0] - key.scale[0] * key.scalePivot[0];
  s.m[3][1] = key.scalePivot[1] - key.scale[1] * key.scalePivot[1];

  // The order matters: the offset is applied first and is therefore rotated and scaled as well. An
  // offset of 0.1 under scale 2 moves the result by 0.2.
  tr.MulAffineSse(t, r);
  out.MulAffineSse(tr, s);
}

// Produces a permutation matrix with a single 1 in each row, which sends each input axis to one
// output column. Object and world kinds share the axes; IsWorldPlanar() tells them apart
// elsewhere.
void RX3_AnimLayerMath::PlanarMatrix(u32 kind, mth::Matrix44& out) {
  std::memset(out.m, 0, sizeof(out.m));
  out.m[3][3] = 1.0f;
  // The column (0 u, 1 v, 2 unused) each of x, y and z goes to.
  u32 x = 0, y = 1, z = 2;
  if (kind == 1 || kind == 4) {
    z = 0;
    x = 1;
    y = 2;
  } else if (kind == 2 || kind == 5) {
    x = 0;
    z = 1;
    y = 2;
  }
  out.m[0][x] = 1.0f;
  out.m[1][y] = 1.0f;
  out.m[2][z] = 1.0f;
}

// Scales the fraction of the phase to a frame number plus a remainder. For 4 columns, 2 rows and
// phase 0.4, f is 3.2: frame 3, blend 0.2, origin (0.75, 0.5). Frames run along u first and begin
// in the row with the highest v; frame 5 has origin (0.25, 0). Phase 1 gives frame 0 again.
RX3_AnimLayerMath::AtlasFrame RX3_AnimLayerMath::FindAtlasFrame(f32 phase, s32 columns, s32 rows) {
  const f32 c = static_cast<f32>(columns > 0 ? columns : 1);
  const f32 r = static_cast<f32>(rows > 0 ? rows : 1);
  const f32 f = (phase - std::trunc(phase)) * c * r;
  const f32 n = std::trunc(f);
  AtlasFrame frame;
  frame.frame = static_cast<s32>(n);
  frame.blend = f - n;
  frame.originU = AnimLayersFrac(n / c);
  frame.originV = 1.0f - (std::trunc(n / c) + 1.0f) / r;
  return frame;
}

// Shrinks the unit square to one cell and moves it to the frame's origin; frame 3 of a 4 by 2
// atlas maps u to 0.75 + u / 4.
void RX3_AnimLayerMath::AtlasMatrix(const AtlasFrame& frame, s32 columns, s32 rows, mth::Matrix44& out) {
  AnimLayersIdentity(out);
  out.m[0][0] = 1.0f / static_cast<f32>(columns > 0 ? columns : 1);
  out.m[1][1] = 1.0f / static_cast<f32>(rows > 0 ? rows : 1);
  out.m[3][0] = frame.originU;
  out.m[3][1] = frame.originV;
}

// With atlas animation the result is no ordinary transform: columns 0 and 1 give the UV in the
// current frame and columns 2 and 3 the UV in the following one. Without it the plain matrix is
// returned.
f32 RX3_AnimLayerMath::LayerMatrix(const RX3_AnimLayer& layer, const RX3_AnimLayerKey& key, mth::Matrix44& out) {
  mth::Matrix44 m;
  KeyMatrix(key, m);
  if (layer.m_PlanarKind >= 1 && layer.m_PlanarKind <= 6) {
    mth::Matrix44 p, pm;
    PlanarMatrix(layer.m_PlanarKind, p);
    // The planar axes come first, so the key's offset, rotation and scale act on the projected u
    // and v.
    pm.MulAffineSse(p, m);
    m = pm;
  }
  if (!layer.m_AtlasAnimation) {
    out = m;
    return 0.0f;
  }
  const s32 columns = layer.Columns(), rows = layer.Rows();
  const f32 frames = static_cast<f32>(columns) * static_cast<f32>(rows);
  const AtlasFrame first = FindAtlasFrame(key.atlasPhase, columns, rows);
  // One frame further on, wrapping at the end: with 8 frames, phase 0.9 is frame 7 and 0.9 + 0.125
  // = 1.025 is frame 0.
  const AtlasFrame second = FindAtlasFrame(key.atlasPhase + 1.0f / frames, columns, rows);
  mth::Matrix44 a, b, ma, mb;
  AtlasMatrix(first, columns, rows, a);
  AtlasMatrix(second, columns, rows, b);
  ma.MulAffineSse(m, a);
  mb.MulAffineSse(m, b);
  for (int row = 0; row < 4; ++row) {
    out.m[row][0] = ma.m[row][0];
    out.m[row][1] = ma.m[row][1];
    out.m[row][2] = mb.m[row][0];
    out.m[row][3] = mb.m[row][1];
  }
  return first.blend;
}

// ---- the material ----

const char* const RX3_material_AnimLayers::kDefineNames[kDefineCount] = {
    "USE_DEPTH_BIASED_TRANSP", "USE_BASIC_NEAR_FADE", "USE_SPHERIC_NEAR_FADE", "USE_ANGULAR_NEAR_FADE",
    "COLOR0_OP_0",     "COLOR0_OP_1",
    "COLOR1_OP_0",     "COLOR1_OP_1",     "COLOR1_OP_2",     "COLOR1_OP_3",
    "COLOR2_OP_0",     "COLOR2_OP_1",     "COLOR2_OP_2",     "COLOR2_OP_3",
    "COLOR3_OP_0",     "COLOR3_OP_1",     "COLOR3_OP_2",     "COLOR3_OP_3",
    "ALPHA1_OP_0",     "ALPHA1_OP_1",     "ALPHA2_OP_0",     "ALPHA2_OP_1",     "ALPHA3_OP_0",     "ALPHA3_OP_1",
    "LAYER0_TEX_ANIM", "LAYER1_TEX_ANIM", "LAYER2_TEX_ANIM", "LAYER3_TEX_ANIM",
    "LAYER0_PLANAR",   "LAYER1_PLANAR",   "LAYER2_PLANAR",   "LAYER3_PLANAR",
    "USE_ENV_MAP",
};

RX3_material_AnimLayers::RX3_material_AnimLayers() : RX3_Material("RX3_material_AnimLayers") { SetKindDefaults(); }

RX3_material_AnimLayers::~RX3_material_AnimLayers() = default;

// Layer 0 differs here from the layer's own initial values: it is enabled and has no operations
// set. Layers 1 to 3 are not touched.
void RX3_material_AnimLayers::SetKindDefaults() {
  m_Fogged = 1;
  m_Transparent = 0;
  m_BlendPreset = kDefaultBlendPreset;
  m_Layers[0].m_Enabled = 1;
  m_Layers[0].m_ColourOps = 0;
  m_Layers[0].m_AlphaOps = 0;
  m_DepthBiased = m_BasicNearFade = m_SphericNearFade = m_AngularNearFade = 0;
  m_DepthBias = 0.01f;
  m_BasicNearFadeDistance = 0.0f;
  m_SphericNearFadeValue = 1.0f;
  m_AngularNearFadeValue = 0.0f;
  m_EnvMapOn = 1;
  m_EnvTexture = nullptr;
  for (f32& c : m_EnvTint) c = 1.0f;
  m_EnvIntensity = 1.0f;
}

u32 RX3_material_AnimLayers::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_AnimLayers::Destroy(u32 releaseFlag) {
  // Without the flag or a renderer the texture table is not called and the references stay set.
  // Each texture is handed to the table before its reference is cleared.
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    for (RX3_AnimLayer& layer : m_Layers) {
      if (layer.m_Texture) RX3_TextureTable::Release(layer.m_Texture.Get());
      layer.m_Texture = nullptr;
    }
    if (m_EnvTexture) RX3_TextureTable::Release(m_EnvTexture.Get());
    m_EnvTexture = nullptr;
  }
  RX3_Material::Destroy(releaseFlag);
}

u32 RX3_material_AnimLayers::ComputeFlags() { return m_Flags = m_Transparent ? 0x800800u : 0x800008u; }

void RX3_material_AnimLayers::Prepare() {
  for (RX3_AnimLayer& layer : m_Layers)
    if (layer.m_Texture) RX3_TextureTable::Register(layer.m_Texture.Get());
  if (m_EnvTexture) RX3_TextureTable::Register(m_EnvTexture.Get());
}

void RX3_material_AnimLayers::CollectResources(PointerArray& resources) {
  for (RX3_AnimLayer& layer : m_Layers)
    if (layer.m_Texture) resources.Append(layer.m_Texture.Get());
  if (m_EnvTexture) resources.Append(m_EnvTexture.Get());
}

// The source must be of this same class, as the cast is unchecked. Packets are invalidated because
// they hold constants and bindings of the old fields. The last update frame is this instance's own
// and is not copied.
void RX3_material_AnimLayers::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_AnimLayers&>(source);
  InvalidateDrawPackets();
  m_Fogged = other.m_Fogged;
  m_Transparent = other.m_Transparent;
  m_BlendPreset = other.m_BlendPreset;
  for (u32 i = 0; i < kLayers; ++i) m_Layers[i].CopyFrom(other.m_Layers[i]);
  m_DepthBiased = other.m_DepthBiased;
  m_BasicNearFade = other.m_BasicNearFade;
  m_SphericNearFade = other.m_SphericNearFade;
  m_AngularNearFade = other.m_AngularNearFade;
  m_DepthBias = other.m_DepthBias;
  m_BasicNearFadeDistance = other.m_BasicNearFadeDistance;
  m_SphericNearFadeValue = other.m_SphericNearFadeValue;
  m_AngularNearFadeValue = other.m_AngularNearFadeValue;
  m_EnvMapOn = other.m_EnvMapOn;
  m_EnvTexture = other.m_EnvTexture;
  for (u32 i = 0; i < 4; ++i) m_EnvTint[i] = other.m_EnvTint[i];
  m_EnvIntensity = other.m_EnvIntensity;
}

bool RX3_material_AnimLayers::AnyWorldPlanar() const {
  for (const RX3_AnimLayer& layer : m_Layers)
    if (layer.IsWorldPlanar()) return true;
  return false;
}

// ---- constants ----

void RX3_material_AnimLayers::ComputeConstants(Constants& out, void* planarRecord) const {
  // Clearing first matters: layers that are off or have no keys are skipped below, and their
  // registers stay 0.
  std::memset(&out, 0, sizeof(out));
  auto* planar = static_cast<GRD_PacketData::UVTransforms*>(planarRecord);
  for (u32 i = 0; i < kLayers; ++i) {
    const RX3_AnimLayer& layer = m_Layers[i];
    if (!layer.HasKeys() || !IsLayerOn(i)) continue;
    const RX3_AnimLayerKey key = layer.Sample();
    mth::Matrix44 m;
    const f32 blend = RX3_AnimLayerMath::LayerMatrix(layer, key, m);
    // Four rows per layer: layer 2 fills rows 8 to 11, which are registers 25 to 28.
    f32 (*columns)[4] = &out.vertex[4 * i];
    // Transposes, so that one register holds all the coefficients of one output coordinate.
    for (u32 c = 0; c < 4; ++c)
      for (u32 row = 0; row < 4; ++row) columns[c][row] = m.m[row][c];
    for (u32 j = 0; j < 4; ++j) out.pixel[i][j] = layer.m_Tint[j] * key.colour[j];
    // Pixel rows 0 to 3 hold the layers' colours, rows 4 to 7 the factor and atlas blend, and row
    // 8 the environment colour.
    out.pixel[4 + i][0] = key.factor;
    out.pixel[4 + i][1] = blend;
    // A planar entry names the two columns and their first register. A layer blending atlas frames
    // needs a second entry for columns 2 and 3; for layer 2 the entries start at registers 25 and
    // 27.
    if (planar && layer.IsWorldPlanar()) {
      planar->AddEntry(columns[0], columns[1], static_cast<u8>(kVertexStart + 4 * i));
      if (layer.BlendsAtlas()) planar->AddEntry(columns[2], columns[3], static_cast<u8>(kVertexStart + 4 * i + 2));
    }
  }
  // Row 33 - 17 = 16, the one after the four layers' sixteen.
  if (m_DepthBiased) out.vertex[kDepthBiasRegister - kVertexStart][0] = m_DepthBias;
  if (UsesEnvMap())
    for (u32 j = 0; j < 4; ++j) out.pixel[kEnvRegister - kPixelStart][j] = m_EnvTint[j] * m_EnvIntensity;
}

// Expects a packet from BuildDrawPackets, with room for these row counts. Offsets count from the
// start of the packet's constant blocks here, while the build passes register numbers.
void RX3_material_AnimLayers::WriteConstants(GRD_DrawPacket* packet) const {
  Constants constants;
  GRD_PacketData::UVTransforms planar;
  ComputeConstants(constants, &planar);
  packet->UpdateVertexConstants(0, &constants.vertex[0][0], kVertexRows);
  packet->UpdatePixelConstants(0, &constants.pixel[0][0], kPixelRows);
  if (planar.count > 0) packet->SetData(planar);
}

// ---- the packet ----

void RX3_material_AnimLayers::BuildDrawPackets() {
  // The packet's data room is fixed at acquisition, so these conditions must match the ones under
  // which the records are added below.
  u32 dataBytes = kBaseDataBytes;
  if (AnyNearFade()) dataBytes += kNearFadeBytes;
  if (AnyWorldPlanar()) dataBytes += kPlanarBytes;
  const GRD_DrawPacket::Request request = {kSamplers, kVertexRows, kPixelRows, 0, 0, 0, nullptr, dataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  const RX3_MatTemplate* registrar = GetTemplate();
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  // Without a template the defines come back as empty masks and the packet is still completed.
  const auto define = [registrar](u32 index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };

  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_Texture* fallback = renderer ? renderer->GetDefaultTexture() : nullptr;
  GRD_DefineMask vertexDefines, pixelDefines;
  const auto both = [&](const GRD_DefineMask& mask) {
    vertexDefines |= mask;
    pixelDefines |= mask;
  };
  for (u32 i = 0; i < kLayers; ++i) {
    const RX3_AnimLayer& layer = m_Layers[i];
    // Layer 0 goes on even when disabled, and then binds the default texture instead of its own.
    if (i > 0 && !layer.m_Enabled) continue;
    RX3_Texture* texture = layer.m_Enabled && layer.m_Texture ? layer.m_Texture.Get() : fallback;
    packet->AddTexture(i, texture ? texture->GetDeviceTexture() : nullptr, texture ? texture->GetSamplerState() : nullptr);
    if (i == 0) {
      for (u32 k = 0; k < 2; ++k)
        if (layer.m_ColourOps & (1u << k)) both(define(kDefineColour0Op0 + k));
    } else {
      // Layers 1 to 3 own four colour bits and two alpha bits each. Layer 2 with colour bits 0 and
      // 2 picks defines 6 + 4 + 0 = 10 and 12, COLOR2_OP_0 and COLOR2_OP_2.
      for (u32 k = 0; k < 4; ++k)
        if (layer.m_ColourOps & (1u << k)) both(define(kDefineColour1Op0 + 4 * (i - 1) + k));
      for (u32 k = 0; k < 2; ++k)
        if (layer.m_AlphaOps & (1u << k)) both(define(kDefineAlpha1Op0 + 2 * (i - 1) + k));
    }
    if (layer.BlendsAtlas()) both(define(kDefineLayer0TexAnim + i));
    if (layer.m_PlanarKind != 0) vertexDefines |= define(kDefineLayer0Planar + i);
  }

  // The default preset is swapped for the one it draws with; other numbers are looked up
  // unchanged.
  const u32 preset = m_BlendPreset == kDefaultBlendPreset ? kBlendPresetForDefault : m_BlendPreset;
  packet->SetBlendState(RX3_LookupBlendPreset(preset, kBlendPresetForDefault, this, &m_BlendReported));

  if (AnyNearFade()) {
    GRD_PacketData::ViewParams fade;
    u8 bits = 0;
    if (m_BasicNearFade) {
      vertexDefines |= define(kDefineBasicNearFade);
      bits |= 1;
    }
    if (m_SphericNearFade) {
      vertexDefines |= define(kDefineSphericNearFade);
      bits |= 2;
    }
    if (m_AngularNearFade) {
      vertexDefines |= define(kDefineAngularNearFade);
      bits |= 4;
    }
    fade.a = m_BasicNearFadeDistance;
    fade.b = m_SphericNearFadeValue;
    fade.c = m_AngularNearFadeValue;
    // The bits add up: basic and angular fading together give 5. All three distances and values
    // are stored whichever bits are set.
    fade.mode = bits;
    packet->AddData(fade);
  }
  if (m_DepthBiased) pixelDefines |= define(kDefineDepthBiased);
  if (UsesEnvMap()) {
    // Sampler 4 lies just after the four layer samplers. UsesEnvMap() has already checked that the
    // texture is set.
    packet->AddTexture(kEnvSampler, m_EnvTexture->GetDeviceTexture(), m_EnvTexture->GetSamplerState());
    both(define(kDefineEnvMap));
  }

  Constants constants;
  GRD_PacketData::UVTransforms planar;
  // Uses the clocks as they stand, so a rebuild in mid-animation carries on from the same point.
  ComputeConstants(constants, &planar);
  packet->SetVertexConstants(kVertexStart, &constants.vertex[0][0], kVertexRows);
  packet->SetPixelConstants(kPixelStart, &constants.pixel[0][0], kPixelRows);
  if (planar.count > 0) packet->SetData(planar);

  RX3_AddPacketDefines(packet, vertexDefines, pixelDefines);
  if (!m_Fogged) {
    const GRD_DefineMask fog = RX3_GlobalDefineMasks[RX3_kUseFog];
    for (u32 m = 0; m < 2; ++m) {
      // Clears the fog bits in both low/high pairs of words; a fogged material leaves them as they
      // are.
      packet->andWords[2 * m] &= ~fog.low;
      packet->andWords[2 * m + 1] &= ~fog.high;
    }
  }
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

// The base runs first, so a packet it rebuilds still has the old clocks and is brought up to date
// below in the same call.
u32 RX3_material_AnimLayers::UpdateDrawPackets() {
  // A stale packet is rebuilt whenever asked; the clocks move once per renderer frame.
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 frame = renderer ? renderer->GetSceneCounter() : 0;
  if (frame == m_LastUpdateFrame) return rebuilt;
  // Stored before the frame time is tested, so a frame with zero time also counts as handled.
  m_LastUpdateFrame = frame;
  const f32 dt = renderer ? renderer->GetFrameTime() : 0.0f;
  if (dt == 0.0f) return rebuilt;
  // Advance takes a time, not a step, hence the sum. Disabled layers move too and stay in step
  // with the others.
  for (RX3_AnimLayer& layer : m_Layers) layer.Advance(layer.m_Time + dt);
  GRD_DrawPacket* packet = GetDrawPacket(0);
  // Only a packet stamped with the current counter is rewritten; a later rebuild computes its
  // constants from the advanced clocks anyway.
  if (packet && packet->stamp == RX3_FrameCounter) WriteConstants(packet);
  return rebuilt;
}

// ---- the file ----

bool RX3_material_AnimLayers::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  // The cast is there because the texture reader takes a non-const header.
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version)) return false;
  if (!in.U32(&m_Fogged) || !in.U32(&m_Transparent) || !in.U32(&m_BlendPreset)) return false;
  if (!in.U32(&m_DepthBiased) || !in.U32(&m_BasicNearFade) || !in.U32(&m_SphericNearFade) ||
      !in.U32(&m_AngularNearFade))
    return false;
  if (!in.F32(&m_DepthBias) || !in.F32(&m_BasicNearFadeDistance) || !in.F32(&m_SphericNearFadeValue) ||
      !in.F32(&m_AngularNearFadeValue))
    return false;
  // Older streams have no environment fields, and the members keep the values they had.
  if (version >= 5) {
    if (!in.U32(&m_EnvMapOn) || !RX3_ReadTextureRef(reader, header, m_EnvTexture, "envTexture") ||
        !AnimLayersReadFloats(in, m_EnvTint, 4) || !in.F32(&m_EnvIntensity))
      return false;
  }
  for (RX3_AnimLayer& layer : m_Layers)
    if (!LoadLayer(reader, header, version, layer)) return false;
  return true;
}

// Reads in stream order, with fields that came in later versions guarded by version. A failure
// leaves the fields read so far changed.
bool RX3_material_AnimLayers::LoadLayer(StreamReader& reader, DataFileHeader* header, u32 version,
                                        RX3_AnimLayer& layer) {
  RX3_FileReader in(reader);
  u16 count = 0;
  if (!RX3_ReadTextureRef(reader, header, layer.m_Texture, "layerTexture") || !in.U32(&layer.m_ColourOps))
    return false;
  if (version >= 4 && !in.U32(&layer.m_AlphaOps)) return false;
  if (!in.U16(&count) || !in.U32(&layer.m_Enabled) || !in.U32(&layer.m_AtlasAnimation)) return false;
  if (version >= 3 && !in.U32(&layer.m_AtlasBlend)) return false;
  u32 columns = 0, rows = 0;
  if (!in.U32(&columns) || !in.U32(&rows) || !in.U32(&layer.m_PlanarKind)) return false;
  // Values of 0 or below are kept as read; Columns() and Rows() turn them into 1 on use.
  layer.m_AtlasColumns = static_cast<s32>(columns);
  layer.m_AtlasRows = static_cast<s32>(rows);
  if (version >= 1 && !AnimLayersReadFloats(in, layer.m_Tint, 4)) return false;
  // Keys: 60 bytes without the atlas phase (before version 2), 4 more skipped in version 0.
  const u32 keyBytes = version >= 2 ? 64u : version == 1 ? 60u : 64u;
  // Checked before the keys are allocated, so an oversized count costs no memory: 100 keys at
  // version 2 need 6400 bytes to be left.
  if (static_cast<u64>(count) * keyBytes > in.Remaining()) {
    Keel::DebugPrintDefault("[RX3]Material %s \"%s\": a layer declares %u keys, the file holds fewer\n", GetClassName(),
                            GetName() ? GetName() : "", static_cast<u32>(count));
    return false;
  }
  layer.m_Time = 0.0f;
  layer.m_CurrentKey = 0;
  // A count of 0 passes and leaves a layer without keys, which the constant computation skips.
  if (!layer.ResizeKeys(count)) return false;
  for (u32 k = 0; k < count; ++k) {
    RX3_AnimLayerKey& key = layer.GetKeys()[k];
    if (!in.F32(&key.time) || !in.F32(&key.factor)) return false;
    key.atlasPhase = 0.0f;
    if (version >= 2 && !in.F32(&key.atlasPhase)) return false;
    if (!AnimLayersReadFloats(in, key.colour, 4)) return false;
    // The unused word of version 0 sits between the colour and the offset, so the skip has to stay
    // at this place.
    if (version == 0 && !in.Skip(4)) return false;
    if (!AnimLayersReadFloats(in, key.offset, 2) || !AnimLayersReadFloats(in, key.scale, 2) ||
        !AnimLayersReadFloats(in, key.scalePivot, 2) || !in.F32(&key.rotation) ||
        !AnimLayersReadFloats(in, key.rotationCentre, 2))
      return false;
  }
  return true;
}

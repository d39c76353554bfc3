/*
 * Builds the lighting inputs of single objects for forward rendering. SetupObjectLights gathers
 * the lights that reach an object, packs them into the light block of its render element and then
 * sets the element's shader defines. The defines depend on the light set as the packing step
 * leaves it, so that order is fixed. Probe lighting searches volume lights for the tetrahedron
 * around the object and blends its four probes into the element's probe block, which also caches
 * the hit for the next search. Sun constants and planar mapping bypass the element and go straight
 * to device registers, the latter through process-wide slots.
 */
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/matrix.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_renderelement.h"
#include "keel/memory/ref32.h"

namespace {

// Set by Register and cleared by the destructor of the same instance; nothing here deletes the
// object through it.
RX3_ObjectLighting* g_ObjectLighting = nullptr;

// Pass-mask bit that a light needs to be packed as an environment light, and that the sun needs
// when only forward lights are wanted.
constexpr u32 kForwardPassBit = 0x8000;
constexpr u32 kSunVertexRegister = 99;
constexpr u32 kSunPixelRegister = 24;
constexpr u32 kPlanarRegister = 47;
constexpr u32 kPlanarSlots = 4;

// The planar-mapping slots: process-wide, kept between calls while the renderer's object
// lighting lives.
f32 g_PlanarSlots[kPlanarSlots][8] = {};
bool g_PlanarModes[kPlanarSlots] = {};
// The highest slot written by the last call that brought a record, plus one, not the number of
// records: a call with only r3 sets it to 3.
u32 g_PlanarCount = 0;

void ObjectLightingStore(u8* block, u32 offset, f32 x, f32 y, f32 z, f32 w) {
  const f32 v[4] = {x, y, z, w};
  // The copy goes through memcpy because the block is plain bytes, so no float alignment is
  // assumed for the offset.
  std::memcpy(block + offset, v, sizeof(v));
}

RX3_RenderListCollector* ObjectLightingCollector() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetLightingCollector() : nullptr;
}

// Falls back to 1.0 without a renderer or viewport record, which leaves flagged lights at their
// own intensity.
f32 ObjectLightingScale() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_RenderParams* params = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  return params ? params->valueE1 : 1.0f;
}

// Colour bytes 0, 1 and 2 (lowest first) over 255 times the intensity, times the light
// scale for lights flagged for it; fourth component 1.0.
void ObjectLightingColour(const RX3_Light* light, f32 scale, f32 out[4]) {
  const u32 colour = light->GetColor();
  f32 factor = light->GetIntensity();
  if (light->GetLightFlags() & RX3_Light::kLightFlagScaled) factor *= scale;
  // Nothing clamps the result: colour 0x000080FF with a factor of 2 gives 2.0, about 1.004 and 0.
  for (u32 i = 0; i < 3; ++i) out[i] = static_cast<f32>((colour >> (8 * i)) & 0xFFu) / 255.0f * factor;
  out[3] = 1.0f;
}

// The attenuation a x distance + b, 1 at the near radius and 0 at the far one (at least a
// hair beyond the near radius).
void ObjectLightingAttenuation(const RX3_Light* light, f32* a, f32* b) {
  const f32 nearRadius = light->GetNearRadius();
  // With near 2 and far 10 this gives a = -0.125 and b = 1.25, so 1 at distance 2 and 0 at 10.
  // With both radii at 1, m stays at 1.0001, which avoids a zero divisor and gives a very steep
  // falloff.
  f32 m = nearRadius + 0.0001f;
  if (light->GetFarRadius() > m) m = light->GetFarRadius();
  *a = -1.0f / (m - nearRadius);
  *b = m / (m - nearRadius);
}

// The light's texture for environment lighting: its projected texture, else its animated
// texture's current one while the animation stamp matches.
RX3_Texture* ObjectLightingUsableTexture(const RX3_Light* light) {
  if (RX3_Texture* texture = light->GetProjectedTexture()) return texture;
  const RX3_LightAnimatedTexture* animated = light->GetAnimatedTexture();
  // An animated texture whose stamp differs from the light's counts as no texture, and
  // PackEnvironmentLights then skips the light.
  if (animated && animated->current && animated->stamp == light->GetAnimationStamp()) return animated->current;
  return nullptr;
}

// Does without the stamp test of the usable variant. PackLightConstants calls it for lights that
// already passed that test.
RX3_Texture* ObjectLightingAnyTexture(const RX3_Light* light) {
  if (RX3_Texture* texture = light->GetProjectedTexture()) return texture;
  const RX3_LightAnimatedTexture* animated = light->GetAnimatedTexture();
  return animated ? animated->current : nullptr;
}

// Six times the signed volume of the tetrahedron; the sign depends on the corner order. With a at
// the origin and b, c, d one unit along x, y and z the result is -1.
f32 ObjectLightingVolume(const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& c, const mth::Vector3& d) {
  return mth::Dot(b - a, mth::Cross(d - a, c - a));
}

// The tetrahedron's corners all name probes of the set.
bool ObjectLightingTetrahedronValid(const RX3_LightProbeSet& set, u32 index) {
  // The index can come from a cached block or from the grid list, so it is checked before the
  // array is read. The corners are checked as well because the interpolation indexes the probes
  // with them unchecked.
  if (index >= set.tetrahedronCount || !set.tetrahedra || !set.probes) return false;
  for (u16 corner : set.tetrahedra[index].corners)
    if (corner >= set.probeCount) return false;
  return true;
}

bool ObjectLightingTryTetrahedron(const RX3_LightProbeSet& set, u32 index, const mth::Vector3& position,
                                  RX3_ProbeBlock* block) {
  if (!ObjectLightingTetrahedronValid(set, index)) return false;
  const RX3_ProbeTetrahedron& t = set.tetrahedra[index];
  // The coefficients are written only on success, so a failed try leaves the block's earlier
  // values in place.
  return RX3_InterpolateProbeTetrahedron(position, t.volume, t.corners, block->coefficients, set.probes);
}

}  // namespace

// ---- instance ----

RX3_ObjectLighting::~RX3_ObjectLighting() {
  // An instance that is not the registered one must leave the pointer and the shared slots alone.
  if (g_ObjectLighting != this) return;
  g_ObjectLighting = nullptr;
  // The slots go with the renderer: one made later starts without them.
  std::memset(g_PlanarSlots, 0, sizeof(g_PlanarSlots));
  std::memset(g_PlanarModes, 0, sizeof(g_PlanarModes));
  g_PlanarCount = 0;
}

// Replaces the pointer without touching the previous instance, whose destructor will then no
// longer clear the planar slots.
void RX3_ObjectLighting::Register(RX3_ObjectLighting* instance) { g_ObjectLighting = instance; }

RX3_ObjectLighting* RX3_ObjectLighting::Get() { return g_ObjectLighting; }

// ---- forward lights ----

void RX3_ObjectLighting::SetupObjectLights(RX3_SceneObject* object, GRD_RenderElement* element) {
  if (!object || !element) return;
  RX3_ForwardLightSet set;
  // Packing comes first because it cuts the environment count from candidates down to accepted
  // lights, and the defines are chosen from that count.
  PackLightConstants(object, element, &set);
  SetLightDefines(element, set, object->GetLightMask());
}

// Sorts the overlapping lights by type into fixed-size arrays. When an array is full, further
// lights of that type are dropped, so the order of the render list decides which ones stay.
void RX3_ObjectLighting::GatherLights(RX3_SceneObject* object, RX3_ForwardLightSet* set) {
  std::memset(set, 0, sizeof(*set));
  if (!object) return;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_RenderParams* params = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  // A viewport record with this word set leaves the set empty, so the object gets no omni, spot or
  // environment lights.
  if (params && params->switchWord) return;
  RX3_RenderListCollector* collector = ObjectLightingCollector();
  if (!collector) return;

  // The object in world space: a sphere for an isotropic volume, else its world box; an
  // object without a volume is a point at its position.
  const mth::Matrix44& world = object->GetWorldMatrix();
  const BoundingVolume* volume = object->GetBoundingVolume();
  const bool useSphere = !volume || (volume->Flags() & BoundingVolume::kIsotropic);
  // Row 3 of the world matrix is the position. The zero radius stands for an object without a
  // volume and is overwritten below when there is one.
  mth::SphereShape sphere = {world.GetRow(3), 0.0f};
  mth::Bounds box = {};
  if (volume) {
    if (useSphere) volume->GetWorldSphere(world, sphere);
    else volume->GetWorldBounds(world, box);
  }

  const u8 mask = object->GetLightMask();
  const RX3_RenderList& list = collector->PassBit15List;
  for (u32 i = 0; i < list.Count(); ++i) {
    RX3_Object* entry = list.Get(i);
    if (!entry || entry->GetObjectClass() != RX3_Light::kObjectClassLight) continue;
    RX3_Light* light = static_cast<RX3_Light*>(entry);
    // The masks must share a bit; an object with mask 0 receives none of these lights.
    if (!(light->GetLightMask() & mask)) continue;
    // A light without a bounding volume skips the overlap test and so reaches objects at any
    // distance.
    if (const BoundingVolume* lightVolume = light->GetBoundingVolume()) {
      const bool overlaps = useSphere ? lightVolume->IntersectsSphere(light->GetWorldMatrix(), sphere)
                                      : lightVolume->IntersectsBounds(light->GetWorldMatrix(), box);
      if (!overlaps) continue;
    }
    switch (light->GetType()) {
      case RX3_Light::kTypeOmni:
        if (set->omniCount < RX3_ForwardLightSet::kMaxOmni) set->omni[set->omniCount++] = light;
        break;
      case RX3_Light::kTypeSpot:
        if (set->spotCount < RX3_ForwardLightSet::kMaxSpot) set->spot[set->spotCount++] = light;
        break;
      case RX3_Light::kTypeBoxEnvironment:
      case RX3_Light::kTypeInfiniteEnvironment:
        // These are candidates only: PackEnvironmentLights tests texture, pass bit and view state
        // later, and rewrites this count.
        if (set->environmentCount < RX3_ForwardLightSet::kMaxEnvironment)
          set->environmentCandidates[set->environmentCount++] = light;
        break;
      default:
        break;
    }
  }
  // No light type above feeds the third list, so its packed count is 0.
  set->thirdCount = 0;
}

// The block holds one array per property, with 16 bytes per light in each, so light i sits at the
// same index in positions, attenuation and colours.
void RX3_ObjectLighting::PackOmniLights(u8* block, const RX3_ForwardLightSet& set, f32 lightScale) {
  for (u32 i = 0; i < set.omniCount; ++i) {
    const RX3_Light* light = set.omni[i];
    const mth::Vector3 p = light->GetWorldMatrix().GetRow(3);
    ObjectLightingStore(block, RX3_LightBlock::kOmniPositions + 16 * i, p.x, p.y, p.z, 1.0f);
    f32 a = 0.0f, b = 0.0f;
    ObjectLightingAttenuation(light, &a, &b);
    // Only the first 8 of the 16 bytes are written here; the other two floats keep what the block
    // held.
    std::memcpy(block + RX3_LightBlock::kOmniAttenuation + 16 * i, &a, 4);
    std::memcpy(block + RX3_LightBlock::kOmniAttenuation + 16 * i + 4, &b, 4);
    f32 colour[4];
    ObjectLightingColour(light, lightScale, colour);
    std::memcpy(block + RX3_LightBlock::kOmniColours + 16 * i, colour, sizeof(colour));
  }
}

void RX3_ObjectLighting::PackSpotLights(u8* block, const RX3_ForwardLightSet& set, f32 lightScale) {
  for (u32 i = 0; i < set.spotCount; ++i) {
    const RX3_Light* light = set.spot[i];
    const mth::Matrix44& world = light->GetWorldMatrix();
    const mth::Vector3 p = world.GetRow(3);
    // Row 1 serves as the cone's axis and is stored as it is, whereas the sun constants negate the
    // same row.
    const mth::Vector3 d = world.GetRow(1);
    ObjectLightingStore(block, RX3_LightBlock::kSpotPositions + 16 * i, p.x, p.y, p.z, 1.0f);
    ObjectLightingStore(block, RX3_LightBlock::kSpotDirections + 16 * i, d.x, d.y, d.z, 1.0f);
    f32 a = 0.0f, b = 0.0f;
    ObjectLightingAttenuation(light, &a, &b);
    // The cone fades from 1 at the inner angle to 0 at the outer one; an inner angle not
    // below the outer one is pulled just inside it.
    const f32 outer = light->GetOuterAngle();
    f32 inner = light->GetInnerAngle();
    // Keeps the inner angle below the outer one so that the span of cosines does not become zero.
    if (outer - 0.001f < inner) inner = outer - 0.001f;
    const f32 cosOuter = std::cos(outer);
    const f32 span = std::cos(inner) - cosOuter;
    // The last two values turn the cosine of the angle to the axis into a fade by x * cosine + y.
    // With an outer angle of 60 degrees and an inner one of 0 the span is 0.5 and they are 2 and
    // -1: cosine 1 gives 1, cosine 0.5 gives 0.
    ObjectLightingStore(block, RX3_LightBlock::kSpotAttenuation + 16 * i, a, b, 1.0f / span, -cosOuter / span);
    f32 colour[4];
    ObjectLightingColour(light, lightScale, colour);
    std::memcpy(block + RX3_LightBlock::kSpotColours + 16 * i, colour, sizeof(colour));
  }
}

// Compacts the accepted candidates into set->environment and replaces environmentCount with their
// number. Box lights fill the entries in list order, while an infinite environment light displaces
// them and stands alone.
u32 RX3_ObjectLighting::PackEnvironmentLights(u8* block, RX3_ForwardLightSet* set) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const bool noViews = renderer && (renderer->GetRenderFlags() & RX3_Renderer::kRenderNoViews);
  u32 k = 0;
  for (u32 c = 0; c < set->environmentCount; ++c) {
    RX3_Light* light = set->environmentCandidates[c];
    if (!light || !ObjectLightingUsableTexture(light) || !(light->GetPassMask() & kForwardPassBit) || noViews)
      continue;
    if (light->GetType() == RX3_Light::kTypeInfiniteEnvironment) {
      // Both entries are zeroed, so that box data written earlier in this loop does not remain
      // beside the infinite light.
      std::memset(block + RX3_LightBlock::kEnvironment, 0, 2 * RX3_LightBlock::kEnvironmentSize);
      set->environment[0] = light;
      k = 1;
      break;
    }
    if (light->GetType() != RX3_Light::kTypeBoxEnvironment || k >= RX3_ForwardLightSet::kMaxEnvironment) continue;
    set->environment[k] = light;
    u8* env = block + RX3_LightBlock::kEnvironment + RX3_LightBlock::kEnvironmentSize * k;
    const mth::Vector3 p = light->GetWorldMatrix().GetRow(3);
    ObjectLightingStore(env, 0, p.x, p.y, p.z, 1.0f);
    const f32 n[3] = {light->GetNearCorner().x, light->GetNearCorner().y, light->GetNearCorner().z};
    const f32 f[3] = {light->GetFarCorner().x, light->GetFarCorner().y, light->GetFarCorner().z};
    f32 scale[3];
    for (u32 a = 0; a < 3; ++a) {
      // Holds the lower bound at least 0.001 below the far corner, so the divisor stays negative.
      // Near 2 and far 10 give 10 / (2 - 10) = -1.25.
      const f32 lower = n[a] < f[a] - 0.001f ? n[a] : f[a] - 0.001f;
      scale[a] = f[a] / (lower - f[a]);
    }
    std::memcpy(env + 16, scale, sizeof(scale));
    mth::Matrix44 box, inverse, transposed;
    light->GetEnvironmentBoxMatrix(box);
    inverse.InvertAffine(box);
    // Translation lies in row 3 of these matrices. After transposing, three rows of four floats
    // hold the whole affine transform, and the constant last column can be left out.
    transposed.TransposeFrom(inverse);
    for (u32 r = 0; r < 3; ++r) {
      const f32 row[4] = {transposed.m[r][0] * scale[r], transposed.m[r][1] * scale[r], transposed.m[r][2] * scale[r],
                          transposed.m[r][3]};
      std::memcpy(env + 32 + 16 * r, row, sizeof(row));
    }
    ++k;
  }
  set->environmentCount = k;
  return k;
}

void RX3_ObjectLighting::PackLightConstants(RX3_SceneObject* object, GRD_RenderElement* element,
                                            RX3_ForwardLightSet* set) {
  GatherLights(object, set);
  u8* block = element ? element->LightList() : nullptr;
  if (!block) {
    // Without a block no candidate was examined and set->environment is still empty, so the count
    // must not reach SetLightDefines as it stands.
    set->environmentCount = 0;
    return;
  }
  const f32 scale = ObjectLightingScale();
  PackOmniLights(block, *set, scale);
  PackSpotLights(block, *set, scale);
  const u32 k = PackEnvironmentLights(block, set);
  u8* counts = block + RX3_LightBlock::kCounts;
  counts[0] = static_cast<u8>(set->omniCount);
  counts[1] = static_cast<u8>(set->spotCount);
  counts[2] = static_cast<u8>(set->thirdCount);
  counts[3] = static_cast<u8>(k);
  // Only the first k texture references are written; entries past them keep older values, and the
  // fourth count byte tells how many apply.
  for (u32 i = 0; i < k; ++i) {
    const RX3_Texture* texture = ObjectLightingAnyTexture(set->environment[i]);
    const u32 ref = texture ? Keel::ToRef32(texture->GetDeviceTexture()) : 0;
    std::memcpy(block + RX3_LightBlock::kEnvironmentTextures + 4 * i, &ref, 4);
  }
}

void RX3_ObjectLighting::SetLightDefines(GRD_RenderElement* element, const RX3_ForwardLightSet& set, u8 lightMask) {
  if (!element) return;
  const u32 k = set.environmentCount;
  // Each branch writes both defines, since the element may still carry those of an earlier setup.
  // Env0 alone means one box, both mean two boxes, and Env1 alone means an infinite environment.
  if (k == 0) {
    RX3_SetElementDefine(element, RX3_kBoxEnv0, false, false);
    RX3_SetElementDefine(element, RX3_kBoxEnv1, false, false);
  } else if (set.environment[0] && set.environment[0]->GetType() == RX3_Light::kTypeInfiniteEnvironment) {
    RX3_SetElementDefine(element, RX3_kBoxEnv1, true, false);
    RX3_SetElementDefine(element, RX3_kBoxEnv0, false, false);
  } else {
    RX3_SetElementDefine(element, RX3_kBoxEnv0, true, false);
    RX3_SetElementDefine(element, RX3_kBoxEnv1, k > 1, false);
  }
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_Light* sun = renderer ? renderer->GetSunLight() : nullptr;
  // The sun is filtered by light mask only. The shadow define hangs on the same test, which also
  // guards the sun pointer there.
  const bool lit = sun && (sun->GetLightMask() & lightMask);
  RX3_SetElementDefine(element, RX3_kUseSun, lit, false);
  RX3_SetElementDefine(element, RX3_kUseSunShadow, lit && (sun->GetLightFlags() & RX3_Light::kLightFlagShadows),
                       false);
}

// Spares a second gathering when two elements share the same lighting. The set must be the one
// packed into the source, because the defines are derived from it and not from the copied bytes.
void RX3_ObjectLighting::CopyLightConstants(RX3_SceneObject* object, GRD_RenderElement* destination,
                                            const GRD_RenderElement* source, const RX3_ForwardLightSet& set) {
  if (!object || !destination || !source) return;
  u8* to = destination->LightList();
  const u8* from = source->LightList();
  if (to && from) std::memcpy(to, from, RX3_LightBlock::kSize);
  SetLightDefines(destination, set, object->GetLightMask());
}

void RX3_ObjectLighting::CopyProbeConstants(GRD_RenderElement* destination, const GRD_RenderElement* source) {
  if (!destination || !source) return;
  f32* to = destination->LargeLight();
  const f32* from = source->LargeLight();
  if (!to || !from) return;
  std::memcpy(to, from, sizeof(RX3_ProbeBlock));
  // The copy takes over the source's cached tetrahedron too, and that entry tells whether the
  // source had found a probe.
  const bool found = reinterpret_cast<const RX3_ProbeBlock*>(from)->cached != RX3_ProbeBlock::kNone;
  RX3_SetElementDefine(destination, RX3_kUseSh, found, true);
}

// ---- light probes ----

bool RX3_InterpolateProbeTetrahedron(const mth::Vector3& position, f32 volume, const u16 corners[4], f32 out[16],
                                     const RX3_LightProbe* probes) {
  // A zero volume marks a flat tetrahedron, which has no inside and would be a divisor of zero
  // below.
  if (!probes || !(volume != 0.0f)) return false;
  mth::Vector3 c[4];
  for (u32 k = 0; k < 4; ++k) {
    const f32* p = probes[corners[k]].position;
    c[k] = {p[0], p[1], p[2]};
  }
  const bool negative = volume < 0.0f;
  f32 s[4];
  f32 sum = 0.0f;
  for (u32 k = 0; k < 4; ++k) {
    mth::Vector3 q[4] = {c[0], c[1], c[2], c[3]};
    // Putting the position in place of corner k gives the sub-volume opposite that corner, which
    // is its barycentric weight before scaling. A sign unlike that of the whole volume means the
    // point lies outside that face.
    q[k] = position;
    s[k] = ObjectLightingVolume(q[0], q[1], q[2], q[3]);
    // A zero sub-volume counts as positive: a point on a face is inside.
    if ((s[k] < 0.0f) != negative) return false;
    sum += s[k] / volume;
  }
  // The first comparison is also false for NaN, so bad positions or probe data end here and not in
  // the output.
  if (!(sum > 0.0f) || !std::isfinite(sum)) return false;
  f32 w[4];
  // Dividing by the sum makes the weights add up to 1 even if the stored volume uses another
  // scale. With a volume of 2 and sub-volumes 1, 1, 0 and 2, the ratios 0.5, 0.5, 0 and 1 become
  // 0.25, 0.25, 0 and 0.5.
  for (u32 k = 0; k < 4; ++k) w[k] = (s[k] / volume) / sum;
  for (u32 i = 0; i < 16; ++i) {
    f32 v = 0.0f;
    for (u32 k = 0; k < 4; ++k) v += w[k] * probes[corners[k]].coefficients[i];
    out[i] = v;
  }
  return true;
}

s32 RX3_ObjectLighting::FindProbeTetrahedron(const RX3_Light* volume, const mth::Vector3& position,
                                             RX3_ProbeBlock* block, s32 cached) {
  const RX3_LightProbeSet* set = volume ? volume->GetProbeSet() : nullptr;
  if (!set || !block || !set->cells) return -1;
  // The cell of the 64 x 64 grid; a grid of no extent contains nothing, and positions less
  // than one cell below the minimum still fall into cell 0 (truncation towards zero).
  s32 cell[2];
  const f32 p[2] = {position.x, position.y};
  for (u32 a = 0; a < 2; ++a) {
    // The factor is 1/64. A grid from 0 to 128 has cells of size 2, so x = 5 gives 2.5 and cell 2,
    // while x = -1 gives -0.5 and cell 0.
    const f32 size = (set->gridMax[a] - set->gridMin[a]) * 0.015625f;
    if (!(size > 0.0f)) return -1;
    const f32 f = (p[a] - set->gridMin[a]) / size;
    // Written as negated comparisons so that a NaN is rejected before the cast to an integer.
    if (!(f > -1.0f) || !(f < static_cast<f32>(RX3_LightProbeSet::kGridSize))) return -1;
    cell[a] = static_cast<s32>(f);
  }
  // The cached tetrahedron is tried first because a slowly moving object tends to stay in it. This
  // comes after the grid test, so a position off the grid fails even with a cached index.
  if (cached != -1 && cached >= 0 && static_cast<u32>(cached) < set->tetrahedronCount &&
      ObjectLightingTryTetrahedron(*set, static_cast<u32>(cached), position, block))
    return cached;
  // Cells are stored row by row along x: cell (2, 3) is entry 2 + 64 * 3 = 194.
  const RX3_ProbeGridCell& c = set->cells[cell[0] + RX3_LightProbeSet::kGridSize * cell[1]];
  for (u32 i = 0; i < c.count; ++i) {
    // The sum is taken in 64 bits so that a large first index cannot wrap round and pass the
    // bounds test.
    const u64 at = static_cast<u64>(c.first) + i;
    if (!set->gridList || at >= set->gridListCount) break;
    const u32 t = set->gridList[at];
    if (ObjectLightingTryTetrahedron(*set, t, position, block)) return static_cast<s32>(t);
  }
  return -1;
}

// Returns the tetrahedron index from the first volume in list order that yields one, or -1. On
// failure the block keeps its coefficients and volume reference.
s32 RX3_ObjectLighting::FindLightProbe(const mth::Vector3& position, RX3_ProbeBlock* block, u32 /*reserved*/) {
  if (!block) return -1;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 generation = renderer ? renderer->GetProbeGeneration() : 1;
  // An index stored under another probe generation may name a different tetrahedron now. The new
  // generation is recorded only on success, so failing calls clear the cache again.
  if (block->generation != generation) block->cached = RX3_ProbeBlock::kNone;
  RX3_RenderListCollector* collector = ObjectLightingCollector();
  if (!collector) return -1;
  const RX3_RenderList& list = collector->VolumeLightList;
  for (u32 i = 0; i < list.Count(); ++i) {
    RX3_Object* entry = list.Get(i);
    if (!entry || entry->GetObjectClass() != RX3_Light::kObjectClassLight) continue;
    const RX3_Light* light = static_cast<const RX3_Light*>(entry);
    const RX3_LightProbeSet* set = light->GetProbeSet();
    if (light->GetType() != RX3_Light::kTypeProbeVolume || !set || !set->probeCount) continue;
    mth::Matrix44 inverse;
    inverse.InvertAffine(light->GetWorldMatrix());
    const mth::Vector3 local = mth::TransformPoint(position, inverse);
    // The test runs in the light's own space, where the volume is a box centred on the origin with
    // half sizes in extent.
    if (std::fabs(local.x) > set->extent.x || std::fabs(local.y) > set->extent.y || std::fabs(local.z) > set->extent.z)
      continue;
    const u32 ref = Keel::ToRef32(light);
    // A cached index has meaning only within the probe set of the light it came from.
    const s32 cached = ref == block->volume ? block->cached : -1;
    const s32 found = FindProbeTetrahedron(light, position, block, cached);
    // A volume that contains the position but has no matching tetrahedron does not end the search;
    // later volumes get their turn.
    if (found < 0) continue;
    block->volume = ref;
    block->setIndex = set->index;
    block->cached = found;
    block->generation = generation;
    return found;
  }
  return -1;
}

bool RX3_ObjectLighting::UpdateProbeLighting(RX3_SceneObject* object, GRD_RenderElement* element) {
  if (!object || !element) return false;
  // The element's own memory is used as the probe block, which is how the cached tetrahedron
  // survives from one call to the next.
  auto* block = reinterpret_cast<RX3_ProbeBlock*>(element->LargeLight());
  if (!block) return false;
  // The position row is the fallback; an object with a bounding volume is sampled at the centre of
  // that volume instead.
  mth::Vector3 position = object->GetWorldMatrix().GetRow(3);
  if (const BoundingVolume* volume = object->GetBoundingVolume())
    volume->GetWorldCenter(position, object->GetWorldMatrix());
  const bool found = FindLightProbe(position, block, 0) >= 0;
  RX3_SetElementDefine(element, RX3_kUseSh, true, true);
  return found;
}

// ---- sun constants ----

void RX3_ComputeSunConstants(bool forwardOnly, RX3_SunConstants* out) {
  // Zeroing first gives the early exits defined values: no sun means black sunlight, and no
  // renderer means black ambient as well.
  std::memset(out, 0, sizeof(*out));
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_Light* sun = renderer ? renderer->GetSunLight() : nullptr;
  if (sun && forwardOnly && !(sun->GetPassMask() & kForwardPassBit)) sun = nullptr;
  if (sun) {
    ObjectLightingColour(sun, ObjectLightingScale(), out->colour);
    const mth::Vector3 axis = sun->GetWorldMatrix().GetRow(1);
    out->direction[0] = -axis.x;
    out->direction[1] = -axis.y;
    out->direction[2] = -axis.z;
  } else {
    // The colour is zero in this case, but the direction still has unit length for shaders that
    // normalise it.
    out->direction[0] = 1.0f;
  }
  if (!renderer) return;
  const u32 ambient = renderer->GetAmbientColor();
  for (u32 i = 0; i < 3; ++i) out->ambient[i] = static_cast<f32>((ambient >> (8 * i)) & 0xFFu) / 255.0f;
  // Only the ambient colour is converted to linear; the bytes of the viewport word below are just
  // scaled to 0..1.
  GammaToLinear(out->ambient, false);
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  const u32 word = params ? params->wordB : 0;
  for (u32 i = 0; i < 4; ++i) out->word[i] = static_cast<f32>((word >> (8 * i)) & 0xFFu) / 255.0f;
  const mth::Matrix44& inverse = renderer->GetWorldInverse();
  // Stores the first three columns of the inverse as rows, so a shader can transform a point with
  // three dot products.
  for (u32 c = 0; c < 3; ++c)
    for (u32 r = 0; r < 4; ++r) out->inverseWorld[c][r] = inverse.m[r][c];
}

void RX3_SetSunConstants(bool forwardOnly) {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  RX3_SunConstants constants;
  RX3_ComputeSunConstants(forwardOnly, &constants);
  // Both uploads start at colour and run on into the fields behind it, so the field order of
  // RX3_SunConstants is part of the shader interface. The vertex shader takes the first two
  // registers, the pixel shader all seven.
  device->SetVertexShaderConstants(kSunVertexRegister, constants.colour, 2);
  device->SetPixelShaderConstants(kSunPixelRegister, constants.colour, 7);
}

// ---- planar mapping ----

void RX3_Renderer::SetPlanarMappingConstants(RX3_Object* object, GRD_DefineMask* mask, RX3_PlanarMapping* r1,
                                             RX3_PlanarMapping* r2, RX3_PlanarMapping* r3, RX3_PlanarMapping* r4) {
  RX3_PlanarMapping* records[kPlanarSlots] = {r1, r2, r3, r4};
  for (u32 j = 0; j < kPlanarSlots; ++j) {
    RX3_PlanarMapping* record = records[j];
    // A null record leaves its slot as an earlier call filled it.
    if (!record) continue;
    // Must happen before the copy, which would otherwise take outdated constants.
    if (record->flags & RX3_PlanarMapping::kRecompute) record->Recompute(object);
    std::memcpy(g_PlanarSlots[j], record->constants, sizeof(g_PlanarSlots[j]));
    g_PlanarModes[j] = record->mode == 1;
    g_PlanarCount = j + 1;
  }
  // A slot is 8 floats, thus two registers. A count of 3 uploads registers 47 to 52, including
  // slots 0 and 1 even if this call did not fill them.
  if (m_Device && g_PlanarCount)
    m_Device->SetVertexShaderConstants(kPlanarRegister, g_PlanarSlots[0], 2 * g_PlanarCount);
  if (mask) {
    // The modes persist like the slots, so a bit can come from a record of an earlier call. Slots
    // 2 and 3 have no define here.
    if (g_PlanarModes[0]) *mask |= RX3_GlobalDefineMasks[RX3_kUsePlanar1];
    if (g_PlanarModes[1]) *mask |= RX3_GlobalDefineMasks[RX3_kUsePlanar2];
  }
}

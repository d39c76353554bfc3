// Forward object lighting: objects shaded in a forward pass get, per frame, at most 3 omni,
// 6 spot and 2 environment lights picked from the current collector's forward lights and
// packed into their render element's 704-byte light block, with the shader defines that
// select the matching permutation. Objects of display category 3 or more are lit by light
// probes: the tetrahedron of probes containing the object is found through a 64 x 64 grid
// and its 16 coefficients are interpolated into the element's 80-byte probe block. Also the
// sun and ambient constants several passes upload, and the planar-mapping record.
// Threads: the thread that stamps scene objects and draws, under the renderer lock. The
// object holds no state of its own; everything comes from its arguments and the renderer.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class RX3_Light;
struct RX3_LightProbe;
class RX3_Object;
class RX3_SceneObject;
struct GRD_RenderElement;

// The lights gathered for one object (a value on the caller's stack).
struct RX3_ForwardLightSet {
  static constexpr u32 kMaxOmni = 3;
  static constexpr u32 kMaxSpot = 6;
  static constexpr u32 kMaxEnvironment = 2;

  u32 omniCount;
  u32 spotCount;
  u32 thirdCount;  // always 0
  u32 environmentCount;
  RX3_Light* omni[kMaxOmni];
  RX3_Light* spot[kMaxSpot];
  RX3_Light* environmentCandidates[kMaxEnvironment];
  RX3_Light* environment[kMaxEnvironment];  // accepted by the packing step
};

// Byte offsets of the light block the shaders read.
namespace RX3_LightBlock {
constexpr u32 kSize = 704;
constexpr u32 kOmniPositions = 0x000;
constexpr u32 kOmniAttenuation = 0x030;
constexpr u32 kOmniColours = 0x060;
constexpr u32 kSpotPositions = 0x090;
constexpr u32 kSpotDirections = 0x0F0;
constexpr u32 kSpotAttenuation = 0x150;
constexpr u32 kSpotColours = 0x1B0;
constexpr u32 kEnvironment = 0x210;  // two blocks of 80 bytes
constexpr u32 kEnvironmentSize = 80;
constexpr u32 kCounts = 0x2B0;        // omni, spot, third, environment (bytes)
constexpr u32 kEnvironmentTextures = 0x2B4;  // two u32 device-texture references
}  // namespace RX3_LightBlock

// The probe block of a render element (80 bytes).
struct RX3_ProbeBlock {
  static constexpr s32 kNone = -1;
  f32 coefficients[16];
  u32 setIndex;
  u32 generation;
  s32 cached;  // tetrahedron of the last successful look-up, -1 when none
  u32 volume;  // 32-bit reference of that tetrahedron's probe-volume light
};
static_assert(sizeof(RX3_ProbeBlock) == 80, "the probe block is 80 bytes");

// A planar texture mapping: its flags (bit 0 or 1: recompute before use), two float4 of
// constants and its mode byte.
struct RX3_PlanarMapping {
  static constexpr u32 kRecompute = 0x3;

  virtual ~RX3_PlanarMapping() = default;
  // Brings the constants up to date for the object; the plain record keeps them.
  virtual void Recompute(RX3_Object*) {}

  u32 flags = 0;
  f32 constants[8] = {};
  u8 mode = 0;
};

// The sun, ambient and viewport constants: colour C, direction D, ambient A and the
// viewport word W (pixel registers 24 to 27), then the first three columns of the current
// inverse world matrix (28 to 30). C and D also go to vertex registers 99 and 100.
struct RX3_SunConstants {
  f32 colour[4];
  f32 direction[4];
  f32 ambient[4];
  f32 word[4];
  f32 inverseWorld[3][4];
};
// Fills the constants from the renderer's sun light (with forwardOnly, only a sun with pass
// bit 0x8000 counts): without a sun the colour is 0 and the direction (1, 0, 0, 0).
void RX3_ComputeSunConstants(bool forwardOnly, RX3_SunConstants* out);
// Computes and uploads them; nothing without a device.
void RX3_SetSunConstants(bool forwardOnly);

// Whether P lies in the tetrahedron of the four corner probes whose stored signed volume is
// V (a zero sub-volume counts as positive); when it does, the 16 interpolated coefficients
// go to out. A volume of 0 or weights that do not sum to a usable value count as outside.
bool RX3_InterpolateProbeTetrahedron(const mth::Vector3& position, f32 volume, const u16 corners[4], f32 out[16],
                                     const RX3_LightProbe* probes);

class RX3_ObjectLighting {
 public:
  RX3_ObjectLighting() = default;
  virtual ~RX3_ObjectLighting();
  RX3_ObjectLighting(const RX3_ObjectLighting&) = delete;
  RX3_ObjectLighting& operator=(const RX3_ObjectLighting&) = delete;

  // The library's instance (null for none); unregistered when it is deleted.
  static void Register(RX3_ObjectLighting* instance);
  static RX3_ObjectLighting* Get();

  // Gathers, packs and sets the defines with the object's light mask.
  void SetupObjectLights(RX3_SceneObject* object, GRD_RenderElement* element);
  // The forward lights of the collector that reach the object, in list order up to the
  // per-type limits; none while the current viewport's settings switch is on.
  void GatherLights(RX3_SceneObject* object, RX3_ForwardLightSet* set);
  // Gathers into the set, then fills the element's light block.
  void PackLightConstants(RX3_SceneObject* object, GRD_RenderElement* element, RX3_ForwardLightSet* set);
  void PackOmniLights(u8* block, const RX3_ForwardLightSet& set, f32 lightScale);
  void PackSpotLights(u8* block, const RX3_ForwardLightSet& set, f32 lightScale);
  // Answers the number of environment lights accepted.
  u32 PackEnvironmentLights(u8* block, RX3_ForwardLightSet* set);
  void SetLightDefines(GRD_RenderElement* element, const RX3_ForwardLightSet& set, u8 lightMask);
  void CopyLightConstants(RX3_SceneObject* object, GRD_RenderElement* destination, const GRD_RenderElement* source,
                          const RX3_ForwardLightSet& set);
  void CopyProbeConstants(GRD_RenderElement* destination, const GRD_RenderElement* source);

  // Looks the element's probe lighting up at the object's position; "USE_SH" is set
  // whatever the outcome. Answers whether a tetrahedron was found.
  bool UpdateProbeLighting(RX3_SceneObject* object, GRD_RenderElement* element);
  // The tetrahedron of the first probe volume (largest first) containing the position, or
  // -1; on success the block takes the volume, set index, tetrahedron, coefficients and the
  // renderer's probe generation, else it keeps its coefficients.
  s32 FindLightProbe(const mth::Vector3& position, RX3_ProbeBlock* block, u32 reserved);
  s32 FindProbeTetrahedron(const RX3_Light* volume, const mth::Vector3& position, RX3_ProbeBlock* block,
                           s32 cached);
};

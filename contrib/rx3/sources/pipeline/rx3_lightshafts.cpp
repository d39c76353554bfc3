/*
 * Draws the visible beams of shadow-casting spot and box lights into a target a quarter of the
 * viewport's width and height, then blurs it and blends it over the frame.
 * RX3_CreateShaftResources builds one mesh of crossed blades and slices per light kind, and each
 * RX3_DrawLightShaft call places one with the light's volume matrix. The frame's first shaft
 * acquires and clears the shared target. RX3_FinishLightShafts blurs it and queues one object in
 * the transparency list, whose visual runs RX3_CompositeLightShafts. That call releases the
 * target, and the empty slot is what makes the next shaft count as a first one.
 */
#include "contrib/rx3/sources/pipeline/rx3_lightshafts.h"

#include <algorithm>
#include <new>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/rx3_shadowrecord.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/color.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_device.h"
#include "keel/core/debugoutput.h"

namespace {

// Colour words of the meshes: opaque white, and white with a computed alpha.
constexpr u32 kShaftOpaque = 0xFFFFFFFFu;
// Alpha sits in the lowest byte of the colour word, so a computed alpha can simply be combined
// into it.
constexpr u32 kShaftClear = 0xFFFFFF00u;
constexpr u32 kShaftTargetFormat = 15;  // A2R10G10B10
constexpr u32 kShaftDepthFormat = 8;    // D24S8
constexpr u32 kShaftBlurFormat = 0;     // A8R8G8B8
constexpr u32 kShaftTargetFlags = 0x10000;
constexpr u32 kShaftBlendScreen = 16;  // inverse destination colour / one
constexpr u32 kShaftBlendNoColour = 20;
constexpr u32 kShaftSampler = 1;
constexpr u32 kShaftPassBit = 0x8;
// The layer-0 colour in a stream of its own.
constexpr u32 kShaftOwnColourStream = 0x1000;

RX3_geometric* g_ShaftSpotMesh = nullptr;
RX3_geometric* g_ShaftBoxMesh = nullptr;
RX3_ShaftVisual* g_ShaftVisual = nullptr;
RX3_SceneObject* g_ShaftComposite = nullptr;
RX3_VertexFormat* g_ShaftDeclaration = nullptr;
// Survives from frame to frame, unlike the position sum and count below, which the first shaft of
// a frame resets.
f32 g_ShaftClock = 0.0f;
mth::Vector3 g_ShaftPositionSum = {0.0f, 0.0f, 0.0f};
f32 g_ShaftCount = 0.0f;
// Limits the out-of-memory message to one printout, however often the build is retried.
bool g_ShaftBuildReported = false;
// 0 lets every step run; 1 to 4 make that step of RX3_CreateShaftResources skip its allocation and
// so take the failure path.
u32 g_ShaftFailureStep = 0;

// The walk of texture offsets and UV1 entries through one mesh's blades, planes and quads.
struct ShaftNoiseWalk {
  f32 step;
  f32 u = 0.0f, v = 0.0f;
  u32 cycle = 0;

  explicit ShaftNoiseWalk(f32 s) : step(s) {}
  // The UV1 entry of the current piece.
  void UV1(f32& a, f32& b) const {
    // Three consecutive pieces get three different entries, which sum to zero in both components.
    static constexpr f32 kCycle[3][2] = {{2.0f, 0.0f}, {-1.0f, 2.0f}, {-1.0f, -2.0f}};
    a = kCycle[cycle][0];
    b = kCycle[cycle][1];
  }
  void Advance() {
    // Each offset takes a step in either direction from where the last piece stood, so
    // neighbouring pieces sample nearby but different places. With r1 = 0.75 and a step of 0.1, u
    // moves by 0.05.
    const f32 r1 = mth::QuickRandom::TableNext();
    const f32 r2 = mth::QuickRandom::TableNext();
    u += (2.0f * r1 - 1.0f) * step;
    v += (2.0f * r2 - 1.0f) * step;
    cycle = (cycle + 1) % 3;
  }
};

// Expects 0 to 1 and truncates: 0.5 becomes 127, giving 0xFFFFFF7F. Above 1 the value would spill
// out of the alpha byte.
u32 ShaftAlphaColour(f32 a) { return kShaftClear | static_cast<u32>(a * 255.0f); }

// Writes one point of a piece: position, UV0, the piece's UV1 and colour.
void ShaftPoint(RX3_geometric& mesh, u32* colours, const ShaftNoiseWalk& walk, u32 index, const mth::Vector3& p,
                f32 u, f32 v, u32 colour) {
  // One index addresses the position, both UV sets and the colour alike, which is why
  // ShaftTriangle can use a single triple for all of them.
  mesh.SetPoint(index, p.x, p.y, p.z);
  mesh.SetUV(index, u, v, 0);
  f32 a = 0.0f, b = 0.0f;
  walk.UV1(a, b);
  mesh.SetUV(index, a, b, 1);
  colours[index] = colour;
}

// One triangle whose point triple is also its UV0, normal and UV1 triple.
void ShaftTriangle(RX3_GeometricElement& element, u32 t, u16 a, u16 b, u16 c) {
  // UV1 indices live in a flat array beside the triangles, three per triangle: triangle 2 fills
  // entries 6, 7 and 8.
  RX3_GeometricTriangle& tri = element.triangles[t];
  const u16 triple[3] = {a, b, c};
  for (u32 k = 0; k < 3; ++k) {
    tri.points[k] = tri.uv0[k] = tri.normals[k] = triple[k];
    tri.tangents[k] = tri.binormals[k] = 0;
    element.uv1Triangles[3 * t + k] = triple[k];
  }
}

// One cross-section: four points at the walk's offsets, then the walk moves on.
void ShaftQuad(RX3_geometric& mesh, u32* colours, ShaftNoiseWalk& walk, u32 base, const mth::Vector3 (&q)[4],
               const f32 (&uv)[4][2], u32 colour) {
  // The four corners share the walk's current offset and UV1 entry, so the offset shifts the whole
  // quad's texture without distorting it.
  for (u32 k = 0; k < 4; ++k)
    ShaftPoint(mesh, colours, walk, base + k, q[k], walk.u + uv[k][0], walk.v + uv[k][1], colour);
  walk.Advance();
}

// The triangles of the 40 cross-sections whose four points each start at first: two a quad.
void ShaftQuadTriangles(RX3_GeometricElement& element, u32& t, u32 first) {
  // The running triangle index comes in by reference and continues after the blades. With first =
  // 200, the second quad starts at point 204 and gives triangles 204, 205, 206 and 206, 205, 207.
  for (u32 k = 0; k < 40; ++k) {
    const u16 b = static_cast<u16>(first + 4 * k);
    ShaftTriangle(element, t++, b, b + 1, b + 2);
    ShaftTriangle(element, t++, b + 2, b + 1, b + 3);
  }
}

// An empty mesh from the aligned allocation with its arrays: P points, normals, UV0 and UV1
// entries, one element of the given triangles and one colour layer; the minimal format.
RX3_geometric* ShaftNewMesh(u32 points, u32 triangles) {
  // The object is constructed in place in allocator memory, so it is disposed of through Release
  // and not with delete.
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  if (!block) return nullptr;
  RX3_geometric* mesh = new (block) RX3_geometric();
  // The order of the tests matters: the arrays must exist before the colour layer is asked for,
  // and the element must be set before its triangle arrays are looked at.
  if (!mesh->CreateArrays(points, points, points, 1, 1, points, 0, 0, 0, false, true) ||
      !mesh->GetVertexColorLayerColors(0) || !mesh->SetElement(0, triangles, 0, 0xFFFF, true) ||
      !mesh->GetElement(0)->triangles || !mesh->GetElement(0)->uv1Triangles) {
    mesh->Release();
    return nullptr;
  }
  mesh->SetFlags(mesh->GetFlags() | RX3_geometric::kMinimalFormat);
  return mesh;
}

RX3_geometric* ShaftBuildSpotMesh() {
  // 360 points are 2 sets of 20 blades with 5 points plus 40 slices with 4; 200 triangles are 3
  // per blade plus 2 per slice.
  RX3_geometric* mesh = ShaftNewMesh(360, 200);
  if (!mesh) return nullptr;
  u32* colours = mesh->GetVertexColorLayerColors(0);
  ShaftNoiseWalk walk(0.025f);
  // Blades across x (part A), then across z (part B).
  for (u32 part = 0; part < 2; ++part) {
    for (u32 b = 0; b < 20; ++b) {
      // The factor is 1/19, so the 20 blades spread evenly from x = -1 to x = 1.
      const f32 x = (static_cast<f32>(b) * 0.05263158f) * 2.0f - 1.0f;
      const u32 base = 100 * part + 5 * b;
      // A blade starts at the apex in the origin and widens linearly with y, through a middle row
      // at 0.5 to the far edge at 1. For x = 1 the middle row lies at (0.5, 0.5, -0.5 and 0.5) and
      // the far edge at (1, 1, -1 and 1).
      const mth::Vector3 a[5] = {{0.0f, 0.0f, 0.0f}, {x / 2.0f, 0.5f, -0.5f}, {x / 2.0f, 0.5f, 0.5f},
                                 {x, 1.0f, -1.0f},   {x, 1.0f, 1.0f}};
      const f32 uv[5][2] = {{0.5f, 0.0f}, {0.125f, 0.5f}, {0.375f, 0.5f}, {0.25f, 1.0f}, {0.75f, 1.0f}};
      for (u32 k = 0; k < 5; ++k) {
        // The second set is the first with x and z exchanged, so the blades cross and the beam has
        // substance from either side.
        const mth::Vector3 q = part == 0 ? a[k] : mth::Vector3{a[k].z, a[k].y, a[k].x};
        ShaftPoint(*mesh, colours, walk, base + k, q, walk.u + uv[k][0], walk.v + uv[k][1],
                   k < 3 ? kShaftOpaque : kShaftClear);
      }
      walk.Advance();
    }
  }
  // Cross-sections, fading out towards the far end.
  for (u32 o = 0; o < 40; ++o) {
    // A slice at height s also reaches s to each side, which matches the widening of the blades.
    // Alpha stays full up to s = 0.5, is 127 at 0.75 and reaches 0 at s = 1.
    const f32 s = static_cast<f32>(o + 1) * 0.025f;
    const u32 colour = ShaftAlphaColour(std::min(2.0f - 2.0f * s, 1.0f));
    const u32 base = 200 + 4 * o;
    // The UV square grows with the slice around the centre (0.5, 0.5): at s = 0.5 it covers 0.25
    // to 0.75, so the texture keeps its scale along the beam.
    const f32 h = s / 2.0f;
    const mth::Vector3 q[4] = {{-s, s, -s}, {s, s, -s}, {-s, s, s}, {s, s, s}};
    const f32 uv[4][2] = {{0.5f - h, 0.5f - h}, {0.5f + h, 0.5f - h}, {0.5f - h, 0.5f + h}, {0.5f + h, 0.5f + h}};
    ShaftQuad(*mesh, colours, walk, base, q, uv, colour);
  }
  RX3_GeometricElement& element = *mesh->GetElement(0);
  u32 t = 0;
  for (u32 part = 0; part < 2; ++part)
    for (u32 k = 0; k < 20; ++k) {
      // One triangle spans the apex to the middle row, two more fill the strip from there to the
      // far edge.
      const u16 b = static_cast<u16>(100 * part + 5 * k);
      ShaftTriangle(element, t++, b, b + 1, b + 2);
      ShaftTriangle(element, t++, b + 1, b + 3, b + 2);
      ShaftTriangle(element, t++, b + 2, b + 3, b + 4);
    }
  ShaftQuadTriangles(element, t, 200);
  // Runs last, when both the points and the triangles that normals are computed from are in place.
  mesh->ComputeNormals();
  return mesh;
}

RX3_geometric* ShaftBuildBoxMesh() {
  // 400 points are 2 sets of 20 planes with 6 points plus 40 slices with 4; 240 triangles are 4
  // per plane plus 2 per slice.
  RX3_geometric* mesh = ShaftNewMesh(400, 240);
  if (!mesh) return nullptr;
  u32* colours = mesh->GetVertexColorLayerColors(0);
  ShaftNoiseWalk walk(0.1f);
  // Planes across x (part A), then across z (part B).
  for (u32 part = 0; part < 2; ++part) {
    for (u32 b = 0; b < 20; ++b) {
      const f32 x = (static_cast<f32>(b) * 0.05263158f) * 2.0f - 1.0f;
      const u32 base = 120 * part + 6 * b;
      // Three rows of two points at y = -1, 0 and 1. Only the last row is clear, so a plane is
      // opaque over its first half and fades over its second.
      const f32 yz[6][2] = {{-1.0f, -1.0f}, {-1.0f, 1.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}};
      const f32 uv[6][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
      for (u32 k = 0; k < 6; ++k) {
        const mth::Vector3 q = part == 0 ? mth::Vector3{x, yz[k][0], yz[k][1]} : mth::Vector3{yz[k][1], yz[k][0], x};
        ShaftPoint(*mesh, colours, walk, base + k, q, walk.u + uv[k][0], walk.v + uv[k][1],
                   k < 4 ? kShaftOpaque : kShaftClear);
      }
      walk.Advance();
    }
  }
  for (u32 o = 0; o < 40; ++o) {
    // The factor is 1/39, which takes the 40 slices from y = -1 to y = 1. Alpha is full through
    // slice 20, 127 at slice 30 and still 12 at slice 39, so the last slice does not vanish
    // entirely.
    const f32 y = (static_cast<f32>(o) * 0.025641026f) * 2.0f - 1.0f;
    const u32 colour = ShaftAlphaColour(std::min(2.0f - 0.05f * static_cast<f32>(o), 1.0f));
    const u32 base = 240 + 4 * o;
    const mth::Vector3 q[4] = {{-1.0f, y, -1.0f}, {1.0f, y, -1.0f}, {-1.0f, y, 1.0f}, {1.0f, y, 1.0f}};
    const f32 uv[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
    ShaftQuad(*mesh, colours, walk, base, q, uv, colour);
  }
  RX3_GeometricElement& element = *mesh->GetElement(0);
  u32 t = 0;
  for (u32 part = 0; part < 2; ++part)
    for (u32 k = 0; k < 20; ++k) {
      const u16 b = static_cast<u16>(120 * part + 6 * k);
      ShaftTriangle(element, t++, b, b + 1, b + 2);
      ShaftTriangle(element, t++, b + 2, b + 1, b + 3);
      ShaftTriangle(element, t++, b + 2, b + 3, b + 4);
      ShaftTriangle(element, t++, b + 4, b + 3, b + 5);
    }
  ShaftQuadTriangles(element, t, 240);
  mesh->ComputeNormals();
  return mesh;
}

// Rows of a transposed matrix: the columns of m.
void ShaftTransposed(f32 out[4][4], const mth::Matrix44& m) {
  // The matrices here keep their translation in row 3 and so multiply row vectors; the transposed
  // form lets a shader get each component from one dot product with one constant.
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) out[r][c] = m.m[c][r];
}

void ShaftRows(f32 out[4][4], const mth::Matrix44& m) {
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) out[r][c] = m.m[r][c];
}

RX3_Texture* ShaftAcquire(const char* label, u32 width, u32 height, u32 format, u32 flags) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr;
  return pool ? pool->Acquire(label, 0, width, height, format, flags, nullptr, 0, 1, 1, 0) : nullptr;
}

void ShaftGiveBack(RX3_Texture** slot) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The slot is emptied even when there is no pool, because a null slot is how the other functions
  // tell that no target is held.
  if (renderer && renderer->GetRenderTargetPool()) renderer->GetRenderTargetPool()->Release(slot);
  *slot = nullptr;
}

// Clears the current context's applied mark and pops it.
void ShaftPopContext(RX3_Renderer& renderer) {
  // The mark has to be cleared while the context is still the current one, thus before the pop.
  if (RX3_RenderContext* context = renderer.GetCurrentContext()) context->flags &= ~RX3_RenderContext::kApplied;
  renderer.PopContext();
}

}  // namespace

// ---- resources ----

void RX3_SetShaftBuildFailureStep(u32 step) { g_ShaftFailureStep = step; }

bool RX3_CreateShaftResources() {
  // Starting from released, null globals means a repeated call leaks nothing and the null tests
  // below judge only this build.
  RX3_ReleaseShaftResources();
  u32 failed = 0;
  if (g_ShaftFailureStep != 1) g_ShaftSpotMesh = ShaftBuildSpotMesh();
  // The variable keeps the first step that failed, and a nonzero value skips all later steps.
  if (!g_ShaftSpotMesh) failed = 1;
  if (!failed && g_ShaftFailureStep != 2) g_ShaftBoxMesh = ShaftBuildBoxMesh();
  if (!failed && !g_ShaftBoxMesh) failed = 2;
  if (!failed && g_ShaftFailureStep != 3)
    if (void* block = mem::AllocatorAlloc(sizeof(RX3_ShaftVisual), 16)) g_ShaftVisual = new (block) RX3_ShaftVisual();
  if (!failed && !g_ShaftVisual) failed = 3;
  if (!failed && g_ShaftFailureStep != 4) g_ShaftComposite = new (std::nothrow) RX3_SceneObject();
  if (!failed && !g_ShaftComposite) failed = 4;
  if (!failed) return true;
  // The build is all or nothing: whatever was made is dropped again, and drawing then stops at its
  // null mesh test.
  RX3_ReleaseShaftResources();
  if (!g_ShaftBuildReported) {
    g_ShaftBuildReported = true;
    Keel::DebugPrintDefault("[RX3]light shafts: out of memory while building their resources (step %u); no shafts "
                            "are drawn\n",
                            failed);
  }
  return false;
}

// Every pointer is nulled after its release, so the function may be called repeatedly or after a
// partial build.
void RX3_ReleaseShaftResources() {
  if (g_ShaftSpotMesh) g_ShaftSpotMesh->Release();
  g_ShaftSpotMesh = nullptr;
  if (g_ShaftBoxMesh) g_ShaftBoxMesh->Release();
  g_ShaftBoxMesh = nullptr;
  if (g_ShaftVisual) g_ShaftVisual->Release();
  g_ShaftVisual = nullptr;
  delete g_ShaftComposite;
  g_ShaftComposite = nullptr;
  // The declaration belongs to the renderer's format cache, which goes with the renderer.
  g_ShaftDeclaration = nullptr;
}

RX3_geometric* RX3_GetSpotShaftMesh() { return g_ShaftSpotMesh; }
RX3_geometric* RX3_GetBoxShaftMesh() { return g_ShaftBoxMesh; }
RX3_ShaftVisual* RX3_GetShaftVisual() { return g_ShaftVisual; }
RX3_SceneObject* RX3_GetShaftCompositeObject() { return g_ShaftComposite; }
f32 RX3_GetShaftClock() { return g_ShaftClock; }
void RX3_SetShaftClock(f32 clock) { g_ShaftClock = clock; }
f32 RX3_GetShaftCount() { return g_ShaftCount; }
mth::Vector3 RX3_GetShaftPositionSum() { return g_ShaftPositionSum; }

// ---- drawing ----

void RX3_DrawLightShaft(RX3_Light& light, const mth::Matrix44& volume, const RX3_ShadowRecord& shadow) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !pipeline) return;
  // 1.-3. The mesh and the parameters of the light's kind.
  const bool box = light.GetType() == RX3_Light::kTypeBox;
  if (!box && light.GetType() != RX3_Light::kTypeSpot) return;
  RX3_geometric* mesh = box ? g_ShaftBoxMesh : g_ShaftSpotMesh;
  if (!mesh) return;  // the resources could not be built
  // The start and end of the beam along its axis: a box takes twice the y of its corners, a spot
  // its two radii.
  f32 n = box ? 2.0f * light.GetNearCorner().y : light.GetNearRadius();
  f32 f = box ? 2.0f * light.GetFarCorner().y : light.GetFarRadius();
  const RX3_Light::ShaftParams& params = light.GetShaftParams();
  // Moves the end just past the start when the range is empty or reversed, because c23 below
  // divides by f - n.
  if (n + 0.0001f - f >= 0.0f) f = n + 0.0001f;
  const f32 intensity = params.intensity * (light.GetLuminance() * light.GetDistanceFade());
  // 4.-5.
  if (!mesh->GetVertexChunk()) mesh->Rebuild();
  // The shaft samples the light's shadow map, so a light without shadows draws none. The test
  // comes before the target is acquired, so such a light cannot count as the frame's first shaft.
  if (!(light.GetLightFlags() & RX3_Light::kLightFlagShadows)) return;
  // 6. The frame's first shaft takes the target and advances the clock.
  RX3_Texture** target = pipeline->GetShaftTargetSlot();
  const bool first = *target == nullptr;
  if (first) {
    u32 width = 0, height = 0;
    RX3_GetMainViewportSize(&width, &height);
    *target = ShaftAcquire("RenderTargetID_Shaft", width >> 2, height >> 2, kShaftTargetFormat, kShaftTargetFlags);
    // The slot stays null after a failed acquisition, so the next light tries again as the first.
    if (!*target) return;
    // Advances once per frame, however many shafts there are, and wraps by subtraction so the
    // excess is kept: 100.02 becomes about 0.02.
    g_ShaftClock += renderer->GetFrameTime() * 0.1f;
    if (g_ShaftClock > 100.0f) g_ShaftClock -= 100.0f;
    g_ShaftPositionSum = {0.0f, 0.0f, 0.0f};
    g_ShaftCount = 0.0f;
  }
  // 7.
  if (!pipeline->GetShaftDepthTarget()) RX3_MakeShaftReducedDepth(*target);
  // 8. The shaft's position: the light's, or the middle of a spot's beam.
  const mth::Matrix44& world = light.GetWorldMatrix();
  const mth::Vector3 position = world.GetRow(3);
  const mth::Vector3 axis = world.GetRow(1);
  // A box's position already is its middle, whereas a spot's is its apex, so the spot moves half
  // its length along the axis.
  const mth::Vector3 p = box ? position : position + axis * (f * 0.5f);
  g_ShaftPositionSum = g_ShaftPositionSum + p;
  g_ShaftCount += 1.0f;
  // 9.
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, *target, 0, 0);
    context->SetDepthTarget(pipeline->GetShaftDepthTarget());
  }
  renderer->ApplyContext();
  // Clearing waits until the context is applied and happens for the first shaft only; later shafts
  // add to what is already there.
  if (first) {
    const u32 clear[4] = {0, 0, 0, 0};
    device->ClearTargets(1, clear, 1.0f, 0);
  }
  // 10. Vertex constants c0 to c24 and the colour.
  f32 c[25][4] = {};
  mth::Matrix44 product;
  product.Mul4x4(volume, renderer->GetWorldView());
  ShaftTransposed(&c[0], product);
  ShaftTransposed(&c[4], volume);
  mth::Matrix44 inverse;
  inverse.Invert4x4Sse(volume);
  ShaftRows(&c[8], inverse);
  const RX3_ShadowRecord::View& view = shadow.views[0];
  // Shared by both shadow products: c12 continues with the view's own texture matrix, c16 with the
  // bias built below.
  mth::Matrix44 toShadow;
  toShadow.Mul4x4(volume, view.viewProjection);
  product.Mul4x4(toShadow, view.textureMatrix);
  ShaftTransposed(&c[12], product);
  // Turns clip coordinates from -1 to 1 into texture coordinates from 0 to 1 with y flipped: x =
  // -1 gives 0, and y = 1 gives 0 as well.
  mth::Matrix44 bias;
  bias.SetIdentity();
  bias.m[0][0] = 0.5f;
  bias.m[1][1] = -0.5f;
  bias.m[3][0] = 0.5f;
  bias.m[3][1] = 0.5f;
  product.Mul4x4(toShadow, bias);
  ShaftTransposed(&c[16], product);
  const mth::Matrix44& rigid = renderer->GetWorldInverse();
  for (u32 k = 0; k < 3; ++k) {
    c[20][k] = rigid.m[3][k];
    c[21][k] = rigid.m[2][k];
  }
  if (box) {
    // A box needs a plane rather than a point: the fourth component makes the dot product with a
    // position zero at the box's start face. With a unit axis it has grown to f / 2 at the box's
    // middle.
    const mth::Vector3 start = position - axis * (f / 2.0f);
    c[22][0] = axis.x;
    c[22][1] = axis.y;
    c[22][2] = axis.z;
    c[22][3] = -mth::Dot(start, axis);
  } else {
    c[22][0] = position.x;
    c[22][1] = position.y;
    c[22][2] = position.z;
  }
  // As scale and offset on a distance d these give (f - d) / (f - n), which is 1 at the start and
  // 0 at the end. For n = 2 and f = 10 they are -0.125 and 1.25.
  c[23][0] = -1.0f / (f - n);
  c[23][1] = f / (f - n);
  c[24][0] = g_ShaftClock * params.speed;
  c[24][1] = params.scale * 4.0f;
  device->SetVertexShaderConstants(0, &c[0][0], 25);
  f32 colour[4];
  mth::ColorFromPacked(colour, light.GetColor());
  // The scale covers alpha too. It keeps each layer faint because many blades and slices overlap:
  // a white light with intensity 2 contributes 0.1 per layer.
  for (f32& channel : colour) channel = channel * intensity * 0.05f;
  device->SetPixelShaderConstants(0, colour, 1);
  // 11. Textures and the defines for the missing ones.
  GRD_DefineMask defines;
  // A missing texture is replaced by the default one, so the stage does not keep an earlier
  // binding, and its define tells the shader about the absence.
  if (RX3_Texture* shape = light.GetShapeTexture()) {
    renderer->BindTexture(0, shape);
  } else {
    renderer->BindTexture(0, renderer->GetDefaultTexture());
    defines = defines | pipeline->GetShaftDefine(RX3_DeferredPipeline::kShaftDefineNoShape);
  }
  renderer->BindTextureWithSampler(1, shadow.shadowMap, pipeline->GetShadowSamplerPreset());
  if (RX3_Texture* modulation = light.GetModulationTexture()) {
    renderer->BindTexture(2, modulation);
  } else {
    renderer->BindTexture(2, renderer->GetDefaultTexture());
    defines = defines | pipeline->GetShaftDefine(RX3_DeferredPipeline::kShaftDefineNoModul);
  }
  if (box) defines = defines | pipeline->GetShaftDefine(RX3_DeferredPipeline::kShaftDefineBoxLight);
  // 12.-13. States and the shader key.
  renderer->SetCullMode(false, false);
  renderer->SetDepthStencilPreset(1, 0);
  // This blend approaches white without passing it: 0.5 over 0.5 gives 0.5 * (1 - 0.5) + 0.5 =
  // 0.75. Overlapping layers and lights therefore saturate gently.
  renderer->SetBlendPreset(kShaftBlendScreen);
  renderer->SetAlphaTest(false);
  device->BindTechnique(pipeline->GetShaftEffect(),
                        pipeline->GetShaftTechnique(RX3_DeferredPipeline::kShaftTechniqueShaft), defines.low,
                        defines.high, defines.low, defines.high);
  // 14. One declaration serves every later shaft of either kind.
  if (!g_ShaftDeclaration)
    if (RX3_VertexFormatCache* formats = renderer->GetVertexFormats())
      g_ShaftDeclaration =
          formats->FindOrCreate((mesh->GetVertexFormat() & RX3_geometric::kFormatSelectMask) | kShaftOwnColourStream);
  // 15.-16.
  renderer->SetCurrentPass(pipeline->TransparencyPass());
  renderer->DrawVisualVolume(mesh, g_ShaftDeclaration, 0);
  renderer->SetBlendPreset(0);
  ShaftPopContext(*renderer);
  // 17. Every shaft builds its own reduced depth.
  ShaftGiveBack(pipeline->GetShaftDepthSlot());
}

void RX3_MakeShaftReducedDepth(RX3_Texture* shaftTarget) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  // Does nothing when a reduced depth target is already held, so an earlier one must be given back
  // before a fresh one can be made.
  if (!device || !pipeline || !shaftTarget || pipeline->GetShaftDepthTarget()) return;
  // Both targets are bound together in one context, so the depth takes the size of the shaft
  // target.
  const u32 w = shaftTarget->GetWidth(), h = shaftTarget->GetHeight();
  RX3_Texture** slot = pipeline->GetShaftDepthSlot();
  *slot = ShaftAcquire("RenderTargetID_ShaftReducedZBuffer", w, h, kShaftDepthFormat, 0);
  if (!*slot) return;
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, shaftTarget, 0, 0);
    context->SetDepthTarget(*slot);
  }
  renderer->ApplyContext();
  // Half a texel of the target in each direction, with 0 in place of a division when a size is 0.
  // A width of 480 gives about 0.00104.
  const f32 texel[4] = {w ? 0.5f / static_cast<f32>(w) : 0.0f, h ? 0.5f / static_cast<f32>(h) : 0.0f, 0.0f, 0.0f};
  device->SetVertexShaderConstants(0, texel, 1);
  // The view matrix's depth scale and depth offset.
  const mth::Matrix44& view = renderer->GetViewMatrix();
  const f32 depth[4] = {view.m[2][2], view.m[3][2], 0.0f, 0.0f};
  device->SetPixelShaderConstants(0, depth, 1);
  pipeline->BindNormalTexture(0);
  renderer->SetCullMode(false, false);
  renderer->SetDepthStencilPreset(3, 0);
  renderer->SetBlendPreset(kShaftBlendNoColour);
  renderer->SetAlphaTest(false);
  device->BindTechnique(pipeline->GetShaftEffect(),
                        pipeline->GetShaftTechnique(RX3_DeferredPipeline::kShaftTechniqueZBufResize), 0, 0, 0, 0);
  RX3_DrawFullScreenQuad();
  renderer->SetDepthStencilPreset(4, 0);
  renderer->SetBlendPreset(0);
  ShaftPopContext(*renderer);
}

void RX3_GetShaftBlurSteps(u32 width, u32 height, f32 out[2][4]) {
  // A zero size counts as 1, which keeps the divisions below defined. At 480 by 270 the step is
  // 1.5 / 480 = 0.003125 in both passes, and the half texels are about 0.00104 and 0.00185.
  const f32 w = width ? static_cast<f32>(width) : 1.0f, h = height ? static_cast<f32>(height) : 1.0f;
  // The second step is 1.5 texels of the width as well.
  const f32 steps[2][4] = {{1.5f / w, 0.0f, 0.5f / w, 0.5f / h}, {0.0f, 1.5f / w, 0.5f / w, 0.5f / h}};
  for (u32 i = 0; i < 2; ++i)
    for (u32 k = 0; k < 4; ++k) out[i][k] = steps[i][k];
}

void RX3_BlurShaftTarget(RX3_Texture* shaftTarget) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !pipeline || !shaftTarget) return;
  const u32 w = shaftTarget->GetWidth(), h = shaftTarget->GetHeight();
  if (!w || !h) return;
  RX3_Texture* blur = ShaftAcquire("RenderTargetID_ShaftBlur", w, h, kShaftBlurFormat, kShaftTargetFlags);
  // Without a second target the blur is skipped, and the shaft target can still be composited as
  // it is.
  if (!blur) return;
  // Horizontal into the blur target, then back into the shaft target.
  f32 steps[2][4];
  RX3_GetShaftBlurSteps(w, h, steps);
  RX3_Texture* const into[2] = {blur, shaftTarget};
  RX3_Texture* const from[2] = {shaftTarget, blur};
  // A pass cannot read the texture it writes, hence the detour through the second target. Two
  // passes bring the result back into the shaft target, so the pipeline's slot needs no change.
  for (u32 pass = 0; pass < 2; ++pass) {
    if (RX3_RenderContext* context = renderer->PushContext()) context->SetColorTarget(0, into[pass], 0, 0);
    renderer->ApplyContext();
    device->SetVertexShaderConstants(0, steps[pass], 1);
    renderer->BindTextureWithSampler(0, from[pass], kShaftSampler);
    renderer->SetBlendPreset(0);
    device->BindTechnique(pipeline->GetShaftEffect(),
                          pipeline->GetShaftTechnique(RX3_DeferredPipeline::kShaftTechniqueBlur), 0, 0, 0, 0);
    RX3_DrawFullScreenQuad();
    ShaftPopContext(*renderer);
  }
  ShaftGiveBack(&blur);
}

void RX3_FinishLightShafts() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  // No target means that no shaft was drawn, and then nothing is blurred or queued.
  if (!renderer || !pipeline || !pipeline->GetShaftTarget()) return;
  if (pipeline->GetShaftDepthTarget()) ShaftGiveBack(pipeline->GetShaftDepthSlot());
  RX3_SceneObject* object = g_ShaftComposite;
  if (object) {
    object->SetPassMask(object->GetPassMask() | kShaftPassBit);
    object->SetVisual(g_ShaftVisual);
    object->SetDrawnVisual(g_ShaftVisual);
    object->SetEffectiveMask(1);
    object->SetRenderMask(1);
    mth::Matrix44 matrix;
    matrix.SetIdentity();
    // Averages the positions collected by RX3_DrawLightShaft, so the queued object stands amid the
    // shafts: two shafts at x = 10 and x = 30 place it at 20. A count of 0 gives the origin
    // instead of a division by zero.
    const f32 scale = g_ShaftCount > 0.0f ? 1.0f / g_ShaftCount : 0.0f;
    matrix.SetRow(3, g_ShaftPositionSum * scale, 1.0f);
    object->SetMatrix(matrix);
  }
  RX3_BlurShaftTarget(pipeline->GetShaftTarget());
  // The blur has pushed and popped contexts of its own, so the caller's context is applied again
  // here.
  renderer->ApplyContext();
  RX3_RenderListCollector* collector = pipeline->GetCurrentCollector();
  // Outside of any current collector the object goes to the main one.
  if (!collector) collector = &pipeline->GetMainCollector();
  if (object) collector->TransparencyList.Insert(object);
}

void RX3_CompositeLightShafts() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  // After a composite the slot is empty, so a second call in the same frame draws nothing.
  if (!device || !pipeline || !pipeline->GetShaftTarget()) return;
  device->BindTechnique(renderer->GetUtilsEffect(), renderer->GetCoreTechnique(1), 0, 0, 0, 0);
  renderer->BindTextureWithSampler(0, pipeline->GetShaftTarget(), kShaftSampler);
  static constexpr f32 kQuarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  device->SetPixelShaderConstants(0, kQuarter, 1);
  renderer->SetCullMode(false, false);
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(kShaftBlendScreen);
  RX3_DrawFullScreenQuad();
  // Puts the blend, depth and cull states back for the transparent objects that are drawn after
  // this one.
  renderer->SetBlendPreset(0);
  renderer->SetDepthStencilPreset(1, 0);
  renderer->SetCullMode(true, false);
  // Emptying the slot ends the cycle: the next shaft acquires and clears a target, advances the
  // clock and restarts the position sum.
  ShaftGiveBack(pipeline->GetShaftTargetSlot());
}

// This is how the queued object draws: its visual has no geometry work here, and its update runs
// the full-screen pass at the object's turn. The argument is not used.
void RX3_ShaftVisual::FrameUpdate(u32) { RX3_CompositeLightShafts(); }

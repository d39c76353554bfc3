/*
 * Simulates and draws a water surface. Each drawn frame turns the evolved wave spectrum into a
 * wrapping tile of offsets and heights, projects the previous frame's camera onto the water plane
 * to get four corners, and displaces a grid spanned between them. The GPU path does this with
 * full-screen passes whose targets feed the vertex stage; the CPU path fills one of two vertex
 * buffers. The simulation holds the tables and CPU arrays, the surface the device resources and
 * settings. RX3_OceanConfigure has to succeed before RX3_OceanRenderFrame draws.
 */
#include "contrib/rx3/sources/water/rx3_water.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/grd_vertexdecl.h"

namespace {

constexpr u32 kOceanFormatFloat4 = 6;   // four 32-bit floats
constexpr u32 kOceanFormatHalf2 = 2;    // two 16-bit floats
constexpr u32 kOceanGroundZSize = 2048;
// Position and normal take 12 bytes each, four more floats 16 and the colour 4, which makes 44.
// The vertex declaration and RX3_OceanFillCpuVertices have to agree with it.
constexpr u32 kOceanCpuStride = 44;
constexpr u32 kOceanGpuStride = 12;
// 256 × 256 gives 65536 vertices, so the last index is 65535, the largest a u16 holds. A larger
// grid would wrap the casts in the index list.
constexpr u32 kOceanMaxResolution = 256;
constexpr u32 kOceanMaxLevel = 10;
constexpr u32 kOceanDryRegister = 60;
constexpr u32 kOceanTimeRegister = 117;
constexpr u32 kOceanSideRegister = 36;
constexpr f32 kOceanFarScale = 180.0f;

const char* const kOceanTargetNames[kOceanTargetCount] = {
    "RenderTargetID_Water_PositionAndFoam", "RenderTargetID_Water_DryPosition",
    "RenderTargetID_Water_UVs",             "RenderTargetID_Water_NormalsAndColor",
    "RenderTargetID_Water_TempForBlur",     "RenderTargetID_Water_GroundZ"};

// The byte count is computed in 32 bits. That holds because levels stop at 10 and the resolution
// at 256: the largest block, a tile of side 1025, takes 3 × 1025 × 1025 × 4 = 12,607,500 bytes.
// Callers check for null.
template <typename T>
T* OceanAlloc(u32 count) {
  return static_cast<T*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(T)), 16));
}

void OceanFree(void* block) {
  if (block) mem::AllocatorFree(block);
}

f32 OceanDot(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector stays zero instead of becoming NaN. Coinciding grid points, as when a triangle is
// stretched over four corners, can produce one.
void OceanNormalize(f32* v) {
  const f32 length = std::sqrt(OceanDot(v, v));
  if (length > 0.0f)
    for (u32 i = 0; i < 3; ++i) v[i] /= length;
}

// Wrapped (x, y, h) read of a square grid of side 2^level.
const f32* OceanCell(const f32* grid, u32 level, s32 row, s32 column) {
  // The side is a power of two, so the mask wraps both ways: at level 3, row 8 reads row 0 and row
  // −1 reads row 7.
  const u32 mask = (1u << level) - 1;
  return grid + 3 * (((static_cast<u32>(row) & mask) << level) + (static_cast<u32>(column) & mask));
}

// Bilinear sample of the tile at cell coordinates (x, y), wrapped; adds into out.
void OceanSampleTile(const RX3_OceanSimulation& simulation, f32 x, f32 y, f32* out) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const u32 side = 1u << simulation.displayLevel;
  // floor, unlike truncation, keeps the fraction between 0 and 1 for negative coordinates: x =
  // −0.25 gives cell −1 and tx = 0.75.
  const f32 fx = std::floor(x), fy = std::floor(y);
  const f32 tx = x - fx, ty = y - fy;
  const s32 sideS = static_cast<s32>(side);
  // Wrapping is done in floating point first, because a distant cell number may not fit an s32.
  // fmod keeps the sign of its input, so a single addition of the side is enough: with side 8,
  // cell −1 becomes 7.
  s32 cx = static_cast<s32>(std::fmod(fx, static_cast<f32>(side)));
  s32 cy = static_cast<s32>(std::fmod(fy, static_cast<f32>(side)));
  if (cx < 0) cx += sideS;
  if (cy < 0) cy += sideS;
  // Tile rows are side + 1 long. The repeated last column and row let b, c and d be read without
  // another wrap: at cell 7 of side 8, b reads column 8, a copy of column 0.
  const u32 stride = side + 1;
  const f32* a = simulation.tile + 3 * (cy * stride + cx);
  const f32* b = a + 3;
  const f32* c = a + 3 * stride;
  const f32* d = c + 3;
  for (u32 i = 0; i < 3; ++i)
    out[i] += (a[i] * (1.0f - tx) + b[i] * tx) * (1.0f - ty) + (c[i] * (1.0f - tx) + d[i] * tx) * ty;
}

// Keeps the side of the plane where distance − dot(p, normal) ≥ 0, inserting crossing points.
u32 OceanClipPolygon(const f32 (*in)[3], u32 count, const f32* normal, f32 distance, f32 (*out)[3]) {
  // One step of Sutherland–Hodgman clipping for a convex polygon. in and out must be different
  // buffers, and out needs room for count + 1 points, since cutting off one corner replaces it
  // with two.
  u32 written = 0;
  for (u32 i = 0; i < count; ++i) {
    const f32* p = in[i];
    const f32* q = in[(i + 1) % count];
    const f32 dp = distance - OceanDot(p, normal);
    const f32 dq = distance - OceanDot(q, normal);
    if (dp >= 0.0f) std::memcpy(out[written++], p, 12);
    // The ends lie on different sides here, so dp − dq cannot be zero. With dp = 3 and dq = −1 the
    // crossing lies at t = 3 / 4 of the way from p to q.
    if ((dp >= 0.0f) != (dq >= 0.0f)) {
      const f32 t = dp / (dp - dq);
      for (u32 k = 0; k < 3; ++k) out[written][k] = p[k] + (q[k] - p[k]) * t;
      ++written;
    }
  }
  return written;
}

// Gives a target back to the pool. The slot is cleared even without a renderer or pool, so that no
// stale pointer is taken for a held target later.
void OceanReleaseTarget(RX3_Texture** slot) {
  if (!*slot) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr) pool->Release(slot);
  *slot = nullptr;
}

GRD_VertexDeclaration* OceanMakeDeclaration(bool cpu) {
  auto* declaration = new GRD_VertexDeclaration();
  bool ok = declaration->Append(GRD_VertexElement::Set(0, 0, 3, 1, 0));
  if (cpu) {
    ok = ok && declaration->Append(GRD_VertexElement::Set(0, 12, 3, 4, 0)) &&
         declaration->Append(GRD_VertexElement::Set(0, 24, 4, 6, 0)) &&
         declaration->Append(GRD_VertexElement::Set(0, 40, 5, 11, 0));
  }
  declaration->m_Stride = cpu ? kOceanCpuStride : kOceanGpuStride;
  if (!ok || !declaration->Build()) {
    delete declaration;
    return nullptr;
  }
  return declaration;
}

}  // namespace

RX3_OceanSimulation::~RX3_OceanSimulation() {
  RX3_OceanFreeSpectrumPlan(&plan);
  for (void* block : {static_cast<void*>(height), static_cast<void*>(displacementX), static_cast<void*>(displacementY),
                      static_cast<void*>(pyramid[0]), static_cast<void*>(pyramid[1]), static_cast<void*>(tile),
                      static_cast<void*>(positions), static_cast<void*>(normals), static_cast<void*>(heights),
                      static_cast<void*>(colours)})
    OceanFree(block);
}

// Deletes just the displacement textures. Pool targets, vertex and index chunks and declarations
// need RX3_OceanReleaseTargets and RX3_OceanReleaseBuffers before the surface is deleted.
RX3_OceanSurface::~RX3_OceanSurface() {
  for (RX3_Texture*& texture : displacement) {
    delete texture;
    texture = nullptr;
  }
}

RX3_OceanSimulation* RX3_OceanGetSimulation(RX3_Ocean* ocean) { return ocean->GetWater().simulation; }

RX3_OceanSurface* RX3_OceanGetSurface(RX3_Ocean* ocean) { return ocean->GetWater().surface; }

void RX3_OceanReleaseTargets(RX3_Ocean* ocean) {
  if (RX3_OceanSurface* surface = RX3_OceanGetSurface(ocean))
    for (RX3_Texture*& target : surface->targets) OceanReleaseTarget(&target);
}

void RX3_OceanReleaseBuffers(RX3_Ocean* ocean) {
  RX3_OceanSurface* surface = RX3_OceanGetSurface(ocean);
  if (!surface) return;
  RX3_GeometryChunk::Release(surface->gpuChunk);
  RX3_GeometryChunk::Release(surface->cpuChunks[0]);
  RX3_GeometryChunk::Release(surface->cpuChunks[1]);
  surface->gpuChunk = surface->cpuChunks[0] = surface->cpuChunks[1] = nullptr;
  if (surface->indices) RX3_IndexChunk::Free(surface->indices);
  surface->indices = nullptr;
  delete surface->gpuDeclaration;
  delete surface->cpuDeclaration;
  surface->gpuDeclaration = surface->cpuDeclaration = nullptr;
  for (RX3_Texture*& texture : surface->displacement) {
    delete texture;
    texture = nullptr;
  }
}

// Rebuilds the water from a configuration. On failure it returns false with simulation and surface
// both null, a state in which RX3_OceanRenderFrame returns early. The effect and techniques are
// stored before the checks and stay set even then.
bool RX3_OceanConfigure(RX3_Ocean* ocean, const RX3_OceanConfig& config) {
  RX3_Ocean::WaterState& water = ocean->GetWater();
  // Both release calls find the surface through the water state, so they have to run before the
  // deletes and before the pointers are cleared.
  RX3_OceanReleaseTargets(ocean);
  RX3_OceanReleaseBuffers(ocean);
  delete water.simulation;
  delete water.surface;
  water.simulation = nullptr;
  water.surface = nullptr;
  water.effect = config.effect;
  for (u32 i = 0; i < 8; ++i) water.techniques[i] = config.techniques[i];
  const u32 level = config.simulationLevel, display = config.displayLevel;
  // A resolution of 0 is accepted and gives a simulation without a drawable grid. 1 is refused
  // because the grid step divides by n − 1.
  if (level > kOceanMaxLevel || display > kOceanMaxLevel || config.resolution > kOceanMaxResolution ||
      config.resolution == 1)
    return false;

  auto* simulation = new RX3_OceanSimulation();
  auto* surface = new RX3_OceanSurface();
  water.simulation = simulation;
  water.surface = surface;
  surface->gpuMode = config.gpuMode;
  surface->blur = config.blur;
  surface->simulate = config.simulate;
  surface->resolution = config.resolution;
  surface->waterLevel = config.waterLevel;
  surface->farSetting = config.farSetting;
  for (u32 i = 0; i < 5; ++i) surface->materials[i] = config.materials[i];
  surface->camera.SetIdentity();
  simulation->speed = config.speed;
  simulation->cellSize = config.cellSize > 0.0f ? config.cellSize : 1.0f;
  simulation->displacementScale = config.displacementScale;
  simulation->displayLevel = display;

  const u32 count = 1u << (2 * level);
  // Both pyramid buffers take the larger of the two levels, because the resampling in
  // RX3_OceanBuildTile may start or end in it.
  const u32 big = 1u << (2 * std::max(level, display));
  const u32 tileSide = (1u << display) + 1;
  const u32 n = config.resolution;
  // From here on failures are gathered in ok instead of returning, so that one cleanup at the end
  // handles them.
  bool ok = RX3_OceanBuildSpectrumPlan(&simulation->plan, level, config.displacement ? level : 0, config.spectrum);
  simulation->height = OceanAlloc<f32>(2 * count);
  if (config.displacement) {
    simulation->displacementX = OceanAlloc<f32>(2 * count);
    simulation->displacementY = OceanAlloc<f32>(2 * count);
    ok = ok && simulation->displacementX && simulation->displacementY;
  }
  simulation->pyramid[0] = OceanAlloc<f32>(3 * big);
  simulation->pyramid[1] = OceanAlloc<f32>(3 * big);
  simulation->tile = OceanAlloc<f32>(3 * tileSide * tileSide);
  ok = ok && simulation->height && simulation->pyramid[0] && simulation->pyramid[1] && simulation->tile;
  if (ok) {
    // A zero tile gives flat water when the CPU grid is built before a simulation step, as with
    // simulate switched off.
    std::memset(simulation->tile, 0, 3 * tileSide * tileSide * sizeof(f32));
    if (config.displacement) {
      std::memset(simulation->displacementX, 0, 8 * count);
      std::memset(simulation->displacementY, 0, 8 * count);
    }
  }
  if (ok && n != 0) {
    simulation->gridWidth = simulation->gridHeight = n;
    simulation->positions = OceanAlloc<f32>(3 * n * n);
    simulation->normals = OceanAlloc<f32>(3 * n * n);
    simulation->heights = OceanAlloc<f32>(n * n);
    simulation->colours = OceanAlloc<u32>(n * n);
    ok = simulation->positions && simulation->normals && simulation->heights && simulation->colours;
  }
  if (ok && n != 0) {
    // The shared index list: two triangles per grid cell.
    surface->triangleCount = 2 * (n - 1) * (n - 1);
    surface->indices = RX3_IndexChunk::Create(3 * surface->triangleCount, 2, 0, false);
    void* data = nullptr;
    ok = surface->indices && RX3_IndexChunk::Lock(surface->indices, &data) && data;
    if (ok) {
      auto* index = static_cast<u16*>(data);
      for (u32 r = 0; r + 1 < n; ++r)
        for (u32 c = 0; c + 1 < n; ++c) {
          // a and b are neighbours in one row, d and e lie below them, and both triangles wind the
          // same way. With n = 3 the first cell gives 0, 3, 1 and 1, 3, 4.
          const u16 a = static_cast<u16>(r * n + c), b = static_cast<u16>(a + 1);
          const u16 d = static_cast<u16>(a + n), e = static_cast<u16>(d + 1);
          *index++ = a, *index++ = d, *index++ = b;
          *index++ = b, *index++ = d, *index++ = e;
        }
      RX3_IndexChunk::Unlock(surface->indices);
    }
    if (ok && config.gpuMode) {
      surface->gpuChunk = RX3_DynamicBuffer::CreateStaticChunk(n * n * kOceanGpuStride, "Ocean grid", false);
      auto* vertex = surface->gpuChunk ? static_cast<f32*>(RX3_DynamicBuffer::LockChunkStatic(surface->gpuChunk)) : nullptr;
      ok = vertex != nullptr;
      if (ok) {
        // Grid coordinates: the vertex shader reads the pass targets at them.
        const f32 step = 1.0f / static_cast<f32>(n - 1);
        for (u32 r = 0; r < n; ++r)
          for (u32 c = 0; c < n; ++c, vertex += 3) {
            vertex[0] = static_cast<f32>(c) * step;
            vertex[1] = static_cast<f32>(r) * step;
            vertex[2] = 0.0f;
          }
        RX3_DynamicBuffer::UnlockChunk(surface->gpuChunk);
      }
      surface->gpuDeclaration = ok ? OceanMakeDeclaration(false) : nullptr;
      ok = ok && surface->gpuDeclaration;
    } else if (ok) {
      // OceanSurfaceCpu fills these two in turn, so the buffer being written is not the one drawn
      // the time before.
      surface->cpuChunks[0] = RX3_DynamicBuffer::CreateStaticChunk(n * n * kOceanCpuStride, "Ocean vertices 0", true);
      surface->cpuChunks[1] = RX3_DynamicBuffer::CreateStaticChunk(n * n * kOceanCpuStride, "Ocean vertices 1", true);
      surface->cpuDeclaration = OceanMakeDeclaration(true);
      ok = surface->cpuChunks[0] && surface->cpuChunks[1] && surface->cpuDeclaration;
    }
  }
  if (ok && config.gpuMode) {
    const u16 side = static_cast<u16>(1u << display);
    for (RX3_Texture*& texture : surface->displacement) {
      GRD_TextureDesc desc = {GRD_kTexSampled | GRD_kTexDynamic, side, side, GRD_TexFormatWord(1, 1, 1, kOceanFormatFloat4), 0};
      GRD_Texture* device = GRD_CreateTexture(&desc);
      if (!device) {
        ok = false;
        break;
      }
      texture = new RX3_Texture();
      texture->SetDeviceTexture(device);
    }
  }
  if (!ok) {
    // The buffers go first, while the water state still points at the surface. The new surface
    // holds no pool targets yet; RX3_OceanRenderFrame acquires those.
    RX3_OceanReleaseBuffers(ocean);
    delete water.simulation;
    delete water.surface;
    water.simulation = nullptr;
    water.surface = nullptr;
  }
  return ok;
}

// ---- simulation ----

void RX3_OceanBuildTile(RX3_OceanSimulation* simulation) {
  // Gathers x offset, y offset and height per cell, resamples them from the spectrum's level to
  // the display level, then copies the result with a wrapped border. The spectrum transform has to
  // have run first.
  const u32 level = simulation->plan.N, display = simulation->displayLevel;
  const u32 side = 1u << level;
  f32* grid = simulation->pyramid[0];
  for (u32 i = 0; i < side * side; ++i) {
    // Index 2 × i picks the real part of each complex element. Without displacement grids the
    // offsets are zero and the waves move only up and down.
    grid[3 * i] = simulation->displacementX ? simulation->displacementX[2 * i] : 0.0f;
    grid[3 * i + 1] = simulation->displacementY ? simulation->displacementY[2 * i] : 0.0f;
    grid[3 * i + 2] = simulation->height[2 * i];
  }
  u32 current = level;
  // Each pass changes the side by a factor of two: level 5 to display level 7 goes 32, 64, 128.
  // With equal levels the loop is skipped and the first buffer is used directly.
  while (current != display) {
    // The passes alternate between the two buffers, because refining in place would overwrite
    // points that are still to be read.
    f32* next = grid == simulation->pyramid[0] ? simulation->pyramid[1] : simulation->pyramid[0];
    if (current > display) {
      // Coarser: the average of each 2 × 2 block.
      const u32 half = 1u << (current - 1);
      for (u32 r = 0; r < half; ++r)
        for (u32 c = 0; c < half; ++c)
          for (u32 k = 0; k < 3; ++k)
            next[3 * (r * half + c) + k] =
                0.25f * (OceanCell(grid, current, 2 * r, 2 * c)[k] + OceanCell(grid, current, 2 * r, 2 * c + 1)[k] +
                         OceanCell(grid, current, 2 * r + 1, 2 * c)[k] +
                         OceanCell(grid, current, 2 * r + 1, 2 * c + 1)[k]);
      --current;
    } else {
      // Finer: the old points stay, midpoints in between (wrapping, so the grid still tiles).
      const u32 coarse = 1u << current, fine = coarse * 2;
      for (u32 r = 0; r < fine; ++r)
        for (u32 c = 0; c < fine; ++c) {
          // Even indices land on an old point, odd ones halfway to the next: row 3 blends old rows
          // 1 and 2, while row 2 has r0 = r1 = 1. A point odd in both directions is the mean of
          // four old ones.
          const s32 r0 = static_cast<s32>(r / 2), c0 = static_cast<s32>(c / 2);
          const s32 r1 = r0 + static_cast<s32>(r & 1), c1 = c0 + static_cast<s32>(c & 1);
          for (u32 k = 0; k < 3; ++k) {
            const f32 top = 0.5f * (OceanCell(grid, current, r0, c0)[k] + OceanCell(grid, current, r0, c1)[k]);
            const f32 bottom = 0.5f * (OceanCell(grid, current, r1, c0)[k] + OceanCell(grid, current, r1, c1)[k]);
            next[3 * (r * fine + c) + k] = 0.5f * (top + bottom);
          }
        }
      ++current;
    }
    grid = next;
  }
  const u32 displaySide = 1u << display, stride = displaySide + 1;
  // The loops include displaySide itself, which OceanCell wraps to 0. OceanSampleTile relies on
  // this extra row and column.
  for (u32 r = 0; r <= displaySide; ++r)
    for (u32 c = 0; c <= displaySide; ++c)
      std::memcpy(simulation->tile + 3 * (r * stride + c),
                  OceanCell(grid, display, static_cast<s32>(r), static_cast<s32>(c)), 12);
}

void RX3_OceanSimulate(RX3_OceanSimulation* simulation, RX3_OceanSurface* surface, f32 t) {
  // The phase comes from absolute time, not from a sum of steps, so skipped frames do not slow the
  // waves, but changing the speed while running would make them jump.
  simulation->phase = simulation->speed * t;
  OceanSpectrumTransform(simulation->plan, simulation->height, simulation->displacementX, simulation->displacementY,
                         simulation->phase);
  RX3_OceanBuildTile(simulation);
  if (surface->gpuMode) {
    // The texture after the current one is written, and rotation moves on to it afterwards;
    // OceanPassChain samples displacement[rotation]. With three textures the write stays away from
    // the two used most recently.
    const u32 next = (surface->rotation + 1) % 3;
    RX3_Texture* texture = surface->displacement[next];
    void* data = nullptr;
    u32 pitch = 0;
    if (texture && texture->Lock(&data, &pitch, 0, 0, 1) && data) {
      const u32 side = 1u << simulation->displayLevel, stride = side + 1;
      // The tile's repeated border is left out: the texture is side × side while the source rows
      // are side + 1 long. Destination rows follow the pitch, which may exceed side × 16 bytes.
      for (u32 r = 0; r < side; ++r) {
        f32* texel = reinterpret_cast<f32*>(static_cast<u8*>(data) + r * pitch);
        for (u32 c = 0; c < side; ++c, texel += 4) {
          std::memcpy(texel, simulation->tile + 3 * (r * stride + c), 12);
          texel[3] = 1.0f;
        }
      }
      texture->Unlock();
    }
    surface->rotation = next;
  } else {
    surface->rotation = (surface->rotation + 1) % 3;
  }
}

// ---- projector ----

bool RX3_OceanProjectCorners(RX3_OceanSimulation* simulation, const mth::Matrix44& camera, f32 scaleX, f32 scaleY,
                             f32 farDistance) {
  // Finds the part of the water plane in view and reduces it to four corners. The camera matrix is
  // read by rows: right, up, forward, position. When no water is in view it returns false, clears
  // gridValid and leaves the old corners untouched.
  const f32* right = camera.m[0];
  const f32* up = camera.m[1];
  const f32* forward = camera.m[2];
  const f32* eye = camera.m[3];
  const f32 level = simulation->waterLevel;
  const f32 marginX = 0.5f * simulation->cellSize * static_cast<f32>(simulation->gridWidth);
  const f32 marginY = 0.5f * simulation->cellSize * static_cast<f32>(simulation->gridHeight);
  // The inverse of a projection scale is the tangent of the half angle, here widened by 5 and 4
  // percent. A horizontal scale of 2 gives 1.05 / 2 = 0.525.
  const f32 tanX = 1.05f / (scaleX != 0.0f ? scaleX : 1.0f);
  const f32 tanY = 1.04f / (scaleY != 0.0f ? scaleY : 1.0f);
  // Side planes of the widened frustum pushed out by the margins, and the far plane.
  f32 normals[5][3];
  f32 distances[5];
  const f32 sides[4][3] = {{1.0f, 0.0f, tanX}, {-1.0f, 0.0f, tanX}, {0.0f, 1.0f, tanY}, {0.0f, -1.0f, tanY}};
  for (u32 p = 0; p < 4; ++p) {
    for (u32 k = 0; k < 3; ++k)
      normals[p][k] = sides[p][0] * right[k] + sides[p][1] * up[k] - sides[p][2] * forward[k];
    // A point passes when its sideways offset from the eye is at most tan × depth + margin. The
    // normals are not unit length, so the margin is measured along the camera's right or up axis.
    // There is no near plane: opposite sides meet at depth −margin / tan, behind the eye.
    distances[p] = OceanDot(eye, normals[p]) + (p < 2 ? marginX : marginY);
  }
  std::memcpy(normals[4], forward, 12);
  distances[4] = OceanDot(eye, forward) + farDistance;

  const f32 half = 4.0f * farDistance;
  // Starts from a square around the eye on the water plane and cuts it down plane by plane. A cut
  // adds at most one point to a convex polygon, so 4 corners and 5 planes need at most 9 of the 12
  // places.
  f32 polygon[2][12][3] = {{{eye[0] - half, eye[1] - half, level},
                            {eye[0] + half, eye[1] - half, level},
                            {eye[0] + half, eye[1] + half, level},
                            {eye[0] - half, eye[1] + half, level}}};
  u32 count = 4, which = 0;
  for (u32 p = 0; p < 5 && count != 0; ++p) {
    count = OceanClipPolygon(polygon[which], count, normals[p], distances[p], polygon[which ^ 1]);
    which ^= 1;
  }
  simulation->gridValid = count >= 3;
  if (!simulation->gridValid) return false;
  f32(*points)[3] = polygon[which];
  // Down to four corners: drop the vertex whose triangle with its neighbours is smallest
  // (the kept corners stay inside the clipped region).
  while (count > 4) {
    u32 best = 0;
    f32 bestArea = 0.0f;
    for (u32 i = 0; i < count; ++i) {
      const f32* a = points[(i + count - 1) % count];
      const f32* b = points[i];
      const f32* c = points[(i + 1) % count];
      // This is twice the triangle's area, which is enough for a comparison. z is left out because
      // the points share the water level. Repeated points give 0 and are dropped first.
      const f32 area = std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
      if (i == 0 || area < bestArea) best = i, bestArea = area;
    }
    for (u32 i = best; i + 1 < count; ++i) std::memcpy(points[i], points[i + 1], 12);
    --count;
  }
  // A triangle becomes a quad by repeating its last point, so one edge of the grid shrinks to zero
  // length.
  if (count == 3) std::memcpy(points[3], points[2], 12), count = 4;
  // The walk starts at the first corner below the average along the view whose predecessor is not.
  f32 along[4], average = 0.0f;
  // Distances 5, 1, 2, 9 average 4.25, so the walk starts at the second point and gives 1, 2, 9,
  // 5. Corners 0 and 1 are then the near edge and 2 and 3 the far one, with 3 beside 0, as
  // RX3_OceanBuildGrid expects. If the four are equal, as when looking straight down, it starts at
  // point 0.
  for (u32 i = 0; i < 4; ++i) average += (along[i] = OceanDot(points[i], forward)) * 0.25f;
  u32 start = 0;
  for (u32 i = 0; i < 4; ++i)
    if (along[i] < average && along[(i + 3) % 4] >= average) {
      start = i;
      break;
    }
  for (u32 i = 0; i < 4; ++i) std::memcpy(simulation->corners[i], points[(start + i) % 4], 12);
  return true;
}

u32 RX3_OceanShade(f32 cosine) {
  if (cosine < 0.0f) cosine = 0.0f;
  const f32 value = std::clamp(256.0f - 255.0f * std::fabs(cosine), 0.0f, 255.0f);
  const u32 grey = static_cast<u32>(value);
  return 0xFF000000u | (grey << 16) | (grey << 8) | grey;
}

// Fills the CPU grid's positions, heights, normals and colours. It needs this frame's corners and
// water level and a filled tile; without valid corners the arrays keep their old contents.
void RX3_OceanBuildGrid(RX3_OceanSimulation* simulation, const mth::Vector3& eye) {
  const u32 width = simulation->gridWidth, height = simulation->gridHeight;
  if (!simulation->gridValid || width < 2 || height < 2) return;
  const f32 eyeXYZ[3] = {eye.x, eye.y, eye.z};
  const f32(*corner)[3] = simulation->corners;
  // Distances of the near and far rows for the perspective-correct walk.
  const f32 nearDepth = std::max(std::fabs(simulation->waterLevel - eye.z) +
                                     std::hypot(0.5f * (corner[0][0] + corner[1][0]) - eye.x,
                                                0.5f * (corner[0][1] + corner[1][1]) - eye.y),
                                 1.0e-3f);
  const f32 farDepth = std::max(std::fabs(simulation->waterLevel - eye.z) +
                                    std::hypot(0.5f * (corner[2][0] + corner[3][0]) - eye.x,
                                               0.5f * (corner[2][1] + corner[3][1]) - eye.y),
                                1.0e-3f);
  const f32 inverseCell = 1.0f / simulation->cellSize;
  constexpr f32 kCos = 0.9848077f, kSin = 0.17364818f;
  for (u32 r = 0; r < height; ++r) {
    const f32 v = static_cast<f32>(r) / static_cast<f32>(height - 1);
    // Weighting by inverse distance crowds the rows toward the eye. With distances 10 and 90 the
    // middle row, v = 0.5, gets weights 0.05 and 0.00556, so rowT = 0.1: a tenth of the way out
    // instead of half.
    const f32 wNear = (1.0f - v) / nearDepth, wFar = v / farDepth;
    const f32 rowT = wFar / (wNear + wFar);
    for (u32 c = 0; c < width; ++c) {
      const f32 u = static_cast<f32>(c) / static_cast<f32>(width - 1);
      f32 point[3];
      for (u32 k = 0; k < 3; ++k) {
        const f32 nearPoint = corner[0][k] + (corner[1][k] - corner[0][k]) * u;
        // Corner 3 lies beside corner 0, so the far edge runs from 3 to 2. Walking it from 2 to 3
        // would twist the grid.
        const f32 farPoint = corner[3][k] + (corner[2][k] - corner[3][k]) * u;
        point[k] = nearPoint + (farPoint - nearPoint) * rowT;
      }
      f32 sample[3] = {};
      const f32 x = point[0] * inverseCell, y = point[1] * inverseCell;
      OceanSampleTile(*simulation, x + 4.0f, y + 4.0f, sample);
      // A second layer is added, read with coordinates turned by 10 degrees and scaled by 0.9. The
      // two layers repeat along different axes, which makes the tiling less visible.
      OceanSampleTile(*simulation, 0.9f * (x * kCos - y * kSin) + 4.0f, 0.9f * (x * kSin + y * kCos) + 4.0f, sample);
      const u32 i = r * width + c;
      f32* p = simulation->positions + 3 * i;
      p[0] = point[0] + sample[0] * simulation->displacementScale;
      p[1] = point[1] + sample[1] * simulation->displacementScale;
      p[2] = simulation->waterLevel + sample[2] * simulation->displacementScale;
      simulation->heights[i] = sample[2];
    }
  }
  // Normals need their neighbours' final positions, hence a second pass over the grid.
  for (u32 r = 0; r < height; ++r)
    for (u32 c = 0; c < width; ++c) {
      const u32 i = r * width + c;
      const f32* p = simulation->positions + 3 * i;
      // Right and lower neighbours; the last column and row look back instead.
      const bool lastColumn = c + 1 == width, lastRow = r + 1 == height;
      const f32* right = simulation->positions + 3 * (lastColumn ? i - 1 : i + 1);
      const f32* down = simulation->positions + 3 * (lastRow ? i - width : i + width);
      f32 a[3], b[3];
      // Looking back reverses the difference, so it is negated: in the last column a becomes p
      // minus its left neighbour and still points toward rising columns.
      for (u32 k = 0; k < 3; ++k) a[k] = (right[k] - p[k]) * (lastColumn ? -1.0f : 1.0f);
      for (u32 k = 0; k < 3; ++k) b[k] = (down[k] - p[k]) * (lastRow ? -1.0f : 1.0f);
      f32* normal = simulation->normals + 3 * i;
      normal[0] = a[1] * b[2] - a[2] * b[1];
      normal[1] = a[2] * b[0] - a[0] * b[2];
      normal[2] = a[0] * b[1] - a[1] * b[0];
      // The sign of the cross product depends on which way the corners wind. Flipping keeps the
      // normals facing up.
      if (normal[2] < 0.0f)
        for (u32 k = 0; k < 3; ++k) normal[k] = -normal[k];
      OceanNormalize(normal);
      f32 toEye[3] = {eyeXYZ[0] - p[0], eyeXYZ[1] - p[1], eyeXYZ[2] - p[2]};
      OceanNormalize(toEye);
      simulation->colours[i] = RX3_OceanShade(OceanDot(toEye, normal));
    }
}

void RX3_OceanFillCpuVertices(const RX3_OceanSimulation& simulation, void* out) {
  const u32 width = simulation.gridWidth, height = simulation.gridHeight;
  u8* bytes = static_cast<u8*>(out);
  for (u32 r = 0; r < height; ++r)
    for (u32 c = 0; c < width; ++c, bytes += kOceanCpuStride) {
      const u32 i = r * width + c;
      f32 vertex[10];
      std::memcpy(vertex, simulation.positions + 3 * i, 12);
      std::memcpy(vertex + 3, simulation.normals + 3 * i, 12);
      vertex[6] = static_cast<f32>(c) / static_cast<f32>(width);
      vertex[7] = static_cast<f32>(r) / static_cast<f32>(height);
      vertex[8] = simulation.heights[i];
      vertex[9] = 0.0f;
      const u32 colour = simulation.colours[i];
      // Exchanges the red and blue bytes and keeps green and alpha: 0xFF112233 becomes 0xFF332211.
      // The greys from RX3_OceanShade are the same either way.
      const u32 swapped = (colour & 0xFF00FF00u) | ((colour >> 16) & 0xFFu) | ((colour & 0xFFu) << 16);
      std::memcpy(bytes, vertex, 40);
      std::memcpy(bytes + 40, &swapped, 4);
    }
}

// ---- drawing ----

namespace {

// Draws one full-screen pass from input into target on a context of its own, popped afterwards.
// Input and target must be different textures. extra fills one more pixel shader register when
// given.
void OceanPass(RX3_Renderer* renderer, GRD_Device* device, const RX3_Ocean::WaterState& water,
               const RX3_OceanSurface& surface, RX3_Texture* target, RX3_Texture* input, u8 technique,
               const f32* extra) {
  if (RX3_RenderContext* context = renderer->PushContext()) context->SetColorTarget(0, target, 0, 0);
  renderer->ApplyContext();
  renderer->BindTextureWithSampler(0, input, 1);
  device->BindTechnique(water.effect, technique, 0, 0, 0, 0);
  device->SetPixelShaderConstants(surface.passRegister, &surface.passBlock[0][0], 14);
  if (extra) device->SetPixelShaderConstants(kOceanDryRegister, extra, 1);
  RX3_DrawFullScreenQuad();
  renderer->PopContext();
}

// Packs the projector's corners and the settings into the constants that the passes share. It has
// to run after RX3_OceanProjectCorners; rows not written here stay zero.
void OceanFillPassBlock(RX3_OceanSimulation& simulation, RX3_OceanSurface& surface, const f32* eye) {
  f32(*block)[4] = surface.passBlock;
  std::memset(block, 0, sizeof(surface.passBlock));
  for (u32 i = 0; i < 4; ++i) {
    std::memcpy(block[i], simulation.corners[i], 12);
    block[i][3] = 1.0f;
  }
  const f32 n = static_cast<f32>(surface.resolution);
  const f32 step = surface.resolution > 1 ? 1.0f / (n - 1.0f) : 0.0f;
  block[4][0] = block[4][1] = step;
  block[5][0] = block[5][1] = 1.0f / simulation.cellSize;
  block[5][2] = 4.0f;
  block[5][3] = 0.088632695f;
  block[6][0] = 0.015628336f;
  block[6][1] = n;
  // The grid centre snapped to 1/1024 of a cell, so that the pattern does not swim.
  const f32 snap = simulation.cellSize / 1024.0f;
  const f32 cx = 0.25f * (simulation.corners[0][0] + simulation.corners[1][0] + simulation.corners[2][0] +
                          simulation.corners[3][0]);
  const f32 cy = 0.25f * (simulation.corners[0][1] + simulation.corners[1][1] + simulation.corners[2][1] +
                          simulation.corners[3][1]);
  block[6][2] = std::floor(cx / snap) * snap;
  block[6][3] = std::floor(cy / snap) * snap;
  block[7][0] = simulation.displacementScale;
  block[7][1] = simulation.waterLevel;
  block[8][0] = eye[0], block[8][1] = eye[1], block[8][2] = eye[2], block[8][3] = 1.0f;
}

// Positions come first because the normals and foam passes read them. Blur and foam both go
// through TempForBlur, since a pass must not read the target it writes, so the blur has to finish
// before the foam reuses that target.
void OceanPassChain(RX3_Renderer* renderer, GRD_Device* device, const RX3_Ocean::WaterState& water,
                    RX3_OceanSurface& surface) {
  RX3_Texture** targets = surface.targets;
  RX3_Texture* current = surface.displacement[surface.rotation];
  renderer->UnbindTextures(0, 9);
  device->SetCullMode(0);
  renderer->SetDepthStencilPreset(1, 0);
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  // Scale and offset that map the ground square to 0..1. With half size 50 and centre 100 the
  // scale is 0.01 and the offset −0.5, so x = 50 maps to 0 and x = 150 to 1. A missing size counts
  // as 1.
  const f32 halfScale = 0.5f / (surface.groundHalfSize > 0.0f ? surface.groundHalfSize : 1.0f);
  const f32 dry[4] = {halfScale, halfScale, 0.5f - halfScale * surface.groundCentre[0],
                      0.5f - halfScale * surface.groundCentre[1]};
  const u8* technique = water.techniques;
  OceanPass(renderer, device, water, surface, targets[kOceanPositionAndFoam], current,
            technique[kOceanTechPositionAndFoam], nullptr);
  OceanPass(renderer, device, water, surface, targets[kOceanDryPosition], current, technique[kOceanTechDryPosition],
            dry);
  OceanPass(renderer, device, water, surface, targets[kOceanUVs], current, technique[kOceanTechUVs], nullptr);
  OceanPass(renderer, device, water, surface, targets[kOceanNormalsAndColor], targets[kOceanPositionAndFoam],
            technique[kOceanTechNormalsAndColor], nullptr);
  if (surface.blur) {
    OceanPass(renderer, device, water, surface, targets[kOceanTempForBlur], targets[kOceanNormalsAndColor],
              technique[kOceanTechBlur], nullptr);
    OceanPass(renderer, device, water, surface, targets[kOceanNormalsAndColor], targets[kOceanTempForBlur],
              technique[kOceanTechBlur], nullptr);
  }
  // The foam technique runs twice, out to the temporary target and back, so its result ends up in
  // PositionAndFoam, which the surface draw binds.
  OceanPass(renderer, device, water, surface, targets[kOceanTempForBlur], targets[kOceanPositionAndFoam],
            technique[kOceanTechFoam], nullptr);
  OceanPass(renderer, device, water, surface, targets[kOceanPositionAndFoam], targets[kOceanTempForBlur],
            technique[kOceanTechFoam], nullptr);
  device->SetCullMode(0);
  renderer->SetDepthStencilPreset(4, 0);
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  // The frame's own context goes back to the device (the chain left a water target bound).
  renderer->GetContext();
  renderer->ApplyContext();
}

// The four rows go out as stored, without a transpose, so a matrix occupies registers reg to reg +
// 3.
void OceanVertexMatrix(GRD_Device* device, u32 reg, const mth::Matrix44& matrix) {
  device->SetVertexShaderConstants(reg, &matrix.m[0][0], 4);
}

// The vertex buffer holds just grid coordinates; the shape comes from four pass targets bound as
// vertex textures. OceanPassChain has to run first in the same frame, before the targets return to
// the pool.
void OceanSurfaceGpu(RX3_Renderer* renderer, GRD_Device* device, const RX3_Ocean::WaterState& water,
                     RX3_OceanSurface& surface, f32 elapsed, f32 eyeHeight) {
  RX3_Texture** targets = surface.targets;
  const RX3_OceanTarget vertexTargets[4] = {kOceanPositionAndFoam, kOceanUVs, kOceanNormalsAndColor,
                                            kOceanDryPosition};
  for (u32 i = 0; i < 4; ++i)
    device->SetVertexTexture(i, targets[vertexTargets[i]] ? targets[vertexTargets[i]]->GetDeviceTexture() : nullptr);
  const u32 samplers[5] = {0, 1, 5, 4, 8};
  for (u32 i = 0; i < 5; ++i) renderer->BindTextureWithSampler(samplers[i], surface.materials[i], i < 3 ? 6 : 5);
  device->BindTechnique(water.effect, water.techniques[kOceanTechSurfaceGpu], 0, 0, 0, 0);
  OceanVertexMatrix(device, 0, renderer->GetViewMatrix());
  OceanVertexMatrix(device, 4, renderer->GetProjectionMatrix());
  OceanVertexMatrix(device, 8, renderer->GetWorldMatrix());
  const f32 time[4] = {elapsed, elapsed, elapsed, elapsed};
  device->SetVertexShaderConstants(kOceanTimeRegister, time, 1);
  // −1 when the eye is under water: a level of 20 with the eye at 15 gives −1. Equal heights count
  // as above.
  const f32 side[4] = {surface.waterLevel > eyeHeight ? -1.0f : 1.0f, 0.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstants(kOceanSideRegister, side, 1);
  device->SetPixelShaderConstants(surface.surfaceRegister, &surface.surfaceBlock[0][0], 8);
  renderer->SetDepthStencilPreset(4, 0);
  renderer->SetBlendPreset(1);
  device->SetCullMode(0);
  device->SetVertexDeclaration(surface.gpuDeclaration->Build(), 0);
  device->SetStreamSource(0, surface.gpuChunk->buffer, kOceanGpuStride, surface.gpuChunk->offset);
  device->SetIndices(surface.indices->buffer);
  const u32 n = surface.resolution;
  device->DrawIndexedPrimitive(0, 0, 0, n * n, 0, surface.triangleCount);
  device->SetCullMode(1);
  renderer->UnbindTextures(0, 9);
  renderer->SetBlendPreset(0);
}

// Copies the arrays filled by RX3_OceanBuildGrid into one of the two buffers and draws from it;
// the index flips so that the next call takes the other.
void OceanSurfaceCpu(RX3_Renderer* renderer, GRD_Device* device, const RX3_Ocean::WaterState& water,
                     RX3_OceanSimulation& simulation, RX3_OceanSurface& surface) {
  RX3_GeometryChunk* chunk = surface.cpuChunks[surface.cpuChunkIndex];
  surface.cpuChunkIndex ^= 1;
  if (void* data = RX3_DynamicBuffer::LockChunkStatic(chunk)) {
    RX3_OceanFillCpuVertices(simulation, data);
    RX3_DynamicBuffer::UnlockChunk(chunk);
  }
  device->SetVertexDeclaration(surface.cpuDeclaration->Build(), 0);
  device->SetStreamSource(0, chunk->buffer, kOceanCpuStride, chunk->offset);
  device->SetIndices(surface.indices->buffer);
  renderer->BindTextureWithSampler(0, surface.materials[0], 6);
  renderer->BindTextureWithSampler(1, surface.materials[1], 6);
  device->BindTechnique(water.effect, water.techniques[kOceanTechSurfaceCpu], 0, 0, 0, 0);
  mth::Matrix44 viewProjection;
  viewProjection.Mul4x4(renderer->GetViewMatrix(), renderer->GetProjectionMatrix());
  // The register layout differs from the GPU path: world at 0, the combined view and projection at
  // 4 and the previous frame's camera at 80, where the other path has view, projection and world
  // at 0, 4 and 8.
  OceanVertexMatrix(device, 0, renderer->GetWorldMatrix());
  OceanVertexMatrix(device, 4, viewProjection);
  OceanVertexMatrix(device, 80, surface.camera);
  renderer->SetDepthStencilPreset(4, 0);
  renderer->SetBlendPreset(1);
  device->SetCullMode(0);
  const u32 n = surface.resolution;
  device->DrawIndexedPrimitive(0, 0, 0, n * n, 0, surface.triangleCount);
  renderer->UnbindTextures(0, 9);
  renderer->SetBlendPreset(0);
  if (device->IsWireframe()) device->SetWireframe(false);
}

}  // namespace

// Does nothing until RX3_OceanConfigure has succeeded with a resolution above 0. The steps depend
// on each other: the grid needs the corners and the tile, and the targets must be held until the
// surface is drawn.
void RX3_OceanRenderFrame(RX3_Ocean* ocean) {
  RX3_Ocean::WaterState& water = ocean->GetWater();
  RX3_OceanSimulation* simulation = RX3_OceanGetSimulation(ocean);
  RX3_OceanSurface* surface = RX3_OceanGetSurface(ocean);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr;
  // Nothing to draw: no zero-sized target or draw is asked for.
  if (!simulation || !surface || surface->resolution == 0 || water.effect == RX3_Ocean::kNoEffect || !device ||
      !pool || !surface->indices)
    return;
  const u32 n = surface->resolution;
  // 1.
  for (u32 i = 0; i < kOceanTargetCount; ++i) {
    if (surface->targets[i]) continue;
    const bool ground = i == kOceanGroundZ;
    // The pass targets have one texel per grid point, so their size follows the resolution; the
    // ground target has a fixed size.
    surface->targets[i] = pool->Acquire(kOceanTargetNames[i], 0, ground ? kOceanGroundZSize : n,
                                        ground ? kOceanGroundZSize : n, ground ? kOceanFormatHalf2 : kOceanFormatFloat4,
                                        0, nullptr, 0, 1, 1, 0);
  }
  // 2.
  const f32 elapsed = TimerElapsedSeconds();
  // With simulate off, the last tile and displacement texture stay in use and the waves stand
  // still.
  if (surface->simulate) RX3_OceanSimulate(simulation, surface, elapsed);
  // 3. The projector works from the camera of the previous frame.
  simulation->waterLevel = surface->waterLevel;
  const mth::Matrix44& projection = renderer->GetProjectionMatrix();
  const mth::Vector3 eye = surface->camera.GetRow(3);
  RX3_OceanProjectCorners(simulation, surface->camera, projection.m[0][0], projection.m[1][1],
                          kOceanFarScale * surface->farSetting);
  // 4.
  if (simulation->gridValid) {
    if (surface->gpuMode) {
      const f32 eyeXYZ[3] = {eye.x, eye.y, eye.z};
      OceanFillPassBlock(*simulation, *surface, eyeXYZ);
      OceanPassChain(renderer, device, water, *surface);
      OceanSurfaceGpu(renderer, device, water, *surface, elapsed, eye.z);
    } else {
      RX3_OceanBuildGrid(simulation, eye);
      OceanSurfaceCpu(renderer, device, water, *simulation, *surface);
    }
  }
  // 5.
  surface->camera = renderer->GetDefaultView()->GetMatrix();
  water.frameCount++;
  // 6.
  RX3_OceanReleaseTargets(ocean);
}

// The water surface of an ocean visual. Each frame borrows six named targets from the
// render-target pool, advances the wave simulation (spectrum transform, then the
// displacement texture of the three in rotation or the CPU displacement grid), lays the
// screen-projected grid over the water plane and draws it: either through a chain of
// full-screen passes into float targets that the surface's vertex shader reads, or from a
// vertex buffer filled on the CPU. The ocean carries the simulation record and the surface
// resources; RX3_OceanConfigure makes them.
// Threads: the thread that draws, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_ocean.h"
#include "contrib/rx3/sources/water/rx3_oceanspectrum.h"
#include "engine/base/math/matrix.h"

class RX3_Texture;
class GRD_VertexDeclaration;
struct RX3_GeometryChunk;
struct RX3_IndexChunk;

// Render targets of the frame, in the order they are acquired.
enum RX3_OceanTarget : u32 {
  kOceanPositionAndFoam,
  kOceanDryPosition,
  kOceanUVs,
  kOceanNormalsAndColor,
  kOceanTempForBlur,
  kOceanGroundZ,
  kOceanTargetCount
};

// Techniques of the ocean's effect (indices into RX3_Ocean::WaterState::techniques).
enum RX3_OceanTechnique : u32 {
  kOceanTechPositionAndFoam,
  kOceanTechDryPosition,
  kOceanTechUVs,
  kOceanTechNormalsAndColor,
  kOceanTechFoam,
  kOceanTechBlur,
  kOceanTechSurfaceGpu,
  kOceanTechSurfaceCpu
};

// The wave simulation of one ocean: the spectrum plan and its outputs, the displacement
// grid at the display level and the projected grid's work arrays.
struct RX3_OceanSimulation {
  RX3_OceanSimulation() = default;
  RX3_OceanSimulation(const RX3_OceanSimulation&) = delete;
  RX3_OceanSimulation& operator=(const RX3_OceanSimulation&) = delete;
  ~RX3_OceanSimulation();

  RX3_OceanSpectrumPlan plan;  // plan.N is the simulation level L
  u32 displayLevel = 0;
  f32* height = nullptr;        // 2^(2L) complex
  f32* displacementX = nullptr;  // 2^(2L) complex, or null without horizontal displacement
  f32* displacementY = nullptr;
  f32* pyramid[2] = {};          // (x, y, h) work grids, side max(2^L, 2^display)
  f32* tile = nullptr;           // (2^display + 1)^2 × (x, y, h): the last row and column repeat the first
  f32 speed = 1.0f;
  f32 phase = 0.0f;
  // Projected grid.
  u32 gridWidth = 0, gridHeight = 0;
  f32* positions = nullptr;  // 3 f32 per vertex
  f32* normals = nullptr;    // 3 f32 per vertex
  f32* heights = nullptr;    // the summed, unscaled height per vertex
  u32* colours = nullptr;    // A8R8G8B8 per vertex
  f32 cellSize = 1.0f;
  f32 displacementScale = 1.0f;
  f32 waterLevel = 0.0f;
  f32 corners[4][3] = {};
  bool gridValid = false;
};

// The surface side: modes, shader constants, targets, textures and geometry.
struct RX3_OceanSurface {
  RX3_OceanSurface() = default;
  RX3_OceanSurface(const RX3_OceanSurface&) = delete;
  RX3_OceanSurface& operator=(const RX3_OceanSurface&) = delete;
  ~RX3_OceanSurface();

  bool gpuMode = false;
  bool blur = false;
  bool simulate = true;
  bool wireframe = false;
  u16 passRegister = 0;     // first pixel register of the 14 pass constants
  u16 surfaceRegister = 24;  // first pixel register of the 8 surface constants
  f32 passBlock[14][4] = {};
  f32 surfaceBlock[8][4] = {};
  RX3_Texture* targets[kOceanTargetCount] = {};
  RX3_Texture* displacement[3] = {};  // owned, A32B32G32R32F, 2^display square
  u32 rotation = 0;
  RX3_Texture* materials[5] = {};  // not owned: pixel samplers 0, 1, 5 (preset 6), 4, 8 (preset 5)
  u16 resolution = 0;              // N: the grid is N × N vertices and the pass targets N × N texels
  u32 triangleCount = 0;
  RX3_IndexChunk* indices = nullptr;
  RX3_GeometryChunk* cpuChunks[2] = {};
  u32 cpuChunkIndex = 0;
  RX3_GeometryChunk* gpuChunk = nullptr;
  GRD_VertexDeclaration* gpuDeclaration = nullptr;
  GRD_VertexDeclaration* cpuDeclaration = nullptr;
  // The water-plane record: its height is the water level; the ground texture covers the
  // square of that half size around the centre.
  f32 waterLevel = 0.0f;
  f32 groundCentre[2] = {};
  f32 groundHalfSize = 1024.0f;
  f32 farSetting = 10.0f;  // the projector's far distance is 180 × this
  mth::Matrix44 camera;     // the renderer's camera matrix at the end of the last frame
};

// How an ocean is set up (tests and the water type use it).
struct RX3_OceanConfig {
  bool gpuMode = false;
  bool blur = false;
  bool simulate = true;
  u8 effect = RX3_Ocean::kNoEffect;
  u8 techniques[8] = {0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F};  // RX3_OceanTechnique order
  u16 resolution = 64;       // at most 256 (16-bit indices); 0 draws nothing
  u32 simulationLevel = 5;   // L, at most 10
  u32 displayLevel = 5;      // at most 10
  bool displacement = true;  // horizontal displacement spectra
  RX3_OceanSpectrumShape spectrum;
  f32 speed = 1.0f;
  f32 cellSize = 1.0f;
  f32 displacementScale = 1.0f;
  f32 waterLevel = 0.0f;
  f32 farSetting = 10.0f;
  RX3_Texture* materials[5] = {};
};

// Makes the ocean's simulation record and surface resources from the configuration (the
// previous ones are released first). False when a level or the resolution is out of range
// or a resource cannot be made; the ocean then has none and draws nothing.
bool RX3_OceanConfigure(RX3_Ocean* ocean, const RX3_OceanConfig& config);
RX3_OceanSimulation* RX3_OceanGetSimulation(RX3_Ocean* ocean);
RX3_OceanSurface* RX3_OceanGetSurface(RX3_Ocean* ocean);

// The frame of the ocean's render hook. Nothing without a grid resolution, a simulation
// record or an effect.
void RX3_OceanRenderFrame(RX3_Ocean* ocean);
// Gives held targets back to the pool.
void RX3_OceanReleaseTargets(RX3_Ocean* ocean);
// Returns the geometry chunks, the index chunk, the declarations and the displacement textures.
void RX3_OceanReleaseBuffers(RX3_Ocean* ocean);

// Steps of the frame, open for tests.
// The simulation step at time t: transform, displacement upload (GPU) or tile (CPU), rotation.
void RX3_OceanSimulate(RX3_OceanSimulation* simulation, RX3_OceanSurface* surface, f32 t);
// Fills the (2^display + 1)^2 tile from the transform outputs, through the pyramid when the
// levels differ.
void RX3_OceanBuildTile(RX3_OceanSimulation* simulation);
// The projector's four corners from the camera (rows: right, up, forward, position) and the
// projection scales; false when the water plane is not in view.
bool RX3_OceanProjectCorners(RX3_OceanSimulation* simulation, const mth::Matrix44& camera, f32 scaleX, f32 scaleY,
                             f32 farDistance);
// The CPU grid: positions, displacement samples, normals and colours.
void RX3_OceanBuildGrid(RX3_OceanSimulation* simulation, const mth::Vector3& eye);
// The grey of a vertex: clamp(256 − 255 × |cos θ|, 0, 255); cos θ is taken as 0 when the
// normal faces away from the viewer.
u32 RX3_OceanShade(f32 cosine);
// 44-byte CPU vertices of the grid (red and blue of the colour swapped).
void RX3_OceanFillCpuVertices(const RX3_OceanSimulation& simulation, void* out);

// The host side of the GPU path for tests and the program's report: the data of one
// dispatch (the bound buffers' bytes), its upload into buffers of a device, the dispatch
// and the read-back; and the gathering of a grid cloth into it (its packed particles, its
// binary constraints in conflict-free batches, its settings, colliders and op string).
// Nothing in the solver calls it: the system has no dispatch of its own.
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "motion/cloth/gpu/clothgpu.h"
#include "platform/d3d11/clothgpudevice.h"

namespace Motion {

class ClothGpuData;
class GridCloth;

struct ClothGpuFrame {
  // The bound buffers' contents, t0 to t6 then u0 to u2.
  std::vector<u8> definitions, loops, colliders, referenceVertices, referenceNormals, params, mappedMeshes;
  std::vector<u8> data, mappedVertices, mappedNormals;

  ClothGpuDefinition& Definition(u32 group) { return *reinterpret_cast<ClothGpuDefinition*>(&definitions[256u * group]); }
  // Appends a zeroed definition (no reference vertices) and answers its group.
  u32 AddDefinition();
  // Appends bytes to a buffer at a 4-byte boundary and answers their offset.
  static u32 Append(std::vector<u8>& buffer, const void* bytes, u32 size);

  // Makes the device's buffers from the contents (an empty buffer binds nothing), runs
  // groups groups of the shader and reads the three output buffers back. False when the
  // device refused a buffer or the dispatch.
  bool Dispatch(pd3d11::ClothGpuDevice& device, pd3d11::ClothGpuShader* shader, u32 groups);
};

// Gathers a grid cloth as a new definition of the frame: its particles (driven when w < 0)
// as current, previous and reference positions; the active constraints of its three
// binary groups in batches of threads words, each batch touching a particle once, which
// give the result of solving them one after another; its damping, gravity, maximum speed
// and stiffness; the colliders and the op string. False, with nothing added, for a cloth
// the program cannot hold (more than 2,046 particles or 64 colliders).
// With record (the cloth's GPU data record, its words batched for threads), its binary
// words and neighbour fans are taken instead (room for the normals beside them); false when
// its counts do not fit threads or the cloth.
bool GatherGridCloth(const GridCloth& cloth, const Collider* colliders, u32 colliderCount, f32 dt, const u8* ops,
                     u32 opCount, u32 threads, ClothGpuFrame& frame, u32* group,
                     const ClothGpuData* record = nullptr);
// The decoded normal of particle i of the group (after an op 8).
void GpuNormalOf(const ClothGpuFrame& frame, u32 group, u32 i, f32 normal[3]);
// A grid cloth's GPU data record as the pack tool writes it: its particle count padded to
// 16, its three binary groups' active constraints in batches of threads words (as above),
// and with normals the neighbour fans of its particles (ClothFanOf). The share is laid out
// from the allocator (none without a device). False for a cloth the program cannot hold or
// when an array could not be had.
bool BuildGridGpuData(const GridCloth& cloth, u32 threads, ClothGpuData& data);
// The neighbour fan of particle i of a grid from its cells' triangles: the neighbours in
// the order the triangles around it chain (each triangle (i, u, v) in its winding, the next
// one starting at v), at most ten, a piece of the fan that does not join the last starting
// after a gap; mask bit j - 1 set when neighbours j and j + 1 span a triangle (neighbours 0
// and 1 always do). False for a particle in no triangle.
bool ClothFanOf(const GridCloth& cloth, u32 i, u16 neighbours[10], u8* mask);

// Puts the group's positions back into the cloth's particles (w kept).
void ScatterGridCloth(const ClothGpuFrame& frame, u32 group, GridCloth& cloth);

}  // namespace Motion

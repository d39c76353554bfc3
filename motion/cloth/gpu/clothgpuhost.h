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
bool GatherGridCloth(const GridCloth& cloth, const Collider* colliders, u32 colliderCount, f32 dt, const u8* ops,
                     u32 opCount, u32 threads, ClothGpuFrame& frame, u32* group);
// Puts the group's positions back into the cloth's particles (w kept).
void ScatterGridCloth(const ClothGpuFrame& frame, u32 group, GridCloth& cloth);

}  // namespace Motion

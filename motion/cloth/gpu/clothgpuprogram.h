// The GPU cloth solver program: one thread group per cloth definition runs that cloth's
// engine loop, a string of op bytes (solver stages 0 to 18, host commands 100 to 106),
// over the cloth's packed particles held in group-shared memory. Here it is a kernel of
// the compute-device stand-in, built for groups of 64, 128, 256 and 512 threads.
#pragma once

#include <vector>

#include "keel/core/types.h"

namespace pd3d11 {
struct KernelGroup;
}

namespace Motion {

// Packed particles: 21 bits per coordinate (v = q x 0.00005 - 51, so [-51, 53.857]) and
// the driven flag in bit 63. Coordinates outside the range are held at its ends.
u64 EncodeGpuParticle(const f32 v[3], bool driven);
// The same coordinates with the flag of an already packed particle.
u64 ReencodeGpuParticle(u64 packed, const f32 v[3]);
void DecodeGpuParticle(u64 packed, f32 v[3]);
inline bool GpuParticleDriven(u64 packed) { return (packed >> 63) != 0; }
// Packed normals: 10 bits per component, c = q / 511 - 1.
u32 EncodeGpuNormal(const f32 n[3]);
void DecodeGpuNormal(u32 packed, f32 n[3]);
// A packed orientation (x, y | z, w), 16 bits per component, c = u / 32767 - 1.
void EncodeGpuOrientation(const f32 q[4], u32 out[2]);

// The compiled program of a group size (the blob the device makes a shader from).
const std::vector<u8>& ClothGpuProgramBlob(u32 threads);
// Makes the program's kernel known to the devices (once is enough; repeating is harmless).
void RegisterClothGpuProgram();
// The kernel: one thread group over its cloth definition. A definition whose counts or
// offsets do not fit the bound buffers or the working memory (more than 2,046 particles or
// 64 colliders) is refused: the group writes nothing.
void RunClothGpuGroup(const pd3d11::KernelGroup& group);

// Groups run and refused since the last reset, for tests and the report.
struct ClothGpuProgramCounts {
  u32 run = 0;
  u32 refused = 0;
};
ClothGpuProgramCounts GetClothGpuProgramCounts();
void ResetClothGpuProgramCounts();

}  // namespace Motion

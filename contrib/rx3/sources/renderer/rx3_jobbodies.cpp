/*
 * Runs the bodies of three renderer jobs (particle vertices, skinning palettes, particle visual
 * updates) and provides the accessors that fill and read a job descriptor's slots. The side that
 * queues a job stores 32-bit values by input, parameter or output index; the body reads them back
 * by the same index and turns references into pointers. Each body ends by setting the frame's
 * result to 1, even when it found nothing to do.
 */
#include "contrib/rx3/sources/rx3_jobbodies.h"

#include <cstring>

#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/rx3_skinning.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/matrix.h"
#include "keel/memory/ref32.h"

namespace {

// Slot indices from the descriptor's layout: parameters start after inputs and scratch,
// outputs after the parameters.
u32 ParameterSlot(const JobDesc* desc, u32 index) { return desc->layout[3] + index; }
// The slot depends on desc->layout, so the layout must be filled in before a parameter or output
// is set. With layout[5] = 6, output 1 is slot 7.
u32 OutputSlot(const JobDesc* desc, u32 index) { return desc->layout[5] + index; }
constexpr u32 kJobSlotCount = sizeof(JobDesc::params) / sizeof(JobDesc::params[0]);

void SetJobSlot(JobDesc* desc, u32 slot, u32 value, u32 byteSize) {
  // The value takes the low half and the byte size the high half: value 0x1000 with size 64 is
  // stored as 0x0000004000001000. A slot past the array is dropped, and JobSlotValue reads such a
  // slot as 0.
  if (slot < kJobSlotCount) desc->params[slot] = u64(value) | (u64(byteSize) << 32);
}
u32 JobSlotValue(const JobDesc* desc, u32 slot) { return slot < kJobSlotCount ? u32(desc->params[slot]) : 0; }

template <class T>
T* JobSlotPointer(u32 value) {
  return static_cast<T*>(Keel::FromRef32(value));
}

}  // namespace

void RX3_SetJobInput(JobDesc* desc, u32 index, u32 value, u32 byteSize) { SetJobSlot(desc, index, value, byteSize); }
void RX3_SetJobParameter(JobDesc* desc, u32 index, u32 value, u32 byteSize) {
  SetJobSlot(desc, ParameterSlot(desc, index), value, byteSize);
}
void RX3_SetJobOutput(JobDesc* desc, u32 index, u32 value, u32 byteSize) {
  SetJobSlot(desc, OutputSlot(desc, index), value, byteSize);
}
u32 RX3_GetJobInput(const JobDesc* desc, u32 index) { return JobSlotValue(desc, index); }
u32 RX3_GetJobParameter(const JobDesc* desc, u32 index) { return JobSlotValue(desc, ParameterSlot(desc, index)); }
u32 RX3_GetJobOutput(const JobDesc* desc, u32 index) { return JobSlotValue(desc, OutputSlot(desc, index)); }

void RX3_RunParticleFillJob(JobFrame* frame) {
  const JobDesc* desc = frame->desc;
  const void* particles = JobSlotPointer<const void>(RX3_GetJobInput(desc, 0));
  auto* system = JobSlotPointer<RX3_ParticleSystem>(RX3_GetJobParameter(desc, 0));
  void* vertices = JobSlotPointer<void>(RX3_GetJobOutput(desc, 0));
  if (system && system->generator) {
    // A system bound to a generator writes the sprite layout its generator asks for.
    RX3_ParticleSystem::WriteSpritesForJob(system, vertices, particles);
  } else if (system && system->definition) {
    const RX3_ParticleDefinition& definition = *system->definition;
    // The single-vertex flag is tested first and wins when both flags are set. The alternate flag
    // without an alternateLayout falls through to the standard fill.
    if (definition.flags & RX3_ParticleDefinition::kFlagSingleVertex)
      RX3_ParticleSystem::FillJobSingleVertex(system, vertices, particles);
    else if ((definition.flags & RX3_ParticleDefinition::kFlagAlternateLayout) && definition.alternateLayout)
      RX3_ParticleSystem::FillJobAlternate(system, vertices, particles);
    else
      RX3_ParticleSystem::FillJobStandard(system, vertices, particles);
  }
  frame->result = 1;
}

void RX3_RunSkinningPaletteJob(JobFrame* frame) {
  const JobDesc* desc = frame->desc;
  RX3_BuildSkinningPalette(RX3_GetJobParameter(desc, 0), JobSlotPointer<f32>(RX3_GetJobOutput(desc, 0)),
                           JobSlotPointer<const mth::Matrix44>(RX3_GetJobInput(desc, 0)),
                           JobSlotPointer<const u8>(RX3_GetJobInput(desc, 1)),
                           JobSlotPointer<const mth::Matrix44>(RX3_GetJobInput(desc, 2)));
  frame->result = 1;
}

void RX3_RunParticleVisualUpdateJob(JobFrame* frame) {
  const JobDesc* desc = frame->desc;
  auto* visual = JobSlotPointer<RX3_PARticule>(RX3_GetJobParameter(desc, 0));
  // The time step travels as the raw bits of a float, so it is copied bytewise, not converted:
  // 0x3F800000 reads as 1.0.
  const u32 bits = RX3_GetJobParameter(desc, 2);
  f32 timeStep;
  std::memcpy(&timeStep, &bits, sizeof(timeStep));
  if (visual) visual->UpdateEmitters(RX3_GetJobParameter(desc, 1), timeStep);
  frame->result = 1;
}

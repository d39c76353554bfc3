/*
 * Holds the one table of particle operations and queues the job that turns a system's records into
 * sprite vertices. The fill routines look up their table entry when called, so whichever routine
 * is installed at that moment runs, and a null entry yields 0. QueueSpriteJob fills a job
 * description, pushes it to the current job list and registers it with the vertex buffer's
 * tracker; spriteJob then keeps it so that a later layout pass can wait for it.
 */
#include "contrib/rx3/sources/particles/rx3_particles.h"

#include <algorithm>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/rx3_jobbodies.h"
#include "engine/base/jobs/jobscheduler.h"
#include "keel/memory/ref32.h"

namespace {

RX3_ParticleOperations g_ParticleOperations = {};

}  // namespace

const RX3_ParticleOperations& RX3_GetParticleOperations() { return g_ParticleOperations; }

void RX3_SetParticleOperations(const RX3_ParticleOperations* operations) {
  g_ParticleOperations = operations ? *operations : RX3_ParticleOperations{};
}

u32 RX3_ParticleSystem::FillJobSingleVertex(RX3_ParticleSystem* system, void* vertices, const void* particles) {
  const RX3_ParticleOperations::Fill fill = g_ParticleOperations.fillSingleVertex;
  return fill ? fill(system, vertices, particles) : 0;
}

u32 RX3_ParticleSystem::FillJobAlternate(RX3_ParticleSystem* system, void* vertices, const void* particles) {
  const RX3_ParticleOperations::Fill fill = g_ParticleOperations.fillAlternate;
  return fill ? fill(system, vertices, particles) : 0;
}

u32 RX3_ParticleSystem::FillJobStandard(RX3_ParticleSystem* system, void* vertices, const void* particles) {
  const RX3_ParticleOperations::Fill fill = g_ParticleOperations.fillStandard;
  return fill ? fill(system, vertices, particles) : 0;
}

JobDesc* RX3_ParticleSystem::QueueSpriteJob(void* destination, u32 outputBytes) {
  JobDesc* desc = JobScheduler::AllocJobDesc();
  if (!desc) return nullptr;
  std::memset(static_cast<void*>(desc), 0, sizeof(JobDesc));
  // One input (the records), one parameter (the system), one output (the vertices).
  desc->Init(ParticleSpriteJob, 1, 1, 1, 0, 0, 0);
  const u8* records = depthSort ? sortedParticles : particles;
  // The product is taken in 64 bits so a large capacity cannot wrap before the size is cut to one
  // slice.
  const u32 inputBytes = static_cast<u32>(std::min<u64>(u64(capacity) * kParticleRecordSize, kSpriteJobSliceBytes));
  RX3_SetJobParameter(desc, 0, Keel::ToRef32(this), 0);
  RX3_SetJobInput(desc, 0, Keel::ToRef32(records), inputBytes);
  RX3_SetJobOutput(desc, 0, Keel::ToRef32(destination), std::min(outputBytes, kSpriteJobSliceBytes));
  JobList* jobs = RX3_Renderer::GetCurrentJobList();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ParticleVertexBuffer* tracker = renderer ? renderer->GetParticleVertexBuffer() : nullptr;
  // The tracker is asked before the push, so a job that could not be waited for is not started. A
  // refused description goes straight back to the scheduler.
  if (!jobs || (tracker && !tracker->CanTrackJob()) || !jobs->PushJob(desc)) {
    JobScheduler::ReleaseJobDesc(desc);
    return nullptr;
  }
  jobs->Kick();
  if (tracker && tracker->TrackJob(desc)) spriteJob = desc;
  return desc;
}

/*
 * Keeps one file-wide table of particle operations and forwards the three vertex fill jobs to it.
 * The table starts out all null, so a fill job answers 0 until operations are installed.
 */
#include "contrib/rx3/sources/rx3_particles.h"

namespace {

RX3_ParticleOperations g_ParticleOperations = {};

}  // namespace

const RX3_ParticleOperations& RX3_GetParticleOperations() { return g_ParticleOperations; }

void RX3_SetParticleOperations(const RX3_ParticleOperations* operations) {
  // Null puts back the empty table, which returns the fills to answering 0.
  g_ParticleOperations = operations ? *operations : RX3_ParticleOperations{};
}

u32 RX3_ParticleSystem::FillJobSingleVertex(RX3_ParticleSystem* system, void* vertices, const void* particles) {
  // The entry is read once, so the null test and the call use the same pointer.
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

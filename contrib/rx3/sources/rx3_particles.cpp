#include "contrib/rx3/sources/rx3_particles.h"

#include <cmath>

namespace {

RX3_ParticleOperations g_ParticleOperations = {};

}  // namespace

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

u32 RX3_PARticule::UpdateEmitters(u32, f32 timeStep) {
  if (!emitters) return 0;
  const RX3_ParticleOperations& ops = g_ParticleOperations;
  if (timeStep > 0.0f) {
    const f32 step = timeScale != 0.0f ? timeStep * (timeScale * 0.1f) : timeStep;
    for (u32 i = 0; i < emitterCount; ++i) {
      RX3_ParticleSystem* emitter = emitters[i];
      if (!emitter) continue;
      f32 warmUp = emitter->definition ? emitter->definition->warmUpTime : 0.0f;
      if (!std::isfinite(warmUp)) warmUp = 0.0f;  // a warm-up without end would never return
      while (emitter->age < warmUp) {
        const f32 remaining = warmUp - emitter->age;
        const bool last = remaining <= kWarmUpStep;
        if (ops.advanceEmitter) ops.advanceEmitter(emitter, last ? remaining : kWarmUpStep);
        emitter->age = last ? warmUp : emitter->age + kWarmUpStep;
      }
      if (ops.advanceEmitter) ops.advanceEmitter(emitter, step);
      emitter->age += step;
    }
  }
  u32 updated = 0;
  for (u32 i = 0; i < emitterCount; ++i) {
    if (!emitters[i]) continue;
    if (ops.endEmitterUpdate) ops.endEmitterUpdate(emitters[i]);
    ++updated;
  }
  return updated;
}

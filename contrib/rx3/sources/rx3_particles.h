// Particle systems as the renderer's jobs see them: a particle system (one emitter of a
// particle visual) with its definition, the particle visual (RX3_PARticule) and its emitter
// update, and the particle operations. The vertex fill routines and each emitter's advance
// and end-of-update steps belong to the particle subsystem, which installs them with
// RX3_SetParticleOperations; until then they do nothing.
// Threads: a particle system's fill routine runs on a job worker and touches only that
// system and the buffers of its job; the visual's update runs on a job worker too.
// Operations are installed at start-up, before any job runs.
#pragma once

#include "keel/core/types.h"

struct RX3_ParticleSystem;

// What a particle system is made from (read-only while jobs run).
struct RX3_ParticleDefinition {
  static constexpr u32 kFlagAlternateLayout = 0x200000;  // the alternate vertex layout, when alternateLayout is set
  static constexpr u32 kFlagSingleVertex = 0x400000;     // one vertex a particle
  u32 flags;
  u32 alternateLayout;  // the alternate layout's word; 0: the standard layout is used
  f32 warmUpTime;       // seconds an emitter runs before it is first shown
};

// One emitter of a particle visual.
struct RX3_ParticleSystem {
  static constexpr u32 kParticleRecordSize = 304;  // bytes a particle record

  const RX3_ParticleDefinition* definition;
  u32 kind;  // the emitter's kind: selects its end-of-update step
  f32 age;   // seconds the emitter has run, warm-up included

  // The job-side vertex fills, one a vertex layout: the particle records into the output
  // vertex area. Each answers what the installed operation answers (0 without one).
  static u32 FillJobSingleVertex(RX3_ParticleSystem* system, void* vertices, const void* particles);
  static u32 FillJobAlternate(RX3_ParticleSystem* system, void* vertices, const void* particles);
  static u32 FillJobStandard(RX3_ParticleSystem* system, void* vertices, const void* particles);
};

// The particle subsystem's operations; a null entry does nothing.
struct RX3_ParticleOperations {
  using Fill = u32 (*)(RX3_ParticleSystem* system, void* vertices, const void* particles);
  Fill fillSingleVertex;
  Fill fillAlternate;
  Fill fillStandard;
  // Runs the emitter for `step` seconds.
  void (*advanceEmitter)(RX3_ParticleSystem* emitter, f32 step);
  // The step that closes an emitter's update, chosen by the emitter's kind.
  void (*endEmitterUpdate)(RX3_ParticleSystem* emitter);
};
// Installs a copy of the operations; null installs none.
void RX3_SetParticleOperations(const RX3_ParticleOperations* operations);

// The particle visual: its emitters and its time scale.
struct RX3_PARticule {
  static constexpr f32 kWarmUpStep = 1.0f / 30.0f;  // longest warm-up step, seconds

  RX3_ParticleSystem** emitters;
  u16 emitterCount;
  f32 timeScale;  // 0: real time; otherwise the time step is scaled by timeScale x 0.1

  // With a positive time step, first brings each emitter up to its definition's warm-up
  // time in steps of at most kWarmUpStep, then advances it by the (scaled) time step;
  // always ends with each emitter's end-of-update step. The first word is not read.
  // Answers the number of emitters updated.
  u32 UpdateEmitters(u32 unused, f32 timeStep);
};

// Particle systems as the renderer sees them: a particle system (one emitter of a particle
// visual, RX3_PARticule) with its definition, and the particle operations. The vertex fill routines and each emitter's advance
// and end-of-update steps belong to the particle subsystem, which installs them with
// RX3_SetParticleOperations; until then they do nothing.
// Threads: a particle system's fill routine runs on a job worker and touches only that
// system and the buffers of its job; the visual's update runs on a job worker too.
// Operations are installed at start-up, before any job runs.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_InstanceMaterialList;
class RX3_MultiMaterial;
class RX3_Object;
class RX3_PARticule;
class RX3_SceneObject;
struct JobDesc;
struct RX3_ParticleSystem;

// What a particle system is made from (read-only while jobs run).
struct RX3_ParticleDefinition {
  static constexpr u32 kFlagAlternateLayout = 0x200000;  // the alternate vertex layout, when alternateLayout is set
  static constexpr u32 kFlagSingleVertex = 0x400000;     // one vertex a particle
  u32 flags;
  u32 alternateLayout;  // the alternate layout's word; 0: the standard layout is used
  f32 warmUpTime;       // seconds an emitter runs before it is first shown
  // The generator's side that the particle visual reads.
  u32 mode = 0;      // 0 tinted (value and colour), 1 tinted by value, 2 attachments, 3 none, 4 the data word
  u32 tintFlag = 0;  // mode 1: the tint value is given only when set
  u32 firstDataWord = 0;  // mode 4: set adds its material flags
  const u16* materialIndices = nullptr;  // 0xFFFF: none
  u32 materialIndexCount = 0;
};

// The particle subsystem's operations; a null entry does nothing.
struct RX3_ParticleOperations {
  using Fill = u32 (*)(RX3_ParticleSystem* system, void* vertices, const void* particles);
  Fill fillSingleVertex;
  Fill fillAlternate;
  Fill fillStandard;
  // What the particle visual asks of a system.
  // Emits and steps one warm-up slice with the emitter's world matrix, its translation and
  // the previous emitter position.
  void (*warmUp)(RX3_ParticleSystem* system, const mth::Matrix44& world, const mth::Vector3& translation,
                 const mth::Vector3& previous, f32 step);
  void (*updateEmitters)(RX3_ParticleSystem* system, f32 step);
  void (*updateParticles)(RX3_ParticleSystem* system, f32 step);
  u32 (*particleCount)(const RX3_ParticleSystem* system);
  u32 (*state)(const RX3_ParticleSystem* system);  // 5: finished
  // Tint: withColour for mode 0 (value and colour), else the value alone.
  void (*setTint)(RX3_ParticleSystem* system, f32 value, u32 colour, bool withColour);
  void (*updateAttachments)(RX3_ParticleSystem* system);
  void (*setRenderMaskBits)(RX3_ParticleSystem* system, u32 value, u32 mask);
  void (*setVolumes)(RX3_ParticleSystem* system, bool on);
  // Builds or refreshes the system's render element (element `index` of the object).
  void (*prepareElement)(RX3_ParticleSystem* system, RX3_SceneObject* object, u32 index);
  // The bounds and visibility update of a particle visual; non-zero stops its Simulate.
  u32 (*updateBounds)(RX3_PARticule* visual, RX3_SceneObject* object, f32 step);
};
// The installed operations (all null before any are installed).
const RX3_ParticleOperations& RX3_GetParticleOperations();
// Installs a copy of the operations; null installs none.
void RX3_SetParticleOperations(const RX3_ParticleOperations* operations);

// The particle system object itself.
#include "contrib/rx3/sources/particles/rx3_particlesystem.h"

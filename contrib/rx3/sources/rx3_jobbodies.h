// The renderer's job bodies: filling a particle system's vertices, building a skinning
// palette and updating a particle visual's emitters, each run by the job scheduler on a
// worker thread. A submitter initialises the descriptor (JobDesc::Init with its parameter,
// input, output and scratch counts), binds the arguments into the slots below and pushes
// it; the body reads the slot values, calls one renderer routine and marks the job done.
// Slots are 8 bytes: a 32-bit value (pointers as 32-bit references into the engine arena,
// the time step as float bits) and its 32-bit byte size. Inputs come first, then scratch,
// parameters and outputs.
// Threads: a body touches only what its slots name; marking the job done is its last act.
#pragma once

#include "keel/core/types.h"

struct JobDesc;
struct JobFrame;

// Slot binding for submitters (the descriptor is initialised first).
void RX3_SetJobInput(JobDesc* desc, u32 index, u32 value, u32 byteSize);
void RX3_SetJobParameter(JobDesc* desc, u32 index, u32 value, u32 byteSize);
void RX3_SetJobOutput(JobDesc* desc, u32 index, u32 value, u32 byteSize);
// The 32-bit values of the slots.
u32 RX3_GetJobInput(const JobDesc* desc, u32 index);
u32 RX3_GetJobParameter(const JobDesc* desc, u32 index);
u32 RX3_GetJobOutput(const JobDesc* desc, u32 index);

// Input 0: the particle records (304 bytes each, at most 16384 bytes); parameter 0: the
// particle system; output 0: its vertex area (at most 16384 bytes). The fill routine is
// chosen by the definition's flags: single vertex (0x400000), else alternate (0x200000 with
// the alternate-layout word set), else standard.
void RX3_RunParticleFillJob(JobFrame* frame);
// The particle system's sprite job (RX3_ParticleSystem::QueueSpriteJob) is the fill job.
inline constexpr void (*ParticleSpriteJob)(JobFrame* frame) = &RX3_RunParticleFillJob;
// Parameter 0: the palette entry count; inputs 0 and 2: the two matrix arrays; input 1: the
// bone index bytes; output 0: the palette. Calls RX3_BuildSkinningPalette.
void RX3_RunSkinningPaletteJob(JobFrame* frame);
// Parameter 0: the particle visual; parameter 2: the time step (float); parameter 1 (the
// scene object) is not read. Calls RX3_PARticule::UpdateEmitters. The particle visual posts
// it (RX3_PARticule::PostUpdateJob).
void RX3_RunParticleVisualUpdateJob(JobFrame* frame);

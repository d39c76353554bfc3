// The SNF_ script library of the sound-area type: scripts read a sound area's channels (0 and
// 1), set its binds' apertures, merge sound banks into its channel banks and read and set the
// areas' occlusion settings. The functions that name a sound area act on the script's current
// object reference (its target instance), which they reset; a target that is no sound area
// reads as none. Main thread.
#pragma once

#include "engine/script/scriptregistry.h"

class Modifier;

s32 SNF_AreaGetExt(Modifier* area, s32 channel);
s32 SNF_BindGetExt(Modifier* area, s32 channel);
f32 SNF_ProgressionGetExt(Modifier* area, s32 channel);
// Kept for old scripts: never any target (0 and -1).
s32 SNF_TargetNbGetExt(Modifier* area, s32 channel, s32 unused);
s32 SNF_TargetGetExt(Modifier* area, s32 channel, s32 index, s32 unused);
// The frequency is truncated toward zero and kept within 50..20000 Hz.
void SNF_OcclusionFreqSet(f32 frequency);
f32 SNF_OcclusionFreqGet();
void SNF_OcclusionUpdatePeriodSet(s32 frames);
s32 SNF_OcclusionUpdatePeriodGet();
// Merges the first bank of a sound-bank modifier into the channel's bank; flags bit 0 replaces
// the items, bit 2 keeps the merge across a reinit.
void SNF_BankMerge(Modifier* area, Modifier* soundBank, s32 channel, s32 flags);
void SNF_BankUnmerge(Modifier* area, s32 channel);
void SNF_BindApertureSet(Modifier* area, s32 channel, s32 bindId, f32 aperture);

// The library's records in registration order (ids (number << 16) + typeIndex).
const ScriptFunctionRecord* SnfLibraryFunctions(u32* count);
void RegisterSnfLibrary(u32 typeIndex);

// The event-object type's script library (EVE_): scripts play, stop, rewind and seek the
// tracks of the addressed EVE modifier's player, by track index or all at once, put them at a
// named label's time and read the current frame number. Five functions are kept for old
// scripts and only take their arguments. Without a bound set, with a track index outside the
// set, on a modifier of another type or with none, the functions do nothing and answer 0.
// Main thread.
#pragma once

#include "keel/core/types.h"

class EveModifier;
struct ScriptFunctionRecord;

// Registers the twenty function pairs (ids (entry << 16) + 13, entries 1 to 20) in table order.
void RegisterEveLibrary();
// The function records in registration order.
const ScriptFunctionRecord* EveLibraryFunctions(u32* count);

void EVE_PlayAll(EveModifier* me);
void EVE_StopAll(EveModifier* me);
void EVE_ReinitAll(EveModifier* me);
void EVE_PlayTrack(EveModifier* me, u32 track);
void EVE_StopTrack(EveModifier* me, u32 track);
void EVE_ReinitTrack(EveModifier* me, u32 track);
s64 EVE_IsTrackRunning(EveModifier* me, u32 track);
void EVE_SetBegTrack(EveModifier* me, u32 track);
void EVE_SetEndTrack(EveModifier* me, u32 track);
void EVE_SetTimeTrack(EveModifier* me, u32 track, f32 time);
// The "all" functions visit every track in set order, with onlyRunning those whose state runs.
void EVE_SetBegAll(EveModifier* me, u32 onlyRunning);
void EVE_SetEndAll(EveModifier* me, u32 onlyRunning);
void EVE_SetTimeAll(EveModifier* me, f32 time, u32 onlyRunning);
// Every visited track at the first label of that key, whose keys are then triggered at once; an
// unknown key changes nothing.
void EVE_SetTimeAllToLabel(EveModifier* me, u32 labelKey, u32 onlyRunning);
s64 EVE_EffectAdd(EveModifier* me, u32 value);
void EVE_EffectObjSet(EveModifier* me, u32 first, u32 second, u32 third);
s64 EVE_IsRecording(EveModifier* me);
void EVE_SetRecordMode(EveModifier* me, u32 mode);
// The largest frame number over the running tracks; 0 when none runs.
s64 EVE_GetCurrentFrameNumber(EveModifier* me);
void EVE_Skip(EveModifier* me);

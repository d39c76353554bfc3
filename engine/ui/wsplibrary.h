// The UI engine type's script library: the 34 WSP_ functions through which game scripts call
// the functions of a player's movie with typed arguments, switch players and their movies on
// and off, and make and move element handles. Movie calls are queued (WispInputForwarder) and
// run when the renderer executes its command lists; everything else goes through the UI module
// service (Wisp::Wisp_Implementation). Players are addressed by their index in the UI module
// data, except on an object movie (a WSP modifier of kind 2 as the script's target instance):
// there the player argument is read and ignored and the modifier's bound player is used, and
// an unbound one makes the function do nothing. A missing player, element or service does
// nothing and answers 0 (-1 for an element index or a movie slot).
// Main thread (the script VM's apply pass).
#pragma once

#include "engine/script/scriptregistry.h"
#include "keel/core/types.h"

namespace mth {
struct Vector3;
}
class WspModifier;

void WSP_EventCall_1Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a);
void WSP_EventCall_2Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a, s32 b);
void WSP_EventCall_3Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a, s32 b, s32 c);
void WSP_EventCall_4Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a, s32 b, s32 c, s32 d);
void WSP_TrackActivate(WspModifier* self, s32 player);
void WSP_TrackDeActivate(WspModifier* self, s32 player);
void WSP_EventCall(WspModifier* self, const char* name, s32 id, s32 player);
void WSP_EventCall_1String(WspModifier* self, const char* name, s32 id, s32 player, const char* a);
void WSP_EventCall_2String(WspModifier* self, const char* name, s32 id, s32 player, const char* a, const char* b);
void WSP_EventCall_3String(WspModifier* self, const char* name, s32 id, s32 player, const char* a, const char* b,
                           const char* c);
void WSP_EventCall_4String(WspModifier* self, const char* name, s32 id, s32 player, const char* a, const char* b,
                           const char* c, const char* d);
s32 WSP_i32_IsTrackActivated(WspModifier* self, s32 player);
void WSP_EventCall_1Int1String(WspModifier* self, const char* name, s32 id, s32 player, s32 a, const char* b);
s32 WSP_i32_IsMovieLoaded(WspModifier* self, s32 player);
void WSP_EventCall_1WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a);
void WSP_EventCall_2WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a,
                            const char16_t* b);
void WSP_EventCall_3WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a,
                            const char16_t* b, const char16_t* c);
void WSP_EventCall_4WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a,
                            const char16_t* b, const char16_t* c, const char16_t* d);
void WSP_EventCall_1Int1WString(WspModifier* self, const char* name, s32 id, s32 player, s32 a, const char16_t* b);
void WSP_MovieElementSetPos(WspModifier* self, s32 player, s32 element, f32 x, f32 y);
void WSP_MovieElementSetText(WspModifier* self, s32 player, s32 element, const char* text);
void WSP_MovieElementSetWText(WspModifier* self, s32 player, s32 element, const char16_t* text);
s32 WSP_GetMovieIndexFromKey(s32 key);
void WSP_PlayerSetMovie(WspModifier* self, s32 player, s32 slot);
s32 WSP_CreateMovieElement(WspModifier* self, s32 player, const char16_t* path);
void WSP_RemoveMovieElement(WspModifier* self, s32 player, s32 element);
void WSP_MovieElementSetWorldPos(WspModifier* self, s32 player, s32 element, const mth::Vector3* position);
void WSP_ActivatePlayer(WspModifier* self, s32 player, s32 active);
s32 WSP_IsPlayerActive(WspModifier* self, s32 player);
void WSP_MovieElementSetSize(WspModifier* self, s32 player, s32 element, f32 width, f32 height);
void WSP_MovieElementSetScale(WspModifier* self, s32 player, s32 element, f32 x, f32 y);
void WSP_MovieElementSetRotation(WspModifier* self, s32 player, s32 element, f32 radians);
void WSP_MovieElementGotoFrame(WspModifier* self, s32 player, s32 element, s32 frame, s32 play);
void WSP_MovieElementGotoFrameLabel(WspModifier* self, s32 player, s32 element, const char* label, s32 play);

// The library's records: 34 functions, ids place x 0x10000 + 56 in the order above.
const ScriptFunctionRecord* WspLibraryFunctions(u32* count);
void RegisterWspLibrary();
// Movie calls the WSP_ functions queued since the process started.
u32 WspQueuedMovieCalls();

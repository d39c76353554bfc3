// The WOR_ script library's natives: the script face of the world manager. Each is
// registered with its stack adapter under (number << 16) | 0xFFFF; compiled scripts call
// the natives directly. Integers and booleans come as 64-bit values of which the low 32
// bits count; keys and colours as 32-bit words; Fog and Hdr values and arrays of keys by
// address. The library keeps no state: everything is the world manager's, its
// render-parameter blender's or its objects'. Main thread only.
#pragma once

#include "keel/core/types.h"

// The script values TYPE_Fog and TYPE_Hdr: copies of the fog and HDR blocks of the
// render settings. Their members belong to the renderer; here they are whole blocks.
struct WorFog {
  u8 bytes[40];
};
struct WorHdr {
  u8 bytes[184];
};
static_assert(sizeof(WorFog) == 40 && sizeof(WorHdr) == 184, "script value sizes of TYPE_Fog and TYPE_Hdr");

namespace WorLibrary {

constexpr u32 kTypeFog = 11000;
constexpr u32 kTypeHdr = 11001;

// The registered function numbers, ascending.
const u32* FunctionNumbers();
u32 FunctionCount();
// The keyword-field numbers registered with the shared field evaluator, ascending.
const u32* FieldNumbers();
u32 FieldCount();

}  // namespace WorLibrary

// The world manager's re-initialisation request, acted on at the end of the frame.
void WOR_Reinit();
// The key of the current world; 0 without one.
u32 WOR_GetKey();
// Colours and blocks of the render settings RenderParamBlender::CurrentParams picks. Without a
// holder the setters do nothing and the getters answer zeros.
void WOR_AmbiantSet(u32 colour);
u32 WOR_AmbiantGet();
void WOR_Ambiant2Set(u32 colour);
u32 WOR_Ambiant2Get();
void WOR_BackColorSet(u32 colour);
u32 WOR_BackColorGet();
void WOR_FogSet(const WorFog* fog);
void WOR_FogGet(WorFog* out);
void WOR_HdrGet(WorHdr* out);
void WOR_HdrSet(const WorHdr* hdr);
// Apply pause and resume of channel 0 or 1 (any non-zero value), at once or at the end of
// the frame (WorldManager::PauseApply / UnPauseApply).
void WOR_PauseApply(s64 channel, s64 now);
void WOR_UnPauseApply(s64 channel, s64 now);
// 1 while channel 0 or 1 is apply-paused; 0 for any other channel.
s64 WOR_PauseIsActive(s64 channel);
// The world manager's load state: 0 idle, 1 to 4 the steps of a load.
s64 WOR_IsLoading();
// Slots in the loaded-world list.
s64 WOR_CountGet();
// Render pause of every world's objects, or of the objects of the world with the key.
void WOR_PauseRender(s64 channel);
void WOR_UnPauseRender(s64 channel);
void WOR_PauseRenderForKey(s64 channel, u32 world);
void WOR_UnPauseRenderForKey(s64 channel, u32 world);
// The index of the first loaded world with the key (0 for the null key, the world count
// when none has it). Changes nothing; the script form only consumes its argument.
s64 WOR_RenderParamWorldChange(u32 key);
// Objects one removal step may remove; 0 or less: no limit.
void WOR_MaxAsyncDelObjSet(s64 count);
// Requests the restart of the streaming list; answers 1.
s64 WOR_FlushList();
void WOR_Show(u32 world);
void WOR_Hide(u32 world);
// Load requests: 1 when accepted (an asynchronous one) or loaded (a synchronous one);
// 0 while a load runs, for no keys, or when a synchronous load fails.
s64 WOR_LoadGroup(s64 group, s64 async);
s64 WOR_PreloadGroup(s64 group, u32 world);
s64 WOR_PreloadGroupAndKeepCurrentWorldUntilLoaded(s64 group);
s64 WOR_LoadDynamicGroup(const u32* keys, s64 count, s64 async);
// Cancels a running load (1); the forced form returns once no load runs (1).
s64 WOR_CancelPreload();
s64 WOR_ForceCancelPreload();
// The slot of the loaded world with the key, or -1.
s64 WOR_GetIndexFromKey(u32 key);
// The cache-key list: fetch appends the keys not listed yet (1 when any was); flush
// removes the listed ones (always 1). A count of 0 or less gives no keys.
s64 WOR_CacheFetch(const u32* keys, s64 count);
s64 WOR_CacheFlush(const u32* keys, s64 count);

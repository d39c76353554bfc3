// The WOR_ script library: world render settings, apply and render pauses, world
// visibility, load and preload requests, the cache-key list and loaded-world queries,
// each a native over the world manager with its stack adapter; the value types TYPE_Fog
// and TYPE_Hdr; and the keyword fields that name their members.
#include <cstring>

#include "engine/base/loa/interface.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/scriptlibs/scriptlibwor_natives.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

// ReadRecord and WriteRecord take their copy length from the renderer's member, not from the
// script value's byte array, and check no bounds. This stops the build when the 40 or 184 bytes of
// the script values no longer match the renderer's sizes.
static_assert(sizeof(WorFog) == RX3_RenderParams::kFogSize && sizeof(WorHdr) == RX3_RenderParams::kHdrSize,
              "the script values copy the render settings' blocks whole");

namespace worlib {
namespace {

WorldManager& Manager() { return WorldManager::Get(); }

// The render settings every colour, fog and HDR function reads and writes; null before
// the world manager has its holder.
RX3_RenderParams* Settings() {
  // Looked up again on each call, so a setter and a later getter reach different settings if
  // CurrentParams picks another record in between.
  RenderParamBlender* holder = Manager().renderParams;
  return holder ? holder->CurrentParams() : nullptr;
}

// The pointer to member lets one helper serve the ambient, second ambient and background words. An
// answer of 0 can mean a colour word of 0 as well as no settings.
u32 Colour(u32 RX3_RenderParams::*word) {
  const RX3_RenderParams* settings = Settings();
  return settings ? settings->*word : 0;
}
void SetColour(u32 RX3_RenderParams::*word, u32 colour) {
  if (RX3_RenderParams* settings = Settings()) settings->*word = colour;
}
// Whole-record copies of the fog or HDR record; zeros without settings.
template <class Record>
void ReadRecord(Record RX3_RenderParams::*record, u8* out) {
  // Record is deduced from the member passed in, so the length follows the renderer's type. The
  // callers have already refused a null out; past that check the whole record is written on both
  // branches, so a script never reads leftover bytes from it.
  if (const RX3_RenderParams* settings = Settings())
    std::memcpy(out, &(settings->*record), sizeof(Record));
  else
    std::memset(out, 0, sizeof(Record));
}
template <class Record>
void WriteRecord(Record RX3_RenderParams::*record, const u8* value) {
  // Without settings the value is dropped, not kept for later. The cast to void* marks a raw byte
  // copy, since compilers may warn about memcpy straight into a class type.
  if (RX3_RenderParams* settings = Settings()) std::memcpy(static_cast<void*>(&(settings->*record)), value, sizeof(Record));
}

// The upper half of a script integer is ignored: 0x100000001 becomes 1, and -1 becomes 0xFFFFFFFF.
u32 Low32(s64 value) { return static_cast<u32>(value); }
// Tests the low word only, so 0x100000000 is false while -1 is true.
bool Flag(s64 value) { return Low32(value) != 0; }
// A script count of keys; a negative one gives none rather than billions, and a script's
// call reads no key past the end of its array.
u32 KeyCount(const u32* keys, s64 count) {
  // The sign is judged on the low word: 3 stays 3, while a low word of 0xFFFFFFFF is -1 and gives
  // 0. What goes on to Elements is therefore between 0 and 0x7FFFFFFF.
  const s64 asked = static_cast<s32>(Low32(count)) > 0 ? Low32(count) : 0;
  return static_cast<u32>(ScriptArgumentExtents::Elements(keys, asked));
}

// The script form of WOR_RenderParamWorldChange consumes its key and answers nothing.
void RenderParamWorldChangeScript(u32) {}

// Turns a channel number into its bit in the manager's flags. The 0 for other channels doubles as
// "no such channel", which WOR_PauseIsActive relies on; a channel of -1 arrives as 0xFFFFFFFF and
// ends there too.
u32 ChannelFlag(u32 channel) {
  if (channel == 0) return WorldManager::kFlagPauseApply0;
  if (channel == 1) return WorldManager::kFlagPauseApply1;
  return 0;
}

// Repeats the numbers of the records in Functions, in the same order. A new native needs an entry
// in both places.
constexpr u32 kFunctionNumbers[] = {
    10001, 10002, 10005, 10006, 10007, 10008, 10009, 10010, 10011, 10012, 10013, 10014, 10015, 10016,
    10018, 10019, 10020, 10021, 10022, 10023, 10025, 10026, 10027, 10028, 10029, 10031, 10032, 10033,
    10034, 10038, 10039, 10040, 10100, 10102, 10103,
};
// Serves both FieldNumbers and the registration loop in RegisterWor, so a number added here is
// registered without a second list to update.
constexpr u32 kFieldNumbers[] = {12000, 12003, 12004, 12020, 12021, 12022, 12023, 12024,
                                 12025, 12026, 12027, 12028, 12029, 12030, 12031, 12032};

// One template argument yields both entry points of a record, the stack adapter for evaluated
// scripts and the native for direct calls, so the two cannot name different functions.
template <auto Native, u32 Options = 0>
ScriptFunctionRecord Pair(u32 number, const char* name) {
  return ScriptFunctionPair<Native, Options>(number, ScriptRegistry::kOwnerNone, name);
}

// The script name is made from the native's own identifier, so renaming a native also renames what
// is registered.
#define WOR_PAIR(number, native) Pair<&native>(number, #native)
// For natives that return void and fill a pointer parameter, here WOR_FogGet and WOR_HdrGet; the
// option tells the adapter that this parameter is the result.
#define WOR_OUT_PAIR(number, native) Pair<&native, kScriptAdapterOutResult>(number, #native)

// Builds the table on the first call and hands out a pointer to it; being static, it outlives the
// call. Record 10020 is spelled out by hand because its two entry points differ: the adapter wraps
// RenderParamWorldChangeScript, which answers nothing, while direct callers get
// WOR_RenderParamWorldChange and its index.
const ScriptFunctionRecord* Functions(u32* count) {
  static const ScriptFunctionRecord kRecords[] = {
      WOR_PAIR(10001, WOR_Reinit),
      WOR_PAIR(10002, WOR_GetKey),
      WOR_PAIR(10005, WOR_AmbiantSet),
      WOR_PAIR(10006, WOR_AmbiantGet),
      WOR_PAIR(10007, WOR_Ambiant2Set),
      WOR_PAIR(10008, WOR_Ambiant2Get),
      WOR_PAIR(10009, WOR_BackColorSet),
      WOR_PAIR(10010, WOR_BackColorGet),
      WOR_PAIR(10011, WOR_FogSet),
      WOR_OUT_PAIR(10012, WOR_FogGet),
      WOR_PAIR(10013, WOR_PauseApply),
      WOR_PAIR(10014, WOR_UnPauseApply),
      WOR_PAIR(10015, WOR_IsLoading),
      WOR_PAIR(10016, WOR_CountGet),
      WOR_PAIR(10018, WOR_PauseRender),
      WOR_PAIR(10019, WOR_UnPauseRender),
      {&ScriptAdapter<&RenderParamWorldChangeScript>, reinterpret_cast<ScriptNative>(&WOR_RenderParamWorldChange),
       ScriptLibraryFunctionId(10020), 0, kScriptKindFunction, "WOR_RenderParamWorldChange", 0},
      WOR_PAIR(10021, WOR_MaxAsyncDelObjSet),
      WOR_PAIR(10022, WOR_PauseRenderForKey),
      WOR_PAIR(10023, WOR_UnPauseRenderForKey),
      WOR_PAIR(10025, WOR_FlushList),
      WOR_PAIR(10026, WOR_Show),
      WOR_PAIR(10027, WOR_Hide),
      WOR_PAIR(10028, WOR_LoadGroup),
      WOR_PAIR(10029, WOR_PreloadGroup),
      WOR_PAIR(10031, WOR_PreloadGroupAndKeepCurrentWorldUntilLoaded),
      WOR_PAIR(10032, WOR_CancelPreload),
      WOR_PAIR(10033, WOR_ForceCancelPreload),
      WOR_PAIR(10034, WOR_GetIndexFromKey),
      WOR_PAIR(10038, WOR_LoadDynamicGroup),
      WOR_PAIR(10039, WOR_CacheFetch),
      WOR_PAIR(10040, WOR_CacheFlush),
      WOR_OUT_PAIR(10100, WOR_HdrGet),
      WOR_PAIR(10102, WOR_HdrSet),
      WOR_PAIR(10103, WOR_PauseIsActive),
  };
  // Compares the counts only, 35 on each side. Matching numbers and order have to be kept by hand.
  static_assert(sizeof(kRecords) / sizeof(kRecords[0]) == sizeof(kFunctionNumbers) / sizeof(kFunctionNumbers[0]),
                "one record per function number");
  *count = static_cast<u32>(sizeof(kRecords) / sizeof(kRecords[0]));
  return kRecords;
}

#undef WOR_PAIR
#undef WOR_OUT_PAIR

// A type has an evaluator but no native to call directly, hence the null second entry. Its last
// field carries the value's size in bytes, where the function record written out above has 0.
ScriptFunctionRecord TypeRecord(u32 number, ScriptEvaluator evaluate, const char* name, u32 size) {
  return {evaluate, nullptr, ScriptLibraryFunctionId(number), kScriptTypeStructured, kScriptKindType, name, size};
}

}  // namespace
}  // namespace worlib

// --- Registration ---------------------------------------------------------------------------

const u32* WorLibrary::FunctionNumbers() { return worlib::kFunctionNumbers; }
u32 WorLibrary::FunctionCount() { return sizeof(worlib::kFunctionNumbers) / sizeof(worlib::kFunctionNumbers[0]); }
const u32* WorLibrary::FieldNumbers() { return worlib::kFieldNumbers; }
u32 WorLibrary::FieldCount() { return sizeof(worlib::kFieldNumbers) / sizeof(worlib::kFieldNumbers[0]); }

// Registers the functions as one block, then the two value types, then the keyword fields one at a
// time.
void WorldScriptLibraries::RegisterWor() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = worlib::Functions(&count);
  ScriptRegistry::RegisterAll(functions, count);
  // A constant of either type is its value stored whole in the node: node + 8 is pushed
  // and the next node follows the value's units.
  ScriptRegistry::Register(worlib::TypeRecord(WorLibrary::kTypeFog, &ScriptEvalStructured<sizeof(WorFog)>,
                                              "TYPE_Fog", sizeof(WorFog)));
  // The size is given twice, to the evaluator as a template argument and to the record as data.
  // Both come from the same sizeof and must stay equal.
  ScriptRegistry::Register(worlib::TypeRecord(WorLibrary::kTypeHdr, &ScriptEvalStructured<sizeof(WorHdr)>,
                                              "TYPE_Hdr", sizeof(WorHdr)));
  // The members of both values are reached through the shared field keyword: the byte
  // offsets live in the compiled code, the registry only knows the numbers.
  for (u32 number : worlib::kFieldNumbers)
    ScriptRegistry::Register(ScriptKeyword::FieldRecord(ScriptLibraryFunctionId(number)));
}

// --- Requests and render settings --------------------------------------------------------------

void WOR_Reinit() { worlib::Manager().reinitRequested = 1; }

u32 WOR_GetKey() {
  World* current = worlib::Manager().currentWorld;
  return current ? current->key : 0;
}

void WOR_AmbiantSet(u32 colour) { worlib::SetColour(&RX3_RenderParams::ambientColor, colour); }
u32 WOR_AmbiantGet() { return worlib::Colour(&RX3_RenderParams::ambientColor); }
void WOR_Ambiant2Set(u32 colour) { worlib::SetColour(&RX3_RenderParams::secondAmbientColor, colour); }
u32 WOR_Ambiant2Get() { return worlib::Colour(&RX3_RenderParams::secondAmbientColor); }
void WOR_BackColorSet(u32 colour) { worlib::SetColour(&RX3_RenderParams::backgroundColor, colour); }
u32 WOR_BackColorGet() { return worlib::Colour(&RX3_RenderParams::backgroundColor); }

// A null value leaves the current fog as it is; it does not reset it.
void WOR_FogSet(const WorFog* fog) {
  if (fog) worlib::WriteRecord(&RX3_RenderParams::fog, fog->bytes);
}
void WOR_FogGet(WorFog* out) {
  if (out) worlib::ReadRecord(&RX3_RenderParams::fog, out->bytes);
}
void WOR_HdrGet(WorHdr* out) {
  if (out) worlib::ReadRecord(&RX3_RenderParams::hdr, out->bytes);
}
void WOR_HdrSet(const WorHdr* hdr) {
  if (hdr) worlib::WriteRecord(&RX3_RenderParams::hdr, hdr->bytes);
}

// --- Pauses and visibility -------------------------------------------------------------------

void WOR_PauseApply(s64 channel, s64 now) { worlib::Manager().PauseApply(worlib::Low32(channel), worlib::Flag(now)); }
void WOR_UnPauseApply(s64 channel, s64 now) {
  worlib::Manager().UnPauseApply(worlib::Low32(channel), worlib::Flag(now));
}

// Reads the manager's flags directly. Channel 1 tests kFlagPauseApply1; channel 2 maps to no bit,
// so the first operand already decides the answer 0. The conditional applies to the whole &&
// expression.
s64 WOR_PauseIsActive(s64 channel) {
  const u32 flag = worlib::ChannelFlag(worlib::Low32(channel));
  return flag && (worlib::Manager().flags & flag) ? 1 : 0;
}

// A world key of 0 stands for every world, so WOR_PauseRenderForKey with key 0 makes exactly the
// same call as this one.
void WOR_PauseRender(s64 channel) { worlib::Manager().SetObjectsHidden(worlib::Low32(channel), 0); }
void WOR_UnPauseRender(s64 channel) { worlib::Manager().ClearObjectsHidden(worlib::Low32(channel), 0); }
void WOR_PauseRenderForKey(s64 channel, u32 world) {
  worlib::Manager().SetObjectsHidden(worlib::Low32(channel), world);
}
void WOR_UnPauseRenderForKey(s64 channel, u32 world) {
  worlib::Manager().ClearObjectsHidden(worlib::Low32(channel), world);
}

void WOR_Show(u32 world) { worlib::Manager().SetWorldVisible(world, true); }
void WOR_Hide(u32 world) { worlib::Manager().SetWorldVisible(world, false); }

// --- Loaded worlds and load requests -----------------------------------------------------------

s64 WOR_IsLoading() { return worlib::Manager().GetLoadState(); }
// Empty slots are counted too, so this can be more than the number of worlds present.
s64 WOR_CountGet() { return worlib::Manager().worlds.Count(); }

// The index lives outside the loop because it is the result. With worlds of keys 7 and 9, key 9
// gives 1 and key 5 runs off the end and gives 2. Empty slots are skipped but still counted. An
// answer of 0 does not prove a match, as the null key gives it too.
s64 WOR_RenderParamWorldChange(u32 key) {
  if (key == 0) return 0;
  const PointerArray& worlds = worlib::Manager().worlds;
  u32 i = 0;
  for (; i < worlds.Count(); ++i)
    if (auto* world = static_cast<World*>(worlds[i]); world && world->key == key) break;
  return i;
}

// Unlike WOR_RenderParamWorldChange, this asks the loader for the object behind the key and then
// compares pointers, so the worlds' own key members are not read.
s64 WOR_GetIndexFromKey(u32 key) {
  loa::Interface* loader = loa::GetInterface();
  // Without a loader, or for key 0, nothing is looked up and the answer is -1.
  void* loaded = loader && key ? loader->ObjectOf(key) : nullptr;
  // A key that is not loaded must not find the empty slots of the list.
  if (!loaded) return -1;
  const PointerArray& worlds = worlib::Manager().worlds;
  for (u32 i = 0; i < worlds.Count(); ++i)
    if (worlds[i] == loaded) return i;
  // Reached when the key names a loaded object that sits in no slot of the world list.
  return -1;
}

// The low word is taken as signed, so 0xFFFFFFFF is stored as -1 and means no limit.
void WOR_MaxAsyncDelObjSet(s64 count) { worlib::Manager().removalQuota = static_cast<s32>(worlib::Low32(count)); }

// Only raises the request; the list is untouched when this returns, and the 1 says nothing about
// the outcome.
s64 WOR_FlushList() {
  worlib::Manager().listFlushRequest = 1;
  return 1;
}

// The three group natives share one request and differ in its fixed arguments: here the script
// chooses async, WOR_PreloadGroup forces it and passes a world key, and the keep-current form
// forces it and sets the third argument.
s64 WOR_LoadGroup(s64 group, s64 async) {
  return worlib::Manager().RequestWorldLoadOne(worlib::Low32(group), worlib::Flag(async), 0, 0) ? 1 : 0;
}
s64 WOR_PreloadGroup(s64 group, u32 world) {
  return worlib::Manager().RequestWorldLoadOne(worlib::Low32(group), 1, 0, world) ? 1 : 0;
}
s64 WOR_PreloadGroupAndKeepCurrentWorldUntilLoaded(s64 group) {
  return worlib::Manager().RequestWorldLoadOne(worlib::Low32(group), 1, 1, 0) ? 1 : 0;
}
s64 WOR_LoadDynamicGroup(const u32* keys, s64 count, s64 async) {
  const u32 n = worlib::KeyCount(keys, count);
  // A null array or a count of 0 or less is answered here, before the manager sees a request.
  if (!keys || n == 0) return 0;
  return worlib::Manager().RequestWorldLoad(keys, n, worlib::Flag(async), 1, 0) ? 1 : 0;
}

s64 WOR_CancelPreload() {
  worlib::Manager().CancelLoad();
  return 1;
}
s64 WOR_ForceCancelPreload() {
  worlib::Manager().ForceCancelLoad();
  return 1;
}

s64 WOR_CacheFetch(const u32* keys, s64 count) {
  return worlib::Manager().AddCacheKeys(keys, worlib::KeyCount(keys, count)) ? 1 : 0;
}
s64 WOR_CacheFlush(const u32* keys, s64 count) {
  worlib::Manager().RemoveCacheKeys(keys, worlib::KeyCount(keys, count));
  return 1;
}

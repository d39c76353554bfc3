/*
 * Turns script calls into work on a player's UI movie, by two routes. A movie call with arguments
 * is packed as text into one buffer of fixed-size UTF-16 slots and handed to WispInputForwarder's
 * queue, while the player, movie and element functions go straight to the service. Where a player
 * is addressed, both routes first look at the script's target modifier, because an object movie's
 * bound player overrides the argument. The table near the end ties the functions to their place
 * numbers, and RegisterWspLibrary hands that table to the ScriptRegistry.
 */
#include "engine/ui/wsplibrary.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "engine/base/math/vector.h"
#include "engine/script/scriptadapter.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispinputforwarder.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wspmodifier.h"

// Stands ahead of the record table because an explicit specialization must be declared before the
// first use that would instantiate the primary template.
template <>
struct ScriptCheckedModifier<WspModifier> : std::true_type {};

namespace {

using Service = Wisp::Wisp_Implementation;

// The player index a function addresses: an object movie's bound player, else the argument.
// False on an object movie without a bound player.
bool PlayerIndex(const WspModifier* self, s32 player, u32& index) {
  // A null self or a modifier of another kind falls through to the player argument.
  if (self && self->Kind() == WspModifier::kObjectMovie) {
    const WispPlayer* bound = self->BoundPlayer();
    if (!bound) return false;
    index = bound->Index();
    return true;
  }
  // A negative argument wraps, so -1 goes on as 4294967295 and not as player 0.
  index = static_cast<u32>(player);
  return true;
}

// The service and the player index, or null when either is missing.
Service* ServiceFor(const WspModifier* self, s32 player, u32& index) {
  Service* service = Service::Get();
  // The index is resolved only once a service exists, and it means something only when the result
  // is not null. Callers therefore test the pointer before they use the index.
  return service && PlayerIndex(self, player, index) ? service : nullptr;
}

// Counts the buffers QueueMovieCall hands over. Relaxed order is enough because the number is a
// plain tally and no other data is published through it.
std::atomic<u32> g_QueuedMovieCalls{0};

// Resolves to the player object itself, not to an index as PlayerIndex does, since the forwarder
// queues against a WispPlayer. It never creates the module data: before that exists, and for a
// negative player, the answer is null and the call is dropped.
WispPlayer* CallTarget(const WspModifier* self, s32 player) {
  if (self && self->Kind() == WspModifier::kObjectMovie) return self->BoundPlayer();
  WispModuleData* data = WispModuleData::GetIfCreated();
  return data && player >= 0 ? data->Player(static_cast<u32>(player)) : nullptr;
}

// One argument of a queued movie call.
struct CallArgument {
  // The kind says which one of the three value fields counts; the factories below zero the other
  // two. Text is held by pointer only, so it must stay alive until QueueMovieCall has filled the
  // slots.
  enum Kind : u8 { kInt, kNarrow, kWide };
  Kind kind;
  s32 value;
  const char* narrow;
  const char16_t* wide;
  static CallArgument Int(s32 v) { return {kInt, v, nullptr, nullptr}; }
  static CallArgument Text(const char* t) { return {kNarrow, 0, t, nullptr}; }
  static CallArgument Wide(const char16_t* t) { return {kWide, 0, nullptr, t}; }
};

void PrintSlot(char16_t* slot, s32 value) {
  // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes hold every
  // s32.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  WispInputForwarder::CopyNarrowSlot(slot, text);
}

// name(id, arguments...) queued to the player's movie: one slot for the name, one for the id
// and one per argument; nothing without a player or a name.
void QueueMovieCall(const WspModifier* self, s32 player, const char* name, s32 id,
                    std::initializer_list<CallArgument> arguments) {
  WispPlayer* target = CallTarget(self, player);
  // Checked before the buffer is requested, so this early return has nothing to give back.
  if (!target || !name) return;
  constexpr u32 kSlot = WispInputForwarder::kSlotChars;
  // Counts the id and the arguments but not the name, which is why the buffer is one slot larger.
  // Two arguments give count 3 and 4 slots: the name at 0, the id at kSlot, then the arguments at
  // 2 * kSlot and 3 * kSlot.
  const u32 count = 1 + static_cast<u32>(arguments.size());
  char16_t* buffer = WispInputForwarder::NewCallBuffer(count + 1);
  // Without a buffer the call is dropped silently; the script gets no answer either way.
  if (!buffer) return;
  WispInputForwarder::CopyNarrowSlot(buffer, name);
  PrintSlot(buffer + kSlot, id);
  char16_t* slot = buffer + 2 * kSlot;
  for (const CallArgument& argument : arguments) {
    // Numbers travel as decimal text, so every slot has the same form whatever the argument's
    // type.
    if (argument.kind == CallArgument::kInt) PrintSlot(slot, argument.value);
    else if (argument.kind == CallArgument::kNarrow) WispInputForwarder::CopyNarrowSlot(slot, argument.narrow);
    else WispInputForwarder::CopySlot(slot, argument.wide);
    slot += kSlot;
  }
  // The last pointer starts at the id slot and so matches count, which leaves out the name. The
  // buffer is not freed here after it is queued.
  WispInputForwarder::Get()->QueueCallBuffer(target, buffer, count, buffer + kSlot);
  g_QueuedMovieCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

u32 WspQueuedMovieCalls() { return g_QueuedMovieCalls.load(std::memory_order_relaxed); }

// ---- movie calls ----

void WSP_EventCall_1Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a) {
  // The typed forms below differ only in the list they build. The order of the list is the order
  // of the slots, and so the order of the arguments in the movie call.
  QueueMovieCall(self, player, name, id, {CallArgument::Int(a)});
}
void WSP_EventCall_2Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a, s32 b) {
  QueueMovieCall(self, player, name, id, {CallArgument::Int(a), CallArgument::Int(b)});
}
void WSP_EventCall_3Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a, s32 b, s32 c) {
  QueueMovieCall(self, player, name, id, {CallArgument::Int(a), CallArgument::Int(b), CallArgument::Int(c)});
}
void WSP_EventCall_4Int(WspModifier* self, const char* name, s32 id, s32 player, s32 a, s32 b, s32 c, s32 d) {
  // Four arguments make count 5 and a buffer of 6 slots, the largest these functions ask for.
  QueueMovieCall(self, player, name, id,
                 {CallArgument::Int(a), CallArgument::Int(b), CallArgument::Int(c), CallArgument::Int(d)});
}

void WSP_EventCall(WspModifier* self, const char* name, s32 id, s32 player) {
  // With nothing but the id to pass, no slot buffer is needed and the forwarder takes the name and
  // the id directly.
  if (WispPlayer* target = CallTarget(self, player)) WispInputForwarder::Get()->QueueCallInt(target, name, id);
}

void WSP_EventCall_1String(WspModifier* self, const char* name, s32 id, s32 player, const char* a) {
  // Narrow text is widened while it is copied, since the slots hold char16_t.
  QueueMovieCall(self, player, name, id, {CallArgument::Text(a)});
}
void WSP_EventCall_2String(WspModifier* self, const char* name, s32 id, s32 player, const char* a, const char* b) {
  QueueMovieCall(self, player, name, id, {CallArgument::Text(a), CallArgument::Text(b)});
}
void WSP_EventCall_3String(WspModifier* self, const char* name, s32 id, s32 player, const char* a, const char* b,
                           const char* c) {
  QueueMovieCall(self, player, name, id, {CallArgument::Text(a), CallArgument::Text(b), CallArgument::Text(c)});
}
void WSP_EventCall_4String(WspModifier* self, const char* name, s32 id, s32 player, const char* a, const char* b,
                           const char* c, const char* d) {
  QueueMovieCall(self, player, name, id,
                 {CallArgument::Text(a), CallArgument::Text(b), CallArgument::Text(c), CallArgument::Text(d)});
}
void WSP_EventCall_1Int1String(WspModifier* self, const char* name, s32 id, s32 player, s32 a, const char* b) {
  QueueMovieCall(self, player, name, id, {CallArgument::Int(a), CallArgument::Text(b)});
}

void WSP_EventCall_1WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a) {
  // Wide text already has the slot's character type and goes through CopySlot instead of
  // CopyNarrowSlot.
  QueueMovieCall(self, player, name, id, {CallArgument::Wide(a)});
}
void WSP_EventCall_2WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a,
                            const char16_t* b) {
  QueueMovieCall(self, player, name, id, {CallArgument::Wide(a), CallArgument::Wide(b)});
}
void WSP_EventCall_3WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a,
                            const char16_t* b, const char16_t* c) {
  QueueMovieCall(self, player, name, id, {CallArgument::Wide(a), CallArgument::Wide(b), CallArgument::Wide(c)});
}
void WSP_EventCall_4WString(WspModifier* self, const char* name, s32 id, s32 player, const char16_t* a,
                            const char16_t* b, const char16_t* c, const char16_t* d) {
  QueueMovieCall(self, player, name, id,
                 {CallArgument::Wide(a), CallArgument::Wide(b), CallArgument::Wide(c), CallArgument::Wide(d)});
}
void WSP_EventCall_1Int1WString(WspModifier* self, const char* name, s32 id, s32 player, s32 a, const char16_t* b) {
  QueueMovieCall(self, player, name, id, {CallArgument::Int(a), CallArgument::Wide(b)});
}

// ---- players and movies ----

void WSP_TrackActivate(WspModifier* self, s32 player) {
  u32 index = 0;
  // ServiceFor fills index before the body runs; the 0 above is only a starting value and never
  // addresses player 0 by accident.
  if (Service* service = ServiceFor(self, player, index)) service->SetMovieActive(index, true);
}
void WSP_TrackDeActivate(WspModifier* self, s32 player) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index)) service->SetMovieActive(index, false);
}
s32 WSP_i32_IsTrackActivated(WspModifier* self, s32 player) {
  u32 index = 0;
  Service* service = ServiceFor(self, player, index);
  // An answer of 0 covers both an inactive movie and a player or service that could not be
  // resolved.
  return service ? static_cast<s32>(service->IsMovieActive(index)) : 0;
}
s32 WSP_i32_IsMovieLoaded(WspModifier* self, s32 player) {
  u32 index = 0;
  Service* service = ServiceFor(self, player, index);
  return service ? static_cast<s32>(service->IsMovieLoaded(index)) : 0;
}

s32 WSP_GetMovieIndexFromKey(s32 key) {
  Service* service = Service::Get();
  // Script integers are signed, so a key with its top bit set arrives negative and the cast
  // restores its bits: -1 becomes 0xFFFFFFFF. The slot found can be passed to WSP_PlayerSetMovie.
  return service ? service->FindMovieSlot(static_cast<u32>(key)) : -1;
}

void WSP_PlayerSetMovie(WspModifier* self, s32 player, s32 slot) {
  u32 index = 0;
  // The slot stays signed and is passed on unchanged, including the -1 that
  // WSP_GetMovieIndexFromKey answers without a service.
  if (Service* service = ServiceFor(self, player, index)) service->AttachMovieSlot(index, slot);
}

void WSP_ActivatePlayer(WspModifier* self, s32 player, s32 active) {
  u32 index = 0;
  // Any value other than 0 switches the player on, so 2 acts like 1.
  if (Service* service = ServiceFor(self, player, index)) service->SetPlayerActive(index, active != 0);
}
s32 WSP_IsPlayerActive(WspModifier* self, s32 player) {
  u32 index = 0;
  Service* service = ServiceFor(self, player, index);
  return service ? static_cast<s32>(service->IsPlayerActive(index)) : 0;
}

// ---- elements ----

s32 WSP_CreateMovieElement(WspModifier* self, s32 player, const char16_t* path) {
  u32 index = 0;
  Service* service = ServiceFor(self, player, index);
  // -1 also on an unbound object movie: 0 is an element's index.
  return service ? service->CreateElement(index, path) : -1;
}
void WSP_RemoveMovieElement(WspModifier* self, s32 player, s32 element) {
  u32 index = 0;
  // The -1 of a failed create becomes 4294967295 here, so it does not turn into element 0.
  if (Service* service = ServiceFor(self, player, index)) service->RemoveElement(index, static_cast<u32>(element));
}

void WSP_MovieElementSetPos(WspModifier* self, s32 player, s32 element, f32 x, f32 y) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index))
    service->SetElementPosition(index, static_cast<u32>(element), x, y);
}
void WSP_MovieElementSetText(WspModifier* self, s32 player, s32 element, const char* text) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index))
    service->SetElementTextNarrow(index, static_cast<u32>(element), text);
}
void WSP_MovieElementSetWText(WspModifier* self, s32 player, s32 element, const char16_t* text) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index))
    service->SetElementText(index, static_cast<u32>(element), text);
}
void WSP_MovieElementSetWorldPos(WspModifier* self, s32 player, s32 element, const mth::Vector3* position) {
  u32 index = 0;
  Service* service = ServiceFor(self, player, index);
  // The vector comes in by pointer, so it is tested along with the service before its fields are
  // read.
  if (service && position) {
    // The service takes a plain array of three floats; copying by field keeps this independent of
    // how Vector3 is laid out.
    const f32 xyz[3] = {position->x, position->y, position->z};
    service->SetElementWorldPosition(index, static_cast<u32>(element), xyz);
  }
}
void WSP_MovieElementSetSize(WspModifier* self, s32 player, s32 element, f32 width, f32 height) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index))
    service->SetElementSize(index, static_cast<u32>(element), width, height);
}
void WSP_MovieElementSetScale(WspModifier* self, s32 player, s32 element, f32 x, f32 y) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index))
    service->SetElementScale(index, static_cast<u32>(element), x, y);
}
void WSP_MovieElementSetRotation(WspModifier* self, s32 player, s32 element, f32 radians) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index))
    service->SetElementRotation(index, static_cast<u32>(element), radians);
}
void WSP_MovieElementGotoFrame(WspModifier* self, s32 player, s32 element, s32 frame, s32 play) {
  u32 index = 0;
  // The frame stays signed and is not range-checked here; play is reduced to a bool, so every
  // value but 0 means play.
  if (Service* service = ServiceFor(self, player, index))
    service->ElementGotoFrame(index, static_cast<u32>(element), frame, play != 0);
}
void WSP_MovieElementGotoFrameLabel(WspModifier* self, s32 player, s32 element, const char* label, s32 play) {
  u32 index = 0;
  if (Service* service = ServiceFor(self, player, index))
    service->ElementGotoFrameLabel(index, static_cast<u32>(element), label, play != 0);
}

// ---- registration ----

namespace {

constexpr u32 kWspO = WspModifier::kType;
// The option for functions whose first parameter is the script's target instance, the self above.
constexpr u32 kWspT = kScriptAdapterTargetInstance;

// The function is a template argument, so each one gets its own adapter type. The record's name is
// the C++ identifier turned into text, so renaming a function here also renames it in the table.
#define WSP_PAIR(place, native, options) ScriptFunctionPair<&native, options>(place, kWspO, #native)

const ScriptFunctionRecord* WspFunctions(u32* count) {
  // Built once, on the first call, and kept until the process ends, so pointers to the records
  // stay valid. The place decides the id by the formula in the header: place 1 gives 0x10038 and
  // place 34 gives 0x220038. Reordering lines is harmless to the ids, but changing a place number
  // changes the id. WSP_GetMovieIndexFromKey has option 0 because it takes no self.
  static const ScriptFunctionRecord kRecords[] = {
      WSP_PAIR(1, WSP_EventCall_1Int, kWspT),
      WSP_PAIR(2, WSP_EventCall_2Int, kWspT),
      WSP_PAIR(3, WSP_EventCall_3Int, kWspT),
      WSP_PAIR(4, WSP_EventCall_4Int, kWspT),
      WSP_PAIR(5, WSP_TrackActivate, kWspT),
      WSP_PAIR(6, WSP_TrackDeActivate, kWspT),
      WSP_PAIR(7, WSP_EventCall, kWspT),
      WSP_PAIR(8, WSP_EventCall_1String, kWspT),
      WSP_PAIR(9, WSP_EventCall_2String, kWspT),
      WSP_PAIR(10, WSP_EventCall_3String, kWspT),
      WSP_PAIR(11, WSP_EventCall_4String, kWspT),
      WSP_PAIR(12, WSP_i32_IsTrackActivated, kWspT),
      WSP_PAIR(13, WSP_EventCall_1Int1String, kWspT),
      WSP_PAIR(14, WSP_i32_IsMovieLoaded, kWspT),
      WSP_PAIR(15, WSP_EventCall_1WString, kWspT),
      WSP_PAIR(16, WSP_EventCall_2WString, kWspT),
      WSP_PAIR(17, WSP_EventCall_3WString, kWspT),
      WSP_PAIR(18, WSP_EventCall_4WString, kWspT),
      WSP_PAIR(19, WSP_EventCall_1Int1WString, kWspT),
      WSP_PAIR(20, WSP_MovieElementSetPos, kWspT),
      WSP_PAIR(21, WSP_MovieElementSetText, kWspT),
      WSP_PAIR(22, WSP_MovieElementSetWText, kWspT),
      WSP_PAIR(23, WSP_GetMovieIndexFromKey, 0),
      WSP_PAIR(24, WSP_PlayerSetMovie, kWspT),
      WSP_PAIR(25, WSP_CreateMovieElement, kWspT),
      WSP_PAIR(26, WSP_RemoveMovieElement, kWspT),
      WSP_PAIR(27, WSP_MovieElementSetWorldPos, kWspT),
      WSP_PAIR(28, WSP_ActivatePlayer, kWspT),
      WSP_PAIR(29, WSP_IsPlayerActive, kWspT),
      WSP_PAIR(30, WSP_MovieElementSetSize, kWspT),
      WSP_PAIR(31, WSP_MovieElementSetScale, kWspT),
      WSP_PAIR(32, WSP_MovieElementSetRotation, kWspT),
      WSP_PAIR(33, WSP_MovieElementGotoFrame, kWspT),
      WSP_PAIR(34, WSP_MovieElementGotoFrameLabel, kWspT),
  };
  return ScriptPairTable(kRecords, count);
}

#undef WSP_PAIR

}  // namespace

// Gives out the same static table that RegisterWspLibrary registers, so both see identical
// records.
const ScriptFunctionRecord* WspLibraryFunctions(u32* count) { return WspFunctions(count); }

void RegisterWspLibrary() {
  u32 count = 0;
  // Must come before RegisterAll, because this call also writes the count passed there.
  const ScriptFunctionRecord* records = WspFunctions(&count);
  ScriptRegistry::RegisterAll(records, count);
}

/*
 * Passes a movie's call on either to the listeners of the UI service or, when there is no such
 * service, to script modifiers as an event. On the second path the arguments are narrowed and
 * parsed into the one static record. The walk over the modifiers that hold the player starts only
 * once the record is filled, and then changes nothing in it but the owner. Value queries and
 * traces leave that record alone.
 */
#include "engine/ui/wispscripthost.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/containers/pointerarray.h"
#include "engine/base/memory/allocator.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"

namespace {

UiEventRecord s_Event;
u32 s_ObjectCalls = 0;

// A 16-bit text in the narrow code page through the C library's conversion, in a temporary
// block of the engine allocator (null for null text or no memory); characters the conversion
// cannot take end the text there.
char* ToNarrow(const char16_t* text) {
  if (!text) return nullptr;
  u32 n = 0;
  while (text[n]) ++n;
  // MB_LEN_MAX bounds the bytes of one converted character, so the loop needs no check against the
  // block's end: with a value of 5, three characters get 16 bytes, the last for the terminator.
  const u32 bytes = n * static_cast<u32>(MB_LEN_MAX) + 1;
  char* out = static_cast<char*>(mem::AllocatorAlloc(bytes, 1));
  if (!out) return nullptr;
  std::mbstate_t state{};
  u32 at = 0;
  for (u32 i = 0; i < n; ++i) {
    char piece[MB_LEN_MAX];
    const size_t made = std::wcrtomb(piece, static_cast<wchar_t>(text[i]), &state);
    if (made == static_cast<size_t>(-1)) break;
    std::memcpy(out + at, piece, made);
    at += static_cast<u32>(made);
  }
  out[at] = 0;
  return out;
}

// Every script modifier of the object (or of the world's own list) gets the event.
u32 CallScripts(GameObject* object, World* world) {
  u32 called = 0;
  // The first null ends the walk, so with neither object nor world it stops at n = 0 and the
  // answer is 0.
  for (u32 n = 0;; ++n) {
    Modifier* script = object ? object->GetModifierUncached(WispScriptHost::kScriptType, n)
                              : (world ? world->GetModifierUncached(WispScriptHost::kScriptType, n) : nullptr);
    if (!script) break;
    script->CallCallbacks(UiEventRecord::kEvent, &s_Event);
    ++called;
  }
  return called;
}

}  // namespace

// The handle is compared as an address with the players' base part and not cast down, so one that
// belongs to no player of the module data gives null.
WispPlayer* WispScriptHost::FindPlayer(const Wisp::PlayerHandle* handle) {
  WispModuleData* data = WispModuleData::GetIfCreated();
  if (!data || !handle) return nullptr;
  for (u32 i = 0; i < data->PlayerCount(); ++i) {
    WispPlayer* player = data->Player(i);
    if (player && static_cast<const Wisp::PlayerHandle*>(player) == handle) return player;
  }
  return nullptr;
}

const UiEventRecord& WispScriptHost::LastEvent() { return s_Event; }
u32 WispScriptHost::HoldingObjectCalls() { return s_ObjectCalls; }

void WispScriptHost::OnCall(s32& result, Wisp::PlayerHandle* handle, u32 argumentCount,
                            const char16_t* const* arguments, const Wisp::CallContext&) {
  result = 0;
  WispPlayer* player = FindPlayer(handle);
  if (Wisp::Wisp_Implementation* service = Wisp::Wisp_Implementation::Get()) {
    // A handle without a player is still dispatched, with 0xFFFFFFFF as its index.
    service->DispatchMovieCall(player ? player->Index() : 0xFFFFFFFFu, argumentCount, arguments);
    return;
  }
  CallHoldingObjects(player, argumentCount, arguments);
}

u32 WispScriptHost::CallHoldingObjects(WispPlayer* player, u32 argumentCount, const char16_t* const* arguments) {
  // Arguments that are missing or cannot be narrowed keep the zero set here, and nothing of the
  // previous call shows through.
  std::memset(&s_Event, 0, sizeof s_Event);
  ++s_ObjectCalls;
  const u32 n = argumentCount < kMaxEventArguments ? argumentCount : kMaxEventArguments;
  for (u32 i = 0; i < n; ++i) {
    char* text = ToNarrow(arguments ? arguments[i] : nullptr);
    if (!text) continue;
    // Arguments 1 to 4 land in integers[0] to [3] and 5 to 9 in floats[0] to [4], so i = 7 fills
    // floats[2]. The limit of ten arguments keeps the last index inside the array.
    if (i == 0)
      s_Event.eventId = std::atoi(text);
    else if (i <= UiEventRecord::kIntegers)
      s_Event.integers[i - 1] = std::atoi(text);
    else
      s_Event.floats[i - 1 - UiEventRecord::kIntegers] = static_cast<f32>(std::atof(text));
    mem::AllocatorFree(text);
  }
  WispModuleData* data = WispModuleData::GetIfCreated();
  PointerArray* holders = data && player ? data->GetModifierList(player) : nullptr;
  if (!holders) return 0;
  u32 called = 0;
  for (u32 i = 0; i < holders->Count(); ++i) {
    auto* holder = static_cast<Modifier*>((*holders)[i]);
    if (!holder) continue;
    if (GameObject* object = holder->OwnerObject()) {
      s_Event.owner = object;
      called += CallScripts(object, nullptr);
    } else {
      // A holder without an owner object has its owner read as the world, and the null tells the
      // callbacks so.
      s_Event.owner = nullptr;
      called += CallScripts(nullptr, static_cast<World*>(holder->owner));
    }
  }
  return called;
}

void WispScriptHost::OnGetValue(s32& result, Wisp::PlayerHandle*, u32, const char16_t* const*, Wisp::TextSink& sink) {
  sink.Receive(u"OutputValue");
  result = 0;
}

void WispScriptHost::OnTrace(s32& result, Wisp::PlayerHandle*, u32, const char16_t* const*, const char16_t* last,
                             const Wisp::CallContext&) {
  // Converted as the engine's log would take it, and dropped.
  mem::AllocatorFree(ToNarrow(last));
  result = 0;
}

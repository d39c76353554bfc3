/*
 * Puts the player library behind one service object that addresses players and elements by index.
 * The constructor hands the library the engine's memory hooks and platform object and then
 * initializes it; the destructor shuts it down again if that succeeded. Player and element calls
 * look up their target anew through the UI module data, so callers hold numbers instead of
 * pointers, and a missing target gives 0, -1 or no effect. In the other direction,
 * DispatchMovieCall passes a movie's calls to the registered listeners, which occupy a fixed set
 * of numbered places.
 */
#include "engine/ui/wispimplementation.h"

#include <cstdlib>
#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/base/memory/globalservices.h"
#include "engine/ui/wispelement.h"
#include "engine/ui/wispinputforwarder.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispplatform.h"
#include "wisp/api/elementhandle.h"
#include "wisp/port/system.h"

s32 WispLogVerbosity = 2;

namespace Wisp {

// Ties the class name to Create and the object's size; Get reads the single instance from this
// record's singleton field.
com::ClassRecord Wisp_Implementation::s_ClassRecord = {
    "Wisp::Wisp_Implementation", &Wisp_Implementation::Create, sizeof(Wisp_Implementation), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_WispLink(Wisp_Implementation::s_ClassRecord);

// The engine's hooks: memory from its allocator's aligned operations, chunks aligned to their size.
void* EngineAllocate(u32 size, u32 alignment, HeapOwner*, const u32*) {
  // The allocator is looked up on each call; without one the library gets null, as for a failed
  // allocation.
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  return allocator ? allocator->AllocateAlignedPlain(size, alignment) : nullptr;
}
void EngineFree(void* block) {
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(block);
}
void* EngineAllocateChunk(HeapOwner*) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  return allocator ? allocator->AllocateAlignedPlain(Wisp_Implementation::kChunkSize, Wisp_Implementation::kChunkSize)
                   : nullptr;
}
void EngineFreeChunk(void* chunk, HeapOwner*) { EngineFree(chunk); }

void SetFlag(WispPlayer* player, u32 flag, bool on) {
  // Read-modify-write of the whole flag word, so the player's other flags are kept.
  if (player) player->SetFlags(on ? player->Flags() | flag : player->Flags() & ~flag);
}
u32 HasFlag(const WispPlayer* player, u32 flag) { return player && (player->Flags() & flag) ? 1 : 0; }
void SetSettingsBit(WispPlayer* player, u32 bit, bool on) {
  // A player may have no settings; writes are then dropped and HasSettingsBit answers 0.
  WispMovieSettings* settings = player ? player->Settings() : nullptr;
  if (settings) settings->current = on ? settings->current | bit : settings->current & ~bit;
}
u32 HasSettingsBit(const WispPlayer* player, u32 bit) {
  const WispMovieSettings* settings = player ? player->Settings() : nullptr;
  return settings && (settings->current & bit) ? 1 : 0;
}

// A copy of a 16-bit text from the engine allocator.
char16_t* CopyText(const char16_t* text) {
  // Null is copied as an empty text, so a null answer means that memory ran out.
  u32 n = 0;
  while (text && text[n]) ++n;
  auto* copy = static_cast<char16_t*>(mem::AllocatorAlloc((n + 1) * sizeof(char16_t), 2));
  if (!copy) return nullptr;
  for (u32 i = 0; i < n; ++i) copy[i] = text[i];
  copy[n] = 0;
  return copy;
}

}  // namespace

com::Interface* Wisp_Implementation::Create(void* memory) {
  // Builds the object in the caller's storage, which must hold the size given in the class record,
  // or on the heap for null.
  return memory ? new (memory) Wisp_Implementation() : new Wisp_Implementation();
}

Wisp_Implementation* Wisp_Implementation::Get() { return static_cast<Wisp_Implementation*>(s_ClassRecord.singleton); }

Wisp_Implementation::Wisp_Implementation() {
  // The set-up order the player expects; the hooks of the other kind are not supported.
  System::SetPageHooks(kChunkSize, &EngineAllocateChunk, &EngineFreeChunk, m_Start.pageHooks);
  for (ResultCode& answer : m_Start.hooks) System::SetHook(nullptr, answer);
  System::SetMemoryHooks(&EngineAllocate, &EngineFree, m_Start.memoryHooks);
  // The engine's data, image and bitmap sources for the movies' loads.
  System::SetPlatformObject(&WispPlatform::Shared(), m_Start.platformObject);
  // This answer decides in the destructor whether Shutdown is called.
  System::Initialize(m_Start.initialize);
  // The free places 0 to 7 in order; registrations take the first.
  if (!m_FreePlaces.Reserve(kListenerPlaces) || !m_FreePlaces.Resize(kListenerPlaces)) return;
  // Reached only with all places allocated; a failed Reserve or Resize returns first. AddListener
  // hands out places solely from this list.
  for (u32 place = 0; place < kListenerPlaces; ++place) m_FreePlaces[place] = place;
}

Wisp_Implementation::~Wisp_Implementation() {
  m_FreePlaces.Free();
  // Only a successful Initialize is matched by a Shutdown. The system may still be initialized
  // after it, in which case the platform object stays.
  if (m_Start.initialize == kResultOk) System::Shutdown();
  // The default object again once no one holds the system (a refused call changes nothing).
  if (!System::IsInitialized()) {
    ResultCode answer = kResultFailed;
    System::SetPlatformObject(nullptr, answer);
  }
}

WispPlayer* Wisp_Implementation::PlayerAt(u32 player) {
  WispModuleData* data = WispModuleData::Get();
  // Missing module data and a missing player both end as null here; the callers turn that into 0,
  // -1 or no effect.
  return data ? data->Player(player) : nullptr;
}

ElementHandle* Wisp_Implementation::ElementAt(u32 player, u32 element) {
  WispPlayer* owner = PlayerAt(player);
  WispElement* wrapper = owner ? owner->Element(element) : nullptr;
  // Points into the wrapper, so it is usable only until the element is removed and is fetched
  // again for each call.
  return wrapper ? &wrapper->Handle() : nullptr;
}

namespace {
// An element setter: 1 when the element exists (the handle's own answer is not passed on), else 0.
template <class Set>
u32 SetOnElement(ElementHandle* handle, Set set) {
  // Null stands for a missing player as well as a missing element; the setter is then not run.
  if (!handle) return 0;
  ResultCode result = kResultFailed;
  set(*handle, result);
  return 1;
}
}  // namespace

// ---- movie calls ----

u32 Wisp_Implementation::CallMovieFunction(u32 player, const char16_t* name, u32 count,
                                           const char16_t* const* arguments) {
  WispPlayer* target = PlayerAt(player);
  if (!target) return 0;
  ResultCode result = kResultFailed;
  return target->CallFunction(result, name, count, arguments) >= 0 ? 1 : 0;
}

u32 Wisp_Implementation::CallMovieFunctionNow(u32 player, const char16_t* name, u32 count,
                                              const char16_t* const* arguments) {
  // There is no separate immediate path: both functions do the same.
  return CallMovieFunction(player, name, count, arguments);
}

void Wisp_Implementation::BlockInputAll(bool block) {
  if (WispModuleData* data = WispModuleData::Get()) data->BlockInputAll(block);
}

u32 Wisp_Implementation::ForwardPadSticks(u32 player, u32 pad) {
  WispPlayer* target = PlayerAt(player);
  // The forwarder is asked for only when the player exists, so one null test below covers both.
  WispInputForwarder* forwarder = target ? WispInputForwarder::Get() : nullptr;
  return forwarder ? forwarder->ForwardPadSticks(target, pad) : 0;
}

// ---- players and movies ----

void Wisp_Implementation::SetKeptOnReset(u32 player, bool on) {
  SetFlag(PlayerAt(player), WispPlayer::kKeepOnReset, on);
}
void Wisp_Implementation::SetPlayerActive(u32 player, bool on) { SetFlag(PlayerAt(player), WispPlayer::kActive, on); }
u32 Wisp_Implementation::IsPlayerActive(u32 player) { return HasFlag(PlayerAt(player), WispPlayer::kActive); }
void Wisp_Implementation::SetDrawnByPass(u32 player, bool on) {
  SetFlag(PlayerAt(player), WispPlayer::kDrawnByPass, on);
}
u32 Wisp_Implementation::IsDrawnByPass(u32 player) { return HasFlag(PlayerAt(player), WispPlayer::kDrawnByPass); }
void Wisp_Implementation::SetMovieActive(u32 player, bool on) {
  SetSettingsBit(PlayerAt(player), WispMovieSettings::kActive, on);
}
u32 Wisp_Implementation::IsMovieActive(u32 player) {
  return HasSettingsBit(PlayerAt(player), WispMovieSettings::kActive);
}
u32 Wisp_Implementation::IsMovieLoaded(u32 player) {
  WispPlayer* target = PlayerAt(player);
  return target && target->IsLoaded() ? 1 : 0;
}
void Wisp_Implementation::SetMovieBackground(u32 player, bool on) {
  SetSettingsBit(PlayerAt(player), WispMovieSettings::kBackground, on);
}
u32 Wisp_Implementation::HasMovieBackground(u32 player) {
  return HasSettingsBit(PlayerAt(player), WispMovieSettings::kBackground);
}

s32 Wisp_Implementation::FindMovieSlot(u32 key) {
  WispModuleData* data = WispModuleData::Get();
  return data ? data->FindMovieSlot(key) : -1;
}

u32 Wisp_Implementation::AttachMovieSlot(u32 player, s32 slot) {
  WispModuleData* data = WispModuleData::Get();
  WispPlayer* target = data ? data->Player(player) : nullptr;
  WispMovieRecord** entry = target ? data->GetMovieSlotEntry(slot) : nullptr;
  // The entry can exist while its slot holds no movie, so both levels are tested; a non-null entry
  // also proves that target is set.
  if (!entry || !*entry) return 0;
  return target->AttachMovie(*entry);
}

void Wisp_Implementation::SetViewportIndex(u32 player, u16 viewport) {
  if (WispPlayer* target = PlayerAt(player)) target->SetViewportIndex(viewport);
}

void Wisp_Implementation::SetLocalizationHandler(u32 player, LocalizationHandler* handler) {
  ResultCode result = kResultFailed;
  if (WispPlayer* target = PlayerAt(player)) target->SetLocalizationHandler(result, handler);
}

void Wisp_Implementation::FlushRenderCache(u32 player) {
  WispPlayer* target = PlayerAt(player);
  if (!target) return;
  ResultCode result = kResultFailed;
  target->FlushRenderCache(result, 0);
  target->FlushRenderCache(result, 1);
}

// ---- elements ----

s32 Wisp_Implementation::CreateElement(u32 player, const char16_t* path) {
  WispPlayer* target = PlayerAt(player);
  return target ? target->CreateElement(path) : -1;
}

u32 Wisp_Implementation::RemoveElement(u32 player, u32 element) {
  WispPlayer* target = PlayerAt(player);
  return target ? target->RemoveElement(element) : 0;
}

u32 Wisp_Implementation::SetElementWorldPosition(u32 player, u32 element, const f32* position) {
  WispPlayer* owner = PlayerAt(player);
  WispElement* wrapper = owner ? owner->Element(element) : nullptr;
  if (!wrapper || !position) return 0;
  // Reads three floats. The answer is 1 even when the projection finds no viewport, since the -1
  // is not passed on.
  wrapper->SetWorldPosition(mth::Vector3{position[0], position[1], position[2]});
  return 1;
}

u32 Wisp_Implementation::SetElementPosition(u32 player, u32 element, f32 x, f32 y) {
  return SetOnElement(ElementAt(player, element), [&](ElementHandle& h, ResultCode& r) { h.SetPosition(r, x, y); });
}

u32 Wisp_Implementation::SetElementScale(u32 player, u32 element, f32 x, f32 y) {
  return SetOnElement(ElementAt(player, element), [&](ElementHandle& h, ResultCode& r) { h.SetScale(r, x, y); });
}

u32 Wisp_Implementation::SetElementSize(u32 player, u32 element, f32 width, f32 height) {
  return SetOnElement(ElementAt(player, element),
                      [&](ElementHandle& h, ResultCode& r) { h.SetSize(r, width, height); });
}

u32 Wisp_Implementation::SetElementRotation(u32 player, u32 element, f32 radians) {
  // The handle gets the angle scaled by kDegreesPerRadian; the kRotation record of WispElement
  // passes its number through unscaled, so the two paths take different units.
  return SetOnElement(ElementAt(player, element),
                      [&](ElementHandle& h, ResultCode& r) { h.SetRotation(r, radians * kDegreesPerRadian); });
}

u32 Wisp_Implementation::SetElementVisible(u32 player, u32 element, bool visible) {
  return SetOnElement(ElementAt(player, element),
                      [&](ElementHandle& h, ResultCode& r) { h.SetVisible(r, visible ? 1 : 0); });
}

u32 Wisp_Implementation::SetElementAlpha(u32 player, u32 element, f32 alpha) {
  return SetOnElement(ElementAt(player, element), [&](ElementHandle& h, ResultCode& r) { h.SetAlpha(r, alpha); });
}

u32 Wisp_Implementation::SetElementTextNarrow(u32 player, u32 element, const char* text) {
  constexpr u32 kStackBytes = 1024;
  if (!text) return SetElementText(player, element, nullptr);
  // Characters of the C library's multibyte conversion; a stack buffer for short texts.
  const size_t length = std::mbstowcs(nullptr, text, 0);
  // The C library answers -1 for an invalid multibyte sequence; the element's text is then
  // emptied, whereas a null text is passed on as null.
  if (length == static_cast<size_t>(-1)) return SetElementText(player, element, u"");
  const size_t bytes = (length + 1) * sizeof(wchar_t);
  wchar_t stackBuffer[kStackBytes / sizeof(wchar_t)];
  // With a 4-byte wchar_t the stack buffer holds 256 characters: 255 and the terminator take 1024
  // bytes and fit, 256 and the terminator need 1028 and go to the heap.
  wchar_t* wide =
      bytes <= kStackBytes ? stackBuffer : static_cast<wchar_t*>(mem::AllocatorAlloc(static_cast<u32>(bytes), 4));
  if (!wide) return 0;
  std::mbstowcs(wide, text, length + 1);
  char16_t* narrow16 =
      static_cast<char16_t*>(mem::AllocatorAlloc(static_cast<u32>((length + 1) * sizeof(char16_t)), 2));
  u32 answer = 0;
  // The loop runs up to i == length to carry the terminator over. U+1F600 in a 4-byte wchar_t is
  // above 0xFFFF and becomes one '?', so the character count stays equal.
  if (narrow16) {
    // Characters beyond the 16-bit range do not fit the player's texts: each becomes '?'.
    for (size_t i = 0; i <= length; ++i)
      narrow16[i] = static_cast<u32>(wide[i]) > 0xFFFF ? u'?' : static_cast<char16_t>(wide[i]);
    answer = SetElementText(player, element, narrow16);
    mem::AllocatorFree(narrow16);
  }
  // The stack buffer must not reach the allocator.
  if (wide != stackBuffer) mem::AllocatorFree(wide);
  return answer;
}

u32 Wisp_Implementation::SetElementText(u32 player, u32 element, const char16_t* text) {
  return SetOnElement(ElementAt(player, element), [&](ElementHandle& h, ResultCode& r) { h.SetText(r, text); });
}

u32 Wisp_Implementation::ElementGotoFrame(u32 player, u32 element, s32 frame, bool play) {
  return SetOnElement(ElementAt(player, element),
                      [&](ElementHandle& h, ResultCode& r) { h.GotoFrame(r, frame, play); });
}

u32 Wisp_Implementation::ElementGotoFrameLabel(u32 player, u32 element, const char* label, bool play) {
  return SetOnElement(ElementAt(player, element),
                      [&](ElementHandle& h, ResultCode& r) { h.GotoFrameLabel(r, label, play); });
}

u32 Wisp_Implementation::IsElementValid(u32 player, u32 element) {
  ElementHandle* handle = ElementAt(player, element);
  return handle && handle->IsValid() ? 1 : 0;
}

u32 Wisp_Implementation::GetElementVisible(u32 player, u32 element) {
  ElementHandle* handle = ElementAt(player, element);
  if (!handle) return 0;
  ResultCode result = kResultFailed;
  u8 visible = 0;
  // Needs both a non-negative answer and a non-zero byte, so 0 can mean hidden, a failed read or
  // no element.
  return handle->GetVisible(result, visible) >= 0 && visible ? 1 : 0;
}

namespace {
// Shared by the three pair getters: the handle answers in doubles, which are narrowed to f32, and
// either output may be null. The answer 1 means that the element exists, not that the read worked;
// after a failed read a and b keep their old values, so callers should set them beforehand.
template <class Get>
u32 ReadPair(ElementHandle* handle, f32* a, f32* b, Get get) {
  if (!handle) return 0;
  ResultCode result = kResultFailed;
  double x = 0.0, y = 0.0;
  get(*handle, result, x, y);
  if (result >= 0) {
    if (a) *a = static_cast<f32>(x);
    if (b) *b = static_cast<f32>(y);
  }
  return 1;
}
}  // namespace

u32 Wisp_Implementation::GetElementSize(u32 player, u32 element, f32* width, f32* height) {
  return ReadPair(ElementAt(player, element), width, height,
                  [](ElementHandle& h, ResultCode& r, double& x, double& y) { h.GetSize(r, x, y); });
}

u32 Wisp_Implementation::GetElementScale(u32 player, u32 element, f32* x, f32* y) {
  return ReadPair(ElementAt(player, element), x, y,
                  [](ElementHandle& h, ResultCode& r, double& a, double& b) { h.GetScale(r, a, b); });
}

u32 Wisp_Implementation::GetElementPosition(u32 player, u32 element, f32* x, f32* y) {
  return ReadPair(ElementAt(player, element), x, y,
                  [](ElementHandle& h, ResultCode& r, double& a, double& b) { h.GetPosition(r, a, b); });
}

// ---- listeners ----

u32 Wisp_Implementation::AddListener(WispMovieCallListener* listener) {
  if (!listener) return kListenerNotRegistered;
  // place is the listener's own record of its registration, -1 for none, so one listener object
  // cannot take a second place.
  if (listener->place != -1) return kListenerRegistered;
  if (!m_FreePlaces.Count()) return kNoListenerPlace;
  // The front place is taken and RemoveListener appends at the back, so a freed place is reused
  // last. From 0 to 7, two listeners get 0 and 1; when 0 leaves, the next one gets 2.
  const u32 place = m_FreePlaces[0];
  m_FreePlaces.RemoveN(0, 1);
  m_Listeners[place] = listener;
  listener->place = static_cast<s32>(place);
  return kListenerAdded;
}

u32 Wisp_Implementation::RemoveListener(WispMovieCallListener* listener) {
  // The range tests must come before the array access. The last test refuses a listener whose
  // place is held by another object, so its removal cannot evict that one.
  if (!listener || listener->place < 0 || listener->place >= static_cast<s32>(kListenerPlaces) ||
      m_Listeners[listener->place] != listener)
    return kListenerNotRegistered;
  const u32 place = static_cast<u32>(listener->place);
  m_Listeners[place] = nullptr;
  listener->place = -1;
  m_FreePlaces.Append(place);
  return kListenerAdded;
}

u32 Wisp_Implementation::DispatchMovieCall(u32 player, u32 count, const char16_t* const* arguments) {
  // Arguments past kMaxArguments are dropped; the function's name counts as the first one.
  const u32 n = count < WispMovieCallListener::kMaxArguments ? count : WispMovieCallListener::kMaxArguments;
  // The places as they are now: a listener that leaves (or joins) during a call does not
  // change the walk; one that left is not called.
  WispMovieCallListener* listeners[kListenerPlaces];
  for (u32 place = 0; place < kListenerPlaces; ++place) listeners[place] = m_Listeners[place];
  for (u32 place = 0; place < kListenerPlaces; ++place) {
    WispMovieCallListener* listener = listeners[place];
    if (!listener || m_Listeners[place] != listener) continue;
    const char16_t* slots[WispMovieCallListener::kMaxArguments] = {};
    char16_t* copies[WispMovieCallListener::kMaxArguments] = {};
    // Each listener gets fresh copies, so nothing one does to the texts reaches the next. A null
    // array gives null slots, a null text within it an empty one.
    for (u32 i = 0; i < n; ++i) slots[i] = copies[i] = arguments ? CopyText(arguments[i]) : nullptr;
    listener->OnMovieCall(player, n, slots);
    // Only the copies are touched after the call, so the listener may leave or be deleted inside
    // it. A text it wants to keep must be copied during the call, as MovieCallLog does.
    for (u32 i = 0; i < n; ++i) mem::AllocatorFree(copies[i]);
  }
  return 0;
}

}  // namespace Wisp

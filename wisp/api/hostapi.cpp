/*
 * The flat functions through which the player reaches its host: resources, text drawing, script
 * calls, named elements, argument lists, sounds, tweens and scratch memory. Many start from a
 * MovieHost, step to its owner, the owner's handle and the handle's record with the loaded movie,
 * and give a neutral answer when one of these is absent. Opened resources carry a count for the
 * caller, which a matching release function takes back. Script calls preset a "not handled"
 * answer, let the script host overwrite it and then reduce it to a small result.
 */
#include "wisp/port/hostapi.h"

#include <new>

#include "keel/memory/ref32.h"
#include "wisp/api/hostfiles.h"
#include "wisp/api/hostinterfaces.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/url.h"
#include "wisp/port/argumentlist.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hosterrors.h"
#include "wisp/port/hostglyphruns.h"
#include "wisp/port/hostgradient.h"
#include "wisp/port/hostresource.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/system.h"
#include "wisp/port/tweenlist.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/criticalsection.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"

namespace Wisp {

using HostApi::CallerRecord;
using HostApi::HostTextCallbacks;

namespace {

// Preset before each script host call, so a host that leaves the answer alone counts as not having
// handled it.
constexpr s32 kScriptNotHandled = -18;
// Size of the pointer arrays on the stack. Texts beyond the first 64 are dropped.
constexpr u32 kMaxScriptTexts = 64;

// Falls back to the default script host, so callers can use the result without a test. The host
// itself must not be null.
ScriptHost& ScriptHostOf(MovieHost* host) {
  ScriptHost* script = host->Owner()->scriptHost;
  return script ? *script : DefaultScriptHost();
}

CallContext MakeCallContext(const CallerRecord* caller) {
  CallContext context;
  // Without a caller the context keeps the values of its constructor.
  if (!caller) return context;
  context.word = caller->word;
  // Packs the sparse codes into 0 to 7: 16 and 17 become 0 and 1, 32 to 35 become 2 to 5, 64
  // becomes 6 and anything else 7.
  switch (caller->code) {
    case 16: context.code = 0; break;
    case 17: context.code = 1; break;
    case 32: context.code = 2; break;
    case 33: context.code = 3; break;
    case 34: context.code = 4; break;
    case 35: context.code = 5; break;
    case 64: context.code = 6; break;
    default: context.code = 7; break;
  }
  if (const CallerRecord::Object* object = caller->object) {
    // A linked object is reported by its link under the fixed kind 256; an object without one has
    // only its id, which then takes the place of the kind.
    if (object->link) {
      context.kind = 256;
      context.target = *object->link;
    } else {
      context.kind = object->id;
    }
  }
  return context;
}

// A player-heap 16-bit copy of a UTF-8 text; "" for null. Null on no memory.
char16_t* WideCopy(HeapOwner* heap, const char* text) {
  const u32 n = text ? StrLen(text) : 0;
  // A valid UTF-8 sequence never gives more 16-bit units than it has bytes (3 bytes give 1 unit, 4
  // give 2), so n units and the terminator are enough. The sum is done in 64 bits so that the
  // limit below is tested before the size is narrowed.
  const u64 bytes = (u64(n) + 1) * sizeof(char16_t);
  if (bytes > 0x7FFFFFFF) return nullptr;
  auto* wide = static_cast<char16_t*>(MemAlloc(&heap, nullptr, static_cast<u32>(bytes), 0, 0));
  if (!wide) return nullptr;
  const u32 units = n ? DecodeUtf8(reinterpret_cast<const u8*>(text), n, wide, n) : 0;
  wide[units] = 0;
  return wide;
}

// Answers 0 without a callback, else the callback's own answer as 0 or 1. The callback gets an
// empty text in place of null.
s32 HandWide(HostTextCallbacks& callbacks, const char16_t* text) {
  if (!callbacks.wide) return 0;
  return callbacks.wide(&callbacks, text ? text : u"") ? 1 : 0;
}

// The position in the table is the property number that StartTween puts in the description, so the
// order must stay in step with the tween list.
const char* const kTweenProperties[16] = {"_x",      "_y",     "_xscale", "_yscale", "_alpha", "_width",
                                          "_height", "_rotation", "_multA", "_multR", "_multG", "_multB",
                                          "_addA",   "_addR",  "_addG",    "_addB"};
// As above, the position is the easing number.
const char* const kTweenEasings[14] = {"EaseNone",       "EaseRegularIn",  "EaseRegularOut",  "EaseRegularInOut",
                                       "EaseStrongIn",   "EaseStrongOut",  "EaseStrongInOut", "EaseBackIn",
                                       "EaseBackOut",    "EaseBackInOut",  "EaseBounceIn",    "EaseBounceOut",
                                       "EaseBounceInOut", "EaseBezier"};

// Answers count for a null or unknown name, one past the last valid index.
u32 IndexOf(const char* name, const char* const* table, u32 count) {
  if (!name) return count;
  for (u32 i = 0; i < count; ++i)
    if (StrCmp(name, table[i]) == 0) return i;
  return count;
}

}  // namespace

bool ArgumentList::Set(u32 index, const ValueHolder& value) {
  if (index >= m_Count) return false;
  // The old value is destroyed and the new one built in its place. The value must therefore not be
  // a reference to this same slot.
  m_Slots[index].~ValueHolder();
  new (&m_Slots[index]) ValueHolder(value);
  return true;
}

ArgumentList* ArgumentList::Create(HeapOwner* heap, u32 count) {
  void* memory = MemAlloc(&heap, nullptr, sizeof(ArgumentList), 0, 0);
  if (!memory) return nullptr;
  auto* list = new (memory) ArgumentList();
  if (count) {
    const u64 bytes = u64(count) * sizeof(ValueHolder);
    // The byte count is computed in 64 bits, and one that is too large is treated like failed
    // memory.
    void* slots = bytes <= 0x7FFFFFFF ? MemAlloc(&heap, nullptr, static_cast<u32>(bytes), 0, 0) : nullptr;
    if (!slots) {
      // The count has not been set yet, so this relies on the constructor having left the list
      // empty.
      Destroy(list);
      return nullptr;
    }
    list->m_Slots = static_cast<ValueHolder*>(slots);
    for (u32 i = 0; i < count; ++i) new (&list->m_Slots[i]) ValueHolder(nullptr, nullptr);
    // Set only after every slot is constructed, because Destroy runs the destructor of as many
    // slots as this says.
    list->m_Count = count;
  }
  return list;
}

// Mirrors Create: slots and list were built in place in heap memory, so the destructors are called
// by hand before each block is freed.
void ArgumentList::Destroy(ArgumentList* list) {
  if (!list) return;
  for (u32 i = 0; i < list->m_Count; ++i) list->m_Slots[i].~ValueHolder();
  MemFree(list->m_Slots);
  list->~ArgumentList();
  MemFree(list);
}

namespace HostApi {

FixedPool* CreateNamedPool(HandlePoolSet* pools, const char* name, u32 size, u32 alignment) {
  // Refuses a pool before the system is initialized or without a pool set.
  if (!System::IsInitialized() || !pools) return nullptr;
  return pools->CreatePool(name, size, alignment);
}

void* GetGradientTexture(void*, const GradientDescription&) { return nullptr; }

void ReleaseBitmapResource(void*, void*) {}

// Not handled gives -1, any other negative answer 0 and the rest 1: -18 becomes -1, -5 becomes 0,
// 0 becomes 1. The -18 test has to come first, as it is negative too.
s32 ShortResult(s32 answer) { return answer == kScriptNotHandled ? -1 : answer < 0 ? 0 : 1; }

// ---- resources and loading ----

namespace {

PlayerHandle* HandleOf(MovieHost* host) { return host ? host->Owner()->handle : nullptr; }

// The table of the resources still loading per owner: the loaded movie's load manager.
LoadManager* ResourceTableOf(MovieHost* host) {
  PlayerHandle* handle = HandleOf(host);
  PlayerHandleImpl* record = handle ? handle->Impl() : nullptr;
  // Null while no movie is loaded; the callers pass that on to OpenResource or test it themselves.
  return record && record->movie ? &record->movie->Loads() : nullptr;
}

// The holder's object with one count for the caller.
template <class T>
T* Handed(const IntrusivePtr<T>& held) {
  T* object = held.Get();
  // The holder drops its own count when it goes out of scope, so without this one the raw pointer
  // could outlive the object.
  if (object) object->AddRef();
  return object;
}

}  // namespace

ImageAtlas* OpenImageAtlas(MovieHost* host, const char* indexPath, const char* imagePath, void* owner) {
  PlayerHandle* handle = HandleOf(host);
  LoadManager* table = ResourceTableOf(host);
  // Held across both openings and the joining of image and atlas, so that they happen as one step
  // for others using this section.
  SectionLock hostLock(HostResourceSection());
  IntrusivePtr<HostResource> atlas = OpenResource(handle, table, HostResource::kAtlasRequest, indexPath, owner);
  if (!atlas) return nullptr;
  IntrusivePtr<HostResource> image = OpenResource(handle, table, HostResource::kFileRequest, imagePath, owner);
  // An image that cannot be opened does not fail the call: the atlas is returned without one.
  if (image) static_cast<ImageAtlas*>(atlas.Get())->SetImage(image.Get());
  return static_cast<ImageAtlas*>(Handed(atlas));
}

HostResource* FindAtlasImage(const char* name, ImageAtlas* atlas, s32 (&matrix)[6], const char** imagePath) {
  const AtlasEntry* entry = atlas ? Wisp::FindNamedEntry(name, atlas->Entries()) : nullptr;
  // For an unknown name the matrix and the path output are left untouched.
  if (!entry) return nullptr;
  for (u32 i = 0; i < 6; ++i) matrix[i] = entry->matrix[i];
  HostResource* image = atlas->Image();
  // The path is the image's own name, not a copy, so it depends on the image staying alive. An
  // entry whose atlas has no image fills the matrix, sets the path to null and returns null.
  if (imagePath) *imagePath = image ? image->Name() : nullptr;
  // The caller gets a count of its own and must release it.
  if (image) image->AddRef();
  return image;
}

HostFont* OpenFont(MovieHost* host, const char* path, void* owner) {
  IntrusivePtr<HostResource> font =
      OpenResource(HandleOf(host), ResourceTableOf(host), HostResource::kFontRequest, path, owner);
  return static_cast<HostFont*>(Handed(font));
}

HostResource* OpenFile(MovieHost* host, const char* path, void* owner) {
  return Handed(OpenResource(HandleOf(host), ResourceTableOf(host), HostResource::kFileRequest, path, owner));
}

HostResource* OpenExternalAsset(MovieHost* host, const char* path, void* owner) {
  return Handed(OpenResource(HandleOf(host), ResourceTableOf(host), HostResource::kAssetRequest, path, owner));
}

s32 OpenSound(MovieHost* host, const char* path, u32, u32& sound, void* owner) {
  HostResource* opened =
      Handed(OpenResource(HandleOf(host), ResourceTableOf(host), HostResource::kSoundRequest, path, owner));
  // The handle stands for the count just taken, which ReleaseSoundHandle gives back later. The
  // function answers 1 even when opening fails; the failure shows only as kNoSound.
  sound = opened ? SoundHandle(opened) : kNoSound;
  return 1;
}

const void* GetFileData(HostResource* file, u32& length) {
  // No file reads as length 0 with a null address.
  length = file ? file->DataSize() : 0;
  return file ? file->DataAddress() : nullptr;
}

s32 GetRequestState(HostResource* resource) { return RequestState(resource); }

bool OwnerHasAtlas(MovieHost* host, void* owner) {
  LoadManager* table = ResourceTableOf(host);
  return table && table->HasAtlas(owner);
}

HostGradientTexture* GetGradientTexture(MovieHost* host, const GradientDescription& description, void* owner) {
  return Handed(OpenGradientTexture(HandleOf(host), ResourceTableOf(host), description, owner));
}

void ReleaseResource(MovieHost*, CountedObject* resource) {
  if (resource) resource->Release();
}

void ReleaseTrackedResource(MovieHost* host, HostResource* resource) {
  if (!resource) return;
  // Taken out of the load table before the release, which may destroy the resource and would leave
  // the table with a dangling pointer.
  if (LoadManager* table = ResourceTableOf(host)) table->Forget(resource);
  resource->Release();
}

const AtlasEntry* FindNamedEntry(const char* name, const PlayerArray<AtlasEntry>& table) {
  return Wisp::FindNamedEntry(name, table);
}

void ReleaseBitmapResource(MovieHost* host, CountedObject* resource) {
  host->ReleaseCounted(MovieHost::kBitmapList, resource);
}

void ReleaseFont(MovieHost* host, CountedObject* font) { host->ReleaseCounted(MovieHost::kFontList, font); }

void ReleaseExternalAsset(MovieHost* host, CountedObject* asset) {
  host->ReleaseCounted(MovieHost::kAssetList, asset);
}

// ---- glyph runs and fonts ----

HostTextRenderer* CreateTextRenderer(MovieHost* host, f32 fontScale) {
  PlayerHost* owner = host->Owner();
  // Built in player-heap memory, so it must be ended by DestroyTextRenderer and not by delete.
  void* memory = MemAlloc(&owner->heap, nullptr, sizeof(HostTextRenderer), 0, 0);
  return memory ? new (memory) HostTextRenderer(owner, fontScale) : nullptr;
}

HostTextRun* CreateTextRun(MovieHost*, HostTextRenderer* renderer, HostFont* font, u32 sizeTwips, u8 red, u8 green,
                           u8 blue, u8 alpha, u32 glyphCount) {
  // The run expects the bytes in the order red, green, blue, alpha.
  const u8 colour[4] = {red, green, blue, alpha};
  return renderer ? renderer->CreateRun(font, sizeTwips, colour, glyphCount) : nullptr;
}

void AddGlyph(MovieHost*, HostTextRun* run, u32 code, s32 x, s32 y) {
  if (run) run->AddGlyph(code, x, y);
}

void LayoutTextRun(MovieHost*, HostTextRun* run, s32 left, s32 right, bool clip) {
  if (run) run->Layout(left, right, clip);
}

// Without a renderer there is still a batch to send out, so that is flushed instead.
void DrawTextRenderer(MovieHost* host, HostTextRenderer* renderer) {
  if (renderer)
    renderer->Draw(host);
  else
    host->FlushBatch();
}

void DestroyTextRenderer(MovieHost*, HostTextRenderer* renderer) {
  if (!renderer) return;
  // The counterpart of the placement new in CreateTextRenderer: destructor first, then the memory.
  renderer->~HostTextRenderer();
  MemFree(renderer);
}

namespace {

// The font's scalable source (null for any other font).
ScalableGlyphSource* ScalableSourceOf(HostFont* font) {
  return font ? dynamic_cast<ScalableGlyphSource*>(font->Source()) : nullptr;
}

}  // namespace

u32 GetGlyphAdvance(MovieHost*, HostFont* font, u32 sizeTwips, f32 scale, u32 code) {
  const u16 pixels = ScalablePixelSize(sizeTwips, scale);
  ScalableGlyphSource* source = ScalableSourceOf(font);
  // A pixel size of 0 or a font without a scalable source answers 0. Only the low 16 bits of the
  // character code are used.
  return pixels && source ? source->Font().ScaledAdvance(static_cast<u16>(code), pixels) : 0;
}

void GetFontLineMetrics(MovieHost*, HostFont* font, u32 sizeTwips, f32 scale, s16& ascent, s16& descent) {
  // Cleared first, so the early return below leaves defined values.
  ascent = descent = 0;
  const u16 pixels = ScalablePixelSize(sizeTwips, scale);
  ScalableGlyphSource* source = ScalableSourceOf(font);
  if (!pixels || !source) return;
  source->Font().ScaledMetrics(pixels, ascent, descent);
  // The source measures in pixels and the caller works in twips, 20 to a pixel: an ascent of 12
  // becomes 240.
  ascent = static_cast<s16>(ascent * 20);
  descent = static_cast<s16>(descent * 20);
}

bool GetFontReplacementCode(HostFont* font, u16& code) { return font && font->ReplacementCode(code); }

u8 GetFontFlag(MovieHost*, HostFont* font) { return font ? font->Flag() : 0; }

u8 IsFontScalable(MovieHost*, HostFont* font) { return font && font->Scalable() ? 1 : 0; }

// ---- system ----

const char* GetHostVersion() { return "2,5,19,7913"; }

void CopyBoundedText(char* buffer, u32 size, const char* text) {
  if (!buffer || !size) return;
  u32 n = 0;
  if (text)
    while (n + 1 < size && text[n]) {
      buffer[n] = text[n];
      ++n;
    }
  buffer[n] = 0;
}

s32 GetOsName(MovieHost*, char (&buffer)[128]) {
  CopyBoundedText(buffer, 128, "PC");
  return 1;
}

s32 GetHostSetting(MovieHost*) { return 88; }

s32 ResultCodeForStatus(s32 status, s32 previous) {
  // 0 keeps the last result; 254 is a host-side success the player's codes do not have.
  if (status == 0) return previous;
  if (status == 254) return 3;
  return ErrorResult(status);
}

// The current code is passed in as the previous one, so status 0 leaves it as it is.
void SetResultCode(MovieHost* host, s32 status) { host->resultCode = ResultCodeForStatus(status, host->resultCode); }

void SetFrameInterval(MovieHost* host, u32 milliseconds) {
  const u32 microseconds = milliseconds * 1000u;
  // An unchanged interval ends here, so the handle hears only of real changes. The stored value is
  // in microseconds: 40 is kept as 40000.
  if (host->frameInterval == microseconds) return;
  host->frameInterval = microseconds;
  host->frameIntervalWord = 0;
  if (PlayerHandle* handle = host->Owner()->handle) handle->OnFrameInterval(microseconds);
}

// The stamp is kept in microseconds.
u64 GetFrameTimeMilliseconds(MovieHost* host) { return host->frameTimeStamp / 1000; }

u64 GetTimeMicroseconds(MovieHost*) { return Wisp::GetTimeMicroseconds(); }

// ---- script host ----

s32 GetURL(MovieHost* host, const UrlRequest& request) {
  const CallContext context = MakeCallContext(request.caller);
  HeapOwner* heap = host->Owner()->heap;
  char16_t* url = WideCopy(heap, request.url);
  char16_t* target = WideCopy(heap, request.target);
  char16_t* variables = WideCopy(heap, request.variables);
  // The call reaches the host as an ordinary script call with a fixed first text. A part that is
  // null or could not be copied is passed as an empty text.
  const char16_t* texts[4] = {u"WispGetURL", url ? url : u"", target ? target : u"", variables ? variables : u""};
  s32 answer = kScriptNotHandled;
  ScriptHostOf(host).OnCall(answer, host->Owner()->handle, 4, texts, context);
  // The copies live only for the call, so a script host must copy whatever it wants to keep.
  MemFree(url);
  MemFree(target);
  MemFree(variables);
  // Unlike ShortResult this has no -1: a request that was not handled answers 0 like a refused
  // one.
  return answer >= 0 ? 1 : 0;
}

s32 CallScriptHost(MovieHost* host, u32 count, const char16_t* const* texts, const CallerRecord* caller) {
  const CallContext context = MakeCallContext(caller);
  const char16_t* vector[kMaxScriptTexts];
  const u32 n = count < kMaxScriptTexts ? count : kMaxScriptTexts;
  // Only the pointers are copied; the texts stay the caller's and must last through the call.
  for (u32 i = 0; i < n; ++i) vector[i] = texts[i];
  s32 answer = kScriptNotHandled;
  ScriptHostOf(host).OnCall(answer, host->Owner()->handle, n, vector, context);
  return ShortResult(answer);
}

s32 TraceToScriptHost(MovieHost* host, u32 count, const char16_t* const* texts, const CallerRecord* caller) {
  const CallContext context = MakeCallContext(caller);
  const char16_t* vector[kMaxScriptTexts];
  const u32 n = count < kMaxScriptTexts ? count : kMaxScriptTexts;
  for (u32 i = 0; i < n; ++i) vector[i] = texts[i];
  // The last text is handed over separately and left out of the count: three texts give a count of
  // 2 and the third as last. With more than 64 it is the 64th, and with none it is null.
  const char16_t* last = n ? vector[n - 1] : nullptr;
  s32 answer = kScriptNotHandled;
  ScriptHostOf(host).OnTrace(answer, host->Owner()->handle, n ? n - 1 : 0, vector, last, context);
  return ShortResult(answer);
}

s32 QueryScriptHost(MovieHost* host, u32 count, const char16_t* const* texts, HostTextCallbacks& callbacks) {
  const char16_t* vector[kMaxScriptTexts];
  const u32 n = count < kMaxScriptTexts ? count : kMaxScriptTexts;
  for (u32 i = 0; i < n; ++i) vector[i] = texts[i];
  CopyTextSink sink;
  s32 answer = kScriptNotHandled;
  ScriptHostOf(host).OnGetValue(answer, host->Owner()->handle, n, vector, sink);
  const s32 result = ShortResult(answer);
  // The callback runs only for a successful query; its own answer then becomes the result.
  if (result != 1) return result;
  // A host that succeeds without supplying a value yields an empty text.
  return HandWide(callbacks, sink.received ? sink.Text().Data() : nullptr);
}

s32 LookupText(MovieHost* host, const char16_t* key, u32 count, const char16_t* const* arguments,
               HostTextCallbacks& callbacks) {
  CopyTextSink sink;
  // Without a handle the sink stays empty and the callback receives an empty text.
  if (PlayerHandle* handle = host->Owner()->handle) handle->LookupText(key, count, arguments, sink);
  return HandWide(callbacks, sink.received ? sink.Text().Data() : nullptr);
}

s32 CodepageToWide(MovieHost*, const char* text, HostTextCallbacks& callbacks) {
  // Host-hook memory: the texts live only for the callback.
  Context context;
  // Converted in two steps through UTF-8. If either fails, the callback, when there is one, still
  // runs with an empty text.
  char* utf8 = FromCodepageText(&context, nullptr, text);
  char16_t* wide = utf8 ? Utf8ToWide(&context, utf8) : nullptr;
  HandWide(callbacks, wide);
  // Freed only after the callback has returned, so the callback must copy what it keeps.
  MemFree(wide);
  MemFree(utf8);
  return 1;
}

s32 WideToCodepage(MovieHost*, const char16_t* text, HostTextCallbacks& callbacks) {
  Context context;
  char* utf8 = WideToUtf8(&context, text, false);
  char* narrow = utf8 ? ToCodepageText(&context, nullptr, utf8) : nullptr;
  // Called even when a conversion failed, then with an empty text.
  if (callbacks.narrow) callbacks.narrow(&callbacks, narrow ? narrow : "");
  MemFree(narrow);
  MemFree(utf8);
  return 1;
}

s32 NotifyEventSubscribed(MovieHost* host, const char16_t* name) {
  // The answer is 1 whether or not there is a handle to tell.
  if (PlayerHandle* handle = host->Owner()->handle) handle->OnEventSubscribed(name);
  return 1;
}

s32 NotifyEventUnsubscribed(MovieHost* host, const char16_t* name) {
  if (PlayerHandle* handle = host->Owner()->handle) handle->OnEventUnsubscribed(name);
  return 1;
}

// ---- host elements, named events and movie loads ----

namespace {

PlayerHandleImpl* HandleRecord(MovieHost* host) {
  PlayerHandle* handle = host ? host->Owner()->handle : nullptr;
  return handle ? handle->Impl() : nullptr;
}

}  // namespace

NamedToken* AcquireNamedEvent(MovieHost* host, const char* name) {
  IntrusivePtr<NamedToken> token = GetNamedToken(host ? host->Owner()->handle : nullptr, name);
  NamedToken* record = token.Get();
  if (record) record->AddRef();  // the caller's count; the holder drops its own
  return record;
}

void BindHostElement(MovieHost* host, MovieClip* clip, const char16_t* name) {
  PlayerHandleImpl* record = HandleRecord(host);
  if (!record || !clip || !clip->Object() || !name) return;
  // The last argument lets the lookup make a wrapper for a name not yet known, so binding works
  // before the host has asked for that name.
  HostObjectWrapper* element = record->wrappers.Find(record, name, WideStrLen(name), true);
  if (element) element->Attach(clip->Object(), HostObjectWrapper::kNamedRole);
}

HostObjectWrapper* WrapDisplayObject(MovieHost* host, MovieClip* clip) {
  PlayerHandleImpl* record = HandleRecord(host);
  // The new host object belongs to a loaded movie, so both the movie and the clip's display object
  // must exist.
  if (!record || !record->movie || !clip || !clip->Object()) return nullptr;
  return static_cast<HostObjectWrapper*>(record->movie->CreateHostObject(clip->Object()));
}

void RetainWrapper(HostObjectWrapper* wrapper) {
  if (wrapper) wrapper->Retain();
}

void ReleaseWrapper(HostObjectWrapper* wrapper) {
  if (wrapper) wrapper->Release();
}

void DetachWrapper(HostObjectWrapper* wrapper) {
  if (wrapper) wrapper->Detach();
}

void DetachHostElement(HostObjectWrapper* wrapper) { DetachWrapper(wrapper); }

const char16_t* GetWrapperName(HostObjectWrapper* wrapper) {
  // Null is kept for a missing wrapper; a wrapper without a name gives an empty text, so callers
  // can tell the two apart.
  if (!wrapper) return nullptr;
  const char16_t* name = wrapper->Name().Data();
  return name ? name : u"";
}

MovieClip* GetWrappedClip(HostObjectWrapper* wrapper) {
  DisplayObject* object = wrapper ? wrapper->Object() : nullptr;
  // A wrapper whose object is gone gives null here, so the answer must be tested even for a valid
  // wrapper.
  return object ? object->clip : nullptr;
}

void CallDisplayObjectHook(MovieHost* host, HostObjectWrapper* wrapper, u32 phase) {
  // Tested before the flush, so objects without a callback for this phase do not break up the
  // batch.
  if (!wrapper || !wrapper->HasCallback(phase)) return;
  // What has been batched so far must be sent out before the host's callback runs, or the drawing
  // order would change.
  if (host) host->FlushBatch();
  wrapper->InvokeCallback(phase);
}

bool RequestMovieLoad(MovieHost* host, const char16_t* url, MovieClip* target) {
  PlayerHandleImpl* record = HandleRecord(host);
  // Refused without a loaded movie or an address. The target is passed on untested.
  return record && record->movie && url && record->movie->Loads().RequestLoad(target, url);
}

void CancelMovieLoads(MovieHost* host, void* owner) {
  PlayerHandleImpl* record = HandleRecord(host);
  // The load functions from here on share one rule: with no loaded movie there is nothing to
  // track, so they do nothing or answer false.
  if (record && record->movie) record->movie->Loads().ForgetTarget(owner);
}

bool OwnerHasResources(MovieHost* host, void* owner) {
  PlayerHandleImpl* record = HandleRecord(host);
  return record && record->movie && record->movie->Loads().HasPlaceholder(owner);
}

void ReleaseOwnerResources(MovieHost* host, void* owner) {
  PlayerHandleImpl* record = HandleRecord(host);
  if (record && record->movie) record->movie->Loads().ReleaseTarget(owner);
}

void LinkResourceOwners(MovieHost* host, void* owner, void* dependent) {
  PlayerHandleImpl* record = HandleRecord(host);
  if (record && record->movie) record->movie->Loads().LinkTargets(owner, dependent);
}

// ---- argument lists ----

ArgumentList* CreateArgumentList(MovieHost* host, u16 count) { return ArgumentList::Create(host->Owner()->heap, count); }

void SetArgument(ArgumentList* list, u32 index, const ValueHolder& value) {
  // An index past the end is ignored here, since the answer of Set is dropped.
  if (list) list->Set(index, value);
}

const ValueHolder* GetArgument(ArgumentList* list, u32 index) { return list ? list->Slot(index) : nullptr; }

u32 GetArgumentCount(ArgumentList* list) { return list ? list->Count() : 0; }

// Gives the slot for the call's answer, which is apart from the arguments counted by
// GetArgumentCount.
ValueHolder* GetHostObject(ArgumentList* list) { return list ? &list->Result() : nullptr; }

void DestroyArgumentList(ArgumentList* list) { ArgumentList::Destroy(list); }

// ---- sounds, tweens, fonts and time ----

u32 SoundHandle(HostResource* sound) { return sound ? Keel::Ref32<HostResource>(sound).GetRef() : kNoSound; }

HostResource* SoundResourceOf(u32 sound) {
  // Both 0 and kNoSound mean no sound, and neither may be turned back into a pointer.
  if (sound == kNoSound || sound == 0) return nullptr;
  HostResource* resource = Keel::Ref32<HostResource>::FromRef(sound).Get();
  // The class test keeps a handle of another kind of resource from being used as a sound;
  // PlaySound's cast depends on it.
  return resource && resource->Class() == HostResource::kSound ? resource : nullptr;
}

void ReleaseSoundHandle(u32 sound) {
  if (HostResource* resource = SoundResourceOf(sound)) resource->Release();
}

void ReleaseSound(MovieHost* host, u32 sound) {
  if (sound == kNoSound) return;
  // When release is not immediate, the handle goes on the host's deferred list and its count stays
  // held until that list is worked off.
  if (host->releaseAtOnce) {
    ReleaseSoundHandle(sound);
    return;
  }
  host->DeferredSounds().Push(sound);
}

s32 PlaySound(MovieHost* host, u32 sound, s32 loops, double startOffset) {
  HostResource* resource = SoundResourceOf(sound);
  PlayerHandle* handle = HandleOf(host);
  // A sound still loading is not queued for later: the call answers 0 and the caller has to try
  // again.
  if (!resource || resource->State() != HostResource::kComplete || !handle) return 0;
  // Negative counts play once, like counts of 32767 and more.
  const u32 repeats = loops >= 0 && loops < 32767 ? static_cast<u32>(loops) : 0;
  // A count of 3 is passed as 3, while -1 and 40000 are both passed as 0.
  handle->PlayHostSound(static_cast<SoundResource*>(resource)->Source(), repeats, startOffset);
  return 1;
}

s32 PlayEmbeddedSound(MovieHost*, u32) { return -1; }

void StopSound(MovieHost*) {}

s32 RefreshSound(MovieHost*) { return 1; }

// An unknown name gives 16, and for easings 14.
u32 TweenPropertyIndex(const char* name) { return IndexOf(name, kTweenProperties, 16); }

u32 TweenEasingIndex(const char* name) { return IndexOf(name, kTweenEasings, 14); }

u32 StartTween(MovieHost* host, void* wrapper, const char* property, const char* easing, double begin, double end,
               double duration, double point1, double point2, u8 flags, const char16_t* extra) {
  TweenList* tweens = host->Owner()->tweens;
  if (!tweens) return 0;
  // Names become table positions here. Unknown ones are not refused but go to the tween list as 16
  // or 14, so Start has to cope with those values.
  const TweenDescription description = {TweenPropertyIndex(property), TweenEasingIndex(easing), begin, end, duration,
                                        point1, point2, flags, extra};
  return tweens->Start(description, wrapper);
}

void StopTween(MovieHost* host, u32 id) {
  if (TweenList* tweens = host->Owner()->tweens) tweens->Stop(id);
}

void GetFontExtraMetrics(MovieHost*, u32, s16& ascent, s16& descent, u16& leading) {
  // All outputs are written, so callers read zeros and not leftovers.
  ascent = descent = 0;
  leading = 0;
}

s32 ConvertTime(MovieHost*, void*, void*) { return 0; }

namespace {

constexpr u32 kArenaPage = 4096;

ScratchArena* ArenaOf(MovieHost* host) {
  PlayerHost* owner = host ? host->Owner() : nullptr;
  if (!owner) return nullptr;
  // Made on first use and then kept by the owner. If memory runs out the pointer stays null,
  // ArenaAlloc answers null and the next call tries again.
  if (!owner->arena) owner->arena.reset(new (std::nothrow) ScratchArena(owner->heap, kArenaPage));
  return owner->arena.get();
}

}  // namespace

void* ArenaAlloc(MovieHost* host, u32 size) {
  ScratchArena* arena = ArenaOf(host);
  return arena ? arena->Allocate(size) : nullptr;
}

ScratchArena::Mark ArenaMark(MovieHost* host) {
  PlayerHost* owner = host ? host->Owner() : nullptr;
  // Reads the arena without making one; before the first allocation the answer is a default mark.
  return owner && owner->arena ? owner->arena->GetMark() : ScratchArena::Mark();
}

void ArenaRelease(MovieHost* host, const ScratchArena::Mark& mark) {
  PlayerHost* owner = host ? host->Owner() : nullptr;
  // Gives back what was allocated after the mark, so pointers obtained since then must no longer
  // be used. Without an arena there is nothing to do.
  if (owner && owner->arena) owner->arena->Release(mark);
}

}  // namespace HostApi

// Whole milliseconds; the remainder is cut off, so 1999 microseconds read as 1.
u64 GetTimeMilliseconds() { return GetTimeMicroseconds() / 1000; }

}  // namespace Wisp

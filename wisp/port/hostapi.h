// The porting layer: the flat set of calls through which the player reaches its host side.
// Most calls take the movie host of the calling movie first. Short results read 1 success,
// 0 failure, -1 not handled; a script host's -18 means not handled. The rendering calls are
// in hostrender.h. The render context's gradient texture calls answer as a host that keeps
// no gradient textures does (no texture; nothing to give back); the movie host's
// GetGradientTexture gives the shared texture of the process-wide cache.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/scratcharena.h"

namespace Wisp {

class ArgumentList;
struct AtlasEntry;
class CountedObject;
class FixedPool;
class HandlePoolSet;
class HostFont;
class HostGradientTexture;
class HostObjectWrapper;
class HostResource;
class HostTextRenderer;
class HostTextRun;
class ImageAtlas;
class MovieClip;
class MovieHost;
class NamedToken;
class ValueHolder;
template <typename T>
class PlayerArray;

// A gradient as the host builds its texture from it.
struct GradientDescription {
  u8 ratios[16];
  u8 colors[16][4];  // in the fill style's byte order
  u8 stopCount;
  u8 kind;  // 0 linear, 1 radial, 2 focal radial, 3 any other fill type
  u8 pad[2];
};
static_assert(sizeof(GradientDescription) == 84, "ratios, colours, count and kind in 84 bytes");

namespace HostApi {

// The pool of this name pointer in the pool set (the text is not compared: equal texts at
// two addresses give two pools), else a new one of the size rounded up to the alignment.
// Null while the player system is not initialised, for a null set, an alignment that is
// not a power of two, a block that does not fit a page beside its header, or no memory.
FixedPool* CreateNamedPool(HandlePoolSet* pools, const char* name, u32 size, u32 alignment);

// The host texture of a gradient for a render context, or null.
void* GetGradientTexture(void* renderContext, const GradientDescription& description);
// Queues a host texture for release at the end of the frame.
void ReleaseBitmapResource(void* renderContext, void* texture);

// ---- results and texts ----

// The script host's answer as a short result: -18 gives -1, other negatives 0, the rest 1.
s32 ShortResult(s32 answer);

// Where a script-host call comes from: a reference to the calling object's record, the
// caller's word and its kind code.
struct CallerRecord {
  struct Object {
    const void* const* link;  // when set, the context carries what it points at
    u16 id;                   // else this id
  };
  const Object* object;
  u32 word;
  u16 code;
};

// A URL request of a movie (every text optional).
struct UrlRequest {
  const char* url;
  const char* target;
  const CallerRecord* caller;
  const char* variables;
};

// Where a call hands the text it produced. A callback answers non-zero when it kept the
// text; the text is released after it returns.
struct HostTextCallbacks {
  s32 (*narrow)(HostTextCallbacks* record, const char* text);
  s32 (*wide)(HostTextCallbacks* record, const char16_t* text);
  void* sink;
};

// ---- resources and loading ----
// The opening calls resolve the path through the movie's player handle and answer the shared
// resource of the kind with one count for the caller, tracked for the owner in the loaded
// movie's load manager while it loads; null when the path is refused or the resource
// failed. Parse failures show later, through GetRequestState. OpenSound always answers 1 and
// writes the sound's handle, or the none handle when the open answered nothing.
// The atlas index (kind 5), then its image as a plain file stored in the atlas.
ImageAtlas* OpenImageAtlas(MovieHost* host, const char* indexPath, const char* imagePath, void* owner);
// The image of the atlas's entry named like the name (ASCII letters of either case) with one
// count, its six values and the image's resolved path (null without an image); on a miss
// null, and nothing is written.
HostResource* FindAtlasImage(const char* name, ImageAtlas* atlas, s32 (&matrix)[6], const char** imagePath);
HostFont* OpenFont(MovieHost* host, const char* path, void* owner);
HostResource* OpenFile(MovieHost* host, const char* path, void* owner);
HostResource* OpenExternalAsset(MovieHost* host, const char* path, void* owner);
s32 OpenSound(MovieHost* host, const char* path, u32 unused, u32& sound, void* owner);
const void* GetFileData(HostResource* file, u32& length);
// 1 loading, 2 ready, 0 otherwise.
s32 GetRequestState(HostResource* resource);
// The owner waits for an image atlas.
bool OwnerHasAtlas(MovieHost* host, void* owner);
// The shared texture of the gradient (made by the platform object's gradient source on first
// use) with one count, tracked for the owner while it loads; null when it failed.
HostGradientTexture* GetGradientTexture(MovieHost* host, const GradientDescription& description, void* owner);
// The owner's resources still loading: the loaded movie's load manager keeps them in the
// owner's placeholder. Has: the owner has one; release: it goes with its counts; link: both
// owners get one, and the first owner's waits for the dependent's.
bool OwnerHasResources(MovieHost* host, void* owner);
void ReleaseOwnerResources(MovieHost* host, void* owner);
void LinkResourceOwners(MovieHost* host, void* owner, void* dependent);
// Drops one count of a counted host object (null is ignored).
void ReleaseResource(MovieHost* host, CountedObject* resource);
// The loaded movie's load manager stops tracking the resource, then one count drops (null
// is ignored).
void ReleaseTrackedResource(MovieHost* host, HostResource* resource);
// The atlas entry named like the name (ASCII letters of either case) in the table, or null.
const AtlasEntry* FindNamedEntry(const char* name, const PlayerArray<AtlasEntry>& table);
// Deferred releases: while the movie's release-at-once flag is clear the object waits in
// its list of the movie host (dropped by MovieHost::ReleaseDeferred); else its count drops now.
void ReleaseBitmapResource(MovieHost* host, CountedObject* resource);
void ReleaseFont(MovieHost* host, CountedObject* font);
void ReleaseExternalAsset(MovieHost* host, CountedObject* asset);

// ---- host elements, named events and movie loads ----
// The calls reach the handle's record through the player host's handle; without one they
// do nothing (false, null).

// The process-wide counted record of the event name, with one count for the caller (one
// record per name while it is alive); null without the player system or for no name.
NamedToken* AcquireNamedEvent(MovieHost* host, const char* name);
// The handle's host element of the name (made when it has none) bound to the clip's display
// object; the object it was bound to loses it.
void BindHostElement(MovieHost* host, MovieClip* clip, const char16_t* name);
// An unnamed wrapper attached to the clip's display object in the direct role (the object
// holds it); null without a loaded movie or display object.
HostObjectWrapper* WrapDisplayObject(MovieHost* host, MovieClip* clip);
void RetainWrapper(HostObjectWrapper* wrapper);
// The last use destroys a wrapper bound to no object.
void ReleaseWrapper(HostObjectWrapper* wrapper);
// The bound object loses the wrapper and the wrapper its object; an unused one is freed.
void DetachWrapper(HostObjectWrapper* wrapper);
void DetachHostElement(HostObjectWrapper* wrapper);
// The wrapper's name, an empty text when it has none; null for no wrapper.
const char16_t* GetWrapperName(HostObjectWrapper* wrapper);
// The clip the wrapper's display object plays in (its own clip, else the clip it runs
// under); null for no wrapper or an unattached one.
MovieClip* GetWrappedClip(HostObjectWrapper* wrapper);
// Phase 0 before and 1 after the wrapper's object is drawn: when the wrapper has the
// callback of the phase the movie's batch is flushed first (the callback may draw), then
// the callback runs with an element handle on the wrapper. Anything else does nothing.
void CallDisplayObjectHook(MovieHost* host, HostObjectWrapper* wrapper, u32 phase);
// A movie load of the URL for the target through the loaded movie's load manager; true
// when accepted.
bool RequestMovieLoad(MovieHost* host, const char16_t* url, MovieClip* target);
// The loads still waiting for the owner are forgotten.
void CancelMovieLoads(MovieHost* host, void* owner);

// ---- glyph runs and fonts ----
// Glyph runs (hostglyphruns.h): a renderer per text field, runs per font, size and colour,
// glyphs added, laid out once into quads and drawn every frame (the batch flushed first).
// The advance and metrics answer 0. The font-file queries read what the file declared (0 or
// false for no font).
HostTextRenderer* CreateTextRenderer(MovieHost* host, f32 fontScale);
HostTextRun* CreateTextRun(MovieHost* host, HostTextRenderer* renderer, HostFont* font, u32 sizeTwips, u8 red,
                           u8 green, u8 blue, u8 alpha, u32 glyphCount);
void AddGlyph(MovieHost* host, HostTextRun* run, u32 code, s32 x, s32 y);
void LayoutTextRun(MovieHost* host, HostTextRun* run, s32 left, s32 right, bool clip);
void DrawTextRenderer(MovieHost* host, HostTextRenderer* renderer);
void DestroyTextRenderer(MovieHost* host, HostTextRenderer* renderer);
u32 GetGlyphAdvance(MovieHost* host, HostFont* font, u32 sizeTwips, f32 scale, u32 code);
void GetFontLineMetrics(MovieHost* host, HostFont* font, u32 sizeTwips, f32 scale, s16& ascent, s16& descent);
bool GetFontReplacementCode(HostFont* font, u16& code);
u8 GetFontFlag(MovieHost* host, HostFont* font);
u8 IsFontScalable(MovieHost* host, HostFont* font);

// ---- system ----

// "2,5,19,7913".
const char* GetHostVersion();
// Writes "PC" into the buffer; 1.
s32 GetOsName(MovieHost* host, char (&buffer)[128]);
// At most size - 1 bytes of the text and a zero (nothing for size 0).
void CopyBoundedText(char* buffer, u32 size, const char* text);
// 88.
s32 GetHostSetting(MovieHost* host);
// The movie's result code for a status: 0 keeps the previous one; unknown statuses -1.
void SetResultCode(MovieHost* host, s32 status);
s32 ResultCodeForStatus(s32 status, s32 previous);
// A new interval (milliseconds x 1000, 32-bit) reaches the player handle once.
void SetFrameInterval(MovieHost* host, u32 milliseconds);
u64 GetFrameTimeMilliseconds(MovieHost* host);
// The player clock.
u64 GetTimeMicroseconds(MovieHost* host);

// ---- script host ----

// "WispGetURL" with URL, target and variables to the script host: 1 when it answered zero
// or more, else 0 (not handled included).
s32 GetURL(MovieHost* host, const UrlRequest& request);
// The first text names the call; at most 64 texts are passed.
s32 CallScriptHost(MovieHost* host, u32 count, const char16_t* const* texts, const CallerRecord* caller);
// All texts but the last (at most 63) and the last apart; none for a count of 0.
s32 TraceToScriptHost(MovieHost* host, u32 count, const char16_t* const* texts, const CallerRecord* caller);
// At most 64 texts; on success the answer (empty when none) goes to the wide callback and
// the result is 1 when that kept it, else 0.
s32 QueryScriptHost(MovieHost* host, u32 count, const char16_t* const* texts, HostTextCallbacks& callbacks);
// The localisation handler's text for the key (empty when none) to the wide callback: 1 when
// that kept it, else 0.
s32 LookupText(MovieHost* host, const char16_t* key, u32 count, const char16_t* const* arguments,
               HostTextCallbacks& callbacks);
// Host code-page text (Windows-1252 here) as 16-bit text to the wide callback, and 16-bit
// text as code-page text to the narrow one: a text with a character the code page lacks
// goes as an empty text. Always 1.
s32 CodepageToWide(MovieHost* host, const char* text, HostTextCallbacks& callbacks);
s32 WideToCodepage(MovieHost* host, const char16_t* text, HostTextCallbacks& callbacks);
s32 NotifyEventSubscribed(MovieHost* host, const char16_t* name);
s32 NotifyEventUnsubscribed(MovieHost* host, const char16_t* name);

// ---- argument lists of host calls ----

ArgumentList* CreateArgumentList(MovieHost* host, u16 count);
// Stores a copy of the value when the index is below the count.
void SetArgument(ArgumentList* list, u32 index, const ValueHolder& value);
// Null past the count.
const ValueHolder* GetArgument(ArgumentList* list, u32 index);
u32 GetArgumentCount(ArgumentList* list);
ValueHolder* GetHostObject(ArgumentList* list);
void DestroyArgumentList(ArgumentList* list);

// ---- sounds, tweens, fonts and time ----

constexpr u32 kNoSound = 0xFFFFFFFFu;
// A sound handle is the 32-bit reference of its counted sound resource (OpenSound's).
u32 SoundHandle(HostResource* sound);
// The sound resource of a handle; null for the none handle or a handle of no sound.
HostResource* SoundResourceOf(u32 sound);
// Drops the count the handle holds (the none handle is ignored).
void ReleaseSoundHandle(u32 sound);
// Ignores the none handle; while the movie's release-at-once flag is clear the handle waits
// in the movie host's deferred sound list, else its count drops now.
void ReleaseSound(MovieHost* host, u32 sound);
// The handle's sound handed to the player handle's sound interface when its resource is
// ready: 1 handed on, 0 not (the none handle, a sound still loading or failed). Loop counts
// of 32767 and more, and negative ones, become 0.
s32 PlaySound(MovieHost* host, u32 sound, s32 loops, double startOffset);
s32 PlayEmbeddedSound(MovieHost* host, u32 soundId);
void StopSound(MovieHost* host);
s32 RefreshSound(MovieHost* host);
// 0..15 by exact name, 16 for null or any other; easings 0..13, 14 for null or any other.
u32 TweenPropertyIndex(const char* name);
u32 TweenEasingIndex(const char* name);
// The new tween's id (0 without a tween list or memory).
u32 StartTween(MovieHost* host, void* wrapper, const char* property, const char* easing, double begin, double end,
               double duration, double point1, double point2, u8 flags, const char16_t* extra);
void StopTween(MovieHost* host, u32 id);
// Zero ascent, descent and leading.
void GetFontExtraMetrics(MovieHost* host, u32 unused, s16& ascent, s16& descent, u16& leading);
// No time service: 0.
s32 ConvertTime(MovieHost* host, void* time, void* fields);

// The player host's scratch arena (the shape builds' kind, in pages of at least 4096 bytes
// from the player heap, made on first use): size bytes, 8-byte aligned; null for 0 bytes or
// no memory. A mark, and the release of everything allocated after it.
void* ArenaAlloc(MovieHost* host, u32 size);
ScratchArena::Mark ArenaMark(MovieHost* host);
void ArenaRelease(MovieHost* host, const ScratchArena::Mark& mark);

}  // namespace HostApi

// The player clock in milliseconds.
u64 GetTimeMilliseconds();

}  // namespace Wisp

// The player core's flat entry points and the per-instance record behind them. A host
// object (the loaded movie of a player handle) creates one instance per movie; the instance
// owns the allocation context, the pool set, the display list and the player. Every entry
// point that the table of the core calls "guarded" passes the call guard: refused while the
// player is missing or stopped, or while another entry point of the same instance is running
// (a script or host callback re-entering the core); a Shutdown asked for meanwhile is
// deferred to the moment the outer call leaves. Threads: every call on one instance arrives
// under that player handle's lock; the guard protects against re-entry, not threads.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"
#include "wisp/core/keyrecord.h"
#include "wisp/core/scriptservices.h"
#include "wisp/core/value.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/nativetable.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp {

class ArgumentList;
class BitmapSurface;
class CorePlayer;
class CountedObject;
class DisplayObject;
class DisplayObjectHolder;
class DisplayList;
class DrawState;
class HandlePoolSet;
class MovieClip;
class ScriptObject;
class ValueHolder;
class MovieHost;
class Player;
struct CoreHandle;
struct Fill;
struct PlayerInstance;
struct ScriptTween;

// What the core asks of its host object; the script classes' host services (ScriptServices)
// reach it straight from the player.
class CoreHost : public ScriptServices {
 public:
  // An error code of the player for the running host call (the porting layer maps it).
  virtual void ReportError(s32 code) { (void)code; }
  // Frame brackets of a render: false skips drawing.
  virtual bool BeginFrame() { return true; }
  virtual void EndFrame() {}
  // The host's viewport origin in pixels.
  virtual void ViewportOrigin(s16& x, s16& y) const { x = y = 0; }
  // A new frame interval of the movie.
  virtual void FrameInterval(u32 milliseconds) { (void)milliseconds; }
  // The movie host that frames are drawn into between the brackets; null draws nothing.
  virtual MovieHost* RenderTarget() { return nullptr; }
  // A display object was placed in the movie (the host attaches a wrapper waiting for it).
  virtual void ObjectPlaced(DisplayObject* object) { (void)object; }
  // A font the host supplies by name, as PlayerServices::RequestHostFont; a host without
  // fonts answers failed.
  virtual CountedObject* RequestHostFont(const char* name, u32& state) {
    (void)name;
    state = 0;
    return nullptr;
  }
  virtual const u8* HostFontBytes(CountedObject* font, u32& length) {
    (void)font;
    length = 0;
    return nullptr;
  }
  // A host object for a display object that has none (attached in its second slot); null
  // when the host makes none.
  virtual DisplayObjectHolder* CreateHostObject(DisplayObject* object) {
    (void)object;
    return nullptr;
  }
  // A script called one of the host's functions (Core::AddNativeFunction, AddCallbackMember):
  // the function's user data, the object it was called on and the arguments; the host writes
  // the answer into the list's result (undefined when it writes nothing).
  virtual void CallHostFunction(void* user, ScriptObject* thisObject, ArgumentList& arguments) {
    (void)user;
    (void)thisObject;
    (void)arguments;
  }
  // A movie's call to its host (FSCommand): the command, then its arguments; the host's
  // answer, -18 when it takes no calls.
  virtual s32 CallHost(u32 count, const char16_t* const* texts) {
    (void)count, (void)texts;
    return -18;
  }
  // The host's localised text of a key with its arguments; false when it has none.
  virtual bool LookupText(const char16_t* key, u32 count, const char16_t* const* arguments, std::u16string& out) {
    (void)key, (void)count, (void)arguments, (void)out;
    return false;
  }
  // The load tracker's bits for the clip (PlayerServices::TrackerBits): 0 when the host
  // keeps no placeholder for it.
  virtual u32 TrackerState(const MovieClip* clip) {
    (void)clip;
    return 0;
  }
  // Asks the host for the bytes of the URL for the target clip; false when it cannot load
  // them (the load then never starts).
  virtual bool RequestLoad(MovieClip* target, const char* url) {
    (void)target, (void)url;
    return false;
  }
  // The host's extension classes (Core::PublishExtensionClass, AddExtensionMethod): their
  // constructors are published on the movie's utility package (RegisterExtensionClasses);
  // constructing one gives the
  // host object that backs the new script object (null: none, the object stays plain); a
  // method runs the host's method entry on it, the answer in the list's result; the host
  // object is destroyed when its script object goes.
  virtual void* CreateExtensionObject(ScriptObject* self, u32 classIndex, ArgumentList& arguments) {
    (void)self, (void)classIndex, (void)arguments;
    return nullptr;
  }
  virtual void CallExtensionMethod(void* object, void* method, ArgumentList& arguments) {
    (void)object, (void)method, (void)arguments;
  }
  virtual void DestroyExtensionObject(void* object) { (void)object; }
  // The platform feature bits of the host side (Player::PlatformFeature); a host that
  // declares nothing has none.
  virtual u32 PlatformFeatures() { return 0; }
};

namespace HostApi {
// The platform feature bits the host side of a player declares (bit 0 e-mail, 1 SMS, 2 MMS,
// 3 data loading, 4 mouse, 5 stylus, 6 mappable soft keys).
inline u32 PlatformFeatures(CoreHost& host) { return host.PlatformFeatures(); }
}  // namespace HostApi

// The movie header as the host layer reads it: the frame rectangle in twips and the version.
struct MovieHeader {
  s32 xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  u8 version = 0;
};
// 0 when the header was read; non-zero for fewer than 8 bytes, an unknown signature, a
// "FWS"/"CWS" version 0 or above 9, a "UEF" version 0 or above 8 (the container version
// byte is separate), a declared length of at most 20, or a compressed movie.
s32 HostForwardTarget(const u8* data, u32 length, MovieHeader& out);

// Turns a viewport point into a movie point: adds the host's viewport origin (the origin of
// the bounds the movie is shown in); always true.
bool OffsetByBounds(CorePlayer* player, s32 x, s32 y, Point& out);
// Sound format codes of the MIME types (a block of the context; null for no types or a
// count of 0), compared without case: the audio/x-mfi family 0x10000 with its handset
// variants, audio/x-midi 0x20000, audio/x-cmidi 0x30000, application/vnd.smaf-2, -3, -5, -7
// 0x40002.. 0x40007, audio/mp3 0x50000, any other type 0x2000000; a non-zero flag adds bit 31.
u32* MapSoundTypes(Context* context, const char* const* types, u32 count, u32 flags);
// One step of the player's action processing (an untimed, undrawn tick, drawn when flag is
// clear) and the player's state; 2 when it cannot step. The shutdown runs it after the
// movie's "Shutdown" callbacks.
s32 RunPlayerStep(Player* player, bool flag);
// Copies each non-empty string into the instance's host names with the tag: 0 without an
// instance, else 1.
s32 RegisterHostNames(PlayerInstance* instance, u32 count, const char* const* strings, u32 tag);

struct CoreHandle {
  PlayerInstance* instance = nullptr;  // the record that holds this handle
  CoreHost* host = nullptr;
  CorePlayer* player = nullptr;
  u32 options = 0;  // creation options with bit 1 cleared
};

// The record of one player instance.
struct PlayerInstance {
  static constexpr u32 kNativeClassCount = NativeTable::kSets;
  enum InstanceFlags : u8 { kFlag0 = 0x1, kFlag1 = 0x2, kSquareTable = 0x4, kFlag3 = 0x8, kStopSounds = 0x10 };
  enum Options : u32 {
    kOptionArrowKeys = 0x1,
    kOptionCallbacks = 0x10,
    kOptionShutdownCall = 0x40,
    kOptionKeyTiming = 0x10,
    kOptionStopSounds = 0x100,
    kOptionCheckProgress = 1u << 25,
    kOptionArrowKeysAlso = 1u << 29,
  };

  struct NativeClass {
    u32 id;
    void* handler;
  };

  PoolSet pools;
  SpanOps spanOps;
  Context context;
  DisplayList* list = nullptr;
  BitmapSurface* surface = nullptr;
  u16 nativeClassCount = 0;
  NativeClass nativeClasses[kNativeClassCount] = {};
  const char* entities = kCharacterEntities;
  void* scratch = nullptr;
  u8 flags = 0;
  // The render-node manager's option words and the draw state's two gates, kept here
  // until the player's span renderer exists.
  u32 renderOptionWord = 54;
  u32 renderOption = 0;
  bool filteringUpdates = true;
  bool optionUpdates = true;
  CoreHandle handle;

  // What the guard and the input entry points use.
  bool stopped = false;
  bool deferredShutdown = false;
  bool shuttingDown = false;
  bool movieLoaded = false;
  bool inputDisabled = false;
  s32 callDepth = 0;
  u32 perCallCounter = 0;
  KeyRecord lastKey;
  u32 lastKind = 0;
  u32 keyDownTime = 0;
  u32 keyHeldTime = 0;
  void* scriptHost = nullptr;
  char* localeName = nullptr;
  u32 soundTypeCount = 0;
  // Names the host told the player, with their tags (kSoundTypeTag: a supported sound type).
  static constexpr u32 kSoundTypeTag = 3;
  struct HostName {
    std::string text;
    u32 tag;
  };
  std::vector<HostName> hostNames;

  explicit PlayerInstance(HandlePoolSet* allocator) : pools(allocator) {
    spanOps.Install();
    context.Bind(&pools, allocator);
  }
  static PlayerInstance* Of(CoreHandle* handle);
};

// The call guard: entered when the handle has a running player that is not inside another
// call. Leaving runs a Shutdown requested meanwhile.
class CoreGuard {
 public:
  // shutDown, when given, is set when leaving ran the deferred Shutdown (the handle is gone).
  explicit CoreGuard(CoreHandle* handle, bool* shutDown = nullptr);
  ~CoreGuard();
  CoreGuard(const CoreGuard&) = delete;
  CoreGuard& operator=(const CoreGuard&) = delete;
  bool Entered() const { return m_Instance != nullptr; }
  PlayerInstance& Instance() const { return *m_Instance; }
  CorePlayer& Player() const { return *m_Instance->handle.player; }

 private:
  CoreHandle* m_Handle;
  PlayerInstance* m_Instance = nullptr;
  bool* m_ShutDown;
};

namespace Core {

// Host events of the key and mouse entry points.
enum Event : u32 {
  kKeyDown = 16, kKeyUp = 17, kKeyRepeat = 18,
  kMouseDown = 32, kMouseUp = 33, kMouseMove = 34, kMouseOther = 35,
};
// Status codes of Advance and Render beside the player states.
constexpr s32 kStatusRefused = 1;
constexpr s32 kStatusBusy = 6;

// The instance over the host context's pools (null: the host hooks), or null.
CoreHandle* CreatePlayer(HandlePoolSet* context, CoreHost* host, u32 options);
// Destroys the instance; while busy only defers it and answers the depth. 0 when there is
// nothing to do.
s32 Shutdown(CoreHandle* handle);
// The root clip's size in pixels (0, 0 without a running player); null outputs are skipped.
void GetMovieSize(CoreHandle* handle, u16* width, u16* height);
s32 HostForward(const u8* data, u32 length, MovieHeader& out);
void SetRenderOption(CoreHandle* handle, u32 value);
u32 GetRenderOption(CoreHandle* handle);
// Red, green, blue of the background and 255; 1, or 0 without a running player.
s32 GetBackgroundColor(CoreHandle* handle, u8 (&out)[4]);
// A surface record of width x height for the host's own target; 1 when made, -1 for an
// empty side, else 0.
s32 SetRenderSurface(CoreHandle* handle, u16 width, u16 height, u32 optionWord, u32 flagA, u32 flagB);
// Kinds 16, 17, 18; the 16-bit dispatch result, 0 when refused or ignored.
s32 KeyEvent(CoreHandle* handle, const KeyRecord* key, u32 kind);
// Kinds 32..35 at a viewport point; the 16-bit post result, 0 when refused.
s32 MouseEvent(CoreHandle* handle, u32 button, u32 clickCount, s16 x, s16 y, u32 kind, u32 extra);
bool Play(CoreHandle* handle);
bool Stop(CoreHandle* handle);
// Pauses playback without a rewind.
bool Suspend(CoreHandle* handle);
// 1 when a call was queued, 0 when none (or refused), 6 when the registry cannot be used.
s32 CallScriptFunction(CoreHandle* handle, u32 count, const CountedText* texts);
bool Touch(CoreHandle* handle);
// 1 when the movie was loaded; 0 when refused, already loaded, of another container
// version (error 10) or broken.
s32 LoadMovie(CoreHandle* handle, const char* name, const u8* data, u32 length, u32 unused, u32 ownership,
              u32 origin);
// A whole buffer for the pending load request of that id: 1 delivered and completed, 2 the
// content is an image or other content, 3 no loader clip could be bound, 0 refused or
// failed. At most the movie's declared length is delivered.
s32 CompleteLoad(CoreHandle* handle, u32 requestId, const u8* data, u32 length);
// The host's word on the load a clip waits for: state 1 completes it, any other cancels it;
// the value becomes the request's status.
void NotifyLoader(CoreHandle* handle, MovieClip* clip, u32 state, s32 value);
bool RegisterSoundTypes(CoreHandle* handle, u32 count, const char* const* types, u32 flags);
bool FlushRenderCache(CoreHandle* handle, u32 level);
// The host's elapsed time passed on to the player's clock (microseconds).
void AddHostTime(CoreHandle* handle, u64 microseconds);
s32 Advance(CoreHandle* handle, bool untimed, s32 frameLimit);
s32 GetStatus(CoreHandle* handle);
s32 Render(CoreHandle* handle);
bool IsBusy(CoreHandle* handle);
bool SetHiddenClipsActive(CoreHandle* handle, u32 mode);
// x and y ranges: the minimum in the low 16 bits, the maximum in the high.
bool SetViewport(CoreHandle* handle, u32 xRange, u32 yRange);
bool SetLocaleName(CoreHandle* handle, const char* name);
bool SetScriptHost(CoreHandle* handle, void* host);
// Assignments of a member of the target clip (level 0 when null) that wait in the pending
// action queue for the next action pass; the method flag assigns with member flag 0x10000.
// False when the name is missing or the record cannot be queued (no movie runs).
bool QueueSetString(CoreHandle* handle, const char16_t* name, const char16_t* value, bool method, MovieClip* target);
bool QueueSetNumber(CoreHandle* handle, const char16_t* name, double value, bool method, MovieClip* target);
bool QueueSetBoolean(CoreHandle* handle, const char16_t* name, bool value, bool method, MovieClip* target);
bool GotoFrame(CoreHandle* handle, MovieClip* clip, s32 frame, bool play);
// The two host-object slots of the clip's display object (the back-pointers of its host
// wrappers, not owned); the getter gives the first, else the second. Nothing for a clip that
// is not on the stage.
void SetClipUserData(MovieClip* clip, DisplayObjectHolder* object);
void SetClipHostObject(MovieClip* clip, DisplayObjectHolder* object);
DisplayObjectHolder* GetClipHostObject(MovieClip* clip);
bool GotoFrameLabel(CoreHandle* handle, MovieClip* clip, const char* frame, bool play);
// A numeric clip property (the player's property numbers) read as a number: 0, or 1 when
// there is no running player or the clip reads nothing.
s32 GetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double& out);
// Writes it (extra: the second number of the pair properties): 0 when the player accepted
// it, 1 otherwise.
s32 SetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double number, double extra);
// Member-access codes of the number getters: 0 done, 1 no such member (or the lookup
// failed), 2 the member has another type, 3 no object.
s32 GetNumberMember(ScriptObject* object, const char* name, double& out);
// Boolean members (out true for the constant true); object members of kind 7 for the
// array getter, of any other kind for the object getter; integer or double elements.
s32 GetBooleanMember(ScriptObject* object, const char* name, bool& out);
s32 GetObjectMember(ScriptObject* object, const char* name, ScriptObject*& out);
s32 GetArrayMember(ScriptObject* object, const char* name, ScriptObject*& out);
s32 GetElementNumber(ScriptObject* object, s32 index, double& out);
// Deletes an own member by name; false when there is none.
bool DeleteMember(ScriptObject* object, const char* name);
// A script variable by name from the base clip (level 0 when null): 0 with the number; 1
// without a name, a player or a variable; 5 while level 0 has no frame yet; otherwise out is
// 0 and the code 3 for undefined, 4 for null, 2 for any other type.
s32 GetVariableNumber(CoreHandle* handle, const char16_t* name, double& out, MovieClip* base);
// A plain object (or array) whose prototype is member "prototype" of the global "Object"
// (or "Array"); one count held for the caller, given back with Release. Null when a step fails.
ScriptObject* NewObject(CoreHandle* handle);
ScriptObject* NewArray(CoreHandle* handle);
// Deletes the member named by the last of count names, walking from the global object through
// members that hold objects; true when the whole path was found (whether or not the deletion
// succeeded), false for a count of 0, a missing name or a name that holds no object.
bool DeletePath(CoreHandle* handle, u32 count, const char* const* names);
// Value holders of the player's heap for the host glue: an empty (undefined) holder, a copy,
// the release of the value and the holder; null without a player or on no memory.
ValueHolder* NewHolder(CoreHandle* handle);
// The copy of a holder these entries made (its host is the core handle).
ValueHolder* CopyHolder(const ValueHolder* holder);
void FreeHolder(ValueHolder* holder);
// The holder's type code (ValueHolder::GetKind); 0 for a null holder.
s32 HolderType(const ValueHolder* holder);
// A new holder with the member's value, or null when the object has no such member.
ValueHolder* GetMemberHolder(CoreHandle* handle, ScriptObject* object, const char* name);
// Typed holder reads: false (output untouched) for a null holder or another type. The string
// read hands the 16-bit text to the reader and answers what it answers (-1 without a string).
// The object read takes objects that are no Array, the array read only Arrays.
bool HolderGetBoolean(const ValueHolder* holder, bool& out);
bool HolderGetNumber(const ValueHolder* holder, double& out);
s32 HolderGetString(const ValueHolder* holder, ValueHolder::StringReader reader, void* user);
bool HolderGetObject(const ValueHolder* holder, ScriptObject*& out);
bool HolderGetArray(const ValueHolder* holder, ScriptObject*& out);
// The display object of the clip the holder refers to, or null.
DisplayObject* HolderGetClip(const ValueHolder* holder);
// The host object of the clip the holder refers to (its first host-object slot, else the
// second), made by the core's host when the clip has none; null for a value that is no clip
// on the stage.
DisplayObjectHolder* HolderGetHostObject(CoreHandle* handle, const ValueHolder* holder);
// Holder writes (a string from 16-bit text, null as ""); false for a null holder.
bool HolderSetBoolean(ValueHolder* holder, bool value);
bool HolderSetNumber(ValueHolder* holder, double value);
bool HolderSetObject(ValueHolder* holder, ScriptObject* object);
bool HolderSetString(ValueHolder* holder, const char16_t* text);
// A string member handed to the reader as 16-bit text: the member codes, 2 also when the
// reader refuses (answers other than 0).
s32 GetStringMember(ScriptObject* object, const char* name, ValueHolder::StringReader reader, void* user);
// A new holder with the element (undefined when absent); null without a player or memory.
ValueHolder* GetElementHolder(CoreHandle* handle, ScriptObject* object, s32 index);
// Assignments through the object's own store (setters and watchers run): the holder's value,
// an object (null stores null) as a member, or an object as an element.
bool SetMemberHolder(CoreHandle* handle, ScriptObject* object, const char* name, const ValueHolder* holder);
bool SetMemberObject(CoreHandle* handle, ScriptObject* object, const char* name, ScriptObject* value);
bool SetElementObject(CoreHandle* handle, ScriptObject* object, s32 index, ScriptObject* value);
// Calls the object's method of that name (found along its prototypes) with the holders'
// values as arguments (a null holder passes undefined), runs what the call queued and writes
// the result into result. An empty or null name calls the object itself when it is callable.
// False when nothing was called: no such function, a native function of the host's own, or a
// failed call.
bool CallMethod(CoreHandle* handle, const char* name, ScriptObject* object, const ValueHolder* const* arguments,
                u32 count, ValueHolder* result);
// An interned name with one count for the caller, given back with FreeName.
InternedName* InternName(CoreHandle* handle, const char* text);
void FreeName(InternedName* name);
// A host reference on a script object (it then outlives its script counts and collections)
// and its release.
void RetainObject(ScriptObject* object);
void ReleaseObject(ScriptObject* object);
// The host glue's notice that the clip's host fonts are ready: each pending host font
// defines its font character from the host's bytes, the last requested first, and the list
// is emptied. Nothing for a null clip.
void CompletePendingFonts(MovieClip* clip);
// The clip's own colour transform: 0, or 1 without a display object.
s32 GetClipColorTransform(MovieClip* clip, ColorTransform& out);
// Sets the whole colour transform from four channel words (multiplier in the low 16 bits, add
// term in the high 16 bits) and marks the object as moved by script; 0, or 1.
s32 SetClipColorTransform(MovieClip* clip, u32 red, u32 green, u32 blue, u32 alpha);
// One multiplier or add term of one channel (ColorTransform::Channel); 0, or 1.
s32 SetClipColorComponent(MovieClip* clip, u32 channel, bool add, s16 value);
// A clip property from text (the blend mode by name, say): 0 accepted, 1 otherwise.
s32 SetClipPropertyText(CoreHandle* handle, MovieClip* clip, s32 index, const char16_t* text);
// Host functions: a function member (AddNativeFunction) or a callable plain object stored as
// the target's member (AddCallbackMember; the caller's object is not used) whose calls reach
// the host's CallHostFunction with the user data. False without a player, a name or an object.
bool AddNativeFunction(CoreHandle* handle, const char* name, void* user, ScriptObject* object);
bool AddCallbackMember(CoreHandle* handle, const char* name, ScriptObject* caller, ScriptObject* target, void* user);
// The host's extension classes: a constructor member of the object for the class index
// (constructing it with new asks the host's CreateExtensionObject), and a method member of
// an extension object's script object that runs the host's method entry (nothing on an object
// the host does not back). False without a player, a name or an object.
bool PublishExtensionClass(CoreHandle* handle, ScriptObject* object, const char* name, u32 classIndex);
bool AddExtensionMethod(CoreHandle* handle, ScriptObject* object, const char* name, void* method);
// Enumerations for the host: a snapshot of the object's visible member names, its entry
// count (0 for null), and entry index as its name (held by the snapshot) and a new holder of
// the member's current value; a member deleted since gives a null holder and true. False past
// the count. FreeEnumeration gives the snapshot back.
struct MemberSnapshot;
MemberSnapshot* EnumerateMembers(CoreHandle* handle, ScriptObject* object);
void FreeEnumeration(MemberSnapshot* snapshot);
u32 GetEnumerationCount(CoreHandle* handle, const MemberSnapshot* snapshot);
bool GetEnumeratedMember(CoreHandle* handle, MemberSnapshot* snapshot, u32 index, InternedName*& name,
                         ValueHolder*& holder);
// The one-frame wrapper movies of a provider image and a named host texture (moviewriter.h).
std::vector<u8> BuildImageMovie(const std::string& name, u16 width, u16 height, const std::string& a,
                                const std::string& b);
std::vector<u8> BuildTextureMovie(const std::string& name, u16 width, u16 height);
// A text field's text: 0 set (the field lays out again), 1 when the clip is no text field, 2
// for a missing argument, 3 on no memory.
s32 SetText(CoreHandle* handle, const char16_t* text, MovieClip* clip);

}  // namespace Core

}  // namespace Wisp

// The running instance of a timeline. A movie root holds the bytes of what is loaded into it
// (a whole buffer, a built-in movie or streamed chunks), their content kind, the header, the
// count of frames that have arrived, the character dictionary (64 buckets by id) with its
// fonts and exports; a sprite, button or edit-text clip placed inside another clip reads its
// timeline out of its root's bytes. Each clip has its own tag stream reader and play state:
// it advances frame by frame, seeks (a backward jump replays from the first tag into a
// rebuilt child list), and applies placement and removal tags to its display list. Without
// a display list, control tags are recorded per frame with the frame's actions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/bitmapstream.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/framequeue.h"
#include "wisp/core/geometry.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/core/soundslot.h"
#include "wisp/core/streamreader.h"
#include "wisp/core/url.h"

namespace Wisp {

struct BitmapFill;
class BitmapFillState;
struct BitmapStore;
class CountedObject;
class DisplayList;
class MovieClip;
class ScriptObject;
struct PlacementRecord;

// Owners of a bitmap character's pixel store and fill state (the display code frees them).
struct BitmapStoreDeleter {
  void operator()(BitmapStore* store) const;
};
struct BitmapFillStateDeleter {
  void operator()(BitmapFillState* state) const;
};

// One entry of the character dictionary.
struct Character {
  enum Kind : u8 {
    kShape = 0,
    kBitmap = 1,
    kButton = 2,
    kFont = 3,
    kText = 4,
    kSound = 5,
    kSprite = 6,
    kMorph = 7,
    kEditText = 9,
    kBitmapStream = 12,
    kHostGradient = 13,
    kHostObject = 14,
    kImportAlias = 96,
    kLoadedMovie = 97,
    kLevelPlaceholder = 98,
  };
  const u8* data = nullptr;        // definition data (an alias: the character it stands for)
  Character* aliasOf = nullptr;
  Rect bounds{static_cast<s32>(0x80000000), static_cast<s32>(0x80000000), static_cast<s32>(0x80000000),
              static_cast<s32>(0x80000000)};
  Rect endBounds{static_cast<s32>(0x80000000), static_cast<s32>(0x80000000), static_cast<s32>(0x80000000),
                 static_cast<s32>(0x80000000)};
  Character* next = nullptr;
  MovieClip* root = nullptr;
  std::string exportName;
  u8 flag = 0;                     // sprites: init actions queued; buttons: track as menu
  u32 length = 0;                  // bytes from data to the end of the tag
  u32 useCount = 0;
  u16 id = 0;
  u8 kind = 0;
  u8 tagCode = 0;
  // Kind-specific data.
  u16 frameCount = 0;              // sprites
  u16 glyphCount = 0;              // fonts
  u8 fontFlags = 0;
  u8 language = 0;
  std::string fontKey;             // fonts: style character and name
  CountedObject* hostFont = nullptr;  // fonts: the host's font object (its count held in the clip's list)
  const u8* soundData = nullptr;   // buttons (tag 17)
  const u8* colorData = nullptr;   // buttons (tag 23)
  u32 soundLength = 0;             // bytes from soundData to its tag's end
  u32 colorLength = 0;             // bytes from colorData to its tag's end
  u32 hostGradient[16] = {};       // host gradients (red low, alpha high)
  u8 gradientFlags = 0;
  u16 width = 0, height = 0;       // host bitmaps
  std::string hostName;
  // Bitmaps: the pixel store (a host bitmap gets an empty one of its size, PrepareHostBitmap)
  // and the state the render walk binds the bitmap's fills through, made on its first use
  // there (the walk sees the character as const).
  std::unique_ptr<BitmapStore, BitmapStoreDeleter> store;
  mutable std::unique_ptr<BitmapFillState, BitmapFillStateDeleter> fillState;
  // Host sounds (tag 248, the only sounds with playable data): the record the player's sound
  // slot plays, over the rest of the tag, made at the sound's first start.
  std::unique_ptr<SoundRecord> sound;
  std::unique_ptr<BitmapStreamDecoder> decoder;  // bitmap streams (null: no frames)
  // A character made for one object (a script bitmap attached to a clip): what it draws and
  // how, and the function that frees it when the object goes.
  BitmapFill* scriptBitmap = nullptr;
  u8 snapping = 2;                 // 0 never, 1 always, 2 at the stage's scale
  bool smoothing = false;
  void (*release)(Character*) = nullptr;
};

// What asynchronous work holds of a clip to find out whether it still exists: the clip
// clears the pointer when it dies; the record goes with its last count.
struct ClipSelfReference {
  MovieClip* clip = nullptr;
  s32 count = 0;
  static void Release(ClipSelfReference* reference) {
    if (reference && --reference->count <= 0) delete reference;
  }
};

// A control tag met on the timeline.
struct ControlTag {
  s32 frame;  // the frame it belongs to (0 is the first)
  u16 code;
  u32 position;  // of the tag body
  u32 length;
};

class MovieClip {
 public:
  // Loading flags.
  static constexpr u32 kFreeData = 0x1;
  static constexpr u32 kHeaderParsed = 0x2;
  static constexpr u32 kOwnsData = 0x8;
  static constexpr u32 kOnLoadGiven = 0x20;
  static constexpr u32 kLibraryMode = 0x200;
  static constexpr u32 kImportsResolving = 0x400;
  static constexpr u32 kIsMovie = 0x40000;
  static constexpr u32 kGathering = 0x80000;
  static constexpr u32 kCompressed = 0x100000;
  static constexpr u32 kVerified = 0x400000;
  static constexpr u32 kHeaderValidated = 0x800000;
  static constexpr s32 kAllFramesLoaded = 16000;

  // Play flags.
  static constexpr u32 kPlaying = 0x1;
  static constexpr u32 kLoop = 0x2;
  static constexpr u32 kOnLoadHandled = 0x4;
  static constexpr u32 kHostSounds = 0x8;
  static constexpr u32 kSkipNext = 0x20;  // also: the first frame has run
  static constexpr u32 kSuppressed = 0x40;
  static constexpr u32 kSeeking = 0x80;
  static constexpr u32 kPlayRequested = 0x100;
  static constexpr u32 kUnloadPending = 0x400;
  static constexpr u32 kEndReached = 0x1000;
  static constexpr u32 kLoadComplete = 0x2000;  // the movie loaded into it arrived whole
  static constexpr u32 kMayEnterFrame = 0x8000;
  static constexpr s32 kNoLevel = 15999;

  MovieClip();
  ~MovieClip();
  MovieClip(const MovieClip&) = delete;
  MovieClip& operator=(const MovieClip&) = delete;

  // The host's named events the clip subscribed to (register of the utility package): the
  // event record (one count held) and how often it was subscribed.
  struct Subscription {
    CountedObject* event;
    u32 uses;
  };
  // Takes the caller's count of the record: a record the clip has already counts one more
  // use (the extra count is dropped). The list is made at the first subscription.
  void Subscribe(CountedObject* event);
  const std::vector<Subscription>* Subscriptions() const { return m_Subscriptions.get(); }

  // Container check: "UEF" exactly, declared length at least 8; incomplete data passes,
  // complete data needs 21 bytes and a valid header.
  static bool CheckContainer(const u8* data, u32 length);

  // Mode 0 borrows data, 10 takes over a heap copy made with new[], any other copies it.
  bool LoadFromMemory(const u8* data, u32 length, u32 mode);
  // A built-in movie ("FWS"): no container check.
  bool LoadBuiltIn(const u8* data, u32 length);
  // The loader's kind: 0 a clip load, 1 a load into a script object, 2 a variables target.
  void SetLoaderKind(u32 kind) { m_LoaderKind = kind; }
  u32 LoaderKind() const { return m_LoaderKind; }
  // What a load into the clip delivers to: undefined for a plain clip load, an object for
  // a load into a script object, else the target of a variables load. The clip keeps a
  // copy (released with the clip, through heap) and takes the loader's kind from it.
  void SetLoaderValue(Context* heap, const Value& value);
  const Value& LoaderValue() const { return m_Loader; }
  void SetRequestFlags(u8 flags) { m_RequestFlags = flags; }
  void SetExpectedTotal(u32 bytes) { m_ExpectedTotal = static_cast<s32>(bytes); }
  s32 ClassifyContent();
  // Streamed chunks copied into the clip. Answers false to stop the transfer; *suggested is
  // the next chunk size wanted.
  bool ReceiveDataCopy(const u8* chunk, u32 length, u32* suggested);
  // Streamed chunks with a known total; answers the room left for the next chunk (0 stops).
  u32 ReceiveData(const u8* chunk, u32 length);
  void FinishData();
  void ParseHeader();
  // A clip other than the main movie gets onLoad once a frame has arrived or all its data
  // is there (once); the main movie is started by its player.
  void CheckProgress();
  // "_bytesLoaded" and "_bytesTotal" on the loader object (nothing without one).
  void SetBytesLoaded(u32 count);
  void SetBytesTotal(u32 count);
  bool IsFullyLoaded() const { return m_DeclaredLength >= 0 && m_Filled >= static_cast<u32>(m_DeclaredLength); }
  // 1 FileAttributes with UseNetwork first, 0 not, -1 or -2 too few bytes.
  static s32 ReadUseNetwork(const u8* afterSignature, u32 length);
  // The sandbox type: 3 remote, 2 local with network (the flag, for a clip whose URL record
  // is local), 1 local only. The player gives the clip's object the holder of the clip's URL
  // for that type (a root without an object yet takes it when its object is made).
  u32 ChooseSandbox(s32 useNetwork);
  // The global holder's flag for content that is no movie (an image, a text), set on the
  // holder of the clip's script object once the clip's content is of kind 2.
  static constexpr u32 kHolderOtherContent = 0x4;
  void MarkOtherContentHolder();
  // The type chosen at the load, 0 before.
  u32 SandboxType() const { return m_SandboxType; }
  // The query part of the clip's URL becomes variables of the clip (through the player of
  // its display list), once the clip is on the stage: until then they wait.
  void ApplyUrlVariables();
  void SetOriginKind(u32 kind) { m_OriginKind = kind; }

  // Dictionary.
  Character* DefineCharacter(u16 id);
  Character* FindCharacter(u16 id) const;
  void ReleaseCharacter(Character* character, bool force);
  // The pixel store of a bitmap character: 0 when it has one; a host bitmap (tags 243, 245,
  // 246, 254) gets an empty one of its size (32-bit, transparent black) from the display
  // list's heap, 0 when made and -1 when it cannot be; other bitmaps would need the decoder
  // this player lacks (1, not ready).
  s32 PrepareHostBitmap(Character* bitmap) const;
  // Frees the pixel store of every host bitmap of this root whose use count is 0; how many.
  u32 ReleaseIdleHostBitmaps();
  Character* FindFont(const char* name, u32 style) const;
  // This root's export map, then the movies it imported from, then the parent clip.
  Character* FindExport(const char* name) const;

  // Imports (tag 71). The library a root imports from is found, or starts loading, through
  // the player; the root's tags wait (1) until the library is complete and its own imports
  // are ready, while the root's queued items stay parked. Resolution then binds every
  // imported name that is not defined here to the library's export, queues the library's
  // init actions once, and puts the parked items back.
  bool ImportsReady();
  void StartImportResolution(MovieClip* library);
  void ResolveImports(MovieClip* library, bool binding);
  s32 ImportLevel() const { return m_ImportLevel; }
  // A movie loaded for its definitions only.
  void SetLibraryMode(bool on) { m_Flags = on ? (m_Flags | kLibraryMode) : (m_Flags & ~kLibraryMode); }
  u32 CharacterCount() const;

  // 0 after a tag, 1 wait, 2 the End tag was reached before, -1 malformed.
  s32 ProcessTag();
  // Every tag up to the next ShowFrame (or the End); answers the last ProcessTag result.
  s32 RunFrame();
  // Position after the End tag of a tag list starting at position; 0 when malformed.
  u32 FindTagListEnd(u32 position) const;
  void QueueFrameActions(u32 position, u32 length) { m_FrameActions.push_back({m_CurrentFrame + 1, 12, position, length}); }

  void SetLocale(const char* locale) { m_Locale = locale ? locale : ""; }

  // A movie root: loading flags 0x1, plus 0x8 when it owns its data; then unloaded.
  void InitMovieRoot(bool ownsData);
  // A root that plays into list at level (placed there on its first frame).
  void AttachRoot(DisplayList* list, s32 level);
  // A clip made by the display list for object: root clip, parent clip and depth.
  void Bind(DisplayList* list, MovieClip* root, MovieClip* parentClip, DisplayObject* object, s32 depth);
  // The timeline: length bytes of the root's data from start, and its frame count.
  void BindTimeline(u32 start, u32 length, u16 frameCount);
  // No timeline (buttons, edit texts): state 2, finished.
  void BindNoTimeline();
  // Releases the characters, the data (when owned) and the play state. The clip leaves
  // its movie-data keeper: when no other clip holds the data, the functions defined in it
  // take copies of their bodies first; bytes that others still read stay with the keeper.
  void Unload();
  // The record of the clip's bytes that function bodies point into, with the keeper slot;
  // brought up to the bytes the clip holds now.
  MovieData* DataRecord();
  MovieDataKeeper* Keeper() const { return m_MovieData.keeper; }
  // Makes this a movie root over the source root's complete bytes, which it borrows: the
  // keeper (made here when missing) counts both clips. False on no memory.
  bool ShareData(MovieClip* source, Context* heap);
  void ResetPlayState();
  // The per-tick step: s frames on (a root never past its last loaded frame); a clip whose
  // object is hidden in the tree does not advance unless allClips. With registerClip the clip
  // joins its display list's clip array (the clips the tick advances) and *registered is set.
  void AdvanceFrame(s32 step, bool allClips, bool registerClip = false, bool* registered = nullptr);
  // 0 done, 1 waiting for data, 2 the timeline ended, -1 bad data, -2 no display object.
  s32 GotoFrame(s32 frame, bool seek);
  s32 RunToFrame(s32 frame);
  void Play(bool rewind);
  void GotoAndStop(s32 frame);
  void Stop() { m_PlayFlags &= ~kPlaying; }
  // Index of the first frame at or after first holding the label (case ignored), or -1.
  s32 FindFrameLabel(const char* label, s32 first);
  void PlaceObjectTag();
  void PlaceObject23Tag(bool placeObject2);
  void RemoveObjectTag();
  // A copy of source's object at depth of this clip, named name.
  DisplayObject* Duplicate(DisplayObject* source, const char* name, s32 depth, ScriptObject* initial);
  // This movie in target's place (keep), or only target removed.
  DisplayObject* ReplaceTarget(MovieClip* target, bool keep);
  // Copies the initial object's members onto the clip (clip properties set as such).
  void ApplyInitialObject();
  void SetInitialObject(ScriptObject* object);
  // The onConstruct event, run at once in a context of its own when handled.
  void SendConstruct();
  void CacheTransform(DisplayObject* object);
  // Property numbers: 2 _xscale, 3 _yscale, 27 both, 10 _rotation, 8 _width, 9 _height,
  // 28 both.
  void SetTransformProperty(u32 property, double value, double second);
  bool GetMovieSize(s32& width, s32& height) const;
  // The clip's self reference with one more count for the caller (made on first use; the
  // clip holds a count of its own); null on no memory.
  ClipSelfReference* GetSelfReference();
  // Pixels to twips (x 20, truncated); 0 for NaN and beyond the 32-bit range.
  static s32 PixelsToTwips(double pixels);

  MovieClip* Root() const { return m_Root; }
  // The version byte of a movie root's header (0 until the header is read).
  u8 MovieVersion() const { return m_HeaderFilled > 3 ? m_Header[3] : 0; }
  MovieClip* ParentClip() const { return m_ParentClip; }
  MovieClip* NextClip() const { return m_NextClip; }
  void SetNextClip(MovieClip* next) { m_NextClip = next; }
  MovieClip* PreviousClip() const { return m_PreviousClip; }
  void SetPreviousClip(MovieClip* previous) { m_PreviousClip = previous; }
  DisplayList* GetDisplayList() const { return m_DisplayList; }
  void SetDisplayList(DisplayList* list) { m_DisplayList = list; }
  DisplayObject* Object() const { return m_Object; }
  void SetObject(DisplayObject* object) { m_Object = object; }
  s32 Depth() const { return m_Depth; }
  void SetDepth(s32 depth) { m_Depth = depth; }
  u32 PlayFlags() const { return m_PlayFlags; }
  void SetPlayFlags(u32 set, u32 clear) { m_PlayFlags = (m_PlayFlags | set) & ~clear; }
  ClipEvents& Events() { return m_Events; }
  // The clip events sent once (onLoad, onEnterFrame ...) that the clip got since the
  // player last cleared the mask.
  u32 SentEvents() const { return m_SentEvents; }
  void MarkEventSent(u32 flag) { m_SentEvents |= flag; }
  void ClearSentEvents() { m_SentEvents = 0; }
  u32 SoundsStarted() const { return m_SoundsStarted; }
  bool IsRoot() const { return m_Root == this; }
  void SetOwnedByObject(bool owned) { m_OwnedByObject = owned; }
  bool OwnedByObject() const { return m_OwnedByObject; }
  // Whether the clip is in its display list's clip array (kept by the list).
  bool InClipArray() const { return m_InClipArray; }
  void SetInClipArray(bool in) { m_InClipArray = in; }
  ScriptObject* GetScriptObject() const { return m_ScriptObject; }
  // The object whose members a new clip takes over (held until they are applied).
  ScriptObject* InitialObject() const { return m_Initial; }
  // Takes a count of the object; the old one is detached from the clip and released.
  void SetScriptObject(ScriptObject* object);
  // Forgets the object without a release (it is going away on its own).
  void ForgetScriptObject(const ScriptObject* object) {
    if (m_ScriptObject == object) m_ScriptObject = nullptr;
  }
  double Rotation() const { return m_Rotation; }
  double XScale() const { return m_XScale; }
  double YScale() const { return m_YScale; }

  // State.
  const u8* Data() const { return m_Data; }
  // The URL record of what was loaded into the clip (a movie root's; null when none).
  void SetUrl(const Url& url) { m_Url = std::make_unique<Url>(url); }
  const Url* GetUrl() const { return m_Url.get(); }
  // The newest load request bound to the clip (an older one no longer binds) and the
  // clip-loader request it came from.
  u32 requestId = 0;
  u32 loaderId = 0;
  s32 ErrorState() const { return m_ErrorState; }
  s32 ContentKind() const { return m_ContentKind; }
  u32 Flags() const { return m_Flags; }
  s32 DeclaredLength() const { return m_DeclaredLength; }
  u32 Filled() const { return m_Filled; }
  const Rect& FrameRect() const { return m_FrameRect; }
  u32 FrameRate() const { return m_FrameRate; }  // 16.16
  u32 FrameDuration() const { return m_FrameDuration; }
  u16 FrameCount() const { return m_FrameCount; }
  u32 TagsStart() const { return m_TagsStart; }
  s32 LastLoadedFrame() const { return m_LastLoadedFrame; }
  s32 CurrentFrame() const { return m_CurrentFrame; }
  bool AtEnd() const { return m_AtEnd; }
  const std::string& Label() const { return m_Label; }
  u32 BackgroundColor() const { return m_Background; }
  const std::vector<ControlTag>& ControlTags() const { return m_ControlTags; }
  const std::vector<ControlTag>& FrameActions() const { return m_FrameActions; }
  const std::vector<s32>& ReportedErrors() const { return m_Errors; }
  u32 HostTagOption() const { return m_HostTagOption; }
  // The tag of the code waits for resources the host is still loading for this clip (its
  // placeholder in the load tracker).
  bool WaitsForHostResources(s32 code) const;
  u32 ScriptTimeout() const { return m_ScriptTimeout; }
  // What a script-limits tag asked for, as written (the player applies its caps).
  bool HasScriptLimits() const { return m_HasScriptLimits; }
  u32 ScriptLimitDepth() const { return m_LimitDepth; }
  u32 ScriptLimitSeconds() const { return m_LimitSeconds; }
  bool Aborted() const { return m_Aborted; }
  StreamReader& Reader() { return m_Reader; }
  const std::vector<std::string>& RequestedFonts() const { return m_RequestedFonts; }
  // A host font still loading when it was requested (tags 251 to 253): the id it defines,
  // the host font (one count held), the tag, the style name, bold and italic, and the
  // requested name the font is registered under.
  struct PendingHostFont {
    u16 id;
    CountedObject* font;
    u8 tagCode;
    std::string styleName;
    bool bold;
    bool italic;
    std::string name;
  };
  const std::vector<PendingHostFont>& PendingHostFonts() const { return m_PendingFonts; }
  // Defines the font character of the id from the host font's bytes (a DefineFont3 body
  // after its id), registered under the name with bold and italic taken from the request;
  // the clip keeps the font (its count passes to the clip). False, the count still the
  // caller's, without bytes, for a body cut short or an id already defined.
  bool DefineHostFontData(u16 id, CountedObject* font, const char* name, bool bold, bool italic);
  // Defines every pending host font, the last requested first (one whose bytes are still
  // missing is released unused), and empties the list.
  void CompletePendingFonts();

 private:
  void FreeLoadBuffers();
  void ReleaseMovieData();
  void ClearScriptMembers();
  void ApplyControlTag(s32 code, u32 body);
  // StartSound (15): the sound of the root's dictionary started through the player.
  void StartSoundTag();
  void RebuildMatrix();
  bool AttachData(const u8* data, u32 length, bool owned);
  s32 ReadDefinition(s32 code, StreamReader& r);
  void RegisterFont(Character* font, const char* name, u32 nameLength, u32 style);
  // Asks the host for the named font: failed releases it, loading keeps a pending record,
  // ready defines the font at once.
  void RequestHostFont(u16 id, const char* name, u8 tagCode, const char* styleName = nullptr, bool bold = false,
                       bool italic = false);
  const char* MatchLocale();
  Character* FindExportWithin(const char* name, u32 depth) const;
  void ReadImports(StreamReader& r);
  void RunLibraryDefinitions();
  void QueueInitActionsOf(MovieClip* library);

  Character* m_Buckets[64] = {};
  std::vector<Character*> m_Fonts;
  struct Export {
    std::string name;  // the map's own copy of the name
    Character* character;
  };
  std::vector<Export> m_Exports;
  const u8* m_Data = nullptr;
  std::unique_ptr<u8[]> m_Owned;
  MovieData m_MovieData;
  u32 m_ImportRecord = 0;  // body position of the ImportAssets2 tag awaiting resolution
  s32 m_ImportLevel = -1;
  bool m_CheckingImports = false;
  bool m_RunningDefinitions = false;
  std::vector<MovieClip*> m_ImportedMovies;
  FrameQueue m_Parked[4];  // init, load, frame-action and priority items held while imports load
  u32 m_Capacity = 0;
  u32 m_Filled = 0;
  std::vector<u8> m_FirstChunk;
  std::vector<u8> m_Content;
  u8 m_Header[8] = {};
  u32 m_HeaderFilled = 0;
  s32 m_DeclaredLength = -1;
  s32 m_ExpectedTotal = -1;
  s32 m_ContentKind = -1;
  s32 m_ErrorState = 0;
  u32 m_Flags = kFreeData | kOwnsData;
  u32 m_LoaderKind = 0;
  Value m_Loader;
  Context* m_LoaderHeap = nullptr;
  u8 m_RequestFlags = 0;
  u32 m_OriginKind = 0;
  u32 m_SandboxType = 0;
  Rect m_FrameRect{0, 1440, 0, 1440};
  u32 m_FrameRate = 0;
  u32 m_FrameDuration = 1;
  u16 m_FrameCount = 0;
  u32 m_TagsStart = 0;
  u32 m_ScanPosition = 0;
  s32 m_LastLoadedFrame = -1;
  s32 m_CurrentFrame = -1;
  bool m_AtEnd = false;
  bool m_Aborted = false;
  std::string m_Label;
  std::string m_Locale;
  u32 m_Background = 0;
  u32 m_BackgroundPriority = 0;
  u32 m_HostTagOption = 0;
  u32 m_ScriptTimeout = 15;
  u32 m_LimitDepth = 0;
  u32 m_LimitSeconds = 0;
  bool m_HasScriptLimits = false;
  StreamReader m_Reader;
  std::vector<ControlTag> m_ControlTags;
  std::vector<ControlTag> m_FrameActions;
  std::vector<s32> m_Errors;
  std::vector<std::string> m_RequestedFonts;
  std::vector<PendingHostFont> m_PendingFonts;
  std::vector<CountedObject*> m_HostFonts;  // the host fonts of defined font characters, one count each
  std::unique_ptr<Url> m_Url;

  MovieClip* m_Root = this;
  MovieClip* m_ParentClip = nullptr;
  MovieClip* m_NextClip = nullptr;
  MovieClip* m_PreviousClip = nullptr;  // unlinking a dying clip takes no walk
  DisplayList* m_DisplayList = nullptr;
  DisplayObject* m_Object = nullptr;
  ScriptObject* m_ScriptObject = nullptr;  // one count held
  ScriptObject* m_Initial = nullptr;       // one count held
  ClipSelfReference* m_Self = nullptr;     // one count held
  Character* m_LevelCharacter = nullptr;
  ClipEvents m_Events;
  u32 m_SentEvents = 0;
  s32 m_Depth = kNoLevel;
  u32 m_PlayFlags = kPlaying | kLoop;
  u32 m_TimelineStart = 0;
  u32 m_TimelineEnd = 0;
  u16 m_TimelineFrames = 0;
  u32 m_SoundsStarted = 0;
  double m_Rotation = 0.0;
  double m_XScale = 100.0;
  double m_YScale = 100.0;
  s32 m_XAngle = 0;  // 16.16 degrees
  s32 m_YAngle = 0;
  bool m_OwnedByObject = false;
  bool m_InClipArray = false;
  bool m_UrlVariablesPending = false;
  std::unique_ptr<std::vector<Subscription>> m_Subscriptions;
};

}  // namespace Wisp

// The UI module data: one object per process that starts the UI player system, owns up to 32
// players (WispPlayer), keeps the loaded movies in numbered movie slots (key -> slot, at most 64,
// grown 16 at a time), keeps pools of object players per player definition, and advances and
// draws the players every frame. The engine frame enters Advance twice per frame: the first call
// (threaded) queues AdvanceAll as a job on the job worker when the main thread's last wait for
// the render thread was under 0.018 s, the second runs it inline otherwise, so exactly one of the
// two advances the players. The renderer's UI pass then calls AdvanceRenderSide and
// RenderScreenPlayers. Creation, destruction, slots, players and movie lists belong to the main
// thread; they wait for a queued advance job first, since the lists have no lock of their own.
#pragma once

#include <atomic>

#include "contrib/rx3/sources/pipeline/rx3_wispmodule.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/ui/classes/extensionclasses.h"
#include "engine/ui/wispplayer.h"
#include "keel/core/types.h"

struct JobDesc;
struct JobFrame;
class WispInputForwarder;
class WspModifier;
struct WispMovieList;
namespace worldfile {
class Cursor;
}
class WispScriptHost;
class WispSoundHost;
class WispTextLookup;

// Per movie slot: the flags in use, the flags as read and the extra word.
struct WispMovieSettings {
  static constexpr u32 kFresh = 0x71;
  static constexpr u32 kDefaultExtra = 256;
  // Bits.
  static constexpr u32 kPlayStopOnReset = 0x1;
  static constexpr u32 kBackground = 0x2;
  static constexpr u32 kActive = 0x4;
  static constexpr u32 kRenderSide = 0x8;
  static constexpr u32 kInput = 0x10;
  static constexpr u32 kExtraWord = 0x20;
  static constexpr u32 kMovieOption = 0x40;
  static constexpr u32 kRenderMode6 = 0x80;
  u32 current = kFresh;
  u32 loaded = kFresh;
  u32 extra = kDefaultExtra;
};

// One loaded movie: the whole file as read (the player reads it in place) and its slot's settings.
// Its uses are counted by the resource loader once the loader holds it under its key; a record
// the loader does not hold counts its own uses (one at creation).
struct WispMovieRecord {
  u8* bytes = nullptr;
  u32 count = 0;
  WispMovieSettings* settings = nullptr;
  s32 ownUses = 1;
  // The record and its bytes from the engine allocator (bytes copied); null on no memory.
  static WispMovieRecord* Create(const void* bytes, u32 count);
  static void AddRef(WispMovieRecord* record);
  // Drops one use; frees bytes and record at the last.
  static void Release(WispMovieRecord* record);
};

struct WispMovieKeyMapEntry {
  static constexpr u32 kNameBytes = 260;
  char* name;  // its own 260-byte buffer, always ended
  u32 key;
};

class WispModuleData : public RX3_WispModule {
 public:
  static constexpr u32 kMaxPlayers = 32;
  static constexpr u32 kMaxMovieSlots = 64;
  static constexpr u32 kSlotGrowth = 16;
  static constexpr u32 kNullKey = 0;  // the null resource key
  static constexpr f32 kQueuedWaitLimit = 0.018f;
  static constexpr u32 kIndexForLargeBuffers = 9;
  static constexpr s32 kProjectForLargeBuffers = 1;
  static constexpr u32 kLargeBufferSize0 = 0x40000;
  static constexpr u32 kKeyMapHeaderBytes = 32;

  // What the engine shell above this library answers the module data: the key-map file's key
  // (the configuration value "WSP_MapKeyFilename"; unset: the null key).
  struct Environment {
    u32 (*keyMapKey)() = nullptr;
  };
  static void SetEnvironment(const Environment& environment);

  // The singleton, created on first use (null when that fails); GetIfCreated never creates.
  static WispModuleData* Get();
  static WispModuleData* GetIfCreated();
  // Users: one per UI modifier that holds the module data; the last Release destroys it.
  static void OnModifierCreated();
  static s32 Release();
  // Destroys it at once whatever the count (the renderer's host does when it goes).
  static void Destroy();

  // The engine frame's entry (seconds x 1,000,000 in single precision, truncated); nothing
  // while the module data does not exist. Threaded: the first call of the frame.
  static void AdvanceFrame(f32 seconds, bool threaded);
  void Advance(u32 microseconds, bool threaded);
  // Every player once (see the file head); the job's body or inline. Takes the advance lock,
  // and the renderer's lock while it rebinds the object movies (the render thread draws them
  // under it): a queued advance may wait for the render thread's frame there.
  void AdvanceAll();
  // A language switch at run time (main thread): apply(context) changes the languages and
  // whatever reads them (the text entries' texts), then every player whose movie is loaded
  // chooses its locale again (a new locale reloads its movie). Both run after the queued
  // advance is done, under the advance lock and the renderer's lock (the render thread reads
  // the players' load state and the movies' texts under it), in that order, so that neither
  // an advance nor the renderer's UI pass sees them change. Nothing but apply while the module
  // data does not exist.
  static void SwitchLanguage(void (*apply)(void* context), void* context);
  // Forwards the engine's input to every active player that takes input (settings 0x10 and
  // player flag 0x2). Main thread, before the advance.
  void ForwardAllInput();
  // The renderer's UI pass: players whose movie is advanced by the pass, then the screen players.
  void AdvanceRenderSide(u32 microseconds) override;
  void RenderScreenPlayers() override;
  // Bit 0x2 of the settings of that player's movie (0 without player or movie).
  bool HasMovieBackground(u32 playerIndex) override;
  void DestroyModule() override { Destroy(); }
  // After the back buffer was reset or resized: every player to the new size, then the calling
  // thread's resource requests flushed, the registry of indexed items reset and the missing
  // textures requested from index 0. Main thread (the renderer's resize callback).
  static void OnDisplayResized(void* context, u32 width, u32 height);
  // Once per renderer frame, every player back to its defaults.
  void ResetPlayersOnNewFrame();

  // Movie slots. Acquire: the key's slot, else the lowest free one (grown by 16 when none);
  // -1 for the null key or once 64 slots are taken.
  s32 AcquireMovieSlot(u32 key);
  s32 FindMovieSlot(u32 key) const;
  s32 FindPlayerMovieSlot(const WispMovieRecord* movie) const;
  WispMovieRecord** GetMovieSlotEntry(s32 slot);
  void ReleaseMovieSlot(s32 slot);
  s32 TakeFreeSlot();
  void GrowMovieSlots(u32 count);
  u32 MovieSlotCount() const { return m_SlotCount; }
  WispMovieSettings* GetMovieSettings(s32 slot);
  // Stores an arrived movie in its slot (the slot's settings are tied to it).
  void SetSlotMovie(s32 slot, WispMovieRecord* movie);

  // Players. CreatePlayer: the lowest empty index (null at 32).
  WispPlayer* CreatePlayer(const WispPlayerDefinition* definition);
  void RegisterPlayer(WispPlayer* player);
  void DestroyPlayer(u32 index);
  PointerArray* GetModifierList(WispPlayer* player);
  WispPlayer* Player(u32 index) const;
  u32 PlayerCount() const { return m_Players.Count(); }
  // The engine's native classes for movies, given to every player made here (they outlive
  // the players).
  ExtensionClassRegistry& ExtensionClasses() { return m_ExtensionClasses; }

  // Movie lists and pools.
  PointerArray* CreatePool(const WispPlayerDefinition& definition);
  PointerArray* GetPool(u16 id);
  void DestroyPools();
  void AddDefinition(const WispPlayerDefinition& definition);
  void BindMovieLists();
  void RebindObjectMovies();
  void DetachObjectMovies();
  void SetCurrentMovieList(WspModifier* list);
  WspModifier* GetCurrentMovieList() const { return m_CurrentMovieList; }
  void BlockInputAll(bool block);
  // The list part of a movie-list file (counts checked against the bytes left); false when
  // the data ends early or a count does not fit.
  static bool ReadMovieList(worldfile::Cursor& in, u32 fileVersion, WispMovieList& list);
  // What a loaded movie list names, made here: its movies in their slots (loaded now), its
  // definitions, its screen players; then it becomes current when none is, and every player
  // gets its slot's movie and starts (BindMovieLists).
  void ApplyMovieList(WspModifier* list);
  void AddObjectMovie(WspModifier* movie);
  // Out of every player's modifier list and of the object movies; no longer current.
  void RemoveModifierFromPlayers(WspModifier* modifier);
  // The same without waiting for the advance job (the caller keeps it out).
  void DropModifier(WspModifier* modifier);
  u32 ObjectMovieCount() const { return m_ObjectMovies.Count(); }
  WspModifier* ObjectMovie(u32 i) const {
    return i < m_ObjectMovies.Count() ? static_cast<WspModifier*>(m_ObjectMovies[i]) : nullptr;
  }

  // What UI modifiers hand the module data. On the thread that made the module data it is
  // done at once; from another thread (the loading thread) it waits for the next UI advance
  // on that thread, except a removal: a modifier destroyed there leaves the players at once,
  // under the lock the advance holds and the renderer's lock, and drops what it still had
  // waiting.
  // kPostTextSource: a resolved movie list's owner object to the text lookup, then BindMovieLists.
  enum PostKind : u32 { kPostMovieList, kPostObjectMovie, kPostRemove, kPostRelease, kPostTextSource };
  static void Post(WspModifier* modifier, PostKind kind);
  // Runs what waits (the owning thread).
  void RunPending();
  u32 PendingCount() const;
  WispInputForwarder* InputForwarder() const { return m_Forwarder; }

  // Key map: "WSP_MapKeyFilename"'s file, {32-byte header, u32 count, count x {260-byte name, u32 key}};
  // count and keys byte-swapped when the header marks the file big-endian.
  void LoadKeyMap(u32 key);
  // From the bytes of such a file; false (map left empty) when it does not hold its count.
  bool LoadKeyMapBytes(const u8* bytes, u32 size);
  u32 FindKeyByName(const char* name) const;
  u32 KeyMapCount() const { return m_KeyMapCount; }

  // The movies' script host and text lookup, made with the module data and given to every
  // player it makes.
  WispScriptHost* ScriptHost() const { return m_ScriptHost; }
  WispTextLookup* TextLookup() const { return m_TextLookup; }
  // The players' sound host (null without memory).
  WispSoundHost* SoundHost() const { return m_SoundHost; }

  u32 FrameTime() const { return m_FrameTime.load(std::memory_order_relaxed); }
  u32 AdvanceFrameNumber() const { return m_AdvanceFrame.load(std::memory_order_relaxed); }
  // The job of the frame's queued advance, null once it is known done.
  JobDesc* PendingJob() const { return m_Job; }
  // Waits for a queued advance job and gives its descriptor back.
  void WaitForAdvanceJob();

 private:
  WispModuleData();
  ~WispModuleData() override;
  bool Create();
  void FreeKeyMap();
  static void AdvanceJob(JobFrame* frame);
  static u32 FrameNumber();

  WispMovieKeyMapEntry* m_KeyMap = nullptr;
  u32 m_KeyMapCount = 0;
  s32 m_Users = 0;
  // Written by the frame and the advance job, read by both and by the UI pass.
  std::atomic<u32> m_AdvanceFrame{0};
  u32 m_ResetFrame = 0xFFFFFFFFu;
  WspModifier* m_CurrentMovieList = nullptr;
  WispMovieRecord** m_Slots = nullptr;
  WispMovieSettings* m_Settings = nullptr;
  u32 m_SlotCount = 0;
  IntHashMap m_KeyToSlot;
  u32 m_FreeMask[2] = {0, 0};
  u32 m_FirstFree = 0xFFFFFFFFu;
  PointerArray m_Players;
  IntHashMap m_PlayerModifiers;
  WispPlayerDefinition* m_Definitions = nullptr;
  u32 m_DefinitionCount = 0;
  IntHashMap m_Pools;
  PointerArray m_ObjectMovies;
  std::atomic<u32> m_FrameTime{0};
  JobDesc* m_Job = nullptr;
  WispScriptHost* m_ScriptHost = nullptr;
  WispTextLookup* m_TextLookup = nullptr;
  WispSoundHost* m_SoundHost = nullptr;
  bool m_SystemStarted = false;
  bool m_ResizeRegistered = false;
  ExtensionClassRegistry m_ExtensionClasses;
  u32 m_OwnerThread = 0;
  WispInputForwarder* m_Forwarder = nullptr;
};

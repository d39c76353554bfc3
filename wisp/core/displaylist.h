// The per-player display list: the tree of placed characters under a root object (each
// child list sorted by depth; depths 0..16,383 belong to the timeline, the rest to script,
// and -1 - d holds an object whose removal waits for its unload handlers), the instance
// counter behind the automatic names, the rebuild state of a backward frame jump, the clip
// list, the four frame queues with the action-context and value stacks, and the stage
// transform from movie twips to the render target. The player's interpreter and clip
// set-up are reached through PlayerServices. Used under the player's lock.
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/framequeue.h"
#include "wisp/core/geometry.h"
#include "wisp/core/value.h"
#include "wisp/core/valuestack.h"

namespace Wisp {

class CountedObject;

class BitmapSurface;
struct Character;
class Context;
struct SoundRecord;
class ScriptCore;

// What the display list and its clips ask of the player that owns them.
class PlayerServices {
 public:
  virtual ~PlayerServices() = default;
  // Runs one queued action block (its data, limit and clip); false fails the run.
  virtual bool InterpretActions(const FrameQueueItem& item) = 0;
  // Gives a new clip's script object its class, constructor and load event.
  virtual void CreateClipObject(MovieClip*) {}
  // An error code for the host (the player's error hook).
  virtual void ReportError(s32) {}
  // A clip of the list is going away (its sounds lose their owner).
  virtual void ClipDestroyed(MovieClip*) {}
  // A clip of the list is emptied (Unload): the loads bound to it before its current one end.
  virtual void ClipUnloading(MovieClip*) {}
  // A shape or text character is released: what the renderer keeps for it goes.
  virtual void CharacterReleased(const Character*) {}
  // A StartSound tag of the clip starts the sound (loops of 0 play once); a released sound
  // character's record stops first.
  virtual void StartSound(SoundRecord*, s32, MovieClip*) {}
  virtual void StopSound(SoundRecord*) {}
  // Nesting depth of the running interpreter (0 when no actions run).
  virtual u32 InterpreterDepth() const { return 0; }
  // Reads a clip variable for a bound text field.
  virtual bool ReadVariable(MovieClip*, const char*, std::string&) { return false; }
  // Stores text into a clip variable a text field is bound to.
  virtual bool WriteVariable(MovieClip*, const char*, const char*) { return false; }
  // The change stamp of a bound variable (counts its assignments); -1 when the variable
  // has no binding.
  virtual s32 VariableStamp(MovieClip*, const char*) { return -1; }
  // Enters a text field into the variable watch under the path resolved from the clip; false
  // when the path does not resolve. Unwatch takes the field out of every watch entry.
  virtual bool WatchTextField(MovieClip*, const char*, TextField*) { return false; }
  virtual void UnwatchTextField(TextField*) {}
  // A member of the clip's script object read in the clip's scope, as a boolean; false when
  // it is missing or undefined.
  virtual bool ReadBoolMember(MovieClip*, const char*, bool&) { return false; }
  // The viewport rectangle of the host, in pixels.
  virtual Rect Viewport() const { return Rect{0, 0, 0, 0}; }
  // The imported-movie root loaded from url; with load set, a new one made for that URL
  // when none has it. Its number in *number; null when there is none.
  virtual MovieClip* FindLibrary(const char*, bool, s32*) { return nullptr; }
  // The imported-movie root of that number, or null.
  virtual MovieClip* LibraryRoot(s32) { return nullptr; }
  // True for the player's main movie (level 0's root), which the player starts itself.
  virtual bool IsMainMovie(const MovieClip*) { return false; }
  // A new object was placed (named, its clip made): the host may attach its wrapper.
  virtual void ObjectPlaced(DisplayObject*) {}
  // An object leaves the tree (each object of a removed subtree, the deepest first), after
  // the top of a removed subtree was named; the input side forgets them.
  virtual void ObjectRemoved(DisplayObject*) {}
  virtual void SubtreeRemoved(DisplayObject*) {}
  // The query part of url becomes variables of the clip.
  virtual void ApplyUrlVariables(MovieClip*, const char*) {}
  // A loaded movie's sandbox type was chosen: its object takes the holder of its URL.
  virtual void SandboxChosen(MovieClip*, u32) {}
  // What the host's load tracker keeps for the clip: a placeholder of resources it waits
  // for, and whether an image atlas is among them.
  enum TrackerBits : u32 { kHasPlaceholder = 0x1, kWaitsForAtlas = 0x2 };
  virtual u32 TrackerState(const MovieClip*) { return 0; }
  // A text field's link: a getURL request of the URL for the target queued from the clip
  // through the player's URL requests; false when none was queued.
  virtual bool OpenTextLink(MovieClip*, const char*, const char*) { return false; }
  // A font the host supplies by name (tags 251 to 253): the host object with one count for
  // the caller and its state, 0 failed (no object), 1 still loading, 2 ready. A ready
  // font's bytes (a DefineFont3 body after its id); null when it has none.
  virtual CountedObject* RequestHostFont(const char*, u32& state) {
    state = 0;
    return nullptr;
  }
  virtual const u8* HostFontBytes(CountedObject*, u32& length) {
    length = 0;
    return nullptr;
  }
  // A text field's file image: the URL loaded into the image's clip as loadMovie loads it,
  // requested from the field's clip through the player's load requests; false when none
  // was queued.
  virtual bool LoadTextImage(MovieClip*, const char*, MovieClip*) { return false; }
  // The player is stopping (aborted): long work such as reading a field's HTML ends.
  virtual bool Stopping() const { return false; }
};

struct PlacementRecord {
  enum Flags : u32 {
    kMove = 0x01,
    kHasCharacter = 0x02,
    kHasMatrix = 0x04,
    kHasColor = 0x08,
    kHasRatio = 0x10,
    kHasName = 0x20,
    kHasClipDepth = 0x40,
    kHasClipActions = 0x80,
    kHasBlendMode = 0x200,
    kNewRoot = 0x10000,
  };
  Matrix matrix;
  ColorTransform color;
  Character* character = nullptr;
  const char* name = nullptr;
  const u8* clipActions = nullptr;
  u32 clipActionsLength = 0;
  s32 depth = 0;
  u32 flags = 0;
  u16 ratio = 0;
  u16 clipDepth = 0;
  u8 scriptByte = 0;  // bit 0: placed by script
  u8 blendMode = 0;
};

class DisplayList {
 public:
  enum Flags : u8 {
    kRecompute = 0x01,
    kRebuildTextFields = 0x02,
    kStageChanged = 0x04,
    kRemovalsPending = 0x08,
    kForcedRemoval = 0x10,
    kNoSmoothing = 0x20,
    kDeviceFonts = 0x40,  // an edit text without embedded outlines was defined
  };
  static constexpr s32 kLastTimelineDepth = 0x3FFF;
  // Clips placed inside clips nest at most this deep; deeper placements are ignored.
  static constexpr u32 kMaxClipNesting = 64;
  // Live clips a display list holds at most; placements beyond are ignored (a sprite that
  // places itself twice per level doubles at every level of the nesting bound).
  static constexpr u32 kMaxClips = 16384;
  // The error reported (once) when a timeline nests clips deeper than that, or past the
  // clip budget.
  static constexpr s32 kErrorNestingTooDeep = 12;
  // A placed button's state word until the input side places its state characters.
  static constexpr u32 kButtonStatesUnplaced = 0x40000;

  // names interns instance names; services may be null (nothing interpreted).
  DisplayList(Context* context, ScriptCore* names, PlayerServices* services);
  ~DisplayList();
  DisplayList(const DisplayList&) = delete;
  DisplayList& operator=(const DisplayList&) = delete;

  // Tree.
  DisplayObject* PlaceObject(DisplayObject* parent, const PlacementRecord& placement);
  DisplayObject* ModifyObject(DisplayObject* parent, const PlacementRecord& placement);
  void RemoveObject(DisplayObject** link);
  bool RemoveObjectAtDepth(DisplayObject* parent, s32 depth);
  // Destroys an object already unlinked, with its subtree.
  void DestroyObject(DisplayObject* object);
  // Destroys the descendants of object, the deepest first (object stays).
  void DestroyTree(DisplayObject* object);
  // Destroys the object without deferral (a movie root's own object when it unloads).
  void ForceRemove(DisplayObject* object);
  // Destroys old at once and places an object from p in its place under old's parent. p
  // brings the character and whatever else the caller sets; old's transform, colour, blend
  // mode and depth, its clip's event actions and its name carry over. Answers the new object.
  DisplayObject* PlaceInstead(DisplayObject* old, PlacementRecord p);
  void MoveToRemovedBand(DisplayObject* parent, DisplayObject* object);
  void SwapDepths(DisplayObject* parent1, s32 depth1, DisplayObject* parent2, s32 depth2);
  void BeginRebuild(DisplayObject* object);
  void MergeRebuild();
  void QueueLoadEvent(DisplayObject* object);
  void ProcessPendingRemovals();
  void ForgetClip(MovieClip* clip);
  void RegisterClip(MovieClip* clip);
  // The clip array: the clips the player's tick advances, in the order they joined. A clip
  // joins once, when it gets a timeline on the stage, and leaves when it is destroyed.
  void AddActiveClip(MovieClip* clip);
  u32 ActiveClipCount() const { return static_cast<u32>(m_ActiveClips.size()); }
  MovieClip* ActiveClip(u32 index) const { return index < m_ActiveClips.size() ? m_ActiveClips[index] : nullptr; }
  // Advances the clips of the array by step, in array order, until *stop (when given) is
  // set. Clips joining meanwhile wait for the next call; clips destroyed meanwhile are
  // skipped.
  void AdvanceActiveClips(s32 step, const bool* stop);
  // Pre-order over the whole tree without recursion.
  void ReleaseRenderStateTree();
  void RefreshTextFields(DisplayObject* object);
  // The text field entry (the child object) at exactly depth, or null.
  DisplayObject* FindTextFieldEntry(DisplayObject* parent, s32 depth);
  // The child at exactly depth, or null.
  static DisplayObject* FindChild(DisplayObject* parent, s32 depth);

  // Queues and contexts.
  FrameQueue& InitQueue() { return m_InitQueue; }
  FrameQueue& LoadQueue() { return m_LoadQueue; }
  FrameQueue& ActionQueue() { return m_ActionQueue; }
  FrameQueue& PriorityQueue() { return m_PriorityQueue; }
  void PushContext(ActionContext* context);
  void PopContext();
  void ClearContexts();
  ActionContext* TopContext() const { return m_Contexts; }
  u32 ContextCount() const { return m_ContextCount; }
  // Empties and closes the four queues (frame actions, priority, init actions, loads).
  void AbortActions();
  // Runs the queued actions: the top context's own queue first, then init actions, loads
  // (the clip set-up) and frame actions, each block through the player's interpreter.
  // Items of clips hidden in the tree are dropped unless hidden clips run. False when a
  // block failed.
  bool DoActions();
  // Runs every item of one queue (a context's own); false when a block failed.
  bool RunQueue(FrameQueue& queue);
  void SetHiddenClipsRun(bool on) { m_HiddenClipsRun = on; }

  // Value stack.
  bool PushValue(const Value& value);
  bool PopValue(Value& out);
  void DropValue();
  void ClearValues();
  u32 ValueCount() const { return m_Values.Count(); }

  // Stage.
  // movie in twips, viewport in pixels (xmin 0x80000000 or an empty size: the movie's),
  // subpixel shift a (factor 1 << a), mode: low four bits 0 show all, 1 no border, 3 no
  // scale, others exact fit; 0x10 left, 0x20 right, 0x40 top, 0x80 bottom.
  void SetStageTransform(const Rect& movie, const Rect& viewport, u32 shift, u32 mode);
  void SetHostMatrix(const Matrix& m) { m_HostMatrix = m; }
  void UpdateTargetBounds();
  void SetRenderTarget(BitmapSurface* surface);
  void RefreshStage();
  void SetBackgroundColor(u32 colour, u32 priority);
  u32 BackgroundColor() const { return m_Background; }
  const Matrix& StageMatrix() const { return m_StageMatrix; }
  // The stage matrix moved by a scroll (laid out again with RefreshStage).
  void SetStageMatrix(const Matrix& m) { m_StageMatrix = m; }
  const Rect& TargetBounds() const { return m_TargetBounds; }
  u32 SubpixelFactor() const { return m_Factor; }
  bool Smoothing() const { return m_Smoothing; }
  // The topmost visible object whose bounds hold the point (host pixels, inside the
  // viewport; stage units for the second), or null.
  DisplayObject* HitTestHostPoint(const Point& point, u32 flags);
  DisplayObject* HitTestStagePoint(const Point& point);
  void UpdateRootTransform();
  // Brings the transforms up to date and, with a target bound, counts a rendered frame.
  void RenderFrame();
  u32 FramesRendered() const { return m_FramesRendered; }
  const RenderDataCounts& RenderData() const { return m_RenderData; }
  // Marks the script objects the tree, the contexts and the value stack keep alive.
  void MarkForCollection(void (*mark)(ScriptObject* object, void* user), void* user);

  DisplayObject* Root() { return &m_Root; }
  MovieClip* ClipList() const { return m_Clips; }
  u32 ClipCount() const { return m_ClipCount; }
  u8 GetFlags() const { return m_Flags; }
  void SetFlags(u8 flags) { m_Flags |= flags; }
  u32 InstanceCounter() const { return m_InstanceCounter; }
  DisplayObject* RebuildTarget() const { return m_RebuildTarget; }
  DisplayObject* Tracked() const { return m_Tracked; }
  void SetTracked(DisplayObject* object) { m_Tracked = object; }
  bool Stopped() const { return m_Stopped; }
  PlayerServices* Services() const { return m_Services; }
  // A player going away before the list stops serving it; the list then runs without one.
  void DetachServices(const PlayerServices* services) {
    if (m_Services == services) m_Services = nullptr;
  }
  Context* GetContext() const { return m_Context; }
  ScriptCore* Names() const { return m_Names; }
  u32 PlacementCounter() const { return m_Placements; }
  void CountPlacement() { ++m_Placements; }

 private:
  // PlaceObject without telling the services.
  DisplayObject* PlaceNew(DisplayObject* parent, const PlacementRecord& placement);
  static DisplayObject** FindLink(DisplayObject* parent, s32 depth);
  static void Insert(DisplayObject* parent, DisplayObject* object);
  void KeepOld(DisplayObject** cursor, DisplayObject* old);
  void QueueLoadEventOf(DisplayObject* object);
  bool InsideRebuild(const DisplayObject* object) const;
  u32 ClipNesting(const DisplayObject* parent) const;
  bool RunItem(FrameQueue& queue);
  bool RunLoadItem(FrameQueueItem& item);

  Context* m_Context;
  ScriptCore* m_Names;
  PlayerServices* m_Services;
  DisplayObject m_Root;
  Matrix m_StageMatrix;
  Matrix m_HostMatrix;
  Rect m_TargetBounds;
  BitmapSurface* m_Target = nullptr;
  u32 m_Factor = 1;
  bool m_Smoothing = false;
  u32 m_Background = 0xFFFFFFFF;
  u32 m_BackgroundPriority = 0;
  u32 m_InstanceCounter = 0;
  DisplayObject* m_RebuildTarget = nullptr;
  DisplayObject* m_SavedChildren = nullptr;
  MovieClip* m_Clips = nullptr;
  DisplayObject* m_Tracked = nullptr;
  FrameQueue m_InitQueue;
  FrameQueue m_LoadQueue;
  FrameQueue m_ActionQueue;
  FrameQueue m_PriorityQueue;
  ActionContext* m_Contexts = nullptr;
  u32 m_ContextCount = 0;
  ValueStack m_Values;
  u32 m_FramesRendered = 0;
  RenderDataCounts m_RenderData;
  u32 m_ClipCount = 0;
  std::vector<MovieClip*> m_ActiveClips;
  // While AdvanceActiveClips runs: the index being advanced and the end of the array as it
  // stood at the start (both lowered when an earlier clip leaves); -1 otherwise.
  s64 m_AdvanceIndex = -1;
  s64 m_AdvanceEnd = -1;
  u32 m_Placements = 0;
  u8 m_Flags = kStageChanged;
  bool m_Stopped = false;
  bool m_HiddenClipsRun = false;
  bool m_NestingReported = false;
};

}  // namespace Wisp

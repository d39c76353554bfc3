// The run-time of one loaded movie on the script side: the level 0 clip and the other
// levels, the value stack that the interpreter and every native function work on (32
// values, then doubling), the held-value list, the 64 slots of completed sounds, the
// queues, the standard names (through the script core it extends), the limits that keep
// scripts from running away, and the conversions and comparisons of script values.
// A fatal condition sets the aborted flag; afterwards no push succeeds. Used under the
// player's lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/core/scriptservices.h"
#include "wisp/core/security.h"
#include "wisp/core/soundslot.h"
#include "wisp/core/valuestack.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/actionrecord.h"
#include "wisp/script/loadrequest.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/urlrequest.h"

namespace Wisp {

class StringBuffer;
class TextField;
struct PlayerScriptState;
struct ScopeList;
struct InterpreterState;
class ActionRun;
class IntervalTimers;
class XmlNode;
class XmlRegistry;
class ExtendedEvents;
class TextChangeHooks;
class CountedObject;
struct Point;
struct Matrix;
struct Rect;

// What the movie's Tween class asks of the host: the clip's property and the easing by
// name, the values, whether the script object keeps the tween, and the extra text.
struct ScriptTween {
  const char* property;
  const char* easing;
  double begin, end, duration, point1, point2;
  u8 keep;
  const char16_t* extra;  // null when absent
};

class Player : public ScriptCore, public DisplayAccess, public MovieDataDirectory, public PlayerServices,
               public SoundSlotPlayer, public SecurityHost {
 public:
  static constexpr u32 kCompletedSoundSlots = 64;
  static constexpr u32 kFirstStackCapacity = ValueStack::kFirstCapacity;
  static constexpr u32 kMaxStackValues = ValueStack::kMaxValues;
  static constexpr u32 kCallDepthLimit = 256;
  static constexpr u32 kScriptTimeLimit = 120000;     // ms without a frame
  static constexpr u32 kCollectionInterval = 60000;   // ms
  static constexpr float kCollectionGrowth = 1.25f;
  static constexpr u32 kSecurityLevel = 3;
  enum Quality : u32 { kLow = 0, kMedium = 1, kHigh = 2 };
  enum Hint : u32 { kDefaultHint = 0, kNumberHint = 1, kStringHint = 2 };

  // Interns the standard names and makes the arguments accessors; a failure there sets
  // the aborted flag.
  explicit Player(Context* context);

  // Virtual operations, in slot order.
  virtual bool Answer() { return true; }
  virtual ~Player();
  virtual u32 Reserved2() { return 0; }
  virtual Player* HostPlayer() { return this; }
  virtual Player* HostPlayerForRequests() { return this; }
  // Stores the frame interval; true.
  virtual bool StartTicking(u32 milliseconds);
  virtual void StopTicking() {}
  virtual void ResetBasePath();
  virtual void ReportErrorRecord(const void* record) { (void)record; }
  virtual void GetHostViewRect(Rect& out);
  virtual void GetViewRect(Rect& out);
  virtual void GetHostViewRectAgain(Rect& out) { GetHostViewRect(out); }
  // Whether scripts that ran past the time limit shall stop.
  virtual bool ShouldStopScripts() { return true; }
  virtual void Reserved13() {}
  virtual void Render() {}
  virtual void UpdateDisplay() {}
  virtual void LoaderStarted(void* request) { (void)request; }
  virtual void LoaderProgress(void* request) { (void)request; }
  virtual void LoaderFinished(void* request) { (void)request; }
  virtual void Reserved19() {}
  virtual void Reserved20() {}
  // The reference resolved against the base path into out: the base path "." (or none)
  // stands for the movie's own URL, any other base path is read as a URL first.
  virtual void ResolveUrlAgainstBase(const char* reference, Url& out);
  // A caller's text as a URL: known schemes kept, bare names "http://", local paths "file:///".
  virtual void NormalizeUrl(const char* text, Url& out);
  virtual void ResolveUrlThroughBase(const char* reference, Url& out) { ResolveUrlAgainstBase(reference, out); }
  virtual void BeginHostFrame() {}
  virtual void EndHostFrame() {}
  virtual u32 Reserved26() { return 0; }
  virtual u32 Reserved27(u32* second) {
    if (second) *second = 0;
    return 1;
  }
  // Reports, then aborts.
  virtual void FatalError(s32 code);
  // Stores the code, flags the running host call as failed and hands the code to the host
  // API's error mapping.
  virtual void ReportErrorCode(s32 code);
  virtual void SetOptionFlagA(bool on) { m_OptionA = on; }
  virtual void SetOptionFlagB(bool on) { m_OptionB = on; }
  virtual void PrepareHostString(StringBuffer& buffer) { (void)buffer; }
  virtual void Reserved33() {}

  // Display access: the player answers for display objects once its display list holds
  // them; until then every object reads as a plain one outside any level.
  u32 DisplayKind(DisplayObject* object) override;
  s32 DisplayLevel(DisplayObject* object) override;
  ScriptObject* DisplayScriptObject(DisplayObject* object) override;
  bool AppendTargetPath(DisplayObject* object, StringBuffer& out) override;
  // Movie data other than the defining clip's.
  bool InBuiltInMovie(const u8* p, u32 n) override;
  MovieData* FindLoadedMovie(const u8* p, u32 n) override;
  // Registers the bytes of a built-in movie (two at most).
  void SetBuiltInMovie(u32 index, const u8* data, u32 length);

  // The value stack.
  bool GrowValueStack() { return !m_Aborted && m_Stack.Grow(GetContext()); }
  bool PushValue(const Value& value) { return !m_Aborted && m_Stack.Push(GetContext(), value); }
  bool PushValueMove(Value& value) { return !m_Aborted && m_Stack.PushMove(GetContext(), value); }
  bool PushNumber(double number) {
    if (!GrowValueStack()) return false;
    m_Stack.FromTop(0).SetNumber(GetContext(), number);
    return true;
  }
  bool PushValueChecked(const Value& value);
  bool PopValue(Value& out) { return m_Stack.Pop(GetContext(), out); }
  bool DropValue() { return m_Stack.Drop(GetContext()); }
  double PopNumber();
  // New strings of the heap (caller frees); PopStringOrNull gives null for undefined and null.
  char* PopString();
  char* PopStringOrNull();
  bool PeekValue(Value& out) {
    if (!m_Stack.Count()) {
      out.Release(GetContext());
      return false;
    }
    out.Assign(GetContext(), m_Stack.FromTop(0));
    return true;
  }
  // The tag of the top (0 inline integer, 1 boxed double), or -1 for any other value or an
  // empty stack; for the top two, the lower one's tag plus twice the top's, or -1.
  s32 TopNumberType() const {
    if (!m_Stack.Count()) return -1;
    const u32 tag = m_Stack.FromTop(0).GetTag();
    return tag <= Value::kNumber ? static_cast<s32>(tag) : -1;
  }
  s32 TopTwoNumberTypes() const {
    if (m_Stack.Count() < 2) return -1;
    const u32 top = m_Stack.FromTop(0).GetTag();
    const u32 second = m_Stack.FromTop(1).GetTag();
    return top <= Value::kNumber && second <= Value::kNumber ? static_cast<s32>(second + 2 * top) : -1;
  }
  bool HoldValue(const Value& value);
  // Pops the held-value list into out (when given); 0 when it was empty, else 1.
  u32 ReleaseHeldValue(Value* out);
  u32 StackDepth() const { return m_Stack.Count(); }
  // The value k places below the top (0: the top); the caller checks the depth.
  Value& TopValue(u32 k = 0) { return m_Stack.FromTop(k); }
  u32 StackCapacity() const { return m_Stack.Capacity(); }
  const Value* StackValues() const { return m_Stack.Values(); }

  // Levels, sounds, reset.
  void UnloadAll();
  void Teardown();
  void ResetRoot();
  // Adds a level clip made with new (numbers other than 0), which the player then owns;
  // false when the number is taken.
  bool AddLevel(s32 number, MovieClip* clip);
  MovieClip* GetLevel(s32 number);
  void RemoveLevel(s32 number);
  // Stores the sound's script object (one count) for its onSoundComplete call.
  void AddCompletedSound(ScriptObject* sound);
  void DispatchSoundCompletions();
  // Runs the action lists that a call queued through the attached display list's queues;
  // false when a block failed or the player is aborted.
  virtual bool DoActions(bool runAll, s32 fromFrame);
  // The display list whose queues DoActions drains and whose clips the player serves (not
  // owned; null detaches).
  // Serves a display list; the list left behind no longer calls this player.
  void AttachDisplayList(DisplayList* list) {
    if (m_Display && m_Display != list) m_Display->DetachServices(this);
    m_Display = list;
  }
  DisplayList* AttachedDisplayList() const { return m_Display; }

  // The pending-action queue (actionqueue.cpp). QueueAction takes the record: while the
  // player is not running it is released instead (false) unless forced.
  bool QueueAction(ActionRecord* record, bool force);
  // Runs the handler of the record's kind; true when no action context runs afterwards.
  bool DispatchAction(ActionRecord* record);
  void ReleaseAction(ActionRecord* record);
  // Drains the queue; false when scripts became pending (the record stays at the head).
  bool ProcessActionQueue(bool inFrame);
  // Drains for the frame routine: code 0, or 12 (14 with the error flag) on failure.
  bool ProcessActionQueueForFrame(s32& code);
  // The loader posts (keys of registered loaders); false when nothing was queued.
  bool PostLoaderData(u32 key);
  bool PostLoaderComplete(u32 key);
  bool PostLoaderCancel(u32 key);
  // The buffer (a block of the player's heap) goes with the record.
  bool PostLoaderBuffer(u32 key, void* buffer, ScriptObject* object, u32 count);
  // A stage-size change: one 0xF010 record until the queue is drained (key 0 broadcasts
  // onResize).
  bool PostStageResize(u32 key);
  static bool IsInputKind(u32 kind);
  // The loader of a loader record while it is registered, else null.
  PendingLoader* LoaderOfRecord(const ActionRecord* record);
  bool RegisterLoader(const PendingLoader& loader);
  void UnregisterLoader(u32 key);
  ActionRecord* PendingHead() const { return m_PendingHead; }
  u32 PendingCount() const;
  void SetInputManager(InputHandler* input) { m_Input = input; }
  InputHandler* InputSide() const { return m_Input; }
  // The pending event arguments: values a button transition appends for the handler call
  // it queues, taken back last-appended first by the call's event entry.
  bool AppendEventArgument(const Value& value);
  // The last appended value into out; false (out undefined) when none is left.
  bool TakeEventArgument(Value& out);
  // Removes up to count values from the end.
  void DropEventArguments(u32 count);
  u32 EventArgumentCount() const { return static_cast<u32>(m_EventArguments.size()); }
  // An event entry of the action lists (no bytecode, kind the clip-event index): the
  // clip's handler method called with the arguments its index takes from the pending event
  // arguments (onPress, onRelease, onRollOver, onRollOut: a mode flag and two values;
  // onReleaseOutside, onDragOver, onDragOut: one), "onChanged" and "onScroller" broadcast
  // through the clip object's broadcastMessage. False when the player is aborted.
  bool RunEventEntry(const FrameQueueItem& item);
  // The display list's changes reach the input side.
  void ObjectPlaced(DisplayObject* object) override;
  void ObjectRemoved(DisplayObject* object) override;
  void SubtreeRemoved(DisplayObject* object) override;

  // The tick (playertick.cpp). Advance: timed T (frames follow the host clock), skip
  // render R, frame limit L (0 none); answers 0 ran, 1 ran and rendered, 2 aborted or
  // error, 3 error after rendering, 12 scripts left running (14 with the error flag).
  s32 Advance(bool timed, bool skipRender, s32 frameLimit);
  // A loaded movie (level 0's clip when null) waits for its first tick.
  void QueueStart(MovieClip* root);
  void Start();
  // The level-0 step's replacement of level 0's movie by the one held for it; false when
  // the held bytes could not be loaded after the reset.
  bool ReplaceLevelZero();
  void RunUrgentQueues();
  // The script time limit: false when no check was made.
  bool CheckScriptTime();
  // 1 aborted, 7 level 0 has no frame yet, 2 scripts running, 8 waiting, 0 otherwise.
  s32 PlayerState();
  void StartTimer();
  void StopTimer();
  void Rewind();
  // Runs the DoAction blocks of the clip's first frame at once.
  bool RunMovieActions(MovieClip* clip);
  // The host's update passes its elapsed time on (microseconds).
  void AddHostTime(u64 microseconds) { m_HostTime += microseconds; }
  u64 HostTimeMicroseconds() const { return m_HostTime; }
  void SetPaused(bool paused) { m_Paused = paused; }
  void RequestRender() { m_NeedsRender = true; }
  // Set by the key posts: the next untimed update drains the queue.
  void SetInputPending() { m_InputPending = true; }
  void SetFullRuns(bool on) { m_FullRuns = on; }
  // A clip whose load finished gets onLoadInit on the listener (one count taken) after
  // the scripts of the frame.
  bool QueueLoadInit(MovieClip* clip, ScriptObject* listener);
  u32 FramesAdvanced() const { return m_FramesAdvanced; }
  u32 NextFrameTime() const { return m_NextFrameTime; }
  u32 LastFrameTime() const { return m_LastFrameTime; }
  bool FrameShown() const { return m_FrameShown; }
  bool Started() const { return m_Started; }
  bool ErrorFlag() const { return m_ErrorFlag; }
  s32 HostResult() const { return m_HostResult; }
  u32 RenderCount() const { return m_RenderCount; }

  // The collector (collector.cpp).
  bool CollectIfDue(bool force);
  void MarkObject(ScriptObject* object);
  void SetAutomaticCollection(bool on) { m_AutoCollect = on; }
  u32 CollectionThreshold() const { return m_CollectThreshold; }
  u32 CollectionsThisFrame() const { return m_CollectionsThisFrame; }
  u32 CollectionsRun() const { return m_CollectionsRun; }

  // Sounds: the slot of the one event sound, the manager, and the host's sound calls.
  SoundSlot& Sounds() { return m_SoundSlot; }
  SoundManager& SoundManagerOf() { return m_SoundManager; }
  void SetSoundHost(SlotSoundHost* host) { m_SoundHost = host; }
  // The sound host the players made from now on start with (an embedding host sets it around
  // its movie loads, whose first frame may start a sound at once; null: none). Main thread.
  static void SetDefaultSoundHost(SlotSoundHost* host) { s_DefaultSoundHost = host; }
  static SlotSoundHost* DefaultSoundHost() { return s_DefaultSoundHost; }
  u32 SoundCapabilities() const { return m_SoundCapabilities; }
  s32 ReportSoundError(s32 code) override;
  void CompleteSound(ScriptObject* completion) override { AddCompletedSound(completion); }
  void SetSoundCapabilities(u32 bits) override { m_SoundCapabilities |= bits; }
  void NoteSoundCreated() override { m_SoundCreated = true; }
  // The Sound objects alive: each constructed one raises the count, its finalizer lowers it.
  u32 SoundObjects() const { return m_SoundObjects; }
  void CountSoundObject(bool made) { m_SoundObjects = made ? m_SoundObjects + 1 : m_SoundObjects - (m_SoundObjects > 0); }
  SlotSoundHost* GetSoundHost() override { return m_SoundHost; }
  Context* GetSoundHeap() override { return GetContext(); }

  // What the display list asks of its player: runs the block and every script call it
  // makes (interpreter.cpp) while a frame update is in progress; outside one the block is
  // consumed without running. False when the run failed or the player is aborted.
  bool InterpretActions(const FrameQueueItem& item) override;
  // Reports an error to the host: an aborted player reports nothing; code 1 becomes 9
  // while the movie waits for its start and 11 while level 0 loads, and otherwise aborts
  // the player, as 2, 3 and 8 do; 9 is not reported while the movie waits for its start.
  void ReportError(s32 code) override;
  void ClipDestroyed(MovieClip* clip) override;
  void ClipUnloading(MovieClip* clip) override { m_LoadRequests.FinishForClip(clip, true); }
  // A clip's StartSound: the sound slot plays the sound (the host's answer kept); a released
  // sound that is the slot's current one stops.
  void StartSound(SoundRecord* sound, s32 loops, MovieClip* clip) override;
  void StopSound(SoundRecord* sound) override;
  u32 SoundsStartedByTags() const { return m_TagSounds; }
  s16 LastTagSoundAnswer() const { return m_LastTagSound; }
  u32 InterpreterDepth() const override { return m_InterpreterDepth; }
  Rect Viewport() const override;

  // Conversions and comparisons.
  char* ValueToString(const Value& value);
  double ToNumber(const Value& value);
  static u32 ToUint32(double number);
  u32 ValueToUint32(const Value& value);
  bool ToBoolean(const Value& value) const;
  bool ToPrimitive(const Value& value, Value& out, u32 hint);
  // The object of a clip reference or object value, or a wrapper of a primitive; with one
  // count the caller releases (none for undefined and null).
  ScriptObject* ToObject(const Value& value);
  bool WrapPrimitive(const Value& value, u32 type, Value& out);
  const char* TypeOfName(const Value& value);
  bool LooseEquals(const Value& a, u32 typeA, const Value& b, u32 typeB);
  s32 LessThan(const Value& a, const Value& b);
  bool InstanceOf(const Value& value, const Value& constructor);
  static bool IsNullOrUndefined(const Value& value) {
    const u32 type = value.GetType();
    return type == Value::kUndefined || type == Value::kNull;
  }
  // A new count of the member name the value stands for; null on no memory.
  InternedName* ValueToName(const Value& value);
  bool AppendValueText(const Value& value, StringBuffer& buffer);
  bool ReadPoint(const Value& value, s32& x, s32& y);
  bool ReadRect(const Value& value, Rect& out);
  bool ReadMatrix(const Value& value, Matrix& out);
  // Copies the native record (size bytes) of an object of the native transform class.
  bool ReadTransformRecord(const Value& value, void* out, u32 size);
  static constexpr u32 kTransformClassCode = 32;

  // Clip properties (numbered 0.._wispRenderOptions 25, then the pairs 26 position, 27
  // scale, 28 size).
  enum ClipProperty : s32 {
    kPropX = 0, kPropY, kPropXScale, kPropYScale, kPropCurrentFrame, kPropTotalFrames, kPropAlpha,
    kPropVisible, kPropWidth, kPropHeight, kPropRotation, kPropTarget, kPropFramesLoaded, kPropName,
    kPropDropTarget, kPropUrl, kPropHighQuality, kPropFocusRect, kPropSoundBufTime, kPropQuality,
    kPropXMouse, kPropYMouse, kPropForceFrameRate, kPropBlendMode, kPropDPSId, kPropRenderOptions,
    kPropPosition, kPropScale, kPropSize,
  };
  // The number of "_name" (looked up without the "_"; "blendMode" also without it), or -1.
  static s32 PropertyIndex(const char* name);
  // The name of a blend mode 0..14 ("normal" for others).
  static const char* BlendModeName(u32 mode);
  // A blend mode from a number (1..14 kept, others 1) or a name of 1..14 in any case
  // (others 1).
  static u8 BlendModeFromNumber(double number);
  static u8 BlendModeFromName(const char* name);
  // The 32-bit truncation of the original platform: NaN, infinities and values outside
  // the range give 0x80000000.
  static s32 TruncateToInt32(double value);
  // "LOW", "MEDIUM", "HIGH", or "BEST" at quality 2 with the best flag.
  const char* QualityName() const;
  // Reads a property of a displayed clip; false when it is not displayed or the number
  // reads nothing.
  bool GetClipProperty(MovieClip* clip, s32 number, Value& out);
  double GetClipPropertyAsNumber(MovieClip* clip, s32 number);
  // Writes a property from a script value (read-only numbers ignored).
  bool SetClipPropertyFromValue(MovieClip* clip, s32 number, const Value& value);
  // Writes a numeric property (second only for the pairs); false for a clip not displayed
  // or a NaN value.
  bool SetClipProperty(MovieClip* clip, s32 number, double first, double second);
  void SetBlendModeFromValue(DisplayObject* object, const Value& value);
  // The clip's target path with "/" or "." between names: level 0 reads "/" and
  // "_level0", a child "/menu" and "_level0.menu", a child of level 2 "_level2/menu".
  bool BuildTargetPath(StringBuffer& buffer, MovieClip* clip, char separator);
  // The level clip of that number: a root clip of the attached display list, else one of
  // the player's levels; null when none.
  MovieClip* FindLevel(s32 number);
  // The clip a slash or dot path names from the node (level 0's when null); null for an
  // empty path, a missing segment, a segment longer than 127 characters or a result that
  // is no clip. Members of a clip's script object continue the walk when no child has the
  // name; a member that holds a clip returns the walk to that clip.
  MovieClip* FindClip(DisplayObject* node, const char* path);
  MovieClip* FindClipFrom(MovieClip* clip, const char* path) { return FindClip(clip ? clip->Object() : nullptr, path); }
  // The clip named by the part of text before its last ":" or "." (the base clip when
  // there is none) and, in *name, where the variable name begins; null when the part
  // names no clip.
  MovieClip* SplitVariablePath(const char* text, MovieClip* base, const char** name);
  // The canonical key of a variable: the slash path of the clip the path names (with
  // "_level0" before a leading "/"), ":" and the name; built from the text alone when the
  // clip is not found. False (out emptied) when no key can be made.
  bool AbsoluteVariableName(MovieClip* base, const char* path, StringBuffer& out);
  // The clip and zero-based frame a frame reference names: a decimal number (a frame of
  // the base clip, level 0's when null), or path:frame / path.frame with a frame number or
  // label; null when the clip or frame is not found.
  MovieClip* ResolveFrame(const char* text, MovieClip* base, s32* frame);
  // A copy of the clip named name at depth under the clip's parent; null for a clip not
  // displayed, a level root or a depth above kLastScriptDepth.
  static constexpr s32 kLastScriptDepth = 2130706429;
  MovieClip* DuplicateClipAt(MovieClip* clip, const char* name, s32 depth, ScriptObject* initial);
  // Function calls (playercalls.cpp). Arguments travel on the value stack, the value
  // pushed last being argument 0. A script function gets an activation object, its
  // arguments and registers, and its body is queued on a context of the attached display
  // list for the caller to run (DoActions); a native handler runs at once and its result
  // (the new object for a construction) is pushed.
  static constexpr u8 kDefineFunction2 = 0x1;  // function flags: a DefineFunction2 header
  enum FunctionFlags : u16 {
    kPreloadThis = 0x1, kSuppressThis = 0x2, kPreloadArguments = 0x4, kSuppressArguments = 0x8,
    kPreloadSuper = 0x10, kSuppressSuper = 0x20, kPreloadRoot = 0x40, kPreloadParent = 0x80, kPreloadGlobal = 0x100,
  };
  enum CallError : s32 { kErrorTooDeep = 2, kErrorBadCall = 3 };
  // True when a call was made or set up (the result, or the new object, is then on the
  // stack or comes from the queued body); false when nothing was called (the arguments
  // dropped, undefined pushed) or the call failed.
  using ScriptCore::CallFunction;
  bool CallFunction(ScriptObject* thisObject, MovieClip* clip, InternedName* name, s32 count, bool construct,
                    ScriptObject* function, u32 lookupFlags, bool runClipInit, u32 threshold);
  bool CallMethodByName(ScriptObject* object, MovieClip* clip, const char* name, s32 count, bool construct,
                        ScriptObject* function, u32 lookupFlags, bool runClipInit);
  // Calls the function value with the arguments (argument 0 first), runs what it queued
  // and writes its result (the new object for a construction); the script core's call
  // hook.
  bool CallValue(ScriptObject* thisObject, const Value& function, const Value* arguments, u32 count, Value& result,
                 bool construct = false);
  bool BuildArgumentsObject(ActionContext* context, Value& out);
  static void ArgumentsAccessor(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments,
                                u32 count, Value& result);
  bool BroadcastMessage(ScriptObject* object, const char* message, const Value* arguments, u32 count, u32 flags);
  bool BroadcastToGlobal(const char* globalName, const char* message, const Value* arguments, u32 count, u32 flags);
  bool AddNativeFunction(ScriptObject* object, const char* name, NativeHandler handler, void* userData);
  // True while a native handler runs as a constructor (its this is the new object).
  bool NativeConstructing() const { return m_NativeConstructing; }
  // The clip whose code called the running native (null when a native runs for the host).
  MovieClip* NativeCaller() const { return m_NativeCaller; }
  // The native function (set, index) of the native class table, with a prototype object
  // when it is a constructor; out is undefined for a set the table does not hold.
  bool MakeNativeFunction(u32 set, u32 index, bool construct, Value& out);
  void CreateClipObject(MovieClip* clip) override;
  u32 NativeCallDepth() const;

  // Variables, members and bound text fields (playervariables.cpp). Lookup flags:
  // 1 allow __resolve, 2 also see members no store has written yet (member flag 0x100),
  // 4 call native getters only.
  enum LookupFlags : u32 { kAllowResolve = 1, kSeeHidden = 2, kNativeGettersOnly = 4 };
  bool GetMember(ScriptObject* object, InternedName* name, Value& out, u32 flags, ScriptObject** holder = nullptr);
  bool GetMemberByName(ScriptObject* object, const char* name, Value& out, u32 flags);
  bool GetVariable(MovieClip* clip, InternedName* name, Value& out, ScriptObject** scope, u32 flags);
  bool GetVariableByName(MovieClip* clip, const char* name, Value& out, ScriptObject** scope, u32 flags);
  bool SetVariable(MovieClip* clip, InternedName* name, Value& value, u32 memberFlags, bool consume);
  bool SetVariableText(MovieClip* clip, const char* name, const char* value, u32 memberFlags);
  // A new string of the heap (caller frees), or null when the variable is not found.
  char* GetVariableText(MovieClip* clip, const char* name);
  bool DeleteVariable(MovieClip* clip, InternedName* name);
  ScriptObject* GetGlobalClass(ScriptObject* object, const char* name);
  bool SetProtoFromConstructor(ScriptObject* object, const char* name, bool notEnumerable);
  bool RegisterClass(const char* name, ScriptObject* constructor);
  // The constructor registered for the linkage name, or null.
  ScriptObject* RegisteredClass(const char* name);
  // Marks the text fields bound to the clip object's variable of that name as changed
  // (forced: the focused field is refreshed too); false when none is bound to it.
  bool NotifyVariableChange(ScriptObject* object, InternedName* name, bool forced);
  bool BindTextField(const char* key, TextField* field);
  void UnbindTextField(const char* key, TextField* field);
  // A field's own binding: its path resolved from the clip, and every entry left.
  bool WatchTextField(MovieClip* clip, const char* path, TextField* field) override;
  void UnwatchTextField(TextField* field) override;
  void UpdateBoundTextFields(const char* key);
  void UpdateAllBoundTextFields();
  void SetFocusedTextField(TextField* field);
  bool ReadVariable(MovieClip* clip, const char* name, std::string& text) override;
  bool WriteVariable(MovieClip* clip, const char* name, const char* text) override;
  s32 VariableStamp(MovieClip* clip, const char* name) override;
  bool ReadBoolMember(MovieClip* clip, const char* name, bool& value) override;
  // Hands the collector what calls and variables keep alive: the global object, the class
  // registrations, and each running function's callee, chain, arguments and registers.
  void MarkScriptRoots(void (*mark)(ScriptObject* object, void* user), void* user);
  // The global object (made on first use; null on no memory) and a clip's script object
  // (made on first use for a displayed clip).
  ScriptObject* GlobalObject();
  ScriptObject* ClipObjectOf(MovieClip* clip);
  // The clip whose script object this is, or null.
  static MovieClip* ClipOfObject(ScriptObject* object);

  // Stage and node coordinates (playercoords.cpp): the product of the node's matrix and
  // its ancestors', with the stage transform last when asked.
  Matrix NodeToStage(const DisplayObject* node, bool includeStage) const;
  void GlobalToLocal(const DisplayObject* node, Point& point, bool includeStage) const;
  void LocalToGlobal(const DisplayObject* node, Point& point, bool includeStage) const;
  // False when the node has no bounds.
  bool GlobalBounds(DisplayObject* node, Rect& out, bool includeStage) const;

  // Target paths and levels (playervariables.cpp).
  enum ResolveFlags : u32 { kNoMembers = 2 };
  // The object a slash or dot path names from the base (one count the caller releases),
  // or null.
  ScriptObject* ResolvePath(ScriptObject* base, const char* path, u32 flags);
  MovieClip* GetOrCreateLevel(s32 number, bool keep, bool allowReserved);
  static constexpr s32 kFirstReservedLevel = 2130706430;
  // The roots of imported movies (the player owns them): by number, or a new one (null on
  // no memory or a number taken).
  MovieClip* FindImportedMovie(s32 number);
  MovieClip* CreateImportedMovie(s32 number);
  // The imported-movie root whose URL is url (compared exactly), or null.
  MovieClip* FindImportedMovieByUrl(const char* url);
  // The display list's libraries: the imported-movie root loaded from url, or with load a
  // new library root for that URL under the next free number (it waits for its bytes).
  MovieClip* FindLibrary(const char* url, bool load, s32* number) override;
  MovieClip* LibraryRoot(s32 number) override { return FindImportedMovie(number); }
  bool IsMainMovie(const MovieClip* clip) override { return clip && clip == FindLevel(0); }
  void ApplyUrlVariables(MovieClip* clip, const char* url) override { ParseQueryIntoClip(clip, url); }
  // The sandbox of a loaded movie (loadrequests.cpp): its object (when it has one) takes the
  // holder of its URL for the type, and a pending clip-loader request for it from a local
  // file whose listener's holder has the other local sandbox is cancelled.
  void SandboxChosen(MovieClip* clip, u32 type) override;
  // The holder a movie root's object takes for its chosen sandbox: null for clips that keep
  // theirs (the pseudo-level, reserved levels, no choice made yet).
  SecurityScope* SandboxHolder(MovieClip* clip);
  // A fresh clip (kept by the player) that takes the clip's place for a movie loaded into
  // it: a loaded-movie placeholder with the old character's bounds at the same depth,
  // keeping the transform, colour transform, blend mode, name, clip depth and clip-event
  // handlers. The old clip is removed. Null for a clip not displayed or a level root.
  MovieClip* ReplaceClipForLoad(MovieClip* clip);
  // A movie root (kept by the player, outside the levels and the display list) that carries
  // the target of a load into an object or of a variables load as its loader value; null
  // on no memory or once the player is aborted.
  MovieClip* CreateDataHolderClip(const Value& target);

  // The interpreter's limits and flags (interpreter.cpp). The frame update sets the
  // in-update flag that running queued actions requires. A script-limits tag's depth is
  // taken up to 256 levels and its timeout up to 120 seconds.
  bool CheckTimeLimit();
  // Sets the failed flag (the run returns false) and reports the code.
  void Fail(s32 code);
  void SetInUpdate(bool on);
  bool InUpdate() const;
  void SetScriptLimits(u32 depth, u32 seconds);
  void SetScriptTimeLimit(u32 milliseconds) { m_ScriptTimeLimit = milliseconds; }
  u32 ScriptTimeLimit() const { return m_ScriptTimeLimit; }
  u32 CallDepthLimit() const { return m_CallDepthLimit; }
  // The clock of the script time limit (milliseconds, 31 bits): the process clock unless
  // one is given.
  void SetScriptClock(u32 (*clock)(void* user), void* user);
  u32 ScriptMilliseconds() const;
  // The interval timers (made on first use; null on no memory or after teardown). The
  // frame advance runs them every frame, the fast pass those shorter than a frame.
  IntervalTimers* Timers();
  // The XML registry: the markup trees without a parent (made on first use; its trees are
  // released at teardown, before the objects).
  XmlRegistry& XmlRoots();
  // The named events of ExtendedEvents (made when asked to create; null on no memory or
  // after teardown).
  ExtendedEvents* Events(bool create);
  // The movie's text-field change hooks (made when asked to create; null on no memory or
  // after teardown).
  TextChangeHooks* TextHooks(bool create);
  // Security (security.cpp in the core): the manager of domains and scopes (made on first
  // use), the current scope (counted) and the System.security natives.
  SecurityManager* Security();
  SecurityScope* CurrentScope() const override { return m_Scope; }
  bool CallbacksSuppressed() const override { return Resetting() || Aborted(); }
  void SetCurrentScope(SecurityScope* scope) override;
  bool GlobalObjectReady() const override;
  // Replaces the current global holder (counted); the arguments accessors take it too.
  void SetGlobalHolder(SecurityScope* holder);
  // The current holder; without one, the holder of the root movie's URL becomes current.
  // Null only without a security manager (torn down or no memory).
  SecurityScope* EnsureGlobalHolder();
  static SecurityDomain* HolderDomain(SecurityScope* holder);

  // The global object's set-up and the class library (globals.cpp). GetGlobalObject makes
  // the global object on first use when asked to; CreateGlobals puts the standard names,
  // the utility package and the eager classes on it, and a resolver that makes the other
  // classes on their first read. False on no memory (no global object is left then).
  ScriptObject* GetGlobalObject(bool create);
  bool CreateGlobals();
  // True when the global "System" object's "useCodepage" converts to true.
  bool UseCodepage();
  // Calls the objects that the movie registered under strings[0] (wisp.utils.ASClass
  // register) with the other strings; 1 when a call ran, 0 when none, 6 without a registry.
  s32 CallRegisteredCallbacks(u32 count, const char* const* strings);
  // Gives a host-call record its own copies of strings[1..count-1] and queues it for the next
  // drain of the pending actions; false (the record deleted when the copies failed) when
  // nothing was queued.
  bool QueueHostCall(ActionRecord* record, u32 count, const char* const* strings);
  bool RegisterCallback(const char* name, ScriptObject* object);
  u32 RegisteredCallbackCount(const char* name);
  // The native function (set, index) of the native class table; undefined for a set the
  // table does not hold. Handlers bound later replace the placeholder of their set.
  NativeTable& Natives() { return m_NativeTable; }

  // Version and capabilities.
  static constexpr const char* kVersionText = "WISP 2,5,19,7913";
  enum PlatformFeature : u32 {
    kHasEmail = 0x1, kHasSms = 0x2, kHasMms = 0x4, kHasDataLoading = 0x8, kHasMouse = 0x10, kHasStylus = 0x20,
    kHasMappableSoftKeys = 0x40,
  };
  enum SoundFormat : u32 { kSoundMfi = 0x1, kSoundCmidi = 0x2, kSoundMidi = 0x4, kSoundSmaf = 0x8, kSoundMp3 = 0x10,
                           kSoundStreaming = 0x8000 };
  enum MimeKind : u32 { kAnyMime = 0, kImageMime = 1, kVideoMime = 2, kAudioMime = 3 };
  bool SetVersionVariable(MovieClip* clip);
  // Fills the object as System.capabilities; nothing without an object.
  void FillCapabilities(ScriptObject* object);
  void SetPlatformCapVariables();
  void SetSoundCapVariables();
  // Sets or clears one sound format bit; false (nothing changed) for another value.
  bool SetSoundCapability(u32 bit, bool on);
  bool BuildMimeTypeArray(Value& out, u32 kind);
  // What the host side declares: its platform feature bits, its MIME types, its operating
  // system's name (empty: none) and the system option bits (bit 0 four-way keys). The
  // feature bits are asked of the host hooks each time they are read; without hooks, or
  // when the hooks declare none, the bits set here stand.
  void SetPlatformFeatures(u32 bits) { m_PlatformFeatures = bits; }
  u32 PlatformFeatures() const {
    u32 bits = 0;
    return m_Hooks && m_Hooks->PlatformFeatures(bits) ? bits : m_PlatformFeatures;
  }
  void AddMimeType(const char* type, u32 kind) { m_MimeTypes.push_back({type, kind}); }
  void SetOsName(const char* name) { m_OsName = name ? std::string(name).substr(0, 127) : std::string(); }
  void SetSystemOptions(u32 bits) { m_SystemOptions = bits; }
  u32 SystemOptions() const { return m_SystemOptions; }
  u32 StoredPlatformBits() const { return m_StoredPlatformBits; }

  // The URL actions (urlactions.cpp).
  // A GetURL or GetURL2 target turned into a level name or the slash path of an existing
  // clip (from the current target); the load-into-target bit (0x40) of flags is cleared
  // when the load goes into a level. False when the target names no clip.
  bool ResolveLoadTarget(const char* target, MovieClip* current, u8& flags, std::string& out);
  // GetURL2's request from the URL and target as popped and the action's flags byte (bits
  // 0-1 the method, 0x40 load into the target, 0x80 load variables), with the current clip's
  // variables for GET and POST; queued with the current scope. False when it was dropped.
  bool RequestUrl(const char* url, const char* target, u8 flags, MovieClip* current);
  // A text field's link, requested as a plain getURL from the field's clip.
  bool OpenTextLink(MovieClip* origin, const char* url, const char* target) override {
    return RequestUrl(url, target, 0, origin);
  }
  // A text field's file image, requested as a loadMovie into the image's clip.
  bool LoadTextImage(MovieClip* origin, const char* url, MovieClip* into) override;
  bool Stopping() const override { return m_Aborted; }
  // Host time that does not count against the running script (milliseconds).
  void ExcludeFromScriptTime(u32 milliseconds) { m_ScriptActivity += milliseconds; }

  // FSCommand2 (fscommand2.cpp).
  struct FsCommand2 {
    const char* name = nullptr;
    const char* const* arguments = nullptr;
    u16 count = 0;
    std::string result;             // the text result of the commands that make one
    const char* targetPath = nullptr;
    MovieClip* clip = nullptr;      // where variables are written (level 0 when null)
  };
  struct HostDate {
    s32 year = 0, month = 0, day = 0, weekday = 0, hours = 0, minutes = 0, seconds = 0;
    s32 zoneMinutes = 0;  // the local time's offset east of UTC
  };
  // The host's clock, texts and hooks. Each answers false (or a count of 0) when the host
  // has none; the script classes' host services are those of ScriptServices.
  struct ScriptHostHooks : ScriptServices {
    // The localisation handler's text for the id and its arguments.
    virtual bool LookupText(const char* id, u32 count, const char* const* arguments, std::string& out) {
      (void)id, (void)count, (void)arguments, (void)out;
      return false;
    }
    virtual bool ReadDate(HostDate& out) { (void)out; return false; }
    virtual bool PlatformText(std::string& out) { (void)out; return false; }
    // The host side's platform feature bits (PlatformFeature); false when it declares none
    // (the player's own bits then stand).
    virtual bool PlatformFeatures(u32& out) { (void)out; return false; }
    virtual s32 Get(u32 count, const char* const* strings, std::string& out) {
      (void)count, (void)strings, (void)out;
      return 0;
    }
    virtual s32 Send(u32 count, const char* const* strings) { (void)count, (void)strings; return -1; }
    virtual s32 Set(u32 count, const char* const* strings) { (void)count, (void)strings; return -1; }
    // A movie's call to its host (an FSCommand other than "launch"): the command, then its
    // arguments; the host's answer, -18 when it takes no calls.
    virtual s32 CallHost(u32 count, const char* const* strings) {
      (void)count, (void)strings;
      return -18;
    }
  };
  enum SystemOption : u32 { kFourWayKeys = 0x1, kKeyPressTiming = 0x2, kHostMessaging = 0x4, kNoHostCommands = 0x10 };
  void SetScriptHostHooks(ScriptHostHooks* host) { m_Hooks = host; }
  ScriptHostHooks* Hooks() const { return m_Hooks; }
  // Where the script classes' host services go: the hooks set here (null without them).
  virtual ScriptServices* Services() const { return m_Hooks; }
  static s32 FindFsCommand2(const char* name);
  static bool IsSetSoftKeys(const char* name);
  double RunFsCommand2(FsCommand2* command);
  bool RunHostFsCommand2(s32 index, double& result, s32& outputIndex, FsCommand2& command);
  // The texts as the host's 16-bit strings (an unconvertible text gives an empty one).
  std::vector<std::u16string> MakeHostStrings(u32 count, const char* const* texts);
  static std::string EscapeText(const char* text);
  static std::string UnescapeText(const char* text);
  // The scripts' escape and unescape: EscapeText of the text's code page bytes, and the
  // decoded bytes read as code page text, while System.useCodepage is on.
  std::string EscapeForScript(const char* text);
  std::string UnescapeForScript(const char* text);
  // The host-date reads the date commands made (each set reads once).
  u32 HostDateReads() const { return m_DateReads; }
  bool VibrationOn() const { return m_Vibration; }
  void SetKeyPressDuration(u32 ms) { m_KeyPressDuration = ms; }

  bool ForceFrameRate() const { return m_ForceFrameRate; }
  bool FocusRect() const { return m_FocusRect; }
  bool BestQuality() const { return m_Best; }

  // State.
  MovieClip& Level0() { return m_Level0; }
  // The movie data of a level clip (refreshed), for function definitions in it.
  MovieData* LevelData(s32 number);
  bool Aborted() const { return m_Aborted; }
  void Abort() { m_Aborted = true; }
  u32 Quality() const { return m_Quality; }
  // The quality the ToggleQuality action and the host set; the stage is refreshed.
  void SetQuality(u32 quality) {
    m_Quality = quality;
    if (m_Display) m_Display->RefreshStage();
  }
  // The generator behind the RandomNumber action and Math.random.
  RandomState& RandomGenerator() { return m_Random; }
  // Actions the interpreter has run since the player was made.
  u64 ActionsRun() const;
  u32 SoundBufferTime() const { return m_SoundBufferTime; }
  u32 StartTime() const { return m_StartTime; }
  u32 FrameInterval() const { return m_FrameInterval; }
  const char* BasePath() const { return m_BasePath; }
  // The base path relative URLs resolve against (a copy; null clears it).
  void SetBasePath(const char* path);
  const Value& ArgumentsGetterObject() const { return m_ArgumentsGetter; }
  const Value& ArgumentsSetterObject() const { return m_ArgumentsSetter; }
  MovieDataKeeper* Keeper() const { return m_Keeper; }
  ScriptObject* CompletedSound(u32 slot) const { return m_Sounds[slot]; }
  s32 LastError() const { return m_LastError; }
  bool Resetting() const { return m_Resetting; }

  // Input events, stage size and dragging (playerinput.cpp). Host key and mouse calls
  // become input records queued for the input side; the posts answer 1 when the record
  // went unhandled, 0 when it was handled or the error flag is set, 3 when the input
  // side changed the result word (5 with the error flag).
  enum ScaleMode : u32 { kShowAll = 0, kNoBorder = 1, kExactFit = 2, kNoScale = 3 };
  static constexpr s32 kUnsetCoordinate = static_cast<s32>(0x80000000);
  struct DragState {
    DisplayObject* object = nullptr;  // the dragged object
    bool lockCentre = false;
    Rect constraint{kUnsetCoordinate, kUnsetCoordinate, kUnsetCoordinate, kUnsetCoordinate};  // twips
    Point last{kUnsetCoordinate, kUnsetCoordinate};
  };
  // The input record kind of a host key (16, 17, 18) or mouse (32..35) code; 0 for others.
  static u32 InputRecordKind(u32 hostCode);
  s32 PostKeyEvent(u32 keyCode, u32 hostCode);
  s32 PostTabKey(u32 hostCode) { return PostKeyEvent(9, hostCode); }
  // x, y in stage pixels.
  s32 PostMouseEvent(s32 x, s32 y, u32 buttons, u32 hostCode, u32 extra);
  // Scrolls the wheel-enabled text field under the stage point by -delta lines and
  // broadcasts "onMouseWheel" on the global "Mouse"; true when either took it.
  bool OnMouseWheel(u32 state, s32 delta, s32 x, s32 y);
  // True when the stage size changed; then, unless suppressed, one resize record is queued.
  bool CheckStageSize(bool suppress);
  // The stage size the last check recorded, in pixels.
  s32 LastStageWidth() const { return m_LastStageWidth; }
  s32 LastStageHeight() const { return m_LastStageHeight; }
  // Recomputes the stage transform; redraw kind 1 renders at once, 2 updates the display.
  void ApplyScaleMode(u32 redrawKind, bool suppress);
  // The host view rectangle (pixels) and the view flag.
  void SetViewRect(const Rect& rect, bool flag, bool suppress);
  // An explicit view rectangle overrides the host's for GetViewRect (xmin unset: none).
  void SetExplicitViewRect(const Rect& rect) { m_Input2.explicitView = rect; }
  void SetScaleMode(u32 mode) { m_Input2.scaleMode = mode; }
  // "showAll", "noBorder", "exactFit", "noScale" (any case) and back; unknown names give -1.
  static s32 ScaleModeFromName(const char* name);
  static const char* ScaleModeName(u32 mode);
  u32 GetScaleMode() const { return m_Input2.scaleMode & 0xF; }
  // The whole stage-mode word: the scale mode and the alignment bits (0x10 L, 0x20 R, 0x40
  // T, 0x80 B).
  u32 StageModeWord() const { return m_Input2.scaleMode; }
  const Rect& HostViewRect() const { return m_Input2.hostView; }
  const Rect& ExplicitViewRect() const { return m_Input2.explicitView; }
  bool ViewFlag() const { return m_Input2.viewFlag; }
  // Constraint in stage pixels (x 20 into twips) when constrain is set.
  void StartDrag(MovieClip* clip, bool lockCentre, bool constrain, s32 left, s32 top, s32 right, s32 bottom);
  void StopDrag();
  const DragState& Drag() const { return m_Input2.drag; }
  // Moves the dragged object to the last mouse position (stage pixels), clamped to the
  // constraint; nothing without a drag or a position.
  void RecomputeDrag();
  // URL requests (urlrequests.cpp). Requests are copied into the queue and served by the
  // frame routine: at most 30 a frame, and none once 10 loads started this frame or 35
  // loads are active.
  static constexpr u32 kRequestsPerFrame = 30;
  static constexpr u32 kLoadsPerFrame = 10;
  static constexpr u32 kActiveLoadLimit = 35;
  // Copies the request (with its own counts) to the tail, or in place of a queued request
  // for the same target object when it has the replace flag; false on no memory.
  bool QueueUrlRequest(const UrlRequestRecord& request);
  // The same queue under the name the URL actions and text-field links use.
  bool QueueLoadRequest(const UrlRequestRecord& request) { return QueueUrlRequest(request); }
  // Queues a load of the URL into the next imported-movie root; its number, or -1.
  s32 QueueImportLoad(const char* url, SecurityScope* holder);
  // Serves requests within the limits, or frees all of them in flush mode.
  void ServeUrlQueue(bool flush);
  // Carries out one request; true when handled. The load request made (if any) goes to the
  // slot.
  bool ExecuteUrl(const UrlRequestRecord& request, LoadRequest** loaderSlot);
  // Unloads (empty URL) or loads a level or clip target; the load request made, or null.
  LoadRequest* OpenUrlLoad(const UrlRequestRecord& request, const Value& target);
  // Makes and starts a load request; null when the target is gone or it did not start.
  LoadRequest* StartLoad(const Url& url, const Value& target, const UrlRequestRecord& request);
  bool RunRequestLoad(const UrlRequestRecord& request, bool dataLoad, SecurityScope* holder);
  // The holder the request's target belongs to (its object's), or null.
  SecurityScope* TargetHolder(const UrlRequestRecord& request);
  // A request of remote code for a local file (resolved as it would be loaded): refused.
  bool RemoteAsksForLocalFile(const UrlRequestRecord& request);
  // The continuation of a data load that waited for a policy check: an allowed load runs
  // inside the examined holder; a refused (or failed) one calls the target's "onData" with
  // undefined and runs the queued actions. Releases the target object.
  void OnPolicyChecked(PolicyCheck& check, bool allowed);
  // Takes the request (with its counts) into a check record for the system; false (the
  // request untouched) on no memory.
  bool QueuePolicyCheck(UrlRequestRecord* request, SecurityScope* holder);
  // The system's answers to the waiting checks, in order; each record is freed after.
  void AnswerPolicyChecks();
  u32 PolicyChecksAnswered() const { return m_PolicyChecksAnswered; }
  // The empty name, "_self", "_parent", "_top" (any case).
  static bool IsThisWindow(const char* name);
  // Prepares the command for the host and releases it again (no host hook); false.
  bool RunFsCommand(const char* command, const char* arguments, const char* extra);
  // Decodes one character or escape of URL-encoded text into out; the position after it.
  const char* DecodeUrlChar(const char* text, std::string& out, bool raw, bool keepEscapes, bool codePage);
  // name=value pairs split at '&' become string members (empty names skipped).
  bool ParseUrlVariables(ScriptObject* object, const char* text, bool codePage, bool lax);
  // The variables after the URL's first '?' become members of the clip.
  bool ParseQueryIntoClip(MovieClip* clip, const char* url);
  // False for names scripts may not set ('_' read as '-', any case).
  static bool IsAllowedHeaderName(const char* name);
  // Every byte other than 0-9, A-Z, a-z as "%XX", and back.
  static std::string PercentEncode(const char* text);
  static std::string PercentDecode(const char* text);
  // The input event being handled: a new kind raises the counter.
  void SetEventContext(u32 kind, const char* url);
  const EventContext& CurrentEventContext() const { return m_EventContext; }
  // The player's own URL record (the loaded movie's name as a path); requests resolve
  // against it, or against the base path while it is empty.
  Url& MovieUrl() { return m_MovieUrl; }
  // The base that request URLs are resolved against.
  Url RequestBase();
  const UrlRequestRecord* QueuedUrlRequests() const { return m_UrlHead; }
  u32 QueuedUrlRequestCount() const;
  u32 UrlRequestsServed() const { return m_UrlRequestsServed; }
  u32 LoadsStarted() const { return m_LoadsStarted; }
  u32 UrlRequestsThisFrame() const { return m_UrlRequestsThisFrame; }
  void ResetFrameCounters() { m_UrlRequestsThisFrame = m_LoadsThisFrame = 0; }
  LoadRequestList& LoadRequests() { return m_LoadRequests; }
  // The host side of a transfer: start it (kNotStarted when it cannot), hear it ended, and
  // open a URL in another window. Without a host no transfer starts and no window opens.
  virtual s32 StartTransfer(LoadRequest* request) {
    (void)request;
    return LoadRequest::kNotStarted;
  }
  virtual void TransferEnded(LoadRequest* request) { (void)request; }
  // The level-0 reset pending, by its reason: 0 none, 1 level 0 replaced, 2 level 0 loaded,
  // 3 level 0 loading (its load was cancelled), 4 a load of level 0 was requested.
  u8 LevelZeroReset() const { return m_ResetReason; }
  virtual void OpenWindowUrl(const char* url, const char* window, const std::string& postData) {
    (void)url, (void)window, (void)postData;
  }
  // The end of a load (loadrequests.cpp): the loader clip becomes the loaded clip, or its
  // text goes to the target as data or variables. False when the load failed or its bytes
  // could not be used.
  bool DeliverLoad(LoadRequest* request, bool success);
  // A movie for level 0 while level 0 still plays one: the bytes are checked now and kept,
  // and the level-0 step of the next advance resets the player and loads them
  // (ReplaceLevelZero). False when they are no movie.
  bool HoldLevelZeroMovie(MovieClip* level0, const std::string& bytes, const Url* url);
  bool LevelZeroMovieHeld() const { return m_NextMovieClip != nullptr; }
  // Loaded bytes as a new UTF-8 text (byte order marks honoured; the code page when
  // System.useCodepage is on; variables URL-decoded first). Null on no memory.
  char* DecodeLoadedText(const u8* data, u32 length, bool variables);
  // The player's completion and cancellation steps of a request.
  void CompleteRequest(LoadRequest* request);
  void CancelRequest(LoadRequest* request);
  // Whether a code-page text was loaded (bit 1 of the player's flags).
  bool CodePageLoaded() const { return m_CodePageLoaded; }

  bool RewindRequested() const { return m_RewindRequested; }
  void ClearErrorFlag() { m_ErrorFlag = false; }
  bool Paused() const { return m_Paused; }

 private:
  // The answer of a recent look-up or store of a plain name through the scope chain
  // (playervariables.cpp): the entries walked, innermost first, the one that answered last,
  // and the member found there. It stands while the name epoch, the movie version and the
  // walked entries are those it was made with; the member then still exists and holds the
  // name, whose address is the key. stoodFor is the id of the last kept scope list the
  // walk was found to stand for (within its epoch).
 public:
  // 64 bytes: a version above 65535 is never found again (its walk is made anew).
  struct NameCacheEntry {
    u64 epoch = ~0ull;
    Member* member = nullptr;
    ScriptObject* entries[4] = {};
    u8 depth = 0;  // 0: empty
    u16 version = 0;
    u32 flags = 0;
    u64 stoodFor = 0;
  };
  static_assert(sizeof(NameCacheEntry) == 64, "one cache line a way");
  static constexpr u32 kNameCacheSize = 64;
  static constexpr u32 kNameCacheWays = 4;
  // The id a context's kept scope list takes (see ScopeList); 0 without the script state.
  u64 KeptScopeListId(const ScopeList& list);

 private:
  NameCacheEntry m_GetCache[kNameCacheSize][kNameCacheWays];
  NameCacheEntry m_SetCache[kNameCacheSize][kNameCacheWays];

  // One clip-path step the path walks share: a level name (when the segment may name one;
  // reserved level numbers only when asked), "_root", ".." or "_parent".
  enum class PathStep { kNone, kMoved, kNowhere };
  PathStep StepClipPath(const char* segment, bool levelNamed, bool reservedLevels, DisplayObject*& node);

  friend class ActionRun;
  InterpreterState* Interpreter();
  void FreeInterpreter();
  InterpreterState* m_Interpreter = nullptr;
  IntervalTimers* m_Timers = nullptr;
  XmlRegistry* m_XmlRegistry = nullptr;
  ExtendedEvents* m_Events = nullptr;
  TextChangeHooks* m_TextHooks = nullptr;
  SecurityManager* m_Security = nullptr;
  SecurityScope* m_Scope = nullptr;
  struct Level {
    Level* next;
    MovieClip* clip;
    s32 number;
  };
  // The level number of a movie's root clip (0 for level 0 and clips outside the levels).
  s32 LevelNumberOf(const MovieClip* root) const;
  struct HeldValue {
    HeldValue* next;
    Value value;
  };
  // Calls the object's method without arguments; the result in out (undefined when the
  // call did not run).
  bool CallMethod(ScriptObject* object, const char* method, Value& out);
  bool ConstructWith(const char* constructor, const Value& argument, Value& out);
  // The state of calls and variables, made on first use; null on no memory or after teardown.
  PlayerScriptState* Script();
  void InstallCallHook();
  void FreeScriptState();
  bool PopArguments(u32 count, Value* out);
  bool CallScriptFunction(ScriptFunction* function, ScriptObject* thisObject, ScriptObject* holder, MovieClip* clip,
                          u32 count, bool construct, u32 threshold);
  // The text fields at or below the node that are bound under their variable's key, with
  // those keys; after a rename each binds again under its new key.
  void CollectBoundFields(DisplayObject* node, std::vector<DisplayObject*>& fields, std::vector<std::string>& keys);
  void RebindFields(const std::vector<DisplayObject*>& fields, const std::vector<std::string>& keys);
  // A node made invisible gives up the input focus held at or below it.
  void DropFocusWithin(DisplayObject* node);
  bool FieldKey(DisplayObject* field, StringBuffer& out);
  bool ReadNumberMember(ScriptObject* object, const char* name, double& out);
  // Reads the host's date (or time) into the cache unless it was read; false without one.
  bool ReadHostDate(bool time);
  void FreeLevels();
  // Unloads the roots the attached display list plays and empties its queues, contexts
  // and values.
  void TakeDownDisplayList();
  void ClearStack();

  MovieClip m_Level0;
  RandomState m_Random;
  PlayerScriptState* m_Script = nullptr;
  DisplayList* m_Display = nullptr;
  u32 m_InterpreterDepth = 0;
  Level* m_Levels = nullptr;
  Level* m_Imported = nullptr;
  Level* m_LoadedInto = nullptr;  // clips made for movies loaded into existing clips
  u32 m_ImportCounter = 0;
  ValueStack m_Stack;
  HeldValue* m_Held = nullptr;
  ScriptObject* m_Sounds[kCompletedSoundSlots] = {};
  ActionRecord* m_PendingHead = nullptr;
  ActionRecord* m_PendingTail = nullptr;
  UrlRequestRecord* m_UrlHead = nullptr;
  UrlRequestRecord* m_UrlTail = nullptr;
  PolicyCheck* m_PolicyHead = nullptr;
  PolicyCheck* m_PolicyTail = nullptr;
  u32 m_PolicyChecksAnswered = 0;
  EventContext m_EventContext;
  Url m_MovieUrl{GetContext()};
  LoadRequestList m_LoadRequests;
  u32 m_UrlRequestsServed = 0;
  u32 m_LoadsStarted = 0;
  Value m_ArgumentsGetter;
  Value m_ArgumentsSetter;
  MovieDataKeeper* m_Keeper = nullptr;
  const u8* m_BuiltIn[2] = {};
  u32 m_BuiltInLength[2] = {};
  char* m_BasePath = nullptr;
  u32 m_Quality = kHigh;
  bool m_Best = false;
  u32 m_SoundBufferTime = 5;
  u32 m_StartTime = 0;
  u32 m_FrameInterval = 0;
  u32 m_CallDepthLimit = kCallDepthLimit;
  u32 m_ScriptTimeLimit = kScriptTimeLimit;
  u32 m_CollectionInterval = kCollectionInterval;
  float m_CollectionGrowth = kCollectionGrowth;
  u32 m_SecurityLevel = kSecurityLevel;
  s32 m_LastStageWidth = 0;
  s32 m_LastStageHeight = 0;
  u32 m_UrlRequestsThisFrame = 0;
  u32 m_LoadsThisFrame = 0;
  u32 m_CollectionsThisFrame = 0;
  s32 m_LastError = 0;
  bool m_ForceFrameRate = false;
  bool m_FocusRect = true;
  bool m_OptionA = false;
  bool m_OptionB = false;
  bool m_Aborted = false;
  bool m_Resetting = false;
  bool m_TornDown = false;

  // The queue, the tick, the sounds and the collector.
  struct LoadInit {
    MovieClip* clip;
    ScriptObject* listener;
  };
  void FreeActionQueue();
  void AdvanceLevels();
  bool RunQueuedActions();
  void RenderStep();
  s32 FinishStatus();
  s32 ScriptsLeftStatus() const { return m_ErrorFlag ? 14 : 12; }
  bool ScriptsRunning() const;
  void SendLoadInits();
  void Collect();
  struct MimeType {
    std::string type;
    u32 kind;
  };
  NativeTable m_NativeTable;
  u32 m_PlatformFeatures = 0;
  u32 m_StoredPlatformBits = 0;
  u32 m_SystemOptions = 0;
  std::vector<MimeType> m_MimeTypes;
  std::string m_OsName;
  ScriptHostHooks* m_Hooks = nullptr;
  HostDate m_Date;
  bool m_DateRead = false;
  bool m_TimeRead = false;
  u32 m_DateReads = 0;
  bool m_Vibration = false;
  bool m_VibrationStarted = false;
  u32 m_KeyPressDuration = 0;
  InputHandler* m_Input = nullptr;
  std::vector<Value> m_EventArguments;
  std::vector<PendingLoader> m_Loaders;
  std::vector<LoadInit> m_LoadInits;
  MovieClip* m_StartClip = nullptr;
  SoundSlot m_SoundSlot{this};
  u32 m_SoundObjects = 0;
  SoundManager m_SoundManager;
  static inline SlotSoundHost* s_DefaultSoundHost = nullptr;
  SlotSoundHost* m_SoundHost = s_DefaultSoundHost;
  u32 m_TagSounds = 0;      // sounds StartSound tags started
  s16 m_LastTagSound = 0;   // the sound slot's answer to the last
  u64 m_HostTime = 0;
  u32 m_LastFrameTime = 0;
  u32 m_NextFrameTime = 0;
  u32 m_ScriptActivity = 0;
  u32 m_FramesAdvanced = 0;
  u32 m_FrameCounter = 0;
  u32 m_RenderCount = 0;
  u32 m_SoundCapabilities = 0;
  u32 m_LastCollection = 0;
  u32 m_CollectThreshold = 0;
  u32 m_CollectionsRun = 0;
  s32 m_Status = 0;
  s32 m_HostResult = 0;
  u8 m_ResetReason = 0;
  // The movie that replaces level 0's at the next advance (HoldLevelZeroMovie).
  MovieClip* m_NextMovieClip = nullptr;
  std::string m_NextMovie;
  std::unique_ptr<Url> m_NextMovieUrl;
  bool m_StartPending = false;
  bool m_Started = false;
  bool m_FrameShown = false;
  bool m_Paused = false;
  bool m_NeedsRender = false;
  bool m_RewindRequested = false;
  bool m_InputPending = false;
  bool m_MouseMoved = false;
  bool m_Rendered = false;
  bool m_ErrorFlag = false;
  bool m_MemoryError = false;
  bool m_Waiting = false;
  bool m_LoadEventSent = false;
  bool m_FullRuns = false;
  bool m_AskingScriptTime = false;
  bool m_ResizeQueued = false;
  bool m_AutoCollect = true;
  bool m_NativeConstructing = false;
  MovieClip* m_NativeCaller = nullptr;
  bool m_SoundCreated = false;
  bool m_Running = false;
  bool m_CodePageLoaded = false;
  struct InputState {
    Rect hostView{0, 0, 0, 0};
    Rect explicitView{kUnsetCoordinate, 0, 0, 0};
    u32 scaleMode = kShowAll;
    bool viewFlag = false;
    bool stageSizeKnown = false;
    DragState drag;
    Point mouse{kUnsetCoordinate, kUnsetCoordinate};
    s32 inputResult = 0;
    bool inputHandled = false;
  } m_Input2;
};

// The host-driven time of the player in milliseconds (31 bits): the time its host's updates
// passed on, divided by 1000.
u32 HostTimeMilliseconds(const Player* player);

}  // namespace Wisp

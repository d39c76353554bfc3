// The nodes of a logic graph and their pins. A node has named input and output pins; a link
// joins an output pin to an input pin, and each pin lists the pins at the other end of its
// links (its peers). Built-in nodes are fixed logic (gates, a timer, an always-true source,
// shared labels); trigger nodes and pins call script triggers; a group node holds child
// nodes. Nodes read themselves from a graph file's node records (sections of a tag, a size
// and fields), laid out by the graph version. Main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class CachedTrigger;
class GameObject;
class GroupNode;
class Modifier;
class StreamReader;
class TrellisGraph;
class TrellisNode;

// What a node or pin read needs beyond the stream: the graph version, how deep in groups
// the record lies, and why the read stopped (a fixed text).
struct TrellisReading {
  // Groups nested deeper than this are refused.
  static constexpr u32 kMaxGroupDepth = 16;
  u32 version = 7;
  u32 depth = 0;
  const char* why = nullptr;
  bool Fail(const char* reason) {
    if (!why) why = reason;
    return false;
  }
};

// A section header: a tag (the code of one letter), a size and, for a negative size, one
// more word.
struct TrellisSection {
  u32 tag = 0;
  s32 size = 0;
  u32 extra = 0;
};

class TrellisPin {
 public:
  static constexpr u32 kOutput = 0;
  static constexpr u32 kInput = 1;

  TrellisPin(const char* pinName, u32 pinDirection);
  // Unregisters its trigger from the module and destroys it.
  virtual ~TrellisPin();
  TrellisPin(const TrellisPin&) = delete;
  TrellisPin& operator=(const TrellisPin&) = delete;

  // Same name and direction, pending, a copy of the trigger registered with the module; no
  // owner (the copying node sets it) and no peers.
  virtual TrellisPin* Clone() const;
  // Hands the signal to the owner: its Receive(from, this).
  virtual void Receive(TrellisPin* from);
  // A pin record: an 'm' section with the name (at most 127 bytes kept) and an optional
  // trigger, registered with the module; then an 'n' section that is skipped. False when
  // the record does not fit the stream.
  virtual bool Load(StreamReader& reader, TrellisReading& reading);

  u32 direction;
  char* name = nullptr;  // from the engine allocator
  CachedTrigger* trigger = nullptr;
  TrellisNode* owner = nullptr;
  Array<TrellisPin*> peers;
  s32 pending = 1;
};

class TrellisNode {
 public:
  enum : u32 { kBuiltin = 1, kTriggerKind = 2, kGroupKind = 3 };
  // Engine type of the modifiers a node's triggers run on.
  static constexpr u32 kAiNativeType = 69;

  explicit TrellisNode(u32 nodeKind);
  // Destroys the pins and the node's trigger list.
  virtual ~TrellisNode();
  TrellisNode(const TrellisNode&) = delete;
  TrellisNode& operator=(const TrellisNode&) = delete;

  // Operations in slot order.
  // The peers of every input (output) pin, counted in 16 bits.
  virtual u16 InputLinkCount() const;
  virtual u16 OutputLinkCount() const;
  // Inside a group: the node's activity flag set and the group activated. Otherwise into the
  // graph's pending activations (once), out of its pending deactivations.
  virtual void Activate();
  // Inside a group: the activity flag cleared. Otherwise into the pending deactivations
  // (once); a pending activation stays, so the node ends up active.
  virtual void Deactivate();
  // Where the node's name is kept (a label's is its shared record's).
  virtual char* const* NameRef() const { return &name; }
  // The name's text, "" without one.
  virtual const char* GetName() const;
  virtual void SetName(const char* text);
  virtual void Receive(TrellisPin*, TrellisPin*) {}
  virtual void Update(f32) {}
  virtual void Reset() {}
  // Finds the occurrence-th modifier of the native-AI type on the object of the target key
  // through the loading service, then empties the node's trigger list. A key holding another
  // kind of resource than a game object is refused with a line naming the graph's file and
  // the key: the node keeps no target.
  virtual void ResolveTarget();
  virtual void OnLinked() {}
  // The common part of a node record ('f' section: target key, native-AI occurrence and
  // index in the parent group by version, a 'k' section replacing the pins, the node's
  // triggers), then the common tail (an 'e' section, skipped). Another tag than 'f' ends
  // the record after its header. False when the record does not fit the stream.
  virtual bool Load(StreamReader& reader, TrellisReading& reading);
  // A node of the same class with the same settings and cloned pins, owning no shared data.
  virtual TrellisNode* Clone() const = 0;
  // A plain trigger node with the same settings and no pins.
  virtual TrellisNode* CloneBare() const = 0;

  // The signal of output pin from to input pin to over their link: a trigger node at the
  // other end evaluates the link's trigger (nothing without one), any other node receives it.
  // Nothing when the pair is not linked or the node has no graph (its own or its group's).
  void Deliver(TrellisPin* from, TrellisPin* to);
  // Each peer's owner activated and the signal delivered to it, in peer order. Emissions
  // nest at most kMaxEmitDepth deep: a loop of nodes linked back to themselves would recurse
  // without end; a deeper signal is dropped (noted once per graph).
  void Emit(TrellisPin* output);
  static constexpr u32 kMaxEmitDepth = 64;
  // The graph whose lists and links the node uses: its own, or its group's.
  TrellisGraph* OwningGraph() const;

  // Reads a section header; false when the stream ends first.
  static bool ReadSection(StreamReader& reader, TrellisSection* section);
  // Skips a section's size (its high bit cleared) and the 12 bytes after it; false when they
  // are not all there.
  static bool SkipSection(StreamReader& reader, const TrellisSection& section);

  // Name, target key and native-AI occurrence into the copy.
  void CopySettingsTo(TrellisNode* copy) const;
  // Replaces the copy's pins by clones of these.
  void ClonePinsTo(TrellisNode* copy) const;
  // Destroys the pins.
  void FreePins();
  TrellisPin* Input(u32 index) const { return index < inputs.Count() ? inputs[index] : nullptr; }
  TrellisPin* Output(u32 index) const { return index < outputs.Count() ? outputs[index] : nullptr; }

  char* name = nullptr;  // from the engine allocator
  TrellisGraph* graph = nullptr;
  Array<TrellisPin*> inputs;
  Array<TrellisPin*> outputs;
  u32 targetKey = 0;
  GameObject* target = nullptr;
  s32 aiOccurrence = 0;
  Modifier* aiModifier = nullptr;
  s32 indexInGroup = -1;
  GroupNode* parent = nullptr;
  Array<CachedTrigger*> triggers;
  s32 ownsSharedData = 1;
  u32 kind;

 protected:
  // Whether the common part ended the record (another tag than 'f').
  bool m_RecordEnded = false;
  void AddPin(const char* pinName, u32 pinDirection);
};

class BuiltinNode : public TrellisNode {
 public:
  explicit BuiltinNode(s32 type) : TrellisNode(kBuiltin), builtinType(type) {}
  s32 builtinType;
};

// Built-in type 0 and 1: one arrival flag per peer of the first input pin.
class GateAndNode : public BuiltinNode {
 public:
  GateAndNode();
  // Marks the arrival of the peer at its first position in to's peer list; emits on every
  // output once every flag is set (AND) or any is (OR).
  void Receive(TrellisPin* from, TrellisPin* to) override;
  // One clear flag per peer of the first input pin (none without input pins).
  void Reset() override;
  void OnLinked() override { Reset(); }
  TrellisNode* Clone() const override;
  TrellisNode* CloneBare() const override;
  Array<s32> arrivals;

 protected:
  explicit GateAndNode(s32 type);
  virtual bool Satisfied() const;
};

class GateOrNode : public GateAndNode {
 public:
  GateOrNode();
  TrellisNode* Clone() const override;

 protected:
  bool Satisfied() const override;
};

// Built-in type 2.
class TimerNode : public BuiltinNode {
 public:
  enum : s32 { kRunning = 0, kPaused = 1, kStopped = 2 };
  TimerNode();
  // Start (running from a clear accumulator, activated), Pause, UnPause or Reset by the
  // input pin; a signal at any other pin is ignored.
  void Receive(TrellisPin* from, TrellisPin* to) override;
  // Stopped: nothing. Otherwise the accumulator grows; past the interval "Paused" or
  // "Running" is emitted and it starts over; a running timer past its duration emits
  // "Elapsed" and starts over (looping) or stops. Comparisons are strict.
  void Update(f32 seconds) override;
  void Reset() override;
  bool Load(StreamReader& reader, TrellisReading& reading) override;
  TrellisNode* Clone() const override;
  TrellisNode* CloneBare() const override;
  // The seven pin references by position (null where the pin lists are shorter).
  void TakePinReferences();

  f32 elapsed = 0.0f;
  f32 duration = 5.0f;
  f32 accumulator = 0.0f;
  f32 interval = 1.0f;
  s32 loop = 0;
  s32 state = kStopped;
  u8 reserved = 1;
  TrellisPin* start = nullptr;
  TrellisPin* pause = nullptr;
  TrellisPin* unpause = nullptr;
  TrellisPin* reset = nullptr;
  TrellisPin* elapsedPin = nullptr;
  TrellisPin* pausedPin = nullptr;
  TrellisPin* runningPin = nullptr;
};

// Built-in type 3.
class AlwaysTrueNode : public BuiltinNode {
 public:
  AlwaysTrueNode();
  // Deactivates and emits on every output.
  void Update(f32 seconds) override;
  // Every output pending.
  void Reset() override;
  TrellisNode* Clone() const override;
  TrellisNode* CloneBare() const override;
};

// Built-in type 4.
class TargetTriggerNode : public BuiltinNode {
 public:
  TargetTriggerNode();
  void Receive(TrellisPin* from, TrellisPin* to) override;
  void Update(f32 seconds) override;
  void Reset() override;
  // The first native-AI modifier of the target object.
  void ResolveTarget() override;
  bool Load(StreamReader& reader, TrellisReading& reading) override;
  TrellisNode* Clone() const override;
  TrellisNode* CloneBare() const override;
  s32 parameterWord = -1;
  u8 parameterByte = 0;
};

// What every label of one name shares: the name first, the value (1 raised) and a word.
struct LabelRecord {
  char* name;  // from the engine allocator
  u32 value;
  u32 word;
};

// Built-in type 5.
class LabelNode : public BuiltinNode {
 public:
  LabelNode();
  // Frees the record when it owns the shared data.
  ~LabelNode() override;
  char* const* NameRef() const override { return &record->name; }
  void SetName(const char* text) override;
  // Raises the shared value.
  void Receive(TrellisPin* from, TrellisPin* to) override;
  // Once the shared value is raised: deactivates and emits on every output.
  void Update(f32 seconds) override;
  // Lowers the shared value.
  void Reset() override;
  bool Load(StreamReader& reader, TrellisReading& reading) override;
  TrellisNode* Clone() const override;
  TrellisNode* CloneBare() const override;
  // Drops its own record (when it owns it) for the shared node's.
  void ShareRecordOf(const LabelNode& shared);
  LabelRecord* record;
};

// Kind 2: a node whose output pins carry script conditions.
class TriggerNode : public TrellisNode {
 public:
  TriggerNode() : TrellisNode(kTriggerKind) {}
  // Passes the signal on over the link (from is this node's output pin).
  void Receive(TrellisPin* from, TrellisPin* to) override;
  // Each pending output pin whose condition is met (a pin without peers or without a
  // trigger counts as met) is cleared and signals its peers; the node deactivates once no
  // pin is left waiting.
  void Update(f32 seconds) override;
  // Every output pin pending.
  void Reset() override;
  // Activated when nothing links into it.
  void OnLinked() override;
  // The update of trigger nodes, shared with target-trigger nodes.
  static void UpdateTriggerPins(TrellisNode& node);
  static void PendAllOutputs(TrellisNode& node);
  TrellisNode* Clone() const override;
  TrellisNode* CloneBare() const override;
};

// Kind 3: child nodes and one activity flag per child.
class GroupNode : public TrellisNode {
 public:
  GroupNode() : TrellisNode(kGroupKind) {}
  // Destroys the children.
  ~GroupNode() override;
  // A group's link counts add its children's.
  u16 InputLinkCount() const override;
  u16 OutputLinkCount() const override;
  // Itself, then each child.
  void ResolveTarget() override;
  // Every child receives the signal, in order.
  void Receive(TrellisPin* from, TrellisPin* to) override;
  // Every child updated in order; the group deactivates unless a child's flag is set.
  void Update(f32 seconds) override;
  // Every child reset; every flag cleared.
  void Reset() override;
  // Activated when nothing links into it or its children; each child told; then active only
  // when every child has an input link, with every flag cleared.
  void OnLinked() override;
  // The flag of a child's index in the group; null when the index is out of range.
  s32* ActivityOf(s32 indexInGroup);
  // After the common part, an 'i' section (version 5 on): the child count, as many words
  // that are not used, then the children's records; groups deeper than
  // TrellisReading::kMaxGroupDepth are refused.
  bool Load(StreamReader& reader, TrellisReading& reading) override;
  TrellisNode* Clone() const override;
  TrellisNode* CloneBare() const override;
  TrellisNode* Child(u32 index) const { return index < children.Count() ? children[index] : nullptr; }

  Array<TrellisNode*> children;
  Array<s32> activity;
};

// The node of (kind, type): built-in types 0 to 5 of kind 1, a trigger node for kind 2, a
// group for kind 3; null for anything else.
TrellisNode* CreateGraphNode(u8 kind, u8 type);
// Notes for the file's refusal line that a record's (kind, type) has no node class (its record
// cannot be skipped, so the graph is refused).
void NoteUnknownNode(u8 kind, u8 type);

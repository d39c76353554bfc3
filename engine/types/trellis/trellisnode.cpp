#include "engine/types/trellis/trellisnode.h"

#include <cstdio>

#include "engine/base/loa/interface.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/types/trellis/cachedtrigger.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/types/trellis/trellisgraph.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/core/debugoutput.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"

namespace {

constexpr u32 kTagNode = 'f';
constexpr u32 kTagTail = 'e';
constexpr u32 kTagGroup = 'i';
constexpr u32 kTagTimer = 'j';
constexpr u32 kTagLabel = 'h';
constexpr u32 kTagPins = 'k';
constexpr u32 kTagPin = 'm';
constexpr u32 kTagPinTail = 'n';
// The smallest records: a pin's two section headers; a node's kind, type and header.
constexpr u32 kLeastPinBytes = 8;
constexpr u32 kLeastNodeBytes = 10;
// Names are read into a buffer of this size.
constexpr u32 kNameBuffer = 128;

bool ReadByte(StreamReader& reader, u8* out) { return reader.Read(out, 1) == 1; }
bool ReadWord(StreamReader& reader, u32* out) { return reader.ReadU32(out) == 4; }
bool ReadSigned(StreamReader& reader, s32* out) {
  u32 word = 0;
  if (!ReadWord(reader, &word)) return false;
  *out = static_cast<s32>(word);
  return true;
}
bool ReadFloat(StreamReader& reader, f32* out) { return reader.ReadF32(out, "f32") == 4; }
// A count of records of at least least bytes each that the stream can still hold.
bool CountFits(const StreamReader& reader, u32 count, u32 least) {
  return static_cast<u64>(count) * least <= reader.BytesLeft();
}

// A length-prefixed name: false when even its length is not there.
bool ReadName(StreamReader& reader, char** holder) {
  char buffer[kNameBuffer] = {};
  if (reader.ReadString(buffer, sizeof(buffer), "name") < 4) return false;
  StrAssign(holder, buffer);
  return true;
}

// A trigger record into a new cached trigger; null when it does not fit.
CachedTrigger* ReadTrigger(StreamReader& reader) {
  auto* trigger = new CachedTrigger;
  if (trigger->Load(reader)) return trigger;
  delete trigger;
  return nullptr;
}

void RegisterTrigger(CachedTrigger* trigger) {
  if (TrellisModule* module = TrellisModule::Get()) module->RegisterTrigger(trigger);
}

void DestroyRegisteredTrigger(CachedTrigger* trigger) {
  if (!trigger) return;
  if (TrellisModule* module = TrellisModule::Get()) module->UnregisterTrigger(trigger);
  delete trigger;
}

// How deep emissions nest now (the frame's thread alone runs graphs).
u32 g_EmitDepth = 0;

bool IsTriggerKind(const TrellisNode* node) {
  return dynamic_cast<const TriggerNode*>(node) || dynamic_cast<const TargetTriggerNode*>(node);
}

u16 PeerCount(const Array<TrellisPin*>& pins) {
  u32 count = 0;
  for (u32 i = 0; i < pins.Count(); ++i) count += pins[i]->peers.Count();
  return static_cast<u16>(count);
}

// Whether an address the loading service holds under a key is a live game object. Every game
// object lives in a slot of the world manager's object pool, so the address must begin a slot
// of one of its pages that is not on the page's free list; anything else (a sound, a track
// set) is another kind of resource.
bool IsLiveGameObject(const void* object) {
  WorldManager& manager = WorldManager::Get();
  const ObjectPool* pool = manager.GetObjectPool();
  if (!object || !pool) return false;
  Keel::ScopedLock<Keel::CriticalSection> lock(manager.ObjectPoolLock());
  const auto* at = static_cast<const u8*>(object);
  for (u32 p = 0; p < pool->PageCount(); ++p) {
    const SlotPool::Page* page = pool->GetPage(p);
    const u8* first = page->firstSlot;
    if (at < first || at >= first + static_cast<std::size_t>(page->slotCount) * pool->SlotSize()) continue;
    const std::size_t offset = static_cast<std::size_t>(at - first);
    if (offset % pool->SlotSize() != 0) return false;
    const s32 index = static_cast<s32>(offset / pool->SlotSize());
    u32 steps = 0;
    for (s32 free = page->firstFree; free >= 0 && steps <= page->slotCount; ++steps) {
      if (free == index) return false;
      free = *reinterpret_cast<const s32*>(first + static_cast<std::size_t>(free) * pool->SlotSize());
    }
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Pins

TrellisPin::TrellisPin(const char* pinName, u32 pinDirection) : direction(pinDirection) { StrAssign(&name, pinName); }

TrellisPin::~TrellisPin() {
  DestroyRegisteredTrigger(trigger);
  FreeAndClear(&name);
  peers.Free();
}

TrellisPin* TrellisPin::Clone() const {
  auto* copy = new TrellisPin(name, direction);
  if (trigger) {
    copy->trigger = new CachedTrigger(*trigger);
    RegisterTrigger(copy->trigger);
  }
  return copy;
}

void TrellisPin::Receive(TrellisPin* from) {
  if (owner) owner->Receive(from, this);
}

bool TrellisPin::Load(StreamReader& reader, TrellisReading& reading) {
  TrellisSection section;
  if (!TrellisNode::ReadSection(reader, &section)) return reading.Fail("a pin record ends early");
  if (section.tag == kTagPin) {
    u8 hasTrigger = 0;
    if (!ReadName(reader, &name) || !ReadByte(reader, &hasTrigger)) return reading.Fail("a pin record ends early");
    if (hasTrigger == 1) {
      CachedTrigger* read = ReadTrigger(reader);
      if (!read) return reading.Fail("a pin's trigger does not fit the file");
      DestroyRegisteredTrigger(trigger);
      trigger = read;
      RegisterTrigger(trigger);
    }
  }
  if (!TrellisNode::ReadSection(reader, &section)) return reading.Fail("a pin record ends early");
  if (section.tag == kTagPinTail && !TrellisNode::SkipSection(reader, section))
    return reading.Fail("a pin's skipped section runs past the end of the file");
  return true;
}

// ---------------------------------------------------------------------------------------
// Nodes

TrellisNode::TrellisNode(u32 nodeKind) : kind(nodeKind) { StrAssign(&name, "not_set"); }

TrellisNode::~TrellisNode() {
  FreePins();
  for (u32 i = 0; i < triggers.Count(); ++i) delete triggers[i];
  triggers.Free();
  FreeAndClear(&name);
}

void TrellisNode::FreePins() {
  for (u32 i = 0; i < inputs.Count(); ++i) delete inputs[i];
  for (u32 i = 0; i < outputs.Count(); ++i) delete outputs[i];
  inputs.Free();
  outputs.Free();
}

void TrellisNode::AddPin(const char* pinName, u32 pinDirection) {
  auto* pin = new TrellisPin(pinName, pinDirection);
  pin->owner = this;
  (pinDirection == TrellisPin::kInput ? inputs : outputs).Append(pin);
}

u16 TrellisNode::InputLinkCount() const { return PeerCount(inputs); }
u16 TrellisNode::OutputLinkCount() const { return PeerCount(outputs); }

const char* TrellisNode::GetName() const {
  const char* text = *NameRef();
  return text ? text : "";
}

void TrellisNode::SetName(const char* text) { StrAssign(&name, text); }

TrellisGraph* TrellisNode::OwningGraph() const { return graph ? graph : parent ? parent->graph : nullptr; }

void TrellisNode::Activate() {
  if (parent) {
    if (s32* flag = parent->ActivityOf(indexInGroup)) *flag = 1;
    parent->Activate();
    return;
  }
  if (!graph) return;
  if (graph->pendingActivation.Find(this) < 0) graph->pendingActivation.Append(this);
  const s32 at = graph->pendingDeactivation.Find(this);
  if (at >= 0) graph->pendingDeactivation.RemoveN(static_cast<u32>(at), 1);
}

void TrellisNode::Deactivate() {
  if (parent) {
    if (s32* flag = parent->ActivityOf(indexInGroup)) *flag = 0;
    return;
  }
  if (graph && graph->pendingDeactivation.Find(this) < 0) graph->pendingDeactivation.Append(this);
}

void TrellisNode::Deliver(TrellisPin* from, TrellisPin* to) {
  TrellisGraph* linked = OwningGraph();
  CachedTrigger* trigger = nullptr;
  if (!linked || !to || !linked->FindLink(from, to, &trigger)) return;
  TrellisNode* target = to->owner;
  if (!target) return;
  if (IsTriggerKind(target)) {
    // A link into a trigger node carries its condition; without one there is nothing to run.
    if (trigger) trigger->Evaluate();
    return;
  }
  target->Receive(from, to);
}

void TrellisNode::Emit(TrellisPin* output) {
  if (!output) return;
  if (g_EmitDepth >= kMaxEmitDepth) {
    TrellisGraph* linked = OwningGraph();
    if (linked && !linked->deepSignalNoted) {
      linked->deepSignalNoted = true;
      std::fprintf(stderr,
                   "qex: warning: a signal of logic-graph node \"%s\" nests more than %u emissions deep (its links "
                   "loop); the deeper ones are dropped\n",
                   GetName(), kMaxEmitDepth);
    }
    return;
  }
  ++g_EmitDepth;
  // A receiver may not change the peer list, but index it all the same.
  for (u32 i = 0; i < output->peers.Count(); ++i) {
    TrellisPin* peer = output->peers[i];
    if (peer->owner) peer->owner->Activate();
    Deliver(output, peer);
  }
  --g_EmitDepth;
}

void TrellisNode::ResolveTarget() {
  if (targetKey != 0) {
    loa::Interface* loader = loa::GetInterface();
    void* object = loader ? loader->ObjectOf(targetKey) : nullptr;
    // A key that holds another kind of resource is refused: the node keeps no target, as for
    // a key that names nothing, and its modifiers are never looked for.
    if (object && !IsLiveGameObject(object)) {
      const TrellisGraph* linked = OwningGraph();
      Keel::DebugPrintDefault(
          "[TRE] graph $k%08X: target $k%08X of node \"%s\" refused: the object loaded under that key is not a game "
          "object\n",
          linked ? linked->fileKey : 0u, targetKey, GetName());
      object = nullptr;
    }
    target = static_cast<GameObject*>(object);
    aiModifier =
        target && aiOccurrence >= 0 ? target->GetModifier(kAiNativeType, static_cast<u32>(aiOccurrence)) : nullptr;
  }
  for (u32 i = 0; i < triggers.Count(); ++i) delete triggers[i];
  triggers.Free();
}

bool TrellisNode::ReadSection(StreamReader& reader, TrellisSection* section) {
  u32 size = 0;
  if (!ReadWord(reader, &section->tag) || !ReadWord(reader, &size)) return false;
  section->size = static_cast<s32>(size);
  section->extra = 0;
  return section->size >= 0 || ReadWord(reader, &section->extra);
}

bool TrellisNode::SkipSection(StreamReader& reader, const TrellisSection& section) {
  const u64 bytes = static_cast<u64>(static_cast<u32>(section.size) & 0x7FFFFFFFu) + 12;
  if (bytes > reader.BytesLeft()) return false;
  reader.Skip(static_cast<u32>(bytes));
  return true;
}

bool TrellisNode::Load(StreamReader& reader, TrellisReading& reading) {
  m_RecordEnded = false;
  TrellisSection section;
  if (!ReadSection(reader, &section)) return reading.Fail("a node record ends early");
  if (section.tag != kTagNode) {
    m_RecordEnded = true;
    return true;
  }
  if (!ReadWord(reader, &targetKey)) return reading.Fail("a node record ends early");
  if (reading.version >= 5 && (!ReadSigned(reader, &aiOccurrence) || !ReadSigned(reader, &indexInGroup)))
    return reading.Fail("a node record ends early");
  if (reading.version >= 7) {
    if (!ReadSection(reader, &section)) return reading.Fail("a node record ends early");
    if (section.tag == kTagPins) {
      FreePins();
      for (u32 direction : {TrellisPin::kOutput, TrellisPin::kInput}) {
        u32 count = 0;
        if (!ReadWord(reader, &count)) return reading.Fail("a node record ends early");
        if (!CountFits(reader, count, kLeastPinBytes)) return reading.Fail("a pin count runs past the end of the file");
        for (u32 i = 0; i < count; ++i) {
          AddPin("not_set", direction);
          if (!(direction == TrellisPin::kInput ? inputs : outputs)[i]->Load(reader, reading)) return false;
        }
      }
    }
  }
  if (reading.version >= 1) {
    u32 count = 0;
    if (!ReadWord(reader, &count)) return reading.Fail("a node record ends early");
    if (!CountFits(reader, count, 1)) return reading.Fail("a trigger count runs past the end of the file");
    for (u32 i = 0; i < count; ++i) {
      u8 present = 0;
      if (!ReadByte(reader, &present)) return reading.Fail("a node record ends early");
      if (present != 1) continue;
      CachedTrigger* trigger = ReadTrigger(reader);
      if (!trigger) return reading.Fail("a node's trigger does not fit the file");
      triggers.Append(trigger);
    }
  }
  if (!ReadSection(reader, &section)) return reading.Fail("a node record ends early");
  if (section.tag == kTagTail && !SkipSection(reader, section))
    return reading.Fail("a node's skipped section runs past the end of the file");
  return true;
}

void TrellisNode::CopySettingsTo(TrellisNode* copy) const {
  StrAssign(&copy->name, name);
  copy->targetKey = targetKey;
  copy->aiOccurrence = aiOccurrence;
  copy->ownsSharedData = 0;
}

void TrellisNode::ClonePinsTo(TrellisNode* copy) const {
  copy->FreePins();
  for (u32 i = 0; i < outputs.Count(); ++i) {
    TrellisPin* pin = outputs[i]->Clone();
    pin->owner = copy;
    copy->outputs.Append(pin);
  }
  for (u32 i = 0; i < inputs.Count(); ++i) {
    TrellisPin* pin = inputs[i]->Clone();
    pin->owner = copy;
    copy->inputs.Append(pin);
  }
}

namespace {

// A clone: the class's own copy with the settings and cloned pins.
template <class T>
T* CloneOf(const T& node) {
  auto* copy = new T;
  node.CopySettingsTo(copy);
  node.ClonePinsTo(copy);
  return copy;
}

TrellisNode* BareOf(const TrellisNode& node) {
  auto* copy = new TriggerNode;
  node.CopySettingsTo(copy);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The classes

GateAndNode::GateAndNode() : GateAndNode(0) { SetName("Gate AND"); }

GateAndNode::GateAndNode(s32 type) : BuiltinNode(type) {
  AddPin("In", TrellisPin::kInput);
  AddPin("Out", TrellisPin::kOutput);
}

TrellisNode* GateAndNode::Clone() const { return CloneOf(*this); }

void GateAndNode::Receive(TrellisPin* from, TrellisPin* to) {
  if (!to) return;
  const s32 at = to->peers.Find(from);
  if (at >= 0 && static_cast<u32>(at) < arrivals.Count()) arrivals[static_cast<u32>(at)] = 1;
  if (!Satisfied()) return;
  Deactivate();
  for (u32 i = 0; i < outputs.Count(); ++i) Emit(outputs[i]);
}

bool GateAndNode::Satisfied() const {
  for (u32 i = 0; i < arrivals.Count(); ++i)
    if (arrivals[i] != 1) return false;
  return true;
}

bool GateOrNode::Satisfied() const {
  for (u32 i = 0; i < arrivals.Count(); ++i)
    if (arrivals[i] == 1) return true;
  return false;
}

void GateAndNode::Reset() {
  if (inputs.Count() == 0) {
    arrivals.Free();
    return;
  }
  const u32 count = inputs[0]->peers.Count();
  if (!arrivals.Resize(count)) return;
  for (u32 i = 0; i < count; ++i) arrivals[i] = 0;
}
TrellisNode* GateAndNode::CloneBare() const { return BareOf(*this); }

GateOrNode::GateOrNode() : GateAndNode(1) { SetName("Gate OR"); }
TrellisNode* GateOrNode::Clone() const { return CloneOf(*this); }

TimerNode::TimerNode() : BuiltinNode(2) {
  SetName("Timer");
  for (const char* input : {"Start", "Pause", "UnPause", "Reset"}) AddPin(input, TrellisPin::kInput);
  for (const char* output : {"Elapsed", "Paused", "Running"}) AddPin(output, TrellisPin::kOutput);
  TakePinReferences();
}

void TimerNode::TakePinReferences() {
  start = Input(0);
  pause = Input(1);
  unpause = Input(2);
  reset = Input(3);
  elapsedPin = Output(0);
  pausedPin = Output(1);
  runningPin = Output(2);
}

void TimerNode::Receive(TrellisPin*, TrellisPin* to) {
  if (!to) return;
  if (to == start) {
    state = kRunning;
    accumulator = 0.0f;
    Activate();
  } else if (to == pause) {
    state = kPaused;
  } else if (to == unpause) {
    state = kRunning;
  } else if (to == reset) {
    Reset();
  }
}

void TimerNode::Update(f32 seconds) {
  if (state == kStopped) return;
  accumulator += seconds;
  if (state == kPaused) {
    if (accumulator > interval) {
      Emit(pausedPin);
      accumulator = 0.0f;
    }
    return;
  }
  elapsed += seconds;
  if (accumulator > interval) {
    Emit(runningPin);
    accumulator = 0.0f;
  }
  if (!(elapsed > duration)) return;
  if (loop) {
    elapsed = 0.0f;
  } else {
    state = kStopped;
    Deactivate();
  }
  Emit(elapsedPin);
}

void TimerNode::Reset() {
  elapsed = 0.0f;
  accumulator = 0.0f;
  state = kStopped;
}

bool TimerNode::Load(StreamReader& reader, TrellisReading& reading) {
  if (!TrellisNode::Load(reader, reading)) return false;
  if (m_RecordEnded) return true;
  if (reading.version >= 7) TakePinReferences();
  if (reading.version < 6) return true;
  TrellisSection section;
  if (!ReadSection(reader, &section)) return reading.Fail("a timer record ends early");
  if (section.tag != kTagTimer) return true;
  u8 stateByte = 0;
  u32 loopWord = 0;
  if (!ReadByte(reader, &reserved) || !ReadByte(reader, &stateByte) || !ReadFloat(reader, &duration) ||
      !ReadFloat(reader, &interval) || !ReadWord(reader, &loopWord))
    return reading.Fail("a timer record ends early");
  state = stateByte;
  loop = static_cast<s32>(loopWord);
  return true;
}

TrellisNode* TimerNode::Clone() const {
  TimerNode* copy = CloneOf(*this);
  copy->duration = duration;
  copy->interval = interval;
  copy->loop = loop;
  copy->reserved = reserved;
  copy->TakePinReferences();
  return copy;
}

TrellisNode* TimerNode::CloneBare() const { return BareOf(*this); }

AlwaysTrueNode::AlwaysTrueNode() : BuiltinNode(3) {
  SetName("Always TRUE");
  AddPin("Out", TrellisPin::kOutput);
}

TrellisNode* AlwaysTrueNode::Clone() const { return CloneOf(*this); }

void AlwaysTrueNode::Update(f32) {
  Deactivate();
  for (u32 i = 0; i < outputs.Count(); ++i) Emit(outputs[i]);
}

void AlwaysTrueNode::Reset() { TriggerNode::PendAllOutputs(*this); }
TrellisNode* AlwaysTrueNode::CloneBare() const { return BareOf(*this); }

TargetTriggerNode::TargetTriggerNode() : BuiltinNode(4) {}

void TargetTriggerNode::Receive(TrellisPin* from, TrellisPin* to) { Deliver(from, to); }
void TargetTriggerNode::Update(f32) { TriggerNode::UpdateTriggerPins(*this); }
void TargetTriggerNode::Reset() { TriggerNode::PendAllOutputs(*this); }

void TargetTriggerNode::ResolveTarget() {
  TrellisNode::ResolveTarget();
  aiModifier = target ? target->GetModifier(kAiNativeType, 0) : nullptr;
}

bool TargetTriggerNode::Load(StreamReader& reader, TrellisReading& reading) {
  if (!TrellisNode::Load(reader, reading)) return false;
  if (m_RecordEnded || reading.version < 2) return true;
  if (!ReadSigned(reader, &parameterWord) || !ReadByte(reader, &parameterByte))
    return reading.Fail("a target-trigger record ends early");
  return true;
}

TrellisNode* TargetTriggerNode::Clone() const {
  TargetTriggerNode* copy = CloneOf(*this);
  copy->parameterWord = parameterWord;
  copy->parameterByte = parameterByte;
  return copy;
}

TrellisNode* TargetTriggerNode::CloneBare() const { return BareOf(*this); }

LabelNode::LabelNode() : BuiltinNode(5), record(new LabelRecord{nullptr, 0, 0}) {
  StrAssign(&record->name, "Label");
  AddPin("In", TrellisPin::kInput);
  AddPin("Out", TrellisPin::kOutput);
}

LabelNode::~LabelNode() {
  if (ownsSharedData && record) {
    FreeAndClear(&record->name);
    delete record;
  }
}

void LabelNode::SetName(const char* text) { StrAssign(&record->name, text); }

void LabelNode::Receive(TrellisPin*, TrellisPin*) { record->value = 1; }

void LabelNode::Update(f32) {
  if (record->value != 1) return;
  Deactivate();
  for (u32 i = 0; i < outputs.Count(); ++i) Emit(outputs[i]);
}

void LabelNode::Reset() { record->value = 0; }

void LabelNode::ShareRecordOf(const LabelNode& shared) {
  if (shared.record == record) return;
  if (ownsSharedData) {
    FreeAndClear(&record->name);
    delete record;
  }
  record = shared.record;
  ownsSharedData = 0;
}

bool LabelNode::Load(StreamReader& reader, TrellisReading& reading) {
  if (!TrellisNode::Load(reader, reading)) return false;
  if (m_RecordEnded || reading.version < 3) return true;
  TrellisSection section;
  if (!ReadSection(reader, &section)) return reading.Fail("a label record ends early");
  if (section.tag != kTagLabel) return true;
  if (!ReadName(reader, &record->name) || !ReadWord(reader, &record->value) || !ReadWord(reader, &record->word))
    return reading.Fail("a label record ends early");
  return true;
}

TrellisNode* LabelNode::Clone() const {
  auto* copy = new LabelNode;
  copy->ShareRecordOf(*this);
  CopySettingsTo(copy);
  ClonePinsTo(copy);
  return copy;
}

TrellisNode* LabelNode::CloneBare() const { return BareOf(*this); }

TrellisNode* TriggerNode::Clone() const { return CloneOf(*this); }

void TriggerNode::Receive(TrellisPin* from, TrellisPin* to) { Deliver(from, to); }
void TriggerNode::Update(f32) { UpdateTriggerPins(*this); }
void TriggerNode::Reset() { PendAllOutputs(*this); }

void TriggerNode::OnLinked() {
  if (InputLinkCount() == 0) Activate();
}

void TriggerNode::PendAllOutputs(TrellisNode& node) {
  for (u32 i = 0; i < node.outputs.Count(); ++i) node.outputs[i]->pending = 1;
}

void TriggerNode::UpdateTriggerPins(TrellisNode& node) {
  bool settled = true;
  for (u32 i = 0; i < node.outputs.Count(); ++i) {
    TrellisPin* pin = node.outputs[i];
    if (!pin->pending) continue;
    if (pin->peers.Count() == 0) {
      pin->pending = 0;
      continue;
    }
    // A pin without a trigger has no condition to wait for.
    if (pin->trigger && pin->trigger->Evaluate() != 1) {
      settled = false;
      continue;
    }
    pin->pending = 0;
    for (u32 p = 0; p < pin->peers.Count(); ++p) node.Receive(pin, pin->peers[p]);
  }
  if (settled) node.Deactivate();
}
TrellisNode* TriggerNode::CloneBare() const { return BareOf(*this); }

GroupNode::~GroupNode() {
  for (u32 i = 0; i < children.Count(); ++i) delete children[i];
  children.Free();
  activity.Free();
}

u16 GroupNode::InputLinkCount() const {
  u32 count = TrellisNode::InputLinkCount();
  for (u32 i = 0; i < children.Count(); ++i) count += children[i]->InputLinkCount();
  return static_cast<u16>(count);
}

u16 GroupNode::OutputLinkCount() const {
  u32 count = TrellisNode::OutputLinkCount();
  for (u32 i = 0; i < children.Count(); ++i) count += children[i]->OutputLinkCount();
  return static_cast<u16>(count);
}

s32* GroupNode::ActivityOf(s32 index) {
  return index >= 0 && static_cast<u32>(index) < activity.Count() ? &activity[static_cast<u32>(index)] : nullptr;
}

void GroupNode::Receive(TrellisPin* from, TrellisPin* to) {
  for (u32 i = 0; i < children.Count(); ++i) children[i]->Receive(from, to);
}

void GroupNode::Update(f32 seconds) {
  for (u32 i = 0; i < children.Count(); ++i) children[i]->Update(seconds);
  for (u32 i = 0; i < activity.Count(); ++i)
    if (activity[i]) return;
  Deactivate();
}

void GroupNode::Reset() {
  for (u32 i = 0; i < children.Count(); ++i) children[i]->Reset();
  for (u32 i = 0; i < activity.Count(); ++i) activity[i] = 0;
}

void GroupNode::OnLinked() {
  if (InputLinkCount() == 0) Activate();
  for (u32 i = 0; i < children.Count(); ++i) children[i]->OnLinked();
  Deactivate();
  for (u32 i = 0; i < activity.Count(); ++i) activity[i] = 0;
  bool allLinked = true;
  for (u32 i = 0; i < children.Count(); ++i)
    if (children[i]->InputLinkCount() == 0) allLinked = false;
  if (allLinked) Activate();
}

void GroupNode::ResolveTarget() {
  TrellisNode::ResolveTarget();
  for (u32 i = 0; i < children.Count(); ++i) children[i]->ResolveTarget();
}

bool GroupNode::Load(StreamReader& reader, TrellisReading& reading) {
  if (!TrellisNode::Load(reader, reading)) return false;
  if (m_RecordEnded || reading.version < 5) return true;
  TrellisSection section;
  if (!ReadSection(reader, &section)) return reading.Fail("a group record ends early");
  if (section.tag != kTagGroup) return true;
  u32 count = 0;
  if (!ReadWord(reader, &count)) return reading.Fail("a group record ends early");
  if (!CountFits(reader, count, 4 + kLeastNodeBytes))
    return reading.Fail("a child count runs past the end of the file");
  if (reading.depth >= TrellisReading::kMaxGroupDepth) return reading.Fail("groups are nested too deep");
  const u32 had = activity.Count();
  if (!activity.Resize(count)) return reading.Fail("out of memory");
  for (u32 i = had; i < count; ++i) activity[i] = 1;
  reader.Skip(4 * count);
  for (u32 i = 0; i < count; ++i) {
    u8 kinds[2] = {};
    if (reader.Read(kinds, 2) != 2) return reading.Fail("a group record ends early");
    TrellisNode* child = CreateGraphNode(kinds[0], kinds[1]);
    if (!child) {
      NoteUnknownNode(kinds[0], kinds[1]);
      return reading.Fail("a node of an unknown kind and type");
    }
    child->parent = this;
    children.Append(child);
    ++reading.depth;
    const bool read = child->Load(reader, reading);
    --reading.depth;
    if (!read) return false;
  }
  return true;
}

TrellisNode* GroupNode::Clone() const {
  GroupNode* copy = CloneOf(*this);
  for (u32 i = 0; i < children.Count(); ++i) {
    TrellisNode* child = children[i]->Clone();
    child->parent = copy;
    child->indexInGroup = children[i]->indexInGroup;
    copy->children.Append(child);
    copy->activity.Append(activity[i]);
  }
  return copy;
}

TrellisNode* GroupNode::CloneBare() const { return BareOf(*this); }

void NoteUnknownNode(u8 kind, u8 type) {
  NoteRefusalReason("a node of kind %u and type %u, which no node class makes", kind, type);
}

TrellisNode* CreateGraphNode(u8 kind, u8 type) {
  switch (kind) {
    case TrellisNode::kBuiltin:
      switch (type) {
        case 0: return new GateAndNode;
        case 1: return new GateOrNode;
        case 2: return new TimerNode;
        case 3: return new AlwaysTrueNode;
        case 4: return new TargetTriggerNode;
        case 5: return new LabelNode;
        default: return nullptr;
      }
    case TrellisNode::kTriggerKind: return new TriggerNode;
    case TrellisNode::kGroupKind: return new GroupNode;
    default: return nullptr;
  }
}

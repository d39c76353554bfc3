#include "engine/types/trellis/trellisgraph.h"

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/types/trellis/cachedtrigger.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/types/trellis/trellisnode.h"
#include "engine/world/modifier.h"

namespace {

// The smallest records: a node's kind, type and section header; a link by version (its
// words and flag bytes, and the trigger byte).
constexpr u32 kLeastRecordBytes = 10;
constexpr u32 LeastLinkBytes(u32 version) { return version <= 4 ? 17 : 19; }

bool ReadLinkWord(StreamReader& reader, u32* out) { return reader.ReadU32(out) == 4; }
bool ReadLinkByte(StreamReader& reader, u8* out) { return reader.Read(out, 1) == 1; }

// One end of a link: (v5 on) an in-group flag, the node, the sub-node when flagged; the pin.
bool ReadLinkEnd(StreamReader& reader, u32 version, u32* node, s32* sub, u32* pin) {
  *sub = -1;
  if (version >= 5) {
    u8 inGroup = 0;
    if (!ReadLinkByte(reader, &inGroup) || !ReadLinkWord(reader, node)) return false;
    if (inGroup == 1) {
      u32 word = 0;
      if (!ReadLinkWord(reader, &word)) return false;
      *sub = static_cast<s32>(word);
    }
  } else if (!ReadLinkWord(reader, node)) {
    return false;
  }
  return ReadLinkWord(reader, pin);
}

void DestroyLinkTrigger(CachedTrigger* trigger) {
  if (!trigger) return;
  if (TrellisModule* module = TrellisModule::Get()) module->UnregisterTrigger(trigger);
  delete trigger;
}

}  // namespace

TrellisGraph::~TrellisGraph() {
  for (u32 i = 0; i < nodes.Count(); ++i) delete nodes[i];
  nodes.Free();
  FreeLinkRecords();
  for (auto& entry : m_Links) DestroyLinkTrigger(entry.second);
  m_Links.clear();
  active.Free();
  pendingActivation.Free();
  pendingDeactivation.Free();
}

void TrellisGraph::FreeLinkRecords() {
  for (u32 i = 0; i < linkRecords.Count(); ++i) delete linkRecords[i].trigger;
  linkRecords.Free();
}

bool TrellisGraph::Load(StreamReader& reader, const DataFileHeader& header, const char** why) {
  return Load(reader, header.Version(), why);
}

bool TrellisGraph::Load(StreamReader& reader, u32 version, const char** why) {
  TrellisReading reading;
  reading.version = version;
  auto fail = [&](const char* reason) {
    reading.Fail(reason);
    if (why) *why = reading.why;
    return false;
  };
  TrellisModule* module = TrellisModule::Get();
  // A graph may be read on the loading thread while the frame runs the module's graphs: the
  // labels' look-ups and additions and the pins' trigger registrations happen under one hold.
  std::unique_lock<std::recursive_mutex> hold;
  if (module) hold = module->Lock();
  if (version >= 4) {
    // Without the module the table is read all the same, into a module of its own.
    TrellisModule scratch;
    if (!(module ? module : &scratch)->LoadSharedNodes(reader, reading)) return fail("the shared-node table");
  }
  u32 count = 0;
  if (!ReadLinkWord(reader, &count)) return fail("the node count is missing");
  if (static_cast<u64>(count) * kLeastRecordBytes > reader.BytesLeft())
    return fail("the node count runs past the end of the file");
  for (u32 i = 0; i < count; ++i) {
    u8 kinds[2] = {};
    if (reader.Read(kinds, 2) != 2) return fail("a node record ends early");
    TrellisNode* node = CreateGraphNode(kinds[0], kinds[1]);
    if (!node) {
      NoteUnknownNode(kinds[0], kinds[1]);
      return fail("a node of an unknown kind and type");
    }
    node->graph = this;
    if (!node->Load(reader, reading)) {
      delete node;
      return fail("a node record");
    }
    auto* label = dynamic_cast<LabelNode*>(node);
    if (label && module) {
      auto* shared = dynamic_cast<LabelNode*>(module->FindSharedNode(label->GetName()));
      if (shared) {
        label->ShareRecordOf(*shared);
      } else if (!module->FindSharedNode(label->GetName())) {
        // The module keeps the loaded label, which outlives this graph; the graph keeps a
        // clone sharing its record.
        TrellisNode* clone = label->Clone();
        clone->graph = this;
        label->graph = nullptr;
        module->AddSharedNode(label);
        node = clone;
      }
    }
    nodes.Append(node);
  }
  if (!ReadLinkWord(reader, &count)) return fail("the link count is missing");
  if (static_cast<u64>(count) * LeastLinkBytes(version) > reader.BytesLeft())
    return fail("the link count runs past the end of the file");
  for (u32 i = 0; i < count; ++i) {
    TrellisLink link{};
    u8 hasTrigger = 0;
    if (!ReadLinkEnd(reader, version, &link.sourceNode, &link.sourceSub, &link.sourcePin) ||
        !ReadLinkEnd(reader, version, &link.targetNode, &link.targetSub, &link.targetPin) ||
        !ReadLinkByte(reader, &hasTrigger))
      return fail("a link record ends early");
    if (hasTrigger == 1) {
      link.trigger = new CachedTrigger;
      if (!link.trigger->Load(reader)) {
        delete link.trigger;
        return fail("a link's trigger does not fit the file");
      }
    }
    linkRecords.Append(link);
  }
  return true;
}

TrellisPin* TrellisGraph::PinOf(u32 node, s32 sub, u32 pin, bool output) const {
  if (node >= nodes.Count()) return nullptr;
  TrellisNode* named = nodes[node];
  if (pin >= (output ? named->outputs : named->inputs).Count()) return nullptr;
  if (sub == -1) return output ? named->Output(pin) : named->Input(pin);
  // A sub-node index names a child of a group; on any other node the record is dropped.
  auto* group = dynamic_cast<GroupNode*>(named);
  TrellisNode* child = group && sub >= 0 ? group->Child(static_cast<u32>(sub)) : nullptr;
  if (!child) return nullptr;
  return output ? child->Output(pin) : child->Input(pin);
}

namespace {

// The triggers of a node's pins (and of its children's, for a group), kept since the load:
// read into their class, operation and object and bound, now that the world they name is
// loaded and the link step runs on the main thread.
void PreparePinTriggers(TrellisNode& node) {
  for (Array<TrellisPin*>* pins : {&node.inputs, &node.outputs})
    for (u32 i = 0; i < pins->Count(); ++i)
      if (CachedTrigger* trigger = (*pins)[i]->trigger; trigger && trigger->Trigger()) {
        trigger->Trigger()->Prepare();
        trigger->Trigger()->Register();
      }
  if (auto* group = dynamic_cast<GroupNode*>(&node))
    for (u32 i = 0; i < group->children.Count(); ++i) PreparePinTriggers(*group->children[i]);
}

}  // namespace

void TrellisGraph::Link() {
  for (u32 i = 0; i < nodes.Count(); ++i) nodes[i]->ResolveTarget();
  for (u32 i = 0; i < nodes.Count(); ++i) PreparePinTriggers(*nodes[i]);
  linksWired = linksDropped = 0;
  TrellisModule* module = TrellisModule::Get();
  for (u32 i = 0; i < linkRecords.Count(); ++i) {
    TrellisLink& link = linkRecords[i];
    TrellisPin* source = PinOf(link.sourceNode, link.sourceSub, link.sourcePin, true);
    TrellisPin* target = PinOf(link.targetNode, link.targetSub, link.targetPin, false);
    if (!source || !target) {
      ++linksDropped;
      continue;
    }
    source->peers.Append(target);
    target->peers.Append(source);
    ++linksWired;
    const auto inserted = m_Links.emplace(LinkKey(source, target), link.trigger);
    // A second link between the same pins keeps the first one's trigger; its own goes with
    // the records.
    if (!inserted.second) continue;
    CachedTrigger* trigger = link.trigger;
    link.trigger = nullptr;
    if (!trigger) continue;
    trigger->Trigger()->Prepare();
    trigger->Trigger()->Register();
    if (module) module->RegisterTrigger(trigger);
  }
  FreeLinkRecords();
  for (u32 i = 0; i < nodes.Count(); ++i) nodes[i]->OnLinked();
}

void TrellisGraph::CopyFrom(const TrellisGraph& source) {
  for (u32 i = 0; i < source.nodes.Count(); ++i) {
    TrellisNode* copy = source.nodes[i]->CloneBare();
    source.nodes[i]->ClonePinsTo(copy);
    copy->graph = this;
    nodes.Append(copy);
  }
}

void TrellisGraph::Run(f32 seconds) {
  ApplyPending();
  // Nodes activated or deactivated by the updates wait in the pending lists, so the active
  // list does not change under the loop.
  for (u32 i = 0; i < active.Count(); ++i) active[i]->Update(seconds);
}

void TrellisGraph::ApplyPending() {
  for (u32 i = 0; i < pendingDeactivation.Count(); ++i) {
    const s32 at = active.Find(pendingDeactivation[i]);
    if (at >= 0) active.RemoveN(static_cast<u32>(at), 1);
  }
  for (u32 i = 0; i < pendingActivation.Count(); ++i)
    if (active.Find(pendingActivation[i]) < 0) active.Append(pendingActivation[i]);
  pendingDeactivation.Clear();
  pendingActivation.Clear();
}

void TrellisGraph::Reset() {
  for (u32 i = 0; i < nodes.Count(); ++i) nodes[i]->Reset();
  ClearLists();
  ApplyPending();
}

void TrellisGraph::ClearLists() {
  active.Clear();
  pendingActivation.Clear();
  pendingDeactivation.Clear();
  for (u32 i = 0; i < nodes.Count(); ++i)
    if (nodes[i]->InputLinkCount() == 0) nodes[i]->Activate();
}

bool TrellisGraph::FindLink(TrellisPin* output, TrellisPin* input, CachedTrigger** trigger) const {
  const auto found = m_Links.find(LinkKey(output, input));
  if (found == m_Links.end()) return false;
  if (trigger) *trigger = found->second;
  return true;
}

TrellisGraph* TrellisGraph::LoadFile(u32 key, u16* instanceTag) {
  // The data file's headers are read as a modifier of the graph type reads them.
  Modifier opener;
  opener.typeIndex = kEngineType;
  return LoadFile(opener, key, instanceTag);
}

TrellisGraph* TrellisGraph::LoadFile(Modifier& opener, u32 key, u16* instanceTag) {
  StreamReader reader;
  DataFileHeader header(true);
  if (!opener.OpenDataFileInItsOrder(key, reader, header)) return nullptr;
  u16 tag = 0xFFFF;
  const char* why = nullptr;
  ClearRefusalReason();
  auto* graph = new TrellisGraph;
  if (reader.ReadU16(&tag) != 2)
    why = "its instance tag is missing";
  else if (!graph->Load(reader, header, &why) && !why)
    why = "its graph does not read";
  Modifier::CloseDataFile(reader);
  if (why) {
    opener.RefuseDataFile(key, TakeRefusalReason(why));
    delete graph;
    return nullptr;
  }
  if (instanceTag) *instanceTag = tag;
  graph->fileKey = key;
  return graph;
}

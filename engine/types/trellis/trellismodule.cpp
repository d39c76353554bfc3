/*
 * Keeps what the logic graphs have in common: nodes shared by name, registered triggers and the
 * graphs to run. A loading graph has its shared-node table read in here, then finds its labels by
 * name or adds them. RunFrame clears the triggers and runs the graphs in order of registration.
 * Loading, registration and running hold one recursive mutex, so a loading thread and the frame
 * wait for each other. The module deletes its shared nodes and the triggers still registered when
 * it ends, but never the graphs.
 */
#include "engine/types/trellis/trellismodule.h"

#include "engine/base/str/strutil.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/trellis/cachedtrigger.h"
#include "engine/types/trellis/trellisgraph.h"
#include "engine/types/trellis/trellisnode.h"

COM_CLASS_RECORD(TrellisModule, "TrellisModule");

namespace {
template <class T>
bool RemoveKeepingOrder(Array<T*>& list, T* item) {
  const s32 index = list.Find(item);
  if (index < 0) return false;
  list.RemoveN(static_cast<u32>(index), 1);
  return true;
}
}  // namespace

TrellisModule::~TrellisModule() {
  // The shared nodes' pins unregister their triggers from the module they find through the
  // record: this one while the nodes go; the triggers left are then this module's alone.
  com::Interface* published = s_ClassRecord.singleton;
  s_ClassRecord.singleton = this;
  for (u32 i = 0; i < m_SharedNodes.Count(); ++i) delete m_SharedNodes[i];
  m_SharedNodes.Free();
  // A scratch module made while none was published leaves the record null again; one made beside a
  // published module would put that one back.
  s_ClassRecord.singleton = published == this ? nullptr : published;
  for (u32 i = 0; i < m_Triggers.Count(); ++i) delete m_Triggers[i];
  m_Triggers.Free();
  m_Graphs.Free();
  m_Running.Free();
}

TrellisModule* TrellisModule::Get() { return static_cast<TrellisModule*>(s_ClassRecord.singleton); }

void TrellisModule::RegisterGraph(TrellisGraph* graph) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  if (m_Graphs.Find(graph) < 0) m_Graphs.Append(graph);
}

bool TrellisModule::UnregisterGraph(TrellisGraph* graph) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  // The entry is nulled, not removed, so that a graph unregistered in mid-frame is skipped without
  // shifting the indexes RunFrame is walking.
  for (u32 i = 0; i < m_Running.Count(); ++i)
    if (m_Running[i] == graph) m_Running[i] = nullptr;
  return RemoveKeepingOrder(m_Graphs, graph);
}

void TrellisModule::RegisterTrigger(CachedTrigger* trigger) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  if (m_Triggers.Find(trigger) < 0) m_Triggers.Append(trigger);
}

bool TrellisModule::UnregisterTrigger(CachedTrigger* trigger) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  return RemoveKeepingOrder(m_Triggers, trigger);
}

void TrellisModule::AddSharedNode(TrellisNode* node) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  // Ownership passes with the call: a node the list could not take is deleted here.
  if (!m_SharedNodes.Append(node)) delete node;
}

TrellisNode* TrellisModule::FindSharedNode(const char* name) const {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  for (u32 i = 0; i < m_SharedNodes.Count(); ++i)
    if (StrEqualNullAsEmpty(m_SharedNodes[i]->GetName(), name)) return m_SharedNodes[i];
  return nullptr;
}

bool TrellisModule::LoadSharedNodes(StreamReader& reader, TrellisReading& reading) {
  // The look-ups and additions below lock again on this thread, which the mutex allows because it
  // is recursive.
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  u32 count = 0;
  if (reader.ReadU32(&count) != 4) return reading.Fail("the shared-node table ends early");
  // Each record takes its kind, its type and a section header at least.
  if (static_cast<u64>(count) * 10 > reader.BytesLeft())
    return reading.Fail("the shared-node count runs past the end of the file");
  for (u32 i = 0; i < count; ++i) {
    u8 kinds[2] = {};
    if (reader.Read(kinds, 2) != 2) return reading.Fail("the shared-node table ends early");
    TrellisNode* node = CreateGraphNode(kinds[0], kinds[1]);
    if (!node) {
      NoteUnknownNode(kinds[0], kinds[1]);
      return reading.Fail("a node of an unknown kind and type");
    }
    if (!node->Load(reader, reading)) {
      delete node;
      return false;
    }
    // The first node of a name wins, even one from an earlier file. A duplicate is still read in
    // full, because that moves the reader to the next record.
    if (FindSharedNode(node->GetName()))
      delete node;
    else
      AddSharedNode(node);
  }
  return true;
}

void TrellisModule::RunFrame(f32 seconds) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  for (u32 i = 0; i < m_Triggers.Count(); ++i) m_Triggers[i]->Clear();
  // The run goes over a copy: scripts the graphs call may register and unregister graphs.
  m_Running.Clear();
  // A graph registered during the run is not in this copy and first runs in the next frame.
  for (u32 i = 0; i < m_Graphs.Count(); ++i) m_Running.Append(m_Graphs[i]);
  for (u32 i = 0; i < m_Running.Count(); ++i)
    if (TrellisGraph* graph = m_Running[i]) graph->Run(seconds);
  m_Running.Clear();
}

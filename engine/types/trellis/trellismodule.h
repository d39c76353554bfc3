// The logic-graph module "trellis::Interface": the graphs that run every frame, the cached
// triggers cleared at the start of each frame, and the shared nodes (the labels every graph
// shares by name). The frame driver calls RunFrame once per engine frame. Graphs belong to
// their owners, which register and unregister them; the module owns its shared nodes and
// destroys them, and the triggers still registered, with itself. The frame runs graphs on
// the main thread; graph files are read on the loading thread. Every list operation and the
// frame's run take the module's lock, and a loader holds it (Lock) across a whole graph read,
// so that a label's look-up and its addition to the shared list are one step.
#pragma once

#include <mutex>

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"

class CachedTrigger;
class StreamReader;
class TrellisGraph;
class TrellisNode;
struct TrellisReading;

class TrellisModule : public com::Interface {
 public:
  COM_CLASS_BASICS(0)

  TrellisModule() = default;
  ~TrellisModule() override;
  TrellisModule(const TrellisModule&) = delete;
  TrellisModule& operator=(const TrellisModule&) = delete;

  // The published module, or null.
  static TrellisModule* Get();

  // Appends unless listed.
  void RegisterGraph(TrellisGraph* graph);
  // Removes the first occurrence keeping the order; true when it was listed.
  bool UnregisterGraph(TrellisGraph* graph);
  // Appends unless listed.
  void RegisterTrigger(CachedTrigger* trigger);
  // Removes the first occurrence keeping the order; true when it was listed.
  bool UnregisterTrigger(CachedTrigger* trigger);
  // The module owns the node from now on.
  void AddSharedNode(TrellisNode* node);
  // The first shared node whose name (NameRef) equals name byte for byte, or null.
  TrellisNode* FindSharedNode(const char* name) const;
  // The shared-node table of a graph file: a count, then per node its kind and type bytes
  // and its record. A node whose name is shared already is destroyed. False when a kind has
  // no node class, a record does not fit or the count runs past the stream (the nodes read
  // before stay); reading.why says which.
  bool LoadSharedNodes(StreamReader& reader, TrellisReading& reading);
  // The engine frame's step: every registered trigger cleared, then every graph run with
  // the frame time in seconds, in registration order. A graph unregistered during the run (by
  // a trigger's script) is not run later in it; one registered during it runs from the next.
  void RunFrame(f32 seconds);
  // The module's lock, held by the caller's thread across several operations (it may take it
  // again: a script run by the frame may register graphs).
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_Lock); }

  u32 GraphCount() const { return m_Graphs.Count(); }
  TrellisGraph* GraphAt(u32 index) const { return m_Graphs[index]; }
  u32 TriggerCount() const { return m_Triggers.Count(); }
  CachedTrigger* TriggerAt(u32 index) const { return m_Triggers[index]; }
  u32 SharedNodeCount() const { return m_SharedNodes.Count(); }
  TrellisNode* SharedNodeAt(u32 index) const { return m_SharedNodes[index]; }

 private:
  Array<TrellisGraph*> m_Graphs;
  Array<CachedTrigger*> m_Triggers;
  Array<TrellisNode*> m_SharedNodes;
  // The graphs of the run in progress; an unregistered graph's entry is cleared.
  Array<TrellisGraph*> m_Running;
  mutable std::recursive_mutex m_Lock;
};

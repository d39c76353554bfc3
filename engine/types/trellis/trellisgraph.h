// A logic graph: its nodes in file order, the link records read from its file and, once
// linked, the link map from each wired (output pin, input pin) pair to the link's cached
// trigger. Graph files (".tlg", resource type "TRE", versions 1 to 7) hold, after the
// data-file header, the common modifier header and a 16-bit instance tag, the graph body:
// the shared-node table (version 4 on), the node records and the link records. Loading
// makes the nodes; Link, once after loading, resolves the nodes' targets and wires the
// links; Reset and Run then drive it, one run per engine frame. Main thread (a loader on
// another thread holds the module's lock while it reads).
#pragma once

#include <map>
#include <utility>

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class CachedTrigger;
class DataFileHeader;
class Modifier;
class StreamReader;
class TrellisNode;
class TrellisPin;

// One link as read: nodes by their index in the graph's node list, a child of a group node
// by its sub-node index (-1: the node itself), pins by their index in the node's lists.
struct TrellisLink {
  u32 sourceNode;
  s32 sourceSub;
  u32 sourcePin;
  u32 targetNode;
  s32 targetSub;
  u32 targetPin;
  CachedTrigger* trigger;
};

class TrellisGraph {
 public:
  // The graph file's resource type and the newest version read.
  static constexpr u32 kResourceType = 157;
  static constexpr u32 kVersion = 7;
  // The engine type whose data files these are.
  static constexpr u32 kEngineType = 87;

  using LinkKey = std::pair<TrellisPin*, TrellisPin*>;

  TrellisGraph() = default;
  // Destroys the nodes, the link records' triggers and the link map's triggers (unregistered
  // from the module first).
  ~TrellisGraph();
  TrellisGraph(const TrellisGraph&) = delete;
  TrellisGraph& operator=(const TrellisGraph&) = delete;

  // Reads the graph body of that version. Shared nodes go to the published module (to a
  // scratch one without it); each label node then shares the record of the module's label of
  // its name, or becomes the module's shared label while the graph keeps its clone. False
  // when a count or a record does not fit the stream or a node's (kind, type) has no class
  // (its record cannot be skipped); why then names the fault. The nodes read before stay.
  bool Load(StreamReader& reader, u32 version, const char** why = nullptr);
  bool Load(StreamReader& reader, const DataFileHeader& header, const char** why = nullptr);
  // Resolves every node's target, wires every link record that names existing nodes and
  // pins (and a group's child where it names one), then tells every node it is linked. Each
  // pin of a link lists the other as a peer; the first link of a pair of pins gives the map
  // its trigger, which is prepared, registered with the AI engine and with the module. The
  // link records are consumed.
  void Link();
  // Fills this empty graph with a plain trigger-node copy of each of source's nodes, with
  // cloned pins; no link records and no links.
  void CopyFrom(const TrellisGraph& source);
  // One frame: the pending lists applied, then every active node updated in list order.
  // What the nodes activate or deactivate meanwhile waits for the next run.
  void Run(f32 seconds);
  // The pending deactivations leave the active list (first occurrence each), then the
  // pending activations not yet active join it; both lists are emptied. A node in both
  // ends up active.
  void ApplyPending();
  // Every node reset, the lists cleared, and the nodes nothing links into made active.
  void Reset();
  // Empties the three lists, then activates every node without input links, in list order.
  void ClearLists();

  // The graph file of key: its headers (checked against the graph type), the instance tag and
  // the body, in the file's byte order. Null when the file does not open or does not read;
  // a file that is there but refused is named with the reason.
  static TrellisGraph* LoadFile(u32 key, u16* instanceTag = nullptr);
  // The same read by the modifier that keeps the graph (its common header goes into it).
  static TrellisGraph* LoadFile(Modifier& opener, u32 key, u16* instanceTag);

  // The pair's entry of the link map: true with its trigger (maybe null) when wired.
  bool FindLink(TrellisPin* output, TrellisPin* input, CachedTrigger** trigger = nullptr) const;
  u32 LinkCount() const { return static_cast<u32>(m_Links.size()); }

  Array<TrellisNode*> nodes;
  Array<TrellisLink> linkRecords;
  // What the last Link made of its records.
  u32 linksWired = 0;
  u32 linksDropped = 0;
  Array<TrellisNode*> active;
  Array<TrellisNode*> pendingActivation;
  Array<TrellisNode*> pendingDeactivation;
  // The key of the graph file this graph was read from (0 for a graph made otherwise).
  u32 fileKey = 0;
  // Whether a signal nested too deep has been noted for this graph.
  bool deepSignalNoted = false;

 private:
  // The pin a record names, or null when the record fails the checks.
  TrellisPin* PinOf(u32 node, s32 sub, u32 pin, bool output) const;
  void FreeLinkRecords();

  std::map<LinkKey, CachedTrigger*> m_Links;
};

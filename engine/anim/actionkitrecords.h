// The records the actions type's stored tree data holds besides its actions: word lists in 64
// indexed slots, parameter records, index lists and a small graph of weighting objects (groups
// that weight their children by curves, and leaves with two parameters). The stored data
// reads them with the readers here; a graph's objects belong to their ActionKitGraph, which
// resolves child indices, keeps the 512-entry object table and, for old data, moves each
// object's own curve into the pair of its parent that refers to it. Curves are owned by the
// pair or object that loaded them. Loaded on the loading side; every value is read in the
// data's byte order, and no reader goes past the bound of its cursor.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

namespace mth {
struct Curve;
}
namespace worldfile {
class Cursor;
}
class ActionKitGraph;
class ActionKitGroup;

// u32 count, count u32 values, 24 reserved bytes. A list sits in one of 64 slots.
struct ActionKitValueList {
  static constexpr u32 kSlots = 64;
  static constexpr u32 kReservedBytes = 24;

  // False when the count is beyond the bytes left, memory runs out or the data ends early.
  bool Read(worldfile::Cursor& in);

  Array<u32> values;
};

// Two words; the stored data's reader reads the first, Read the second and 64 reserved bytes.
struct ActionKitParameter {
  static constexpr u32 kReservedBytes = 64;

  bool Read(worldfile::Cursor& in);

  u32 first = 0;
  u32 second = 0;
};

// An id (u32 from data version 3 on, u16 before), u32 count, count u16 values.
struct ActionKitIndexList {
  static constexpr u32 kFirstVersionWithWordIds = 3;

  // False when the count is beyond the bytes left, memory runs out or the data ends early.
  bool Read(worldfile::Cursor& in, u32 version);

  u32 id = 0;
  Array<u16> values;
};

// One object of the weighting graph. Every stored object starts with 64 reserved bytes (and 4
// more when the data's version is not 0).
class ActionKitGraphObject {
 public:
  enum : u32 { kWeightedGroup = 0, kPlainGroup = 1, kLeaf = 2 };
  static constexpr u32 kReservedBytes = 64;
  static constexpr u32 kVersionedReservedBytes = 4;
  // Data before this version stores an own curve per group and leaf and no child curves.
  static constexpr u32 kFirstVersionWithChildCurves = 2;

  ActionKitGraphObject() = default;
  // Frees the own curve.
  virtual ~ActionKitGraphObject();
  ActionKitGraphObject(const ActionKitGraphObject&) = delete;
  ActionKitGraphObject& operator=(const ActionKitGraphObject&) = delete;

  virtual u32 Kind() const = 0;
  // A copy (see each kind); never with the own curve. Null when memory runs out.
  virtual ActionKitGraphObject* Clone() const = 0;
  // Reads the object's content for its graph (the graph's version; children by index into its
  // objects). False when a count is beyond the bytes left, memory runs out or the data ends.
  virtual bool Load(worldfile::Cursor& in, ActionKitGraph& graph) = 0;
  // The curve of the child pair at the position: weighted groups only, null otherwise.
  virtual mth::Curve* GetChildCurve(u32 position) const;
  // Weighted groups: the pair at the position takes the curve over (freeing the one it had);
  // true when it did. Other kinds, and positions beyond the children, leave the curve with the
  // caller and answer false.
  virtual bool SetChildCurve(u32 position, mth::Curve* curve);

  ActionKitGraph* owner = nullptr;
  ActionKitGroup* parent = nullptr;
  mth::Curve* ownCurve = nullptr;  // old data's own curve, owned; moved to the parent's pair on load
  mutable u32 visitMark = 0;       // the graph's loop test marks the objects it has seen

 protected:
  // Skips the reserved bytes every object starts with.
  static bool SkipReserved(worldfile::Cursor& in, u32 version);
  // A curve read at the cursor, owned by the caller; null (the cursor failed) when memory runs
  // out or it goes past the bound.
  static mth::Curve* LoadCurve(worldfile::Cursor& in);
};

// A child of a group and the curve that weights it (owned, or null).
struct ActionKitChild {
  mth::Curve* curve;
  ActionKitGraphObject* child;
};

// Kinds 0 and 1: {curve, child} pairs in stored order. Each child records the group as its
// parent. Old data stores the group's own curve before its children, newer data a curve per
// child. A child index outside the graph's objects, or one that would make the group its own
// descendant, is read and left out.
class ActionKitGroup : public ActionKitGraphObject {
 public:
  // Frees the pairs' curves, and the children of a copy (which it made).
  ~ActionKitGroup() override;
  bool Load(worldfile::Cursor& in, ActionKitGraph& graph) override;

  // The pair that refers to the child, or null.
  ActionKitChild* FindChild(const ActionKitGraphObject* child) const;

  Array<ActionKitChild> children;

 protected:
  bool m_OwnsChildren = false;
};

// Kind 0. Its copy takes owner, parent and a copy of every child (re-parented to the copy)
// with a copy of its curve.
class ActionKitWeightedGroup final : public ActionKitGroup {
 public:
  u32 Kind() const override { return kWeightedGroup; }
  ActionKitGraphObject* Clone() const override;
  mth::Curve* GetChildCurve(u32 position) const override;
  bool SetChildCurve(u32 position, mth::Curve* curve) override;
};

// Kind 1. Its copy takes owner and parent only.
class ActionKitPlainGroup final : public ActionKitGroup {
 public:
  u32 Kind() const override { return kPlainGroup; }
  ActionKitGraphObject* Clone() const override;
};

// Kind 2: two parameters; old data adds an ignored word and the leaf's own curve.
class ActionKitLeaf final : public ActionKitGraphObject {
 public:
  u32 Kind() const override { return kLeaf; }
  ActionKitGraphObject* Clone() const override;
  bool Load(worldfile::Cursor& in, ActionKitGraph& graph) override;

  u32 parameters[2] = {0, 0};
};

// The graph's objects in stored order, and the table of 512 objects by id. Its objects are
// made empty first (AddObject), so that groups can name children stored after them, then each
// reads its content (LoadObject); FinishLoad then moves old data's own curves.
class ActionKitGraph {
 public:
  static constexpr u32 kTableSize = 512;

  explicit ActionKitGraph(u32 version) : m_Version(version) {}
  // Deletes the objects.
  ~ActionKitGraph();
  ActionKitGraph(const ActionKitGraph&) = delete;
  ActionKitGraph& operator=(const ActionKitGraph&) = delete;

  u32 Version() const { return m_Version; }
  // Appends a new empty object of the kind, owned by this graph; null for kinds other than 0, 1
  // and 2 (where the stored data's reading stops) or when memory runs out.
  ActionKitGraphObject* AddObject(u32 kind);
  // Reads the content of the object at the index; a weighted group is followed by its table
  // index (u32): below 512 it enters the table, -1 and 512 or more leave it out. False when
  // there is no such object or its content fails.
  bool LoadObject(worldfile::Cursor& in, u32 index);
  // Data before version 2: the own curve of every leaf and weighted group moves into the pair
  // of its parent that refers to it. Nothing for newer data.
  void FinishLoad();

  u32 Count() const { return m_Objects.Count(); }
  ActionKitGraphObject* Object(u32 index) const { return index < m_Objects.Count() ? m_Objects[index] : nullptr; }
  ActionKitGraphObject* TableEntry(u32 id) const { return id < kTableSize ? m_Table[id] : nullptr; }
  // True when the child is the group or the group can be reached from the child through
  // children: linking it would close a loop.
  bool WouldLoop(const ActionKitGroup* group, const ActionKitGraphObject* child) const;

 private:
  u32 m_Version;
  mutable u32 m_VisitMark = 0;
  Array<ActionKitGraphObject*> m_Objects;
  ActionKitGraphObject* m_Table[kTableSize] = {};
};

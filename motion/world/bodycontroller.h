// Body controllers: small objects that each drive one body over several steps (the
// pending moves of bodymove.h are the two kinds the flat interface makes). A world keeps
// at most one controller per body in its ControllerMap, keyed by the body's 32-bit id,
// steps them in key order at the start of every solve stage, wakes their bodies and
// destroys those that report they are finished.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/redblackmap.h"

namespace Motion {

class Body;

class BodyController {
 public:
  static constexpr u32 kPending = 0;
  static constexpr u32 kMoving = 1;
  static constexpr u32 kFinished = 2;

  // Destroying a controller through delete also gives its storage back.
  virtual ~BodyController() = default;
  // One solve stage of dt.
  virtual void Update(f32 dt) = 0;

  Body* body = nullptr;
  u32 state = kFinished;

 protected:
  explicit BodyController(Body* controlled) : body(controlled) {}
};

// The map's node (left, right, parent, colour, free mark, controller, key).
using ControllerMapNode = RedBlackMap::Node;

// The controllers of a world by body id, in a red-black tree over one node array
// (RedBlackMap: grows from 4 nodes by doubling, released nodes reused). It owns its
// controllers from Set until they are removed. No lock: the world serialises.
class ControllerMap {
 public:
  using WakeCallback = void (*)(Body* body, void* context);

  ControllerMap() = default;
  ControllerMap(const ControllerMap&) = delete;
  ControllerMap& operator=(const ControllerMap&) = delete;
  ~ControllerMap() { Clear(); }

  // Destroys the body's controller, if any, and inserts the new one. False, with the new
  // controller destroyed, when the node array could not grow.
  bool Set(BodyController* controller);
  // Removes and destroys the body's controller, if any.
  void Remove(const Body* body);
  // In ascending key order: removes every node and destroys its controller.
  void Clear();
  // In ascending key order: Update(dt) on each controller, then wake with its body; a
  // controller finished afterwards is removed and destroyed. The next node is found
  // before the current one is touched, so the walk goes on with the next key.
  void StepAll(f32 dt, WakeCallback wake, void* context);
  // False, changing nothing, when the key is present or the array could not grow.
  bool Insert(u32 key, BodyController* controller) { return m_Map.Insert(key, controller); }
  // The node of the key, or -1.
  s32 Find(u32 key) const { return m_Map.Find(key); }

  BodyController* Get(const Body* body) const;
  u32 Count() const { return m_Map.Count(); }
  const RedBlackMap& Nodes() const { return m_Map; }

 private:
  // Removes the node and destroys its controller.
  void RemoveNode(s32 node);
  RedBlackMap m_Map;
};

}  // namespace Motion

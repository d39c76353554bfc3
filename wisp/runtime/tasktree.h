// The one driver of trees of asynchronous work: the host resources a movie loads (and the
// children they wait for) and the load tasks of the engine's movie classes. A node is idle,
// running, done or failed. A run starts an idle node; while it runs, its children are run
// first (done and failed ones leave the list, a failed one marks the node) and, when none
// is pending, the node is stepped; a step that made no progress ends the node as done. A
// node left running after a failed child fails. Children nested deeper than the tree's
// limit fail: a tree built from a movie's requests is outside data and must not run the
// stack out.
//
// The tree type tells the driver how to read its nodes:
//   u32 State(Node) const; void SetState(Node, u32);
//   void Start(Node); void Step(Node); void Finish(Node);
//   u32 Progress(Node) const;  a counter a step raises when it made progress
//   std::vector<Node>& Children(Node); void Release(Node);  one count of a leaving child
//   bool Follows(Node) const;  a node whose state follows something else: nothing to drive
//   void MarkFailedChild(Node); bool FailedChild(Node) const;
//   Tree ForChild(Node) const;  the view through which a child is run
//   static constexpr bool kStepOnce;  a step that made progress ends the run (the next
//                                     run goes on) instead of running the node again
// Threads: whatever guards the tree (the host lock for resources, the owner's thread for
// tasks).
#pragma once

#include <cstddef>
#include <vector>

#include "keel/core/types.h"

namespace Wisp {

enum TaskTreeState : u32 { kTaskIdle = 0, kTaskRunning = 1, kTaskDone = 2, kTaskFailed = 3 };
constexpr u32 kTaskTreeMaxDepth = 32;

template <class Tree, class Node>
void RunTaskTree(Tree& tree, Node node, u32 depth = 0) {
  if (tree.State(node) == kTaskIdle) {
    tree.SetState(node, kTaskRunning);
    tree.Start(node);
    if (tree.State(node) == kTaskFailed) {
      tree.Finish(node);
      return;
    }
  }
  if (tree.Follows(node)) return;
  bool childFailed = false;
  while (tree.State(node) == kTaskRunning) {
    bool pending = false;
    std::vector<Node>& children = tree.Children(node);
    for (size_t i = 0; i < children.size();) {
      Node child = children[i];
      if (depth + 1 >= kTaskTreeMaxDepth) {
        if (tree.State(child) != kTaskDone) tree.SetState(child, kTaskFailed);
      } else {
        Tree inner = tree.ForChild(child);
        RunTaskTree(inner, child, depth + 1);
      }
      const u32 state = tree.State(child);
      if (state == kTaskDone || state == kTaskFailed) {
        if (state == kTaskFailed) tree.MarkFailedChild(node);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        tree.Release(child);
        continue;
      }
      pending = true;
      ++i;
    }
    if (pending) return;
    if (tree.FailedChild(node)) {
      childFailed = true;
      break;
    }
    const u32 before = tree.Progress(node);
    tree.Step(node);
    if (tree.State(node) == kTaskFailed) {
      tree.Finish(node);
      return;
    }
    const bool progressed = tree.Progress(node) != before;
    if (tree.State(node) == kTaskRunning && !progressed) tree.SetState(node, kTaskDone);
    if (Tree::kStepOnce && progressed) return;
  }
  if (childFailed && tree.State(node) == kTaskRunning) {
    tree.SetState(node, kTaskFailed);
    tree.Finish(node);
  }
}

}  // namespace Wisp

// Script tasks: a tree of tasks inside one script instance (ScrModifier). A task couples a
// command number, a 140-byte stock of parameters and a signal that answers questions about
// it; tasks hang under mother tasks, in rings of alternatives, and sit in the instance's
// flat task list (at most 500). The SCR_Task functions (numbers 7850 to 7879) build and
// query them; ScriptTaskScheduler runs at the end of every instance run: it asks every task
// whether it still holds, evaluates the due ones (event 0x3EA0000 to the instance's
// callbacks, the stock as data), frees the deleted ones and runs the current task (event
// 0x3EB0000), chosen by lowest cost sum. Tasks answer through stock word 0.
//
// Scripts hold tasks as 4-byte handles (the Ref32 of the record). Every live task is
// listed in a process-wide table, so a handle that names no live task (null, freed, never
// made) is ignored by every function: it answers 0 or null and changes nothing.
// Main thread only.
#pragma once

#include "engine/script/scriptmodel.h"
#include "engine/script/scriptregistry.h"

class ScrModifier;
class Modifier;

struct ScriptTask {
  // Flag bits.
  static constexpr u32 kDone = 0x1;
  static constexpr u32 kDue = 0x2;
  static constexpr u32 kPreTest = 0x4;
  static constexpr u32 kMark = 0x8;
  static constexpr u32 kCandidate = 0x10;
  static constexpr u32 kEvaluating = 0x20;
  static constexpr u32 kDeleted = 0x40;
  static constexpr u32 kMustMaintain = 0x80;
  static constexpr u32 kTried = 0x100;
  static constexpr u32 kDropCurrent = 0x200;
  static constexpr u32 kState0 = 0x1000;
  static constexpr u32 kState1 = 0x2000;
  static constexpr u32 kState2 = 0x4000;
  static constexpr u32 kStateBits = kState0 | kState1 | kState2;
  static constexpr u32 kCreationBits = 0x4002;
  static constexpr u32 kSelectors = 0xFFFFF000;
  // Stock words the scheduler writes.
  static constexpr u32 kAnswerWord = 0;
  static constexpr u32 kTaskWord = 1;
  static constexpr u32 kCommandWord = 2;
  static constexpr u32 kCostWord = 5;
  static constexpr u32 kInstanceWord = 15;
  static constexpr u32 kMaxUserInts = 1000;

  s32 command;
  u32 id;
  ScriptStock stock;
  ScriptSignal signal;
  u64 comLink;
  ScriptTask* previous;
  ScriptTask* next;
  u32 flags;
  f32 period;
  f32 timeLeft;
  ScriptTask* mother;
  ScriptTask* alternative;
  ScriptTask* firstChild;
  ScriptTask* lastChild;
  ScriptTask* nextSibling;
  f32 costSum;
  ScrModifier* adder;
  s32* userInts;
  s32 userIntCount;

  f32 OwnCost() const;
  void SetOwnCost(f32 cost);
  // 0, 1 or 2 from the state bits.
  s32 SubTreeState() const;
};

class ScriptTasks {
 public:
  static constexpr u32 kMaxTasks = 500;
  // SCR_TaskAdd's creation errors.
  static constexpr s32 kErrorNone = 0;
  static constexpr s32 kErrorLimit = 2;
  static constexpr s32 kErrorDuplicate = -1;
  static constexpr s32 kErrorDuplicateAbove = 1;

  // The live task of the handle, or null (null, freed or never made).
  static ScriptTask* FromHandle(u32 handle);
  static u32 Handle(const ScriptTask* task);

  // Recomputes the sub-tree states from task up its mother chain.
  static void RecomputeStates(ScriptTask* task);
  // Sets the deleted bit on every descendant not yet deleted (depth first).
  static void MarkDescendantsDeleted(ScriptTask* task);
  // Deleted bit, descendants deleted, states recomputed from the mother up.
  static void MarkDeleted(ScriptTask* task);

  // The process-wide abort word (SCR_TaskReset and the task limit set it).
  static bool Aborted();
  static void SetAbort(bool on);

  // The communication channels' release of a task's com link (the pair data of a link that
  // is still valid); called for every freed task whose link is not 0. None installed: a
  // freed task's link is simply forgotten.
  using ComLinkRelease = void (*)(u64 link);
  static void SetComLinkRelease(ComLinkRelease release);

  // The SCR_Task pairs, for the SCR_ library's registration.
  static const ScriptFunctionRecord* Pairs(u32* count);
};

class ScriptTaskScheduler {
 public:
  static constexpr u32 kEventEvaluate = 0x3EA0000;
  static constexpr u32 kEventRun = 0x3EB0000;

  // The per-frame pass (the last step of TrackRunner::Run).
  static void Run(ScrModifier* instance);
  // Frees every task of the instance; list, current task and count become empty.
  static void DeleteAll(ScrModifier* instance);
  // Unlinks the task from the list, its children, its ring and its mother; frees it.
  static void Free(ScriptTask* task);
  // The eligible task with the lowest cost sum, or null.
  static ScriptTask* ChooseCurrent(ScrModifier* instance);
  // Adds newCost - oldCost to the cost sum of the task and of every task below it.
  static void ShiftCost(ScriptTask* task, f32 oldCost, f32 newCost);
  // The instance hooks: the pass and the deletion of all tasks (restart: also clears the
  // abort word).
  static void InstallHooks();
};

// The natives of the SCR_Task functions (the adapters pop their arguments; a target
// instance that is not a script instance gets 0 / nothing).
u32 SCR_TaskAdd(Modifier* target, u32 mother, u32 alternative, s32 command, ScriptSignal* signal, ScriptStock* stock,
                f32 timer, u32 flags);
void SCR_TaskReset(Modifier* target);
s32 SCR_HasTask(Modifier* target);
s32 SCR_TaskNbGet(Modifier* target);
u32 SCR_TaskCurGet(Modifier* target);
s32 SCR_TaskAddErrorGet();
u32 SCR_TaskAddErrorTaskGet();
s32 SCR_TaskIsValid(Modifier* target, u32 task);
s32 SCR_TaskIDGet(u32 task);
u32 SCR_TaskMotherGet(u32 task);
Modifier* SCR_TaskAdderMdfGet(u32 task);
s32 SCR_TaskIsChildOf(u32 task, u32 ancestor);
s32 SCR_TaskHasChild(u32 task);
s32 SCR_TaskSubTreeStateGet(u32 task);
void SCR_TaskCommandSet(u32 task, s32 command);
void SCR_TaskStockGet(u32 task, ScriptStock* out);
void SCR_TaskStockSet(u32 task, ScriptStock* stock);
u64 SCR_TaskComLinkGet(u32 task);
void SCR_TaskComLinkSet(u32 task, u64 link);
void SCR_TaskEvalTimerSet(u32 task, f32 seconds);
void SCR_TaskChildMustMaintain(u32 task);
void SCR_TaskDeleteAllChilds(u32 task);
void SCR_TaskUserIntsMaxSet(u32 task, s32 count);
s32 SCR_TaskUserIntsMaxGet(u32 task);
void SCR_TaskUserIntsSet(u32 task, s32 index, s32 value);
s32 SCR_TaskUserIntsGet(u32 task, s32 index);
void SCR_TaskDBGNameSet(u32 task, const char* name);

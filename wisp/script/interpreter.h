// The action interpreter's records: the entry a context is running (its code, read
// position, constant pool and try records), the state that outlives one run (the
// unwinding state and the values set aside while unwinding, the count of actions run that
// paces the time checks, the failed flag) and the table of action handlers. Script calls
// do not recurse on the native stack: a call pushes the callee's context with its body
// queued, the caller's entry keeps its resume position, and the run takes the callee's
// entry next. Private to the script side of the player. Used under the player's lock.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class SecurityScope;

class ActionContext;
class ActionRun;
class ConstantPool;
class FunctionContext;
class MovieClip;
class Player;
struct InternedName;
struct StringNode;

// One executed Try action. Positions are offsets into the entry's code; catch and finally
// ranges are empty (start 0) when the block has none.
struct TryRecord {
  u32 tryStart = 0, tryEnd = 0;
  u32 catchStart = 0, catchEnd = 0;
  u32 finallyStart = 0, finallyEnd = 0;
  TryRecord* next = nullptr;          // the outer record
  InternedName* catchName = nullptr;  // one count held
  s32 catchRegister = -1;             // -1: the catch variable is a name
  u8 savedState = 0;                  // the unwinding state when the finally was entered
  bool inFinally = false;
  u32 depth = 0;                      // value-stack depth at the Try action
};

// The block of action code a context runs: where it reads, where it ends, what it resumes
// at after a callee's context has ended.
struct ActionEntry {
  FunctionContext* context = nullptr;
  bool ownsContext = false;  // the run pops the context when its code ends
  const u8* code = nullptr;
  u32 end = 0;               // bytes that may be read
  u32 position = 0;          // the action being run
  u32 next = 0;              // the action after it (jumps move it)
  MovieClip* clip = nullptr;
  MovieClip* setTarget = nullptr;  // the clip SetTarget chose (may be null) while targetSet
  bool targetSet = false;
  ConstantPool* pool = nullptr;  // one count held
  TryRecord* tries = nullptr;
  u32 skip = 0;              // actions still to skip (WaitForFrame)
  bool returned = false;
  bool called = false;       // an action pushed a callee's context
  // A function body runs inside its function's global holder; the holder it replaced
  // (one count) comes back when the entry retires.
  bool holderSwitched = false;
  SecurityScope* savedHolder = nullptr;
  u32 serial = 0;  // the run's count of entry starts at this one's: what the run decodes is kept per entry

  // The caller resumes at the action after the call.
  void SaveResume() { position = next; }
  // The low 32 bits of the address of an offset: the positions `with` ranges use.
  u32 Address(u32 offset) const { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(code) + offset); }
};

// What the interpreter keeps on the player between runs.
struct InterpreterState {
  enum Unwinding : u8 { kNormal = 0, kException = 1, kReturn = 2 };
  u8 unwinding = kNormal;
  std::vector<Value> saved;  // thrown values and kept return values, last set aside last
  u64 actionsRun = 0;  // every action dispatched, over all runs
  // Actions a push ran inside its own handler (a register step, the action taking its
  // literal): counted as run, but not in the pacing of the time checks.
  u64 actionsTaken = 0;
  bool failed = false;
  bool inUpdate = false;
  u32 (*clock)(void* user) = nullptr;  // the script clock (milliseconds), or the process clock
  void* clockUser = nullptr;
};

// What follows a comparison's answer: Nots (an odd count inverts it) and perhaps an If
// that takes the branch itself, so that nothing is pushed.
struct AnswerShape {
  u32 next = 0;    // the position after what is taken (with an If: when it does not branch)
  u32 branch = 0;  // with an If: its target
  bool invert = false;
  bool takesIf = false;
};

// A handler of one action code: data points at the action's operands (length bytes).
using ActionHandler = void (*)(ActionRun& run, ActionEntry& entry, const u8* data, u32 length);

// The table the interpreter dispatches through; codes without a handler are skipped.
ActionHandler* ActionHandlers();
// Fill the table with the arithmetic, comparison, string, object and clip actions, and
// with the URL and host-command actions.
void AddActionSet(ActionHandler* table);
void AddUrlActions(ActionHandler* table);

// One run of InterpretActions: the entries it has started, innermost last, and the four
// global registers used by code without local registers.
class ActionRun {
 public:
  explicit ActionRun(Player* player);
  ~ActionRun();
  ActionRun(const ActionRun&) = delete;
  ActionRun& operator=(const ActionRun&) = delete;

  // Runs the block and every callee it enters; false on a failed run or no memory.
  bool Run(const u8* code, u32 end, MovieClip* clip);

  Player& P() { return *m_Player; }
  InterpreterState& State();
  // The registers of the entry's context: its local ones, or the four global ones.
  Value* Register(ActionEntry& entry, u32 number);
  // All of them, and their count.
  Value* Registers(ActionEntry& entry, u32& count);
  // The clip actions target: the one SetTarget chose, else the entry's clip.
  MovieClip* Target(ActionEntry& entry) const;
  // Calls through the player's call routine and notes a callee's context for the run.
  bool CallAndNote(ActionEntry& entry, ScriptObject* thisObject, InternedName* name, s32 count, bool construct,
                   ScriptObject* function);
  // Pushes a frame-code context of its own queue for the run to take next.
  void EnterQueue(ActionEntry& entry, ActionContext* context);
  // The string node of a text the code pushes (length bytes with its NUL), shared by the
  // pushes of one run: a node is kept per code address while its text still matches.
  // The run keeps one count; null on no memory.
  StringNode* LiteralNode(const u8* text, u32 length);
  void SaveValue(Value& value);
  bool PopSavedValue(Value& out);
  void DropSavedValue();

  // A register compared with a number literal, decoded with the Nots and the If after it.
  struct FusedCompare {
    u8 source = 0;       // the register
    bool less = false;   // Less2 (register < literal) rather than Greater
    double literal = 0;
    AnswerShape answer;
  };
  // A run of number pushes and arithmetic that starts with a push of a register (see
  // actionset.cpp), decoded into operations on numbered slots: the registers it reads are
  // loaded into their slots first, each literal has a slot of its own, and each arithmetic
  // action, Increment and Decrement writes a slot of its own from two others. A StoreRegister
  // (with the Pop after it or without) names the slot its register takes, and what the pushes
  // leave is a list of slots; a comparison for an If of the top two may end it.
  struct NumberRun {
    // The operations, lower op top, in the order of the arithmetic actions' operations;
    // kModuloInteger is a remainder by a literal integer that 32-bit arithmetic takes.
    enum Op : u8 { kAdd, kSubtract, kMultiply, kDivide, kModulo, kModuloInteger };
    struct Step {
      u8 op, to, lower, top;
    };
    static constexpr u32 kMaxSteps = 16;
    static constexpr u32 kMaxSlots = 32;
    static constexpr u32 kMaxInputs = 8;
    static constexpr u32 kMaxStores = 4;
    static constexpr u32 kMaxHeld = 16;
    u8 steps;
    u8 inputs;
    u8 stores;
    u8 left;             // the values it leaves on the stack
    u8 slotCount;
    u8 lastRegister;     // the highest register it reads or stores
    u8 depth;            // the most values its pushes would hold at once
    u8 taken;            // the actions counted as taken
    bool compares;       // a comparison for an If ends it
    bool less;           // Less2 (lower < top) rather than Greater
    u8 lower, top;       // the compared slots
    AnswerShape answer;
    u32 next;            // without a comparison: the position after it
    Step step[kMaxSteps];
    u8 inputRegister[kMaxInputs], inputSlot[kMaxInputs];
    u8 storeRegister[kMaxStores], storeSlot[kMaxStores];
    u8 leftSlot[kMaxHeld];  // bottom first
    // The literals in their slots; the others are written as it runs (nothing it does runs
    // script, so one run's slots serve it alone).
    double slots[kMaxSlots];
  };
  // A push that starts with a register, decoded with the actions it takes in (see the push
  // handler): kept per code address for the entry that decoded it, as the code it reads
  // stays while its entry runs.
  struct FusedPush {
    enum Kind : u8 { kNone, kStep, kCompare, kNumbers };
    const u8* at = nullptr;  // the push's operands
    u32 serial = 0;          // the entry that decoded it
    Kind kind = kNone;
    u8 source = 0;        // kStep: the register pushed
    u8 target = 0;        // kStep: the register stored to
    bool up = false;      // kStep: Increment rather than Decrement
    u8 taken = 0;         // kStep: the actions taken with the push
    bool loops = false;   // kStep: its jump goes back to a comparison for an If, decoded as `compare`
    u32 next = 0;         // kStep: the position after the Pop, or the target of a Jump after it
    const u8* body = nullptr;  // kStep that loops: the operands of a push of a register the head falls into
    u32 bodyNext = 0;          // and the position after that push
    FusedCompare compare;  // kCompare: the comparison; kStep: the one at the head it goes back to
    NumberRun* numbers = nullptr;  // kNumbers: the run, in the slot's place of NumberRunOf
  };
  FusedPush& FusedSlot(const u8* at) {
    // Fibonacci hashing: the top bits of the product keep nearby addresses apart.
    return m_Fused[(static_cast<u32>(reinterpret_cast<std::uintptr_t>(at)) * 0x9E3779B1u) >> kFusedShift];
  }
  // The number run of a slot, made with the first one the run decodes; null on no memory.
  NumberRun* NumberRunOf(const FusedPush& slot) {
    if (!m_Numbers) m_Numbers = new (std::nothrow) NumberRun[kFusedSlots];
    return m_Numbers ? &m_Numbers[&slot - m_Fused] : nullptr;
  }

 private:
  enum class Stop { kEnded, kCalled, kFailed };
  bool StartEntry(FunctionContext* context, bool owns, const u8* code, u32 end, MovieClip* clip);
  // The next entry of the top context's queue, or the end of that context.
  bool TakeQueuedEntry();
  Stop RunEntry(ActionEntry& entry);
  // Try records and unwinding at the head of an action; false when the code ends here.
  bool TryBookkeeping(ActionEntry& entry);
  void EnterFinally(ActionEntry& entry, TryRecord* record);
  void EnterCatch(ActionEntry& entry, TryRecord* record);
  void RemoveTry(ActionEntry& entry);
  void EndEntry(ActionEntry* entry);
  // Entries come from the spares of ended ones.
  ActionEntry* NewEntry();
  void RetireEntry(ActionEntry* entry);

  struct LiteralSlot {
    const u8* at = nullptr;
    StringNode* node = nullptr;  // one count held
  };
  static constexpr u32 kLiteralSlots = 64;
  static constexpr u32 kFusedShift = 27;
  static constexpr u32 kFusedSlots = 1u << (32 - kFusedShift);

  Player* m_Player;
  std::vector<ActionEntry*> m_Entries;
  static constexpr u32 kMaxSpares = 16;
  ActionEntry* m_Spares[kMaxSpares] = {};
  u32 m_SpareCount = 0;
  LiteralSlot m_Literals[kLiteralSlots];
  FusedPush m_Fused[kFusedSlots];
  NumberRun* m_Numbers = nullptr;  // one per slot
  u32 m_Serial = 0;
  Value m_Registers[4];
  u32 m_BaseContexts = 0;
};

}  // namespace Wisp

// The handlers of the control actions (pushes, jumps, pools, function definitions, calls,
// returns, exceptions, with blocks, registers) and of the variable, timeline and
// arithmetic actions the control flow is built from. The interpreter skips codes without
// a handler by their length.
#include <cstring>
#include <new>

#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/streamreader.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/actionsupport.h"
#include "wisp/script/interpreter.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"

namespace Wisp {

// Inside the unity build the handlers keep to a namespace of their own.
namespace {
namespace control {

using namespace actions;
using actions::Pop;

// Skips size bytes after the action; a block running past the end ends the code.
void SkipBlock(ActionEntry& e, u32 size) { e.next = size > e.end - e.next ? e.end : e.next + size; }

// Control actions.

using FusedPush = ActionRun::FusedPush;
using FusedCompare = ActionRun::FusedCompare;

// Decodes a push of a register and a number literal for the Less2 or Greater at `after`,
// with the Nots and the If after that (the code of `while (r < n)`). False for any other.
bool DecodeFusedCompare(const ActionEntry& e, const u8* d, u32 n, u32 after, FusedCompare& compare) {
  const u8* code = e.code;
  double literal = 0;
  if (n == 7 && d[0] == 4 && d[2] == 7) {
    literal = static_cast<s32>(ReadU32(d + 3));
  } else if (n == 11 && d[0] == 4 && d[2] == 6) {
    literal = ReadPushDouble(d + 3);
  } else {
    return false;
  }
  if (literal != literal || after >= e.end || (code[after] != 0x48 && code[after] != 0x67)) return false;
  compare.source = d[1];
  compare.less = code[after] == 0x48;
  compare.literal = literal;
  compare.answer = ReadAnswerShape(e, after + 1);
  return true;
}

// Decodes a push that starts with a register with the actions it takes in, from the code
// alone: a register pushed alone and stepped back into a register (Push r, Increment or
// Decrement, StoreRegister s, Pop: the code of r++ and of s = r + 1), a register compared
// with a literal, or a run of number pushes and arithmetic. A Jump after a step, the back
// edge of a counted loop, goes with it, and so does the comparison for an If at the loop's
// head it goes back to. Any other push decodes as none.
void DecodeFusedPush(ActionRun& run, const ActionEntry& e, const u8* d, u32 n, FusedPush& slot) {
  slot = FusedPush();
  slot.at = d;
  slot.serial = e.serial;
  const u8* code = e.code;
  const u32 at = e.next;
  const bool step = n == 2 && e.end - at >= 6 && (code[at] == 0x50 || code[at] == 0x51) && code[at + 1] == 0x87 &&
                    code[at + 2] == 1 && code[at + 3] == 0 && code[at + 5] == 0x17;
  if (!step) {
    if (DecodeFusedCompare(e, d, n, at, slot.compare)) {
      slot.kind = FusedPush::kCompare;
    } else if (ActionRun::NumberRun* numbers = run.NumberRunOf(slot); numbers && DecodeNumberRun(e, d, n, *numbers)) {
      slot.kind = FusedPush::kNumbers;
      slot.numbers = numbers;
    }
    return;
  }
  slot.kind = FusedPush::kStep;
  slot.source = d[1];
  slot.up = code[at] == 0x50;
  slot.target = code[at + 4];
  slot.next = at + 6;
  slot.taken = 2;  // the step and the store (its Pop goes with it, as in StoreRegister)
  if (e.end - slot.next < 5 || code[slot.next] != 0x99 || ReadU16(code + slot.next + 1) != 2) return;
  slot.next = BranchTarget(e, slot.next + 5, code + slot.next + 3);
  slot.taken = 3;
  const u32 head = slot.next;
  if (e.end - head < 3 || code[head] != 0x96) return;
  const u32 length = ReadU16(code + head + 1);
  if (length > e.end - head - 3) return;
  slot.loops = DecodeFusedCompare(e, code + head + 3, length, head + 3 + length, slot.compare) &&
               slot.compare.answer.takesIf;
  const u32 body = slot.compare.answer.next;
  // A body that is this step itself is left to the dispatch: one turn a dispatch.
  if (!slot.loops || body >= e.end || e.end - body < 5 || code[body] != 0x96 || code[body + 3] != 4 ||
      code + body + 3 == d)
    return;
  const u32 bodyLength = ReadU16(code + body + 1);
  if (bodyLength < 2 || bodyLength > e.end - body - 3) return;
  slot.body = code + body + 3;
  slot.bodyNext = body + 3 + bodyLength;
}

// A decoded comparison, while its register holds a number other than NaN: its answer goes
// to the Nots and the If after it.
bool RunFusedCompare(ActionRun& run, ActionEntry& e, const FusedCompare& compare) {
  const Value* reg = run.Register(e, compare.source);
  if (!reg || reg->GetTag() > Value::kNumber) return false;
  const double b = reg->GetNumber();
  if (b != b) return false;
  run.State().actionsTaken += 1;
  TakeAnswer(run.P(), e, compare.answer, compare.less ? b < compare.literal : compare.literal < b);
  return true;
}

// The loop's body that a step's head falls into, when its push was decoded as a number
// run: it runs at once, as the dispatch to its push would run it.
[[gnu::noinline]] void RunFusedBody(ActionRun& run, ActionEntry& e, const FusedPush& step) {
  const FusedPush& body = run.FusedSlot(step.body);
  if (body.at != step.body || body.serial != e.serial || body.kind != FusedPush::kNumbers) return;
  const u32 at = e.next;
  e.next = step.bodyNext;
  if (RunNumberRun(run, e, *body.numbers))
    run.State().actionsTaken += 1;  // the body's push
  else
    e.next = at;
}

// Runs a decoded push while its register holds what the shortcut needs: an inline integer
// that stays one for a step, a number other than NaN for a comparison. The step's target
// register takes the result and the stack is left as it was; the comparison's answer goes
// to the Nots and the If after it. A step that goes back to the head of a counted loop
// runs the head's comparison too, as the push there would. Outside try blocks and ranged
// scopes, whose bookkeeping runs between actions; false leaves the actions to run one by
// one.
bool RunFusedPush(ActionRun& run, ActionEntry& e, const FusedPush& slot) {
  if (e.tries || e.context->chain.RangedCount()) return false;
  if (slot.kind == FusedPush::kCompare) return RunFusedCompare(run, e, slot.compare);
  if (slot.kind == FusedPush::kNumbers) return RunNumberRun(run, e, *slot.numbers);
  Value* from = run.Register(e, slot.source);
  Value* to = run.Register(e, slot.target);
  if (!from || !to || from->GetTag() != Value::kInteger) return false;
  const u32 payload = from->word >> 3;
  if (slot.up ? payload >= Value::kMaxInline : payload == 0) return false;
  const u32 word = slot.up ? from->word + 8 : from->word - 8;
  to->Release(run.P().GetContext());
  to->word = word;
  e.next = slot.next;
  run.State().actionsTaken += slot.taken;
  if (slot.loops && !run.P().Aborted() && RunFusedCompare(run, e, slot.compare)) {
    run.State().actionsTaken += 1;  // the push at the head
    if (slot.body && e.next == slot.compare.answer.next) RunFusedBody(run, e, slot);
  }
  return true;
}

// Pushes the variable of that name (undefined when there is none or no name).
void ReadVariable(ActionRun& run, ActionEntry& e, InternedName* name) {
  Player& p = run.P();
  Value out;
  if (name) p.GetVariable(run.Target(e), name, out, nullptr, Player::kAllowResolve);
  p.PushValueMove(out);
  out.Release(p.GetContext());
}

// Pops the object and pushes its member named by the name value, turned into a name only
// when there is an object, or by the interned name; undefined when it is no object.
void ReadMember(Player& p, const Value* nameValue, InternedName* name) {
  Context* heap = p.GetContext();
  Value target = Pop(p);
  Value out;
  ScriptObject* object = p.ToObject(target);
  InternedName* interned = nullptr;
  if (object && nameValue) {
    interned = p.ValueToName(*nameValue);
  } else if (object && name) {
    interned = name;
    name->AddRef();
  }
  if (interned) p.GetMember(object, interned, out, Player::kAllowResolve);
  p.PushValueMove(out);
  out.Release(heap);
  InternedName::Release(interned);
  if (object) object->Release();
  target.Release(heap);
}

// A text pushed last and read at once by the GetVariable or GetMember after it names the
// variable or member through its node's interned name, without becoming a value on the
// stack. Outside try blocks and ranged scopes, as the other actions taken with a push, and
// only while the push would have found room on the stack. Out of line, so that the pushes
// of the other loops keep their shape.
[[gnu::noinline]] bool TakeNameLiteral(ActionRun& run, ActionEntry& e, StringNode* node) {
  const u32 at = e.next;
  if (at >= e.end || (e.code[at] != 0x1C && e.code[at] != 0x4E)) return false;
  if (e.tries || e.context->chain.RangedCount()) return false;
  Player& p = run.P();
  if (p.Aborted() || p.StackDepth() >= p.StackCapacity()) return false;
  InternedName* name = node->GetInternedName(&p);
  if (!name) return false;
  name->AddRef();  // the read may run script
  e.next = at + 1;
  run.State().actionsTaken += 1;
  if (e.code[at] == 0x1C)
    ReadVariable(run, e, name);
  else
    ReadMember(p, nullptr, name);
  InternedName::Release(name);
  return true;
}

// Pushes the items one by one.
[[gnu::noinline]] void PushItems(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  u32 i = 0;
  while (i < n && !p.Aborted()) {
    const u8 type = d[i++];
    const u32 left = n - i;
    Value v;
    switch (type) {
      case 0: {
        const u32 length = TextLength(d + i, left);
        if (!length) return;
        StringNode* node = length > 1 ? run.LiteralNode(d + i, length) : nullptr;
        i += length;
        if (node && i == n && TakeNameLiteral(run, e, node)) return;
        if (node)
          v.InitString(node);
        else
          v.SetString(heap, reinterpret_cast<const char*>(d + i - length), length - 1);
        break;
      }
      case 1: {
        if (left < 4) return;
        const float f = ReadPushFloat(d + i);
        i += 4;
        if (i == n && ApplyNumberLiteral(run, e, f)) return;
        v.SetNumber(heap, f);
        break;
      }
      case 2: v.word = Value::kNull; break;
      case 3: break;
      case 4:
        // A register's copy goes onto the stack directly.
        if (left < 1) return;
        if (Value* r = run.Register(e, d[i++])) {
          p.PushValue(*r);
          continue;
        }
        break;
      case 5:
        if (left < 1) return;
        v.SetBoolean(heap, d[i++] != 0);
        break;
      case 6: {
        if (left < 8) return;
        const double x = ReadPushDouble(d + i);
        i += 8;
        if (i == n && ApplyNumberLiteral(run, e, x)) return;
        v.SetNumber(heap, x);
        break;
      }
      case 7: {
        if (left < 4) return;
        const s32 x = static_cast<s32>(ReadU32(d + i));
        if (i + 4 == n && ApplyNumberLiteral(run, e, x)) return;
        if (x >= 0 && static_cast<u32>(x) <= Value::kMaxInline)
          v.word = static_cast<u32>(x) << 3;
        else
          v.SetInteger(heap, x);
        i += 4;
        break;
      }
      case 8:
        if (left < 1) return;
        if (e.pool) e.pool->GetEntry(d[i], v);
        ++i;
        break;
      case 9:
        if (left < 2) return;
        if (e.pool) e.pool->GetEntry(ReadU16(d + i), v);
        i += 2;
        break;
      default:
        break;  // an unknown item pushes undefined
    }
    p.PushValueMove(v);
    v.Release(heap);
  }
}

// A push that starts with a register is decoded once and run with the actions it takes in
// where it can; the others, and those that cannot, are pushed item by item.
void Push(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  if (n >= 2 && d[0] == 4) {
    FusedPush& slot = run.FusedSlot(d);
    if (slot.at != d || slot.serial != e.serial) DecodeFusedPush(run, e, d, n, slot);
    if (slot.kind != FusedPush::kNone && RunFusedPush(run, e, slot)) return;
  }
  PushItems(run, e, d, n);
}

void Pop(ActionRun& run, ActionEntry&, const u8*, u32) {
  if (run.P().StackDepth()) run.P().DropValue();
}

void Jump(ActionRun&, ActionEntry& e, const u8* d, u32 n) { Branch(e, d, n); }

void If(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  if (p.StackDepth() && IsBoolean(p.TopValue())) {
    // A comparison's answer: no conversion.
    if (p.TopValue().word == Value::kTrue) Branch(e, d, n);
    p.DropValue();
    return;
  }
  Value condition = Pop(p);
  if (p.ToBoolean(condition)) Branch(e, d, n);
  condition.Release(p.GetContext());
}

void DefineConstantPool(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  ConstantPool* pool = ConstantPool::Create(&p);
  // A pool that cannot be read, or has no entries, stops the movie.
  if (!pool || !pool->Parse(nullptr, d, static_cast<s32>(n)) || pool->EntryCount() == 0) {
    ConstantPool::Release(pool);
    p.Abort();
    return;
  }
  ConstantPool::Release(e.pool);
  e.pool = pool;
}

void DefineFunction(ActionRun& run, ActionEntry& e, const u8* d, u32 n, bool extended) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  const u32 nameLength = TextLength(d, n);
  // The body's length is the last word of the header; a body past the block's end defines
  // nothing and ends the block.
  if (!nameLength || n - nameLength < 2) {
    e.next = e.end;
    return;
  }
  const u32 codeSize = ReadU16(d + n - 2);
  if (codeSize > e.end - e.next) {
    e.next = e.end;
    return;
  }
  const u8* body = d + nameLength;
  const u32 total = n - nameLength + codeSize;
  ScriptFunction* function = ScriptFunction::Create(&p);
  e.next += codeSize;
  if (!function) return;
  // Code outside every movie the player knows is copied into the function.
  MovieData* defining = p.FindLoadedMovie(body, total);
  MovieData copy;
  if (!defining) {
    copy.start = body;
    copy.length = total;
    defining = &copy;
  }
  function->SetBody(body, 0, static_cast<s32>(total), e.pool, defining, &e.context->chain,
                    extended ? Player::kDefineFunction2 : 0, &p);
  if (e.pool) e.pool->ConvertAll();
  // Its prototype object, whose constructor is the function.
  Value self;
  self.InitObject(heap, function);
  if (ScriptObject* prototype = p.CreateObject()) {
    Value proto;
    proto.InitObject(heap, prototype);
    prototype->SetMember(p.Name(ScriptCore::kConstructor), self, false, ScriptObject::kHidden, 0);
    function->SetMember(p.Name(ScriptCore::kPrototype), proto, false, ScriptObject::kHidden, 1);
    proto.Release(heap);
    prototype->Release();
  }
  function->Release();
  const char* name = reinterpret_cast<const char*>(d);
  if (!*name) {
    p.PushValueMove(self);
  } else if (e.context->callKind) {
    if (ScriptObject* activation = e.context->EnsureActivation()) activation->SetMemberByName(name, self, false, 0, 1);
  } else {
    InternedName* interned = p.InternName(name);
    if (interned) p.SetVariable(run.Target(e), interned, self, 0, false);
    InternedName::Release(interned);
  }
  self.Release(heap);
}

void DefineFunction1(ActionRun& run, ActionEntry& e, const u8* d, u32 n) { DefineFunction(run, e, d, n, false); }
void DefineFunction2(ActionRun& run, ActionEntry& e, const u8* d, u32 n) { DefineFunction(run, e, d, n, true); }

// The argument count below a call's name or object; negative counts fail the run. A count
// above the values on the stack takes the values there, so no call sets up more arguments
// than the code pushed.
bool PopCount(Player& p, s32& count) {
  Value v = Pop(p);
  const double number = p.ToNumber(v);
  v.Release(p.GetContext());
  const s64 wanted = TruncateClamped(number);
  if (wanted < 0) {
    p.Fail(Player::kErrorBadCall);
    return false;
  }
  count = static_cast<s32>(wanted > p.StackDepth() ? p.StackDepth() : wanted);
  return true;
}

void CallByName(ActionRun& run, ActionEntry& e, bool construct) {
  Player& p = run.P();
  Value name = Pop(p);
  s32 count = 0;
  if (PopCount(p, count)) {
    InternedName* interned = p.ValueToName(name);
    run.CallAndNote(e, nullptr, interned, count, construct, nullptr);
    InternedName::Release(interned);
  }
  name.Release(p.GetContext());
}

void CallFunctionAction(ActionRun& run, ActionEntry& e, const u8*, u32) { CallByName(run, e, false); }
void NewObjectAction(ActionRun& run, ActionEntry& e, const u8*, u32) { CallByName(run, e, true); }

void CallMethodOf(ActionRun& run, ActionEntry& e, bool construct) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  Value name = Pop(p);
  Value target = Pop(p);
  s32 count = 0;
  if (PopCount(p, count)) {
    ScriptObject* object = p.ToObject(target);
    const u32 type = name.GetType();
    if (type == Value::kUndefined || (type == Value::kString && !*name.GetStringText())) {
      // No method name: the object itself is called.
      run.CallAndNote(e, nullptr, nullptr, count, construct, object);
      if (!object) p.PushValue(Value());
    } else if (!object) {
      for (s32 i = 0; i < count && p.StackDepth(); ++i) p.DropValue();
      p.PushValue(Value());
    } else {
      InternedName* interned = p.ValueToName(name);
      run.CallAndNote(e, object, interned, count, construct, nullptr);
      InternedName::Release(interned);
    }
    if (object) object->Release();
  }
  name.Release(heap);
  target.Release(heap);
}

void CallMethodAction(ActionRun& run, ActionEntry& e, const u8*, u32) { CallMethodOf(run, e, false); }
void NewMethodAction(ActionRun& run, ActionEntry& e, const u8*, u32) { CallMethodOf(run, e, true); }

// Runs the DoAction blocks of a frame of a clip before the code that called it.
void CallFrame(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value frameValue = Pop(p);
  char* text = p.ValueToString(frameValue);
  frameValue.Release(p.GetContext());
  DisplayList* list = p.AttachedDisplayList();
  if (list && list->ContextCount() >= p.CallDepthLimit()) {
    MemFree(text);
    p.Abort();
    return;
  }
  s32 frame = -1;
  MovieClip* clip = text ? p.ResolveFrame(text, run.Target(e), &frame) : nullptr;
  MemFree(text);
  if (!clip || !clip->Data() || frame < 0 || !list) return;
  const MovieClip* root = clip->Root() ? clip->Root() : clip;
  const u32 end = root->DeclaredLength() > 0 && static_cast<u32>(root->DeclaredLength()) <= root->Filled()
                      ? static_cast<u32>(root->DeclaredLength())
                      : root->Filled();
  auto* queue = new (std::nothrow) FrameQueue();
  if (!queue) return;
  StreamReader reader(clip->Data(), nullptr, clip->TagsStart(), end, -1);
  s32 shown = 0;
  for (;;) {
    const s32 code = reader.ReadTagHeader(end);
    if (code < 0) {
      delete queue;
      p.Fail(Player::kErrorBadCall);
      return;
    }
    if (code == 0) break;
    if (code == 1) {
      if (shown++ == frame) break;
    } else if (code == 12 && shown == frame) {
      const u32 body = reader.Position();
      queue->Append(clip->Data() + body, static_cast<s32>(body), clip, -1, nullptr, reader.TagRemaining());
    }
    reader.ToTagEnd();
  }
  if (queue->Empty()) {
    delete queue;
    return;
  }
  auto* context = new (std::nothrow) FunctionContext(&p, p.GetContext());
  if (!context) {
    delete queue;
    return;
  }
  context->SetQueue(queue, true);
  run.EnterQueue(e, context);
}

void Return(ActionRun& run, ActionEntry& e, const u8*, u32) {
  InterpreterState& s = run.State();
  TryRecord* r = e.tries;
  if (r && !r->inFinally) {
    // The finally blocks run first; the try bookkeeping then ends the code.
    s.unwinding = InterpreterState::kReturn;
    return;
  }
  if (r && r->inFinally) {
    if (r->savedState == InterpreterState::kException) run.DropSavedValue();
    r->savedState = InterpreterState::kNormal;
    s.unwinding = InterpreterState::kNormal;
  } else if (s.unwinding == InterpreterState::kException) {
    s.unwinding = InterpreterState::kNormal;
    run.DropSavedValue();
  }
  e.returned = true;
}

void Throw(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  InterpreterState& s = run.State();
  u8 interrupted = s.unwinding;
  if (e.tries && e.tries->inFinally) {
    interrupted = e.tries->savedState;
    TryRecord* r = e.tries;
    e.tries = r->next;
    InternedName::Release(r->catchName);
    delete r;
  }
  Value thrown = Pop(p);
  // A throw inside a finally replaces what the finally interrupted.
  if (interrupted == InterpreterState::kReturn && p.StackDepth()) p.DropValue();
  if (interrupted == InterpreterState::kException) run.DropSavedValue();
  run.SaveValue(thrown);
  thrown.Release(p.GetContext());
  s.unwinding = InterpreterState::kException;
}

void Try(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  if (n < 7) return;
  const u8 flags = d[0];
  auto* r = new (std::nothrow) TryRecord();
  if (!r) {
    p.Fail(1);
    return;
  }
  const u32 trySize = ReadU16(d + 1), catchSize = ReadU16(d + 3), finallySize = ReadU16(d + 5);
  r->tryStart = e.next;
  r->tryEnd = e.next + trySize;
  if (flags & 1) {
    r->catchStart = r->tryEnd;
    r->catchEnd = r->tryEnd + catchSize;
  }
  if (flags & 2) {
    r->finallyStart = r->tryEnd + catchSize;
    r->finallyEnd = r->finallyStart + finallySize;
  }
  if (flags & 4) {
    if (n > 7) r->catchRegister = d[7];
  } else if (TextLength(d + 7, n - 7)) {
    r->catchName = p.InternName(reinterpret_cast<const char*>(d + 7));
  }
  r->depth = p.StackDepth();
  r->next = e.tries;
  e.tries = r;
}

void With(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  const u32 size = n >= 2 ? ReadU16(d) : 0;
  Value v = Pop(p);
  const u32 type = v.Inner().GetType();
  ScriptObject* object = type == Value::kObject || type == Value::kClip ? p.ToObject(v) : nullptr;
  v.Release(p.GetContext());
  ScopeChain& chain = e.context->chain;
  if (!object || chain.IsFull()) {
    // Numbers, strings and a full chain skip the block.
    if (object) object->Release();
    SkipBlock(e, size);
    return;
  }
  if (ScriptObjectHandle* handle = ScriptObjectHandle::Create(&p, object)) {
    handle->rangeStart = e.Address(e.next);
    handle->rangeEnd = e.Address(e.next + size);
    chain.PushHandle(handle);
    ScriptObjectHandle::Release(handle);
  }
  object->Release();
}

void StoreRegister(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  Value* r = n ? run.Register(e, d[0]) : nullptr;
  if (!r) return;
  if (e.next < e.end && e.code[e.next] == 0x17) {
    // Followed by Pop: the value moves into the register and the Pop is skipped.
    Value top = Pop(p);
    r->Move(heap, top);
    ++e.next;
    return;
  }
  // A copy of the top, straight from its slot (a double into the register's own block when
  // both hold one).
  if (p.StackDepth()) {
    if (!r->CopyDoubleInPlace(p.TopValue())) r->Assign(heap, p.TopValue());
  } else {
    r->Release(heap);
  }
}

// Variables, the timeline and arithmetic.

void GetVariableAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value name = Pop(p);
  InternedName* interned = p.ValueToName(name);
  ReadVariable(run, e, interned);
  InternedName::Release(interned);
  name.Release(p.GetContext());
}

void SetVariableAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value value = Pop(p);
  Value name = Pop(p);
  InternedName* interned = p.ValueToName(name);
  if (interned) p.SetVariable(run.Target(e), interned, value, 0, true);
  value.Release(p.GetContext());
  InternedName::Release(interned);
  name.Release(p.GetContext());
}

void GetMemberAction(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Value name = Pop(p);
  ReadMember(p, &name, nullptr);
  name.Release(p.GetContext());
}

void DefineLocal(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value value = Pop(p);
  Value name = Pop(p);
  InternedName* interned = p.ValueToName(name);
  ScriptObject* activation = e.context->callKind ? e.context->EnsureActivation() : nullptr;
  if (interned && activation)
    activation->SetMember(interned, value, false, 0, 1);
  else if (interned)
    p.SetVariable(run.Target(e), interned, value, 0, false);
  value.Release(p.GetContext());
  InternedName::Release(interned);
  name.Release(p.GetContext());
}

struct HandlerTable {
  ActionHandler handlers[256] = {};
  HandlerTable() {
    AddActionSet(handlers);
    AddUrlActions(handlers);
    handlers[0x17] = &Pop;
    handlers[0x1C] = &GetVariableAction;
    handlers[0x1D] = &SetVariableAction;
    handlers[0x2A] = &Throw;
    handlers[0x3C] = &DefineLocal;
    handlers[0x3D] = &CallFunctionAction;
    handlers[0x40] = &NewObjectAction;
    handlers[0x3E] = &Return;
    handlers[0x4E] = &GetMemberAction;
    handlers[0x52] = &CallMethodAction;
    handlers[0x53] = &NewMethodAction;
    handlers[0x87] = &StoreRegister;
    handlers[0x88] = &DefineConstantPool;
    handlers[0x8E] = &DefineFunction2;
    handlers[0x8F] = &Try;
    handlers[0x94] = &With;
    handlers[0x96] = &Push;
    handlers[0x99] = &Jump;
    handlers[0x9B] = &DefineFunction1;
    handlers[0x9D] = &If;
    handlers[0x9E] = &CallFrame;
  }
};

}  // namespace control
}  // namespace

ActionHandler* ActionHandlers() {
  static control::HandlerTable table;
  return table.handlers;
}

}  // namespace Wisp

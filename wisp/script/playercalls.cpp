// Function calls: native handlers run at once; script functions get an activation
// object, their arguments and preloaded registers, and their body is queued on a context
// of the display list for the caller to run. Constructions, super calls, the arguments
// object, broadcasts and the script objects of new clips go through the same routine.
#include <cstdint>
#include <cstring>
#include <new>

#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/sanitizer.h"
#include "wisp/script/hostbridge.h"
#include "wisp/script/interpreter.h"
#include "wisp/script/intervaltimers.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"

namespace Wisp {

namespace {

// Reads a function's header without passing its body's end.
struct HeaderReader {
  const u8* p;
  u32 left;
  bool ok = true;

  u32 U8() {
    if (left < 1) return Fail();
    --left;
    return *p++;
  }
  u32 U16() {
    if (left < 2) return Fail();
    const u32 v = p[0] | (static_cast<u32>(p[1]) << 8);
    p += 2;
    left -= 2;
    return v;
  }
  const char* String() {
    const void* end = left ? std::memchr(p, 0, left) : nullptr;
    if (!end) {
      Fail();
      return "";
    }
    const char* text = reinterpret_cast<const char*>(p);
    const u32 n = static_cast<u32>(static_cast<const u8*>(end) - p) + 1;
    p += n;
    left -= n;
    return text;
  }
  u32 Fail() {
    ok = false;
    left = 0;
    return 0;
  }
};

Value* AllocateValues(Context* heap, u32 count) {
  if (!count) return nullptr;
  auto* values = static_cast<Value*>(heap->Allocate(sizeof(Value) * count));
  if (values)
    for (u32 i = 0; i < count; ++i) new (values + i) Value();
  return values;
}

void FreeValues(Context* heap, Value* values, u32 count) {
  if (!values) return;
  for (u32 i = 0; i < count; ++i) values[i].Release(heap);
  MemFree(values);
}

bool RunCallHook(ScriptCore* core, ScriptObject* thisObject, const Value& function, Value* arguments, u32 count,
                 Value& result, void*) {
  return static_cast<Player*>(core)->CallValue(thisObject, function, arguments, count, result);
}

// True when a text names `this`, `arguments` or `super`, in any case and as any part of a
// path: a look-up of it may reach the activation's own members.
bool NamesCallMember(const u8* text, u32 n) {
  static const char* const kNames[] = {"this", "arguments", "super"};
  for (const char* name : kNames) {
    const u32 k = static_cast<u32>(std::strlen(name));
    for (u32 i = 0; i + k <= n; ++i) {
      u32 j = 0;
      while (j < k && (text[i + j] | 0x20) == name[j]) ++j;
      if (j == k) return true;
    }
  }
  return false;
}

// Whether action code may read `this`, `arguments` or `super` by name. A name an action
// takes from the stack counts as known only when a literal text pushed earlier in the same
// straight run of code put it there; a computed name, a pool entry, a register, a jump into
// the run or into an action's operands, and every action that makes scopes, functions or
// enumerations count as a possible read.
bool MayReadCallNames(const u8* code, u32 size) {
  constexpr u32 kMaxTargets = 64;
  u32 targets[kMaxTargets];
  bool reached[kMaxTargets] = {};
  u32 targetCount = 0;
  auto actionAt = [&](u32 at, u32& length, u32& data) {
    length = 0;
    data = at + 1;
    if (code[at] < 0x80) return true;
    if (size - at < 3) return false;
    length = code[at + 1] | (static_cast<u32>(code[at + 2]) << 8);
    data = at + 3;
    return length <= size - data;
  };
  // The jump targets inside the code.
  for (u32 at = 0, length, data; at < size && code[at]; at = data + length) {
    if (!actionAt(at, length, data)) break;
    if ((code[at] == 0x99 || code[at] == 0x9D) && length >= 2) {
      const s64 target = static_cast<s64>(data + length) + static_cast<s16>(code[data] | (code[data + 1] << 8));
      if (target < 0 || target >= static_cast<s64>(size)) continue;
      if (targetCount == kMaxTargets) return true;
      targets[targetCount++] = static_cast<u32>(target);
    }
  }
  // The stack of the run: true for a known literal that names none of the three.
  constexpr u32 kDepth = 32;
  bool known[kDepth];
  u32 depth = 0;
  auto push = [&](bool k) {
    if (depth == kDepth) {
      std::memmove(known, known + 1, kDepth - 1);
      --depth;
    }
    known[depth++] = k;
  };
  auto pop = [&] { return depth ? known[--depth] : false; };
  for (u32 at = 0, length, data; at < size && code[at]; at = data + length) {
    for (u32 t = 0; t < targetCount; ++t)
      if (targets[t] == at) {
        reached[t] = true;
        depth = 0;
      }
    if (!actionAt(at, length, data)) break;
    const u8 op = code[at];
    const u8* d = code + data;
    switch (op) {
      case 0x96:
        for (u32 i = 0; i < length;) {
          const u8 type = d[i++];
          const u32 left = length - i;
          u32 skip = 0;
          bool literal = false;
          if (type == 0) {
            const void* nul = left ? std::memchr(d + i, 0, left) : nullptr;
            if (!nul) break;
            skip = static_cast<u32>(static_cast<const u8*>(nul) - (d + i)) + 1;
            literal = !NamesCallMember(d + i, skip - 1);
          } else if (type == 1 || type == 7) {
            skip = 4;
          } else if (type == 6) {
            skip = 8;
          } else if (type == 4 || type == 5 || type == 8) {
            skip = 1;
          } else if (type == 9) {
            skip = 2;
          }
          if (skip > left) break;
          i += skip;
          push(literal);
        }
        break;
      case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11:
      case 0x13: case 0x21: case 0x29: case 0x3F: case 0x47: case 0x48: case 0x49: case 0x4E:
      case 0x54: case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66:
      case 0x67: case 0x68:
        pop();
        pop();
        push(false);
        break;
      case 0x12: case 0x14: case 0x18: case 0x31: case 0x44: case 0x4A: case 0x4B: case 0x50:
      case 0x51:
        pop();
        push(false);
        break;
      case 0x1C:  // GetVariable: the name on top
        if (!pop()) return true;
        push(false);
        break;
      case 0x1D:  // SetVariable and DefineLocal: the value on top, the name below
      case 0x3C:
        pop();
        if (!pop()) return true;
        break;
      case 0x41:  // DefineLocal2
        if (!pop()) return true;
        break;
      case 0x3D:  // CallFunction and NewObject: the name on top, then the arguments
      case 0x40:
        if (!pop()) return true;
        depth = 0;
        break;
      case 0x17:
      case 0x9D:
        pop();
        break;
      case 0x4C: {
        const bool top = depth ? known[depth - 1] : false;
        push(top);
        break;
      }
      case 0x4D:
        if (depth >= 2) {
          const bool top = known[depth - 1];
          known[depth - 1] = known[depth - 2];
          known[depth - 2] = top;
        } else {
          depth = 0;
        }
        break;
      case 0x4F:
        pop();
        pop();
        pop();
        break;
      case 0x87:
        break;
      case 0x3E: case 0x42: case 0x43: case 0x52: case 0x53: case 0x99:
        depth = 0;
        break;
      default:
        return true;
    }
  }
  // A jump into an action's operands runs code this walk has not seen.
  for (u32 t = 0; t < targetCount; ++t)
    if (!reached[t]) return true;
  return false;
}

// Whether a function's body may read `this`, `arguments` or `super` by name; the answer is
// kept on the function.
bool FunctionReadsCallNames(ScriptFunction* function) {
  if (const u8 known = function->CallNamesRead()) return known == 1;
  HeaderReader header{function->Body(), function->BodyLength()};
  const u32 parameters = header.U16();
  const bool extended = (function->Flags() & Player::kDefineFunction2) != 0;
  if (extended) {
    header.U8();
    header.U16();
  }
  for (u32 i = 0; i < parameters && header.ok; ++i) {
    if (extended) header.U8();
    header.String();
  }
  const u32 size = header.U16();
  const bool reads = !header.ok || size > header.left || MayReadCallNames(header.p, size);
  function->SetCallNamesRead(reads ? 1 : 2);
  return reads;
}

// The innermost running function context, or null.
FunctionContext* RunningFunction(DisplayList* list) {
  for (ActionContext* c = list ? list->TopContext() : nullptr; c; c = c->next)
    if (c->callKind) return static_cast<FunctionContext*>(c);
  return nullptr;
}

// The calling thread's spare context blocks.
thread_local ThreadSpareBlocks<sizeof(FunctionContext), FunctionContext::kMaxSpares> t_ContextSpares;

}  // namespace

// Contexts of function calls.

void* FunctionContext::operator new(std::size_t size, const std::nothrow_t&) noexcept { return t_ContextSpares.New(size); }

void FunctionContext::operator delete(void* block, std::size_t size) noexcept { t_ContextSpares.Delete(block, size); }

// A call's body item goes with its context: the thread keeps spares of both for the same run.
void FunctionContext::BeginKeepingSpares() {
  ++t_ContextSpares.keeping;
  FrameQueueItem::BeginKeepingSpares();
}

void FunctionContext::EndKeepingSpares() {
  t_ContextSpares.EndKeeping();
  FrameQueueItem::EndKeepingSpares();
}

u32 FunctionContext::SpareCount() { return t_ContextSpares.count; }

FunctionContext::~FunctionContext() {
  chain.Clear();
  if (callee) callee->Release();
  if (holder) holder->Release();
  FreeValues(m_Heap, arguments, argumentCount);
  FreeValues(m_Heap, registers, registerCount);
  argumentsObject.Release(m_Heap);
}

bool FunctionContext::AllocateRegisters(u32 count) {
  if (!count) return true;
  registers = AllocateValues(m_Heap, count);
  registerCount = registers ? count : 0;
  return registers != nullptr;
}

// The call routine.

u32 Player::NativeCallDepth() const { return m_Script ? m_Script->nativeDepth : 0; }

bool Player::PopArguments(u32 count, Value* out) {
  // An argument count above what the stack holds takes the values present; the rest stay
  // undefined and nothing below the stack is read.
  const u32 present = count < StackDepth() ? count : StackDepth();
  for (u32 i = 0; i < present; ++i)
    if (!PopValue(out[i])) return false;
  return true;
}

bool Player::CallFunction(ScriptObject* thisObject, MovieClip* clip, InternedName* name, s32 count, bool construct,
                          ScriptObject* function, u32 lookupFlags, bool runClipInit, u32 threshold) {
  if (count < 0) {
    FatalError(kErrorBadCall);
    return false;
  }
  if (m_Aborted) return false;
  Context* heap = GetContext();
  const u32 n = static_cast<u32>(count);
  auto dropArguments = [this, n] {
    for (u32 i = 0; i < n && StackDepth(); ++i) DropValue();
  };

  // The function and this (both counted here).
  ScriptObject* callee = nullptr;
  ScriptObject* self = thisObject;
  ScriptObject* holder = nullptr;
  if (function) {
    callee = function;
    callee->AddRef();
  } else if (!name || !*name->GetText()) {
    callee = thisObject;
    if (callee) callee->AddRef();
  } else if (thisObject) {
    Value found;
    if (GetMember(thisObject, name, found, lookupFlags, &holder)) callee = ToObject(found);
    found.Release(heap);
  } else {
    Value found;
    ScriptObject* scope = nullptr;
    if (GetVariable(clip, name, found, &scope, lookupFlags)) {
      callee = ToObject(found);
      self = scope;
    }
    found.Release(heap);
  }
  if (self) self->AddRef();
  if (holder) holder->AddRef();
  auto release = [&] {
    if (callee) callee->Release();
    if (self) self->Release();
    if (holder) holder->Release();
  };

  const u32 nesting = m_Display ? m_Display->ContextCount() : 0;
  if (nesting >= m_CallDepthLimit || NativeCallDepth() >= m_CallDepthLimit) {
    FatalError(kErrorTooDeep);
    dropArguments();
    release();
    return false;
  }

  ScriptFunction* script = callee ? callee->AsScriptFunction() : nullptr;
  const bool native = callee && callee->GetNativeHandler();
  if (!callee || (!native && !(script && script->Body()) && callee->KindCode() != kSuperKind)) {
    dropArguments();
    release();
    PushValue(Value());
    return false;
  }

  // A super constructor: the constructor of the class above, with the caller's this.
  bool superCall = false;
  if (callee->KindCode() == kSuperKind) {
    ScriptObject* base = callee->Extension()->boundObject.AsObject();
    Value constructor;
    InternedName* key = InternName("__constructor__");
    ScriptObject* next = nullptr;
    if (base && key && GetMember(base, key, constructor, kSeeHidden)) next = ToObject(constructor);
    InternedName::Release(key);
    constructor.Release(heap);
    callee->Release();
    callee = next;
    script = callee ? callee->AsScriptFunction() : nullptr;
    if (!callee || (!callee->GetNativeHandler() && !(script && script->Body()))) {
      dropArguments();
      release();
      PushValue(Value());
      return false;
    }
    superCall = true;
  }

  // A construction: a new object of the function's prototype (the clip's own object for
  // a clip's constructor).
  ScriptObject* made = nullptr;
  if (construct && !superCall) {
    if (runClipInit && thisObject) {
      made = thisObject;
      made->AddRef();
    } else {
      made = CreateObject();
      if (!made) {
        dropArguments();
        release();
        return false;
      }
    }
    Value prototype;
    if (GetMember(callee, Name(kPrototype), prototype, 0) && prototype.AsObject()) made->SetProto(prototype);
    prototype.Release(heap);
    Value constructorValue;
    constructorValue.InitObject(heap, callee);
    made->SetMemberByName("__constructor__", constructorValue, false, ScriptObject::kHidden, 1);
    constructorValue.Release(heap);
    if (self) self->Release();
    self = made;
    self->AddRef();
    if (runClipInit && clip) {
      DisplayObject* node = clip->Object();
      clip->ApplyInitialObject();
      if (!node || clip->Object() != node) {
        made->Release();
        dropArguments();
        release();
        return false;
      }
      // The clip's load event was queued with its placement.
    }
  }

  bool called = false;
  if (callee->GetNativeHandler()) {
    // A native runs inside the global holder of its function object.
    ScopeGuard guard(this, callee);
    Value* arguments = AllocateValues(heap, n);
    if (n && !arguments) {
      dropArguments();
    } else {
      PopArguments(n, arguments);
      Value result;
      PlayerScriptState* state = Script();
      if (state) ++state->nativeDepth;
      const bool wasConstructing = m_NativeConstructing;
      MovieClip* wasCalling = m_NativeCaller;
      m_NativeConstructing = made != nullptr;
      m_NativeCaller = clip;
      callee->GetNativeHandler()(this, callee, self, arguments, n, result);
      m_NativeConstructing = wasConstructing;
      m_NativeCaller = wasCalling;
      if (state) --state->nativeDepth;
      if (made || superCall) {
        // A construction answers its object; a super constructor the caller's this.
        Value object;
        object.InitObject(heap, made ? made : self);
        PushValueMove(object);
        object.Release(heap);
      } else {
        PushValueMove(result);
      }
      result.Release(heap);
      FreeValues(heap, arguments, n);
      called = true;
    }
  } else {
    called = CallScriptFunction(script, self, holder, clip, n, construct && !superCall, threshold);
  }
  if (made) made->Release();
  release();
  return called;
}

bool Player::CallScriptFunction(ScriptFunction* function, ScriptObject* thisObject, ScriptObject* holder,
                                MovieClip* clip, u32 count, bool construct, u32 threshold) {
  Context* heap = GetContext();
  auto dropArguments = [this, count] {
    for (u32 i = 0; i < count && StackDepth(); ++i) DropValue();
  };
  auto* context = m_Display ? new (std::nothrow) FunctionContext(this, heap) : nullptr;
  ScriptObject* activation = context ? context->EnsureActivation() : nullptr;
  if (!activation) {
    delete context;
    dropArguments();
    return false;
  }
  FrameQueue* queue = &context->bodyQueue;
  context->SetQueue(queue, false);
  if (function->Chain()) context->chain.CopyFrom(*function->Chain());
  context->chain.PushObject(activation, true);
  context->callee = function;
  function->AddRef();
  context->holder = holder;
  if (holder) holder->AddRef();
  context->caller = RunningFunction(m_Display);
  context->callKind = construct ? 2 : 1;
  m_Display->PushContext(context);
  auto fail = [&] {
    dropArguments();
    m_Display->PopContext();
    return false;
  };

  // The header: parameter count, then for DefineFunction2 the register count and flags.
  HeaderReader header{function->Body(), function->BodyLength()};
  const u32 parameters = header.U16();
  const bool extended = (function->Flags() & kDefineFunction2) != 0;
  u32 registerCount = 0;
  u32 flags = 0;
  if (extended) {
    registerCount = header.U8();
    flags = header.U16();
  }
  if (!header.ok || !context->AllocateRegisters(registerCount)) return fail();

  // The this and super values the registers and the activation object take copies of.
  ValuePair self(this);
  Value& thisValue = self.first;
  Value& superValue = self.second;
  // A body that cannot name `this`, `arguments` or `super` never reads the activation's
  // members of them: they are left out (the context still keeps this for constructions).
  const bool namesRead = FunctionReadsCallNames(function);
  if (!(flags & kSuppressThis) && thisObject) {
    context->thisObject = thisObject;
    thisObject->AddRef();
    // The value only for the member and the register that take it.
    if (namesRead || (flags & kPreloadThis)) thisValue.InitObject(heap, thisObject);
    if (!(flags & kPreloadThis) && namesRead)
      activation->SetMember(Name(kThis), thisValue, false, ScriptObject::kHidden | ScriptObject::kPermanent, 0);
  }

  Value* arguments = AllocateValues(heap, count);
  if (count && !arguments) return fail();
  PopArguments(count, arguments);
  if (!(flags & kSuppressArguments)) {
    if (!(flags & kPreloadArguments) && namesRead)
      activation->AddProperty(Name(kArguments), ArgumentsGetterObject(), ArgumentsSetterObject());
  }
  // The context keeps the arguments for the arguments object.
  context->arguments = arguments;
  context->argumentCount = count;

  for (u32 i = 0; i < parameters; ++i) {
    const u32 slot = extended ? header.U8() : 0;
    const char* name = header.String();
    if (!header.ok) {
      m_Display->PopContext();
      return false;
    }
    if (slot == 0) {
      Value local;
      if (i < count) local.Assign(heap, arguments[i]);
      activation->SetMemberByName(name, local, false, 0, 1);
      local.Release(heap);
    } else if (i < count) {
      if (Value* target = context->Register(slot)) target->Assign(heap, arguments[i]);
    }
  }

  if (!(flags & kSuppressSuper) && thisObject && (namesRead || (flags & kPreloadSuper))) {
    // Stands for the prototype above the object where the method was found.
    ScriptObject* base = holder ? holder : thisObject;
    if (base->KindCode() == kSuperKind) base = base->Extension()->boundObject.AsObject();
    ScriptObject* above = base ? base->GetPrototype() : nullptr;
    if (ScriptObject* super = above ? ScriptObject::Create(this, kSuperKind) : nullptr) {
      Value bound;
      bound.InitObject(heap, above);
      super->SetBoundObject(bound);
      bound.Release(heap);
      superValue.InitObject(heap, super);
      super->Release();
      if (!(flags & kPreloadSuper) && namesRead) activation->SetMember(Name(kSuper), superValue, false, ScriptObject::kHidden, 0);
    }
  }

  // The defining clip: the innermost clip of the defining scope chain.
  DisplayObject* definingNode = function->Chain() ? function->Chain()->FindTargetClip(*this) : nullptr;
  MovieClip* defining = definingNode ? definingNode->OwnClip() : nullptr;
  if (!defining) defining = clip ? clip : &m_Level0;

  u32 next = 1;
  auto preload = [&](u32 bit, const Value& value) {
    if ((flags & bit) && next < registerCount) context->registers[next++].Assign(heap, value);
  };
  preload(kPreloadThis, thisValue);
  if ((flags & kPreloadArguments) && next < registerCount) {
    Value object;
    BuildArgumentsObject(context, object);
    preload(kPreloadArguments, object);
    object.Release(heap);
  }
  preload(kPreloadSuper, superValue);
  if (flags & (kPreloadRoot | kPreloadParent)) {
    ValuePair clips(this);
    if (ScriptObject* o = ClipObjectOf(defining->Root())) clips.first.InitObject(heap, o);
    MovieClip* parentClip = defining->ParentClip();
    if (ScriptObject* o = parentClip ? ClipObjectOf(parentClip) : nullptr) clips.second.InitObject(heap, o);
    preload(kPreloadRoot, clips.first);
    preload(kPreloadParent, clips.second);
  }
  if (flags & kPreloadGlobal) {
    Value global;
    global.InitObject(heap, GlobalObject());
    preload(kPreloadGlobal, global);
    global.Release(heap);
  }
  self.Clear();

  const u32 size = header.U16();
  if (!header.ok || size > header.left) {
    m_Display->PopContext();
    return false;
  }
  if (parameters >= threshold && size && !queue->Append(header.p, -1, defining, -1, function->Holder(), size)) {
    m_Display->PopContext();
    return false;
  }
  if (construct && context->thisObject) {
    Value object;
    object.InitObject(heap, context->thisObject);
    PushValueMove(object);
  }
  return true;
}

bool Player::CallMethodByName(ScriptObject* object, MovieClip* clip, const char* name, s32 count, bool construct,
                              ScriptObject* function, u32 lookupFlags, bool runClipInit) {
  InternedName* interned = InternName(name ? name : "");
  const bool called = CallFunction(object, clip, interned, count, construct, function, lookupFlags, runClipInit, 0);
  InternedName::Release(interned);
  return called;
}

bool Player::CallValue(ScriptObject* thisObject, const Value& function, const Value* arguments, u32 count,
                       Value& result, bool construct) {
  Context* heap = GetContext();
  result.Release(heap);
  ScriptObject* callee = ToObject(function);
  if (!callee || m_Aborted) {
    if (callee) callee->Release();
    return false;
  }
  const u32 base = StackDepth();
  bool pushed = true;
  for (u32 i = count; pushed && i-- > 0;) pushed = PushValue(arguments[i]);  // argument 0 on top
  if (!pushed) {
    while (StackDepth() > base) DropValue();
    callee->Release();
    return false;
  }
  const u32 contexts = m_Display ? m_Display->ContextCount() : 0;
  const bool called =
      CallFunction(thisObject, nullptr, nullptr, static_cast<s32>(count), construct, callee, 0, false, 0);
  callee->Release();
  if (m_Display && m_Display->ContextCount() > contexts) {
    // A script function: its body runs now, and nothing queued below it; its context goes
    // afterwards.
    if (FrameQueue* body = m_Display->TopContext()->Queue()) m_Display->RunQueue(*body);
    while (m_Display->ContextCount() > contexts) m_Display->PopContext();
  }
  // A construction answers the object pushed first, whatever its body returned.
  while (construct && StackDepth() > base + 1) DropValue();
  if (StackDepth() > base) PopValue(result);
  while (StackDepth() > base) DropValue();
  return called && !m_Aborted;
}

bool Player::BuildArgumentsObject(ActionContext* context, Value& out) {
  Context* heap = GetContext();
  out.Release(heap);
  if (!context || !context->callKind) return false;
  auto* call = static_cast<FunctionContext*>(context);
  ScriptObject* array = CreateArray();
  if (!array) return false;
  Value callee, caller;
  callee.InitObject(heap, call->callee);
  if (call->caller && call->caller->callee)
    caller.InitObject(heap, call->caller->callee);
  else
    caller.word = Value::kNull;
  bool made =
      array->SetMember(Name(kCallee), callee, false, 0, 1) && array->SetMember(Name(kCaller), caller, false, 0, 1);
  for (u32 i = 0; made && i < call->argumentCount; ++i) {
    Value element;
    element.Assign(heap, call->arguments[i]);
    made = array->PushElement(element, 0, 1);
    element.Release(heap);
  }
  callee.Release(heap);
  caller.Release(heap);
  if (made) out.InitObject(heap, array);
  array->Release();
  return made;
}

void Player::ArgumentsAccessor(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments,
                               u32 count, Value& result) {
  auto* player = static_cast<Player*>(core);
  Context* heap = player->GetContext();
  FunctionContext* call = nullptr;
  for (ActionContext* c = player->m_Display ? player->m_Display->TopContext() : nullptr; c && !call; c = c->next)
    if (c->callKind && c->Activation() == thisObject) call = static_cast<FunctionContext*>(c);
  if (!call) return;
  const auto data = reinterpret_cast<std::intptr_t>(callee ? callee->GetUserData() : nullptr);
  if (data == 0) {
    if (call->argumentsObject.GetType() == Value::kUndefined) player->BuildArgumentsObject(call, call->argumentsObject);
  } else {
    Value replacement;
    if (count && arguments) replacement.Assign(heap, arguments[0]);
    call->argumentsObject.Move(heap, replacement);
    replacement.Release(heap);
  }
  result.Assign(heap, call->argumentsObject);
}

// Broadcasts and native functions.

bool Player::BroadcastMessage(ScriptObject* object, const char* message, const Value* arguments, u32 count, u32 flags) {
  if (!object || !message || m_Aborted) return false;
  const u32 base = StackDepth();
  bool pushed = true;
  for (u32 i = count; pushed && i-- > 0;) pushed = PushValueChecked(arguments[i]);
  Value name;
  name.SetString(GetContext(), message);
  pushed = pushed && PushValueMove(name);
  name.Release(GetContext());
  bool answer = false;
  if (pushed) {
    CallMethodByName(object, nullptr, "broadcastMessage", static_cast<s32>(count + 1), false, nullptr, flags, false);
    DoActions(true, 0);
    Value result;
    if (StackDepth() > base) PopValue(result);
    answer = result.word == Value::kTrue;
    result.Release(GetContext());
  }
  while (StackDepth() > base) DropValue();
  return answer;
}

bool Player::BroadcastToGlobal(const char* globalName, const char* message, const Value* arguments, u32 count,
                               u32 flags) {
  // One global holder: the player's own global object.
  ScriptObject* global = GlobalObject();
  Value target;
  bool answer = false;
  if (global && GetMemberByName(global, globalName, target, 0)) {
    if (ScriptObject* object = ToObject(target)) {
      answer = BroadcastMessage(object, message, arguments, count, flags);
      object->Release();
    }
  }
  target.Release(GetContext());
  return answer;
}

bool Player::AddNativeFunction(ScriptObject* object, const char* name, NativeHandler handler, void* userData) {
  if (!object || !name || !handler) return false;
  ScriptObject* function = CreateObject();
  if (!function) return false;
  bool added = function->SetNativeHandler(handler) && function->SetUserData(userData);
  if (added) {
    Value value;
    value.InitObject(GetContext(), function);
    added = object->SetMemberByName(name, value, false, 0, 1) != nullptr;
    value.Release(GetContext());
  }
  function->Release();
  return added;
}

// The script objects of new clips.

void Player::CreateClipObject(MovieClip* clip) {
  DisplayObject* node = clip ? clip->Object() : nullptr;
  ScriptObject* object = node ? ClipObjectOf(clip) : nullptr;
  if (!object || m_Aborted) return;
  const u8 kind = node->Kind();
  ScriptObject* constructor = nullptr;  // one count
  if (kind == Character::kButton || kind == Character::kEditText) {
    const char* className = kind == Character::kButton ? "Button" : "TextField";
    Value found;
    if (GetMemberByName(GlobalObject(), className, found, 0)) {
      constructor = ToObject(found);
    } else if ((constructor = GetGlobalClass(GlobalObject(), className))) {
      constructor->AddRef();  // the global object holds the class
    }
    found.Release(GetContext());
  } else if (node->character && !node->character->exportName.empty()) {
    constructor = RegisteredClass(node->character->exportName.c_str());
    if (constructor) constructor->AddRef();
  }
  if (!constructor) {
    if (kind != Character::kButton && kind != Character::kEditText) SetProtoFromConstructor(object, "MovieClip", true);
    clip->ApplyInitialObject();  // its load event was queued with its placement
    return;
  }
  const u32 base = StackDepth();
  CallFunction(object, clip, nullptr, 0, true, constructor, 0, true, 0);
  constructor->Release();
  DoActions(true, 0);
  while (StackDepth() > base) DropValue();
}

// What the collector must keep.

void Player::MarkScriptRoots(void (*mark)(ScriptObject* object, void* user), void* user) {
  if (m_Script) {
    if (m_Script->classes) mark(m_Script->classes, user);
    if (m_Script->callbacks) mark(m_Script->callbacks, user);
  }
  auto markValue = [&](const Value& value) {
    if (ScriptObject* object = value.AsObject()) mark(object, user);
  };
  // Every domain's global object.
  if (m_Security) {
    m_Security->MarkGlobalObjects(mark, user);
    m_Security->VisitNameTables(mark, user);
  }
  if (m_Interpreter)
    for (const Value& value : m_Interpreter->saved) markValue(value);
  if (m_Timers) m_Timers->Mark(mark, user);
  if (m_Events) m_Events->Mark(mark, user);
  for (ActionContext* c = m_Display ? m_Display->TopContext() : nullptr; c; c = c->next) {
    if (c->Activation()) mark(c->Activation(), user);
    FunctionContext* call = c->AsFunctionContext();
    if (!call) continue;
    if (call->callee) mark(call->callee, user);
    if (call->holder) mark(call->holder, user);
    for (u32 i = 0; i < call->chain.Count(); ++i)
      if (ScriptObject* object = call->chain.Entry(i)->Resolve(*this)) mark(object, user);
    for (u32 i = 0; i < call->argumentCount; ++i) markValue(call->arguments[i]);
    for (u32 i = 0; i < call->registerCount; ++i) markValue(call->registers[i]);
    markValue(call->argumentsObject);
  }
}

// The player's script state.

PlayerScriptState* Player::Script() {
  if (!m_Script && !m_TornDown) {
    void* block = GetContext()->Allocate(sizeof(PlayerScriptState));
    m_Script = block ? new (block) PlayerScriptState(GetContext()) : nullptr;
  }
  return m_Script;
}

void Player::FreeScriptState() {
  if (!m_Script) return;
  PlayerScriptState* state = m_Script;
  // Clips that outlive the player's objects let go of their script objects first.
  while (ClipObject* object = state->clipObjects) {
    object->Unlist();
    if (MovieClip* clip = object->Clip()) clip->SetScriptObject(nullptr);
  }
  m_Script = nullptr;
  state->bindings.ForEach(
      [](HashTable::Word value, void*) {
        auto* binding = reinterpret_cast<TextFieldBinding*>(value);
        InternedName::Release(binding->key);
        delete binding;
      },
      nullptr);
  state->bindings.Clear();
  if (state->classes) state->classes->Release();
  if (state->callbacks) state->callbacks->Release();
  state->~PlayerScriptState();
  MemFree(state);
}

void Player::InstallCallHook() { SetCallHook(&RunCallHook, nullptr); }

}  // namespace Wisp

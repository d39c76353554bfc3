// The natives of Object and Function (native set 101): watches, properties, the member
// tests, class registration, the Object constructor, call and apply, and the broadcaster's
// broadcastMessage, which calls each listener of a copy of "_listeners" so that listeners
// added or removed meanwhile change nothing in that broadcast.
#include <cmath>
#include <string>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// apply passes no arguments from a list longer than this.
constexpr double kMaxApplyArguments = 65535;

// The own member the argument names, or null.
Member* OwnMember(Player& p, ScriptObject* self, const Value& name) {
  InternedName* key = p.ValueToName(name);
  Member* member = key ? self->FindMember(key) : nullptr;
  InternedName::Release(key);
  return member;
}

// Runs the function "self" with the first argument (as an object; the global object when
// it is missing or converts to none) as its this.
void CallWith(Player& p, ScriptObject* self, Value* arguments, u32 count, bool apply, Value& result) {
  Context* heap = p.GetContext();
  ScriptObject* target = count && !Player::IsNullOrUndefined(arguments[0]) ? p.ToObject(arguments[0]) : nullptr;
  if (!target && (target = p.GetGlobalObject(true))) target->AddRef();
  std::vector<Value> passed;
  if (!apply) {
    for (u32 i = 1; i < count; ++i) passed.emplace_back().Assign(heap, arguments[i]);
  } else if (ScriptObject* list = count >= 2 ? arguments[1].AsObject() : nullptr) {
    // A list whose length is not a finite number up to 65,535 passes nothing.
    Value lengthValue;
    p.GetMemberByName(list, "length", lengthValue, 0);
    const double length = p.ToNumber(lengthValue);
    lengthValue.Release(heap);
    if (std::isfinite(length) && length >= 0 && length <= kMaxApplyArguments) {
      const u32 n = static_cast<u32>(length);
      passed.resize(n);
      for (u32 i = 0; i < n; ++i) p.GetMemberByName(list, std::to_string(i).c_str(), passed[i], 0);
    }
  }
  Value function;
  function.InitObject(heap, self);
  p.CallValue(target, function, passed.data(), static_cast<u32>(passed.size()), result);
  function.Release(heap);
  for (Value& v : passed) v.Release(heap);
  if (target) target->Release();
}

void BroadcastToListeners(Player& p, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Context* heap = p.GetContext();
  Value listValue;
  p.GetMemberByName(self, "_listeners", listValue, 0);
  ScriptObject* list = listValue.AsObject();
  if (!list || !count) {
    listValue.Release(heap);
    return;
  }
  char* event = p.ValueToString(arguments[0]);
  // The listeners present now, each with its own count.
  std::vector<Value> listeners(static_cast<size_t>(list->GetLength() > 0 ? list->GetLength() : 0));
  for (size_t i = 0; i < listeners.size(); ++i) list->GetElement(static_cast<s32>(i), listeners[i]);
  listValue.Release(heap);
  for (Value& listener : listeners) {
    ScriptObject* object = event && (listener.AsObject() || listener.GetType() == Value::kClip) ? p.ToObject(listener)
                                                                                               : nullptr;
    if (!object) continue;
    Value method;
    if (p.GetMemberByName(object, event, method, 0) && method.AsObject()) {
      Value ignored;
      p.CallValue(object, method, arguments + 1, count - 1, ignored);
      ignored.Release(heap);
    }
    method.Release(heap);
    object->Release();
    result.SetBoolean(heap, true);
  }
  for (Value& listener : listeners) listener.Release(heap);
  MemFree(event);
}

}  // namespace

void ObjectClass::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                          Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  if (index == 9) {
    // The Object constructor: an argument converted to an object, else a new object (the
    // object "new" made, when constructing).
    if (count && !Player::IsNullOrUndefined(arguments[0])) {
      if (ScriptObject* object = p.ToObject(arguments[0])) {
        result.SetObject(heap, object);
        object->Release();
      }
    } else if (!IsNativeConstruction(p, self)) {
      result.SetNewObject(&p);
    }
    return;
  }
  if (!self) return;
  switch (index) {
    case 0:
    case 1: {
      bool done = false;
      if (count >= (index == 0 ? 2u : 1u)) {
        InternedName* name = p.ValueToName(arguments[0]);
        if (name) {
          done = index == 0 ? self->Watch(name, arguments[1], count > 2 ? arguments[2] : Value())
                            : self->Unwatch(name);
          InternedName::Release(name);
        }
      }
      result.SetBoolean(heap, done);
      return;
    }
    case 2: {
      bool added = false;
      if (count >= 3) {
        char* name = p.ValueToString(arguments[0]);
        added = name && self->AddProperty(name, arguments[1], arguments[2]);
        MemFree(name);
      }
      result.SetBoolean(heap, added);
      return;
    }
    case 3:
      result.SetObject(heap, self);
      return;
    case 4:
      result.SetString(heap, self->IsCallable() ? "[type Function]" : "[object Object]");
      return;
    case 5:
    case 7: {
      const u32 hiding = index == 5 ? ScriptObject::kStoreClears : ScriptObject::kHidden;
      Member* member = count ? OwnMember(p, self, arguments[0]) : nullptr;
      result.SetBoolean(heap, member && !(member->flags & hiding));
      return;
    }
    case 6: {
      ScriptObject* object = count ? p.ToObject(arguments[0]) : nullptr;
      result.SetBoolean(heap, object && object != self && object->HasPrototype(self));
      if (object) object->Release();
      return;
    }
    case 8: {
      bool registered = false;
      if (count >= 2) {
        ScriptObject* function = arguments[1].AsObject();
        const bool clears = Player::IsNullOrUndefined(arguments[1]);
        char* name = (function && function->IsCallable()) || clears ? p.ValueToString(arguments[0]) : nullptr;
        registered = name && p.RegisterClass(name, clears ? nullptr : function);
        MemFree(name);
      }
      result.SetBoolean(heap, registered);
      return;
    }
    case 10:
    case 11:
      if (self->IsCallable()) CallWith(p, self, arguments, count, index == 11, result);
      return;
    case 12:
      BroadcastToListeners(p, self, arguments, count, result);
      return;
    default:
      return;
  }
}

}  // namespace Wisp

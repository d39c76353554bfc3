// Script values the tests hand to the player: texts, numbers and objects of a context, and a
// call (or construction) of a function object whose arguments it takes.
#pragma once

#include <vector>

#include "wisp/core/value.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/player.h"

namespace Wisp::Testing {

inline Value TextValue(Context* context, const char* text) {
  Value v;
  v.SetString(context, text);
  return v;
}

inline Value NumberValue(Context* context, double n) {
  Value v;
  v.SetNumber(context, n);
  return v;
}

inline Value ObjectValue(Context* context, ScriptObject* object) {
  Value v;
  v.InitObject(context, object);
  return v;
}

// The caller releases the result; the arguments are released here.
inline Value CallFunctionObject(Player& player, ScriptObject* self, ScriptObject* function,
                                std::vector<Value> arguments, bool construct) {
  Context* context = player.GetContext();
  Value f = ObjectValue(context, function);
  Value result;
  player.CallValue(self, f, arguments.data(), static_cast<u32>(arguments.size()), result, construct);
  f.Release(context);
  for (Value& a : arguments) a.Release(context);
  return result;
}

}  // namespace Wisp::Testing

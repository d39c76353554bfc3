// TextFieldManagerPrivate: a movie attaches a script function to a text field under one of
// the three hook kinds of the player's text change hooks, in one of two phases, and detaches
// it again: setCallback(index, field, flag, function) and deleteCallback(index, field, flag).
// A hook of kind 0 runs at once for the field and the fields below it without their own.
// Threads: under the player lock.
#pragma once

#include "engine/ui/classes/extensionclasses.h"

class TextFieldManagerPrivate : public ExtensionObject {
 public:
  // Takes no argument into account: always an instance.
  static ExtensionObject* Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                 const NativeArguments& arguments);
  // Another argument count, an index that is no number or outside 0..2, a value without a
  // text field, a flag that is no boolean or (setCallback) a function that is none: nothing.
  void SetCallback(const NativeArguments& arguments);
  void DeleteCallback(const NativeArguments& arguments);

 private:
  using ExtensionObject::ExtensionObject;
};

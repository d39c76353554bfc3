/*
 * Lets a script attach functions to text fields and detach them, by turning the loose arguments of
 * two native methods into a hook kind, a display node and a phase. Both methods share one reader
 * for their first three arguments, then pass the result to the text change hooks of the core
 * player. The instance itself keeps no hook, and unfit arguments end a call silently.
 */
#include "engine/ui/classes/textfieldmanager.h"

#include <new>

#include "wisp/api/loadedmovie.h"
#include "wisp/core/displayobject.h"
#include "wisp/player/coreplayer.h"
#include "wisp/player/playerinstance.h"
#include "wisp/text/textchangehooks.h"

namespace {

// The hook kind, the field's display node and the phase of a call's first three arguments.
bool ReadTarget(const NativeArguments& arguments, u32& kind, Wisp::DisplayObject*& node, u32& phase) {
  s32 index = 0;
  if (!ExtensionClasses::IntegerOf(arguments[0], index) || index < 0 ||
      index >= static_cast<s32>(Wisp::TextChangeHooks::kKinds))
    return false;
  const Wisp::ValueHolder* field = arguments[1].Holder();
  node = field ? Wisp::Core::HolderGetClip(field) : nullptr;
  // A clip value is not enough: its node must also carry a text field.
  if (!node || !node->textField) return false;
  Wisp::ResultCode code = Wisp::kResultFailed;
  u8 flag = 0;
  if (arguments[2].GetBoolean(code, flag) != Wisp::kResultOk) return false;
  // Kind and phase are written only once every argument has passed, so callers use the results
  // only after true.
  kind = static_cast<u32>(index);
  phase = flag ? 1 : 0;
  return true;
}

// Goes from the handle to the movie and on to its core player, and answers null when either is
// absent.
Wisp::TextChangeHooks* HooksOf(Wisp::PlayerHandle* player) {
  Wisp::LoadedMovie* movie = ExtensionClasses::MovieOf(player);
  Wisp::CorePlayer* core = movie ? movie->Player() : nullptr;
  return core ? core->TextHooks(true) : nullptr;
}

void SetCallbackMethod(Wisp::ValueHandle&, ExtensionObject& instance, const NativeArguments& arguments) {
  // The cast relies on the instance being of the class named in the method's table entry below.
  static_cast<TextFieldManagerPrivate&>(instance).SetCallback(arguments);
}

void DeleteCallbackMethod(Wisp::ValueHandle&, ExtensionObject& instance, const NativeArguments& arguments) {
  static_cast<TextFieldManagerPrivate&>(instance).DeleteCallback(arguments);
}

const NativeMethodEntry kSetCallback = {ExtensionClassRegistry::kTextFieldManager, &SetCallbackMethod};
const NativeMethodEntry kDeleteCallback = {ExtensionClassRegistry::kTextFieldManager, &DeleteCallbackMethod};

}  // namespace

ExtensionObject* TextFieldManagerPrivate::Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                                 const NativeArguments&) {
  auto* instance = new (std::nothrow) TextFieldManagerPrivate(player, self);
  if (!instance) return nullptr;
  // The entry is passed by address, so it has to be a constant that outlives the instance.
  instance->AddNativeMethod("setCallback", &kSetCallback);
  instance->AddNativeMethod("deleteCallback", &kDeleteCallback);
  return instance;
}

void TextFieldManagerPrivate::SetCallback(const NativeArguments& arguments) {
  u32 kind = 0, phase = 0;
  Wisp::DisplayObject* node = nullptr;
  // The count is tested first because ReadTarget indexes three arguments without checking how many
  // there are.
  if (arguments.size() != 4 || !ReadTarget(arguments, kind, node, phase)) return;
  const Wisp::ValueHolder* function = arguments[3].Holder();
  Wisp::ScriptObject* hook = nullptr;
  if (!function || !function->ReadObject(hook) || !hook) return;
  if (Wisp::TextChangeHooks* hooks = HooksOf(Host())) hooks->Add(kind, node, hook, phase);
}

void TextFieldManagerPrivate::DeleteCallback(const NativeArguments& arguments) {
  u32 kind = 0, phase = 0;
  Wisp::DisplayObject* node = nullptr;
  if (arguments.size() != 3 || !ReadTarget(arguments, kind, node, phase)) return;
  // A hook is found by kind, node and phase, so removal needs no function.
  if (Wisp::TextChangeHooks* hooks = HooksOf(Host())) hooks->Remove(kind, node, phase);
}

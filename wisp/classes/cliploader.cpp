/*
 * Turns the script calls of a movie loader object into queued load requests and byte counts.
 * Natives picks the operation by native index: construction stamps the object with the loader kind
 * and gives it a listener array, and the other operations require that kind. Loads and unloads
 * share QueueClipLoad, which resolves its target through TargetOf and hands the player a request
 * that names the loader. Progress resolves its target the same way but reads the movie's counts at
 * once, without queueing.
 */
#include "wisp/classes/cliploader.h"

#include <cmath>
#include <string>

#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"
#include "wisp/script/urlrequest.h"

namespace Wisp::MovieClipLoader {

namespace {

enum class TargetForm { kNone, kClip, kLevel };

// The target argument as request text: a clip reference or a path as the clip's slash path,
// a number n as "_level" n. A path that names no clip and a level that is NaN, negative or
// past the 32-bit range give kNone.
TargetForm TargetOf(Player& p, const Value& argument, std::string& text, MovieClip*& clip) {
  const Value& v = argument.Inner();
  clip = nullptr;
  if (v.IsNumber()) {
    const double n = std::trunc(p.ToNumber(v));
    // The negated test also catches NaN, which fails comparisons. 1.9 truncates to level 1, and
    // -0.5 to negative zero, which passes as level 0.
    if (!(n >= 0) || n >= 2147483648.0) return TargetForm::kNone;
    text = "_level" + std::to_string(static_cast<s64>(n));
    clip = p.FindLevel(static_cast<s32>(n));
    // A level counts as a target even when no clip stands there yet, so clip may be null with
    // kLevel.
    return TargetForm::kLevel;
  }
  if (v.GetType() == Value::kString) {
    char* path = p.ValueToString(v);
    // Relative paths start at the calling clip, or at level 0 when there is no caller.
    MovieClip* base = p.NativeCaller() ? p.NativeCaller() : p.FindLevel(0);
    clip = path && *path && base ? p.FindClipFrom(base, path) : nullptr;
    MemFree(path);
  } else if (DisplayObject* object = v.GetMovieClip()) {
    clip = object->OwnClip();
  } else if (ScriptObject* object = v.AsObject()) {
    clip = Player::ClipOfObject(object);
  }
  StringBuffer path(p.GetContext(), 5);
  if (!clip || !p.BuildTargetPath(path, clip, '/') || !path.CStr()) return TargetForm::kNone;
  text = path.CStr();
  return TargetForm::kClip;
}

// Queues a movie load (an empty URL unloads) of the target; false when nothing was queued.
bool QueueClipLoad(Player& p, ScriptObject* loader, const std::string& url, const Value& target) {
  UrlRequestRecord request;
  MovieClip* clip = nullptr;
  if (TargetOf(p, target, request.target, clip) == TargetForm::kNone) return false;
  request.url = url;
  request.flags = UrlRequestRecord::kTargetIsPath;
  request.loader = loader;
  request.scope = p.CurrentScope();
  request.useCodepage = p.UseCodepage();
  return p.QueueLoadRequest(request);
}

// An argument that cannot name a target leaves the result untouched. One that could but finds no
// clip still gets an object, without the two members.
void Progress(Player& p, const Value& target, Value& result) {
  std::string text;
  MovieClip* clip = nullptr;
  const Value& v = target.Inner();
  const bool form = v.IsNumber() || v.GetType() == Value::kString || v.AsObject() || v.GetMovieClip();
  if (!form) return;
  TargetOf(p, target, text, clip);
  result.SetNewObject(&p);
  ScriptObject* object = result.AsObject();
  if (!object) return;
  MovieClip* root = clip ? clip->Root() : nullptr;
  if (root) {
    const double loaded = root->Filled();
    const s32 total = root->DeclaredLength();
    object->SetNumberMember("bytesLoaded", loaded);
    // A negative declared length is reported as 0.
    object->SetNumberMember("bytesTotal", total < 0 ? 0 : total);
  }
}

}  // namespace

void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  if (index == 0) {
    // Called without new, the constructor does nothing, so the object never gets the loader kind
    // that the other indices check.
    if (!IsNativeConstruction(p, self)) return;
    self->SetKindCode(kObjectKind);
    ScriptObject* listeners = p.CreateArray();
    if (!listeners) return;
    Value element;
    // The loader is the first element of its own listener array, so handlers set on the loader
    // itself are reached through "_listeners".
    element.InitObject(heap, self);
    listeners->PushElement(element, 0, 1);
    element.Release(heap);
    Value member;
    member.SetObject(heap, listeners);
    self->SetMemberByName("_listeners", member, false, 3, 0);
    member.Release(heap);
    listeners->Release();
    return;
  }
  if (!self || self->KindCode() != kObjectKind) return;
  switch (index) {
    case 100: {
      if (count < 2) return;
      // False is answered before the URL is checked, so a URL that is not a string gives false,
      // while fewer than two arguments leave the result unset.
      result.SetBoolean(heap, false);
      if (arguments[0].Inner().GetType() != Value::kString) return;
      char* url = p.ValueToString(arguments[0]);
      const std::string text = url ? url : "";
      MemFree(url);
      result.SetBoolean(heap, QueueClipLoad(p, self, text, arguments[1]));
      return;
    }
    case 101:
      if (count >= 1) Progress(p, arguments[0], result);
      return;
    case 102:
      if (count < 1) return;
      result.SetBoolean(heap, QueueClipLoad(p, self, std::string(), arguments[0]));
      return;
    default: return;
  }
}

}  // namespace Wisp::MovieClipLoader

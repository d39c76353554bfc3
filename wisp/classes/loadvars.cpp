/*
 * Turns script calls into UrlRequestRecords and queues them with the player. Natives fills the
 * record from the arguments and, when it sends data, from the object's own string form;
 * BuildRequestHeaders adds the header block of a post, using a HeaderList to merge repeated names.
 * The result is true once the request is queued, which says nothing yet about the transfer.
 */
#include "wisp/classes/loadvars.h"

#include <cstring>
#include <new>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"
#include "wisp/script/urlrequest.h"

namespace Wisp {

namespace {

constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

bool HasControl(const char* text) {
  // Read as unsigned bytes, so that those from 128 up do not turn negative and pass for control
  // characters.
  for (const u8* c = reinterpret_cast<const u8*>(text); *c; ++c)
    if (*c < 32 || *c == 127) return true;
  return false;
}

// The text from ValueToString belongs to the caller, so it is copied and freed here; a null
// becomes an empty string.
std::string ValueText(Player& p, const Value& value) {
  char* text = p.ValueToString(value);
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

}  // namespace

HeaderList::~HeaderList() {
  while (Node* node = m_Head) {
    m_Head = node->next;
    delete node;
  }
}

const char* HeaderList::Set(Player& p, const Value* name, const Value* value) {
  if (!name || !value) return nullptr;
  const std::string n = ValueText(p, *name);
  const std::string v = ValueText(p, *value);
  if (v.empty() || !Player::IsAllowedHeaderName(n.c_str())) return nullptr;
  // A repeated name keeps its place in the list. The pointer returned is into the node and lasts
  // until that name is set again or the list goes.
  for (Node* node = m_Head; node; node = node->next) {
    if (!StrEqualNoCase(node->name.c_str(), n.c_str())) continue;
    node->value = v;
    return node->value.c_str();
  }
  auto* node = new (std::nothrow) Node{n, v, m_Head};
  if (!node) return nullptr;
  m_Head = node;
  return node->value.c_str();
}

std::string BuildRequestHeaders(Player& p, const char* contentType, ScriptObject* customHeaders) {
  std::string type = contentType && *contentType && !HasControl(contentType) ? contentType : kFormContentType;
  HeaderList list;
  const s32 length = customHeaders ? customHeaders->GetLength() : 0;
  // Steps by pairs and drops an odd last element: with length 5, the pairs are 0 and 1, then 2 and
  // 3.
  for (s32 i = 0; i + 1 < length; i += 2) {
    Value name;
    Value value;
    customHeaders->GetElement(i, name);
    customHeaders->GetElement(i + 1, value);
    // Pairs in which either part is not a string are passed over, not converted.
    if (name.GetType() == Value::kString && value.GetType() == Value::kString) list.Set(p, &name, &value);
    name.Release(p.GetContext());
    value.Release(p.GetContext());
  }
  std::string lines;
  for (const HeaderList::Node* node = list.Head(); node; node = node->next) {
    // Moved into type rather than added as a line, so the block does not carry two content types.
    if (StrEqualNoCase(node->name.c_str(), "Content-type")) {
      type = node->value;
      continue;
    }
    lines.append("\r\n").append(node->name).append(": ").append(node->value);
  }
  // The block opens with the bare type, without a header name. With no type given and one accepted
  // header X-A of value 1, it is the default type, CR LF, then "X-A: 1".
  return type + lines;
}

namespace LoadVarsClass {

// Index 0 loads into the object itself, 1 sends its data to a named target, 2 sends its data and
// loads the answer into the object in the second argument, and 3 decodes text into members.
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  if (index == 3) {
    if (count < 1 || !self) return;
    char* text = p.ValueToString(arguments[0]);
    if (text) p.ParseUrlVariables(self, text, p.UseCodepage(), true);
    MemFree(text);
    return;
  }
  if (index > 2) return;
  // Set early so that each return below up to the queueing reports false.
  result.SetBoolean(heap, false);
  if (count < 1 || (index == 2 && (count < 2 || !arguments[1].AsObject()))) return;
  UrlRequestRecord request;
  request.url = ValueText(p, arguments[0]);
  if (index > 0) {
    // Anything but GET, a missing argument included, makes a post.
    const bool getAnyCase = count > 2 && StrEqualNoCase(ValueText(p, arguments[2]).c_str(), "GET");
    request.method = getAnyCase ? UrlRequestRecord::kMethodGet : UrlRequestRecord::kMethodPost;
    Value selfValue;
    selfValue.InitObject(heap, self);
    const std::string data = self ? ValueText(p, selfValue) : std::string();
    selfValue.Release(heap);
    if (getAnyCase) {
      // The data travels in the address: "a.php" with data "x=1" becomes "a.php?x=1".
      request.url += "?" + data;
    } else {
      request.postData = data;
      Value type;
      Value headers;
      std::string contentType;
      // A missing or undefined member leaves contentType empty, for which BuildRequestHeaders puts
      // the default.
      if (self && p.GetMemberByName(self, "contentType", type, 0) && type.GetType() != Value::kUndefined)
        contentType = ValueText(p, type);
      if (self) p.GetMemberByName(self, "_customHeaders", headers, 0);
      request.headers = BuildRequestHeaders(p, contentType.c_str(), headers.AsObject());
      type.Release(heap);
      headers.Release(heap);
    }
  }
  // Stays null for index 1, whose answer is not loaded into an object.
  ScriptObject* target = nullptr;
  if (index == 0) target = self;
  if (index == 2) target = arguments[1].AsObject();
  if (index == 1) {
    if (IsAbsent(arguments, count, 1) || arguments[1].GetType() == Value::kNull)
      request.flags = UrlRequestRecord::kNoEventContext;
    else
      request.target = ValueText(p, arguments[1]);
  }
  if (target) {
    request.flags |= UrlRequestRecord::kDataLoad;
    request.targetObject = target;  // the queue's copy takes its own count
  }
  request.scope = p.CurrentScope();
  request.useCodepage = p.UseCodepage();
  if (!p.QueueLoadRequest(request)) return;  // nothing is pending: false, not a success
  // The progress members are reset after the queueing succeeded, so a refused request leaves those
  // of an earlier load as they were.
  if (target) {
    target->SetBooleanMember("loaded", false, 3);
    target->SetNumberMember("_bytesLoaded", 0, 3);
    Value undefined;
    target->SetMemberByName("_bytesTotal", undefined, false, 3, 0);
  }
  result.SetBoolean(heap, true);
}

}  // namespace LoadVarsClass

}  // namespace Wisp

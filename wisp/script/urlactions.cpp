// The actions that reach outside the movie: GetURL and GetURL2 build URL requests and
// queue them on the player (a movie of the local-with-file sandbox sends neither query nor
// fragment nor its variables), FSCommand2 calls the host at once and pushes its answer.
#include <cstring>
#include <string>
#include <vector>

#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/text.h"
#include "wisp/script/actionsupport.h"
#include "wisp/script/targetpath.h"
#include "wisp/script/urlactions.h"

namespace Wisp {

bool UrlHasNoPath(const char* url) {
  const char* scheme = url ? std::strstr(url, "://") : nullptr;
  return scheme && !std::strchr(scheme + 3, '/');
}

bool IsMailtoUrl(const char* url) {
  if (!url) return false;
  while (*url && static_cast<u8>(*url) <= 32) ++url;
  const char* colon = std::strchr(url, ':');
  if (!colon) return false;
  return colon - url == 6 && SkipPrefixNoCase(url, "mailto") != nullptr;
}

bool FilterLocalUrl(const char* url, std::string& out) {
  out = url ? url : "";
  if (SkipPrefixNoCase(out.c_str(), "print:")) return true;
  bool allowed = true;
  if (!out.empty() && out[0] == '?') allowed = false;
  if (const size_t query = out.find('?'); query != std::string::npos) out.resize(query);
  if (!out.empty() && out[0] == '#') allowed = false;
  if (const size_t fragment = out.find('#'); fragment != std::string::npos) out.resize(fragment);
  return allowed;
}

bool Player::QueueUrlAction(UrlActionRequest& request) {
  m_UrlActions.push_back(std::move(request));
  request.scope = nullptr;
  return true;
}

void Player::DropUrlActions() {
  for (UrlActionRequest& request : m_UrlActions) SecurityScope::Release(request.scope);
  m_UrlActions.clear();
}

namespace {

// The slash path of the clip ("_level0" for "/"); empty on no memory.
std::string SlashPath(Player& p, MovieClip* clip) {
  StringBuffer path(p.GetContext(), 32);
  if (!clip || !p.BuildTargetPath(path, clip, '/') || !path.CStr()) return std::string();
  const std::string text = path.CStr();
  return text == "/" ? std::string("_level0") : text;
}

void AppendEscaped(std::string& out, const char* text) { out += Player::EscapeText(text); }

struct EncodeState {
  Player* player;
  std::string* out;
};

void EncodeMember(Member* member, void* user) {
  auto& state = *static_cast<EncodeState*>(user);
  const char* name = member->name ? member->name->GetText() : "";
  if (!*name || *name == '$') return;
  char* value = state.player->ValueToString(member->value);
  if (!state.out->empty()) *state.out += '&';
  AppendEscaped(*state.out, name);
  *state.out += '=';
  AppendEscaped(*state.out, value ? value : "");
  MemFree(value);
}

}  // namespace

std::string Player::EncodeVariables(ScriptObject* object) {
  std::string out;
  if (!object) return out;
  EncodeState state{this, &out};
  // Own members only: the prototype's are not the clip's variables.
  for (u32 i = 0; i < object->MemberCount(); ++i) {
    Member* member = object->MemberAt(i);
    if (!(member->flags & ScriptObject::kHidden)) EncodeMember(member, &state);
  }
  return out;
}

bool Player::ResolveLoadTarget(const char* target, MovieClip* current, u8& flags, std::string& out) {
  const char* text = target ? target : "";
  MovieClip* clip = *text ? FindClipFrom(current, text) : nullptr;
  if (ParseLevelTarget(text, false) >= 0) {
    flags &= ~0x40;
    out = text;
    return true;
  }
  if (std::strcmp(text, "/") == 0) {
    flags &= ~0x40;
    out = !clip || DisplayLevel(clip->Object()) < 1 ? std::string("_level0") : SlashPath(*this, clip);
    return true;
  }
  if (!clip) return false;
  out = SlashPath(*this, clip);
  if (ParseLevelTarget(out.c_str(), false) >= 0) flags &= ~0x40;
  return true;
}

namespace {
namespace urls {

using namespace actions;

constexpr size_t kMaxRequestBytes = 0x7FFFFFFF;

bool LocalWithFile(Player& p) {
  SecurityScope* scope = p.CurrentScope();
  return scope && scope->Domain() && scope->Domain()->Type() == SecurityDomain::kLocalWithFile;
}

bool Queue(Player& p, Player::UrlActionRequest& request) {
  request.scope = p.CurrentScope();
  if (request.scope) request.scope->AddRef();
  if (p.QueueUrlAction(request)) return true;
  SecurityScope::Release(request.scope);
  request.scope = nullptr;
  return false;
}

void GetUrl(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  const u32 urlLength = TextLength(d, n);
  const u32 targetLength = urlLength ? TextLength(d + urlLength, n - urlLength) : 0;
  if (!urlLength || !targetLength) return;
  Player::UrlActionRequest request;
  request.url = reinterpret_cast<const char*>(d);
  request.target = reinterpret_cast<const char*>(d + urlLength);
  if (SkipPrefixNoCase(request.url.c_str(), "FSCommand:")) request.clipPath = SlashPath(p, run.Target(e));
  if (LocalWithFile(p)) {
    std::string filtered;
    if (!FilterLocalUrl(request.url.c_str(), filtered)) return;
    request.url = filtered;
  }
  Queue(p, request);
}

void GetUrl2(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  char* targetText = p.PopString();
  char* urlText = p.PopString();
  const std::string target = targetText ? targetText : "";
  const std::string url = urlText ? urlText : "";
  MemFree(targetText);
  MemFree(urlText);
  if (n < 1) return;
  Player::UrlActionRequest request;
  request.flags = d[0];
  u8 method = d[0] & 0x7F;
  const bool intoTarget = (method & 0x40) != 0;
  MovieClip* current = run.Target(e);
  request.target = target;
  if (intoTarget) {
    method &= ~0x40;
    if (!p.ResolveLoadTarget(target.c_str(), current, request.flags, request.target)) return;
  }
  const bool local = LocalWithFile(p);
  ScriptObject* variables = current && !local ? p.ClipObjectOf(current) : nullptr;
  const std::string encoded = variables ? p.EncodeVariables(variables) : std::string();
  switch (method & 3) {
    case 1: {
      // The sizes are checked before anything is built: a request past 2^31 bytes is dropped.
      if (static_cast<u64>(url.size()) + encoded.size() + 2 > kMaxRequestBytes) return;
      request.url = url;
      if (!encoded.empty()) {
        if (UrlHasNoPath(url.c_str())) request.url += '/';
        if (url.find_first_of("&=?") == std::string::npos) request.url += '?';
        request.url += encoded;
      }
      break;
    }
    case 2:
      if (static_cast<u64>(url.size()) > kMaxRequestBytes || static_cast<u64>(encoded.size()) > kMaxRequestBytes)
        return;
      request.url = url;
      if (!encoded.empty()) {
        request.body = encoded;
        request.hasBody = true;
      }
      break;
    default:
      request.url = url;
      break;
  }
  if (current) request.useCodepage = p.UseCodepage();
  if (IsMailtoUrl(request.url.c_str())) {
    request.body.clear();
    request.hasBody = false;
  }
  if (!intoTarget && local) {
    std::string filtered;
    if (!FilterLocalUrl(request.url.c_str(), filtered)) return;
    request.url = filtered;
  }
  Queue(p, request);
}

void FsCommand2(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  s64 count = TruncateClamped(p.PopNumber());
  if (count < 1) return;
  // A count above the stack's depth takes what is there.
  if (count > static_cast<s64>(p.StackDepth())) count = p.StackDepth();
  char* name = p.PopString();
  const bool softKeys = name && Player::IsSetSoftKeys(name);
  std::vector<char*> arguments;
  for (s64 i = 1; i < count; ++i) arguments.push_back(softKeys ? p.PopStringOrNull() : p.PopString());
  std::string path = SlashPath(p, run.Target(e));
  Player::FsCommand2 command;
  command.name = name ? name : "";
  command.arguments = arguments.data();
  command.count = static_cast<u16>(arguments.size() > 0xFFFF ? 0xFFFF : arguments.size());
  command.targetPath = path.c_str();
  command.clip = run.Target(e);
  const u64 before = GetTimeMicroseconds();
  const double answer = p.RunFsCommand2(&command);
  p.ExcludeFromScriptTime(static_cast<u32>((GetTimeMicroseconds() - before) / 1000) & 0x7FFFFFFF);
  for (char* argument : arguments) MemFree(argument);
  MemFree(name);
  Value result;
  result.SetInteger(p.GetContext(), TruncateToS32(answer));
  p.PushValueMove(result);
  result.Release(p.GetContext());
}

}  // namespace urls
}  // namespace

void AddUrlActions(ActionHandler* t) {
  t[0x83] = &urls::GetUrl;
  t[0x9A] = &urls::GetUrl2;
  t[0x2D] = &urls::FsCommand2;
}

}  // namespace Wisp

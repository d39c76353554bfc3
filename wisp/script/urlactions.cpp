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
#include "wisp/script/urlrequest.h"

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
  // Both tests are needed: the prefix alone would accept "mailtox:", and the distance of 6 alone
  // any other scheme of six letters.
  return colon - url == 6 && SkipPrefixNoCase(url, "mailto") != nullptr;
}

// The query is cut first and the fragment second: "a.swf?x=1#top" becomes "a.swf", and "#a?b"
// becomes "#a" and is then refused. The output is written even on refusal, so callers must look at
// the result before using it.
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

namespace {

// The slash path of the clip ("_level0" for "/"); empty on no memory.
std::string SlashPath(Player& p, MovieClip* clip) {
  StringBuffer path(p.GetContext(), 32);
  if (!clip || !p.BuildTargetPath(path, clip, '/') || !path.CStr()) return std::string();
  const std::string text = path.CStr();
  // The level name lets ResolveLoadTarget recognise the root as a level, which a bare "/" would
  // not.
  return text == "/" ? std::string("_level0") : text;
}

}  // namespace

// Turns a target text into a level name or a clip's slash path, and clears 0x40 when the result is
// a level, so that the flag is left only on clip paths. False means that no clip was found; the
// output is then unchanged.
bool Player::ResolveLoadTarget(const char* target, MovieClip* current, u8& flags, std::string& out) {
  const char* text = target ? target : "";
  MovieClip* clip = *text ? FindClipFrom(current, text) : nullptr;
  // A level name is accepted even when no clip is there yet, since a load may be what fills that
  // level.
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
  // RequestUrl passes the same string as target and output, so the input text must not be read
  // once the output has been assigned.
  out = SlashPath(*this, clip);
  if (ParseLevelTarget(out.c_str(), false) >= 0) flags &= ~0x40;
  return true;
}

namespace {
namespace urls {

using namespace actions;

constexpr size_t kMaxRequestBytes = 0x7FFFFFFF;

// Without a scope or a domain the answer is false, so the restrictions below do not apply.
bool LocalWithFile(Player& p) {
  SecurityScope* scope = p.CurrentScope();
  return scope && scope->Domain() && scope->Domain()->Type() == SecurityDomain::kLocalWithFile;
}

// The queue takes a copy with its own count of the current scope.
bool Queue(Player& p, UrlRequestRecord& request) {
  request.scope = p.CurrentScope();
  return p.QueueLoadRequest(request);
}

// The action bytes hold two texts, each ended by a NUL that its length includes: for "a.swf" and
// "_blank" the lengths are 6 and 7, and the target starts at byte 6. A length of 0 for either one
// drops the action.
void GetUrl(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  const u32 urlLength = TextLength(d, n);
  const u32 targetLength = urlLength ? TextLength(d + urlLength, n - urlLength) : 0;
  if (!urlLength || !targetLength) return;
  UrlRequestRecord request;
  request.url = reinterpret_cast<const char*>(d);
  request.target = reinterpret_cast<const char*>(d + urlLength);
  if (SkipPrefixNoCase(request.url.c_str(), "FSCommand:")) request.strings.push_back(SlashPath(p, run.Target(e)));
  if (LocalWithFile(p)) {
    std::string filtered;
    if (!FilterLocalUrl(request.url.c_str(), filtered)) return;
    request.url = filtered;
  }
  Queue(p, request);
}

// The target lies on top of the stack and the URL under it. Both are popped before the length
// check, so the stack ends up the same even when the flag byte is absent.
void GetUrl2(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  char* targetText = p.PopString();
  char* urlText = p.PopString();
  const std::string target = targetText ? targetText : "";
  const std::string url = urlText ? urlText : "";
  MemFree(targetText);
  MemFree(urlText);
  if (n < 1) return;
  p.RequestUrl(url.c_str(), target.c_str(), d[0], run.Target(e));
}

// The popped count includes the command name: a count of 3 means the name and two arguments. One
// result is pushed at the end, but a count below 1 returns without pushing anything.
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
  // The count is capped at 65535 to fit its field; the vector keeps its full size, so arguments
  // beyond the cap are still freed.
  command.count = static_cast<u16>(arguments.size() > 0xFFFF ? 0xFFFF : arguments.size());
  command.targetPath = path.c_str();
  command.clip = run.Target(e);
  const u64 before = GetTimeMicroseconds();
  const double answer = p.RunFsCommand2(&command);
  // The host's time is taken off the script's running time, in whole milliseconds: 2500
  // microseconds count as 2.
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

bool Player::RequestUrl(const char* url, const char* target, u8 flags, MovieClip* current) {
  using urls::LocalWithFile;
  UrlRequestRecord request;
  // Bit 0x80 is masked off here but kept in the request's flags. For 0xC1 this gives 0x41: a load
  // into a target, with method 1 (GET) once 0x40 is removed.
  u32 method = flags & 0x7F;
  const bool intoTarget = (method & 0x40) != 0;
  request.target = target ? target : "";
  if (!url) url = "";
  if (intoTarget) {
    method &= ~0x40u;
    if (!ResolveLoadTarget(request.target.c_str(), current, flags, request.target)) return false;
  }
  // Copied only after the target is resolved, because resolving may clear 0x40: 0xC1 with a level
  // target is stored as 0x81. The local intoTarget still remembers the original bit.
  request.flags = flags;
  const bool local = LocalWithFile(*this);
  ScriptObject* variables = current && !local ? ClipObjectOf(current) : nullptr;
  switch (method & 3) {
    case UrlRequestRecord::kMethodGet: {
      StringBuffer buffer(GetContext(), 64);
      if (!buffer.Append(url)) return false;
      if (variables && variables->MemberCount()) {
        if (UrlHasNoPath(url) && !buffer.AppendChar('/')) return false;
        if (!EncodeVariables(buffer, this, variables, false)) return false;
      }
      // The sizes are counted in 64 bits: a request past 2^31 bytes is dropped.
      if (static_cast<u64>(buffer.Length()) > urls::kMaxRequestBytes) return false;
      request.url = buffer.CStr() ? buffer.CStr() : "";
      break;
    }
    case UrlRequestRecord::kMethodPost: {
      request.url = url;
      StringBuffer body(GetContext(), 64);
      if (variables && !EncodeVariables(body, this, variables, true)) return false;
      if (static_cast<u64>(body.Length()) > urls::kMaxRequestBytes) return false;
      if (body.Length()) request.postData.assign(body.CStr(), body.Length());
      break;
    }
    default:
      request.url = url;
      break;
  }
  request.method = method & 3;
  if (current) request.useCodepage = UseCodepage();
  if (IsMailtoUrl(request.url.c_str())) request.postData.clear();
  // Only requests without a load target are filtered here; for the others a local-with-file movie
  // has merely had its variables left out.
  if (!intoTarget && local) {
    std::string filtered;
    if (!FilterLocalUrl(request.url.c_str(), filtered)) return false;
    request.url = filtered;
  }
  return urls::Queue(*this, request);
}

// Sends the load with 0x40 alone, so the method is none and no variables go along. The receiving
// clip is named by its slash path, which RequestUrl resolves again starting from the origin.
bool Player::LoadTextImage(MovieClip* origin, const char* url, MovieClip* into) {
  if (!url || !into) return false;
  StringBuffer path(GetContext(), 32);
  if (!BuildTargetPath(path, into, '/') || !path.CStr()) return false;
  return RequestUrl(url, path.CStr(), 0x40, origin);
}

// The table is indexed by action code, so it must reach at least entry 0x9A.
void AddUrlActions(ActionHandler* t) {
  t[0x83] = &urls::GetUrl;
  t[0x9A] = &urls::GetUrl2;
  t[0x2D] = &urls::FsCommand2;
}

}  // namespace Wisp

// URL requests: queuing, serving under the per-frame limits, carrying out one request,
// URL-encoded variables, query strings and the request-header names scripts may not set.
#include <cstring>
#include <new>
#include <string>

#include "wisp/core/displaylist.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/core/url.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/player.h"
#include "wisp/script/targetpath.h"

namespace Wisp {

namespace {

// Requests wait in a linked queue on the player and are carried from there to their effect.
// Serving takes them from the head within the frame's budget and calls a script function, passes a
// policy check or runs ExecuteUrl inside a scope; ExecuteUrl answers print requests, calls the
// host, opens a window or goes on through OpenUrlLoad to StartLoad. A queued record owns counts on
// its objects, and whoever holds it must end it with FreeRequest. The remaining code translates
// between script members and URL-encoded text and checks header names against this table.
const char* const kRefusedHeaders[] = {
    "Accept-Ranges", "Age", "Allow", "Allowed", "Connection", "Content-Length", "Content-Location",
    "Content-Range", "ETag", "Host", "Last-Modified", "Location", "Max-Forwards", "Proxy-Authenticate",
    "Proxy-Authorization", "Public", "Range", "Referer", "Retry-After", "Server", "TE", "Trailer",
    "Transfer-Encoding", "Upgrade", "URI", "User-Agent", "Vary", "Via", "Warning", "WWW-Authenticate", "GET",
    "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "x-flash-version", "Accept-Charset", "Accept-Encoding", "Date",
    "Expect", "Keep-Alive", "CONNECT", "Cookie", "HEAD", "Request-Range", "Authorization", "Proxy-Connection",
};
// Names in the table are spelled with '-', because IsAllowedHeaderName turns '_' into '-' before
// comparing, and their case does not matter. Adding a name means raising this number too.
static_assert(sizeof(kRefusedHeaders) / sizeof(kRefusedHeaders[0]) == 48);

// Drops the counts a queued request holds and frees it.
void FreeRequest(UrlRequestRecord* request) {
  // Null is accepted because ServeUrlQueue clears its pointer when a policy check has taken the
  // request over.
  if (!request) return;
  if (request->targetObject) request->targetObject->Release();
  if (request->requester) request->requester->Release();
  if (request->loader) request->loader->Release();
  SecurityScope::Release(request->scope);
  delete request;
}

// A copy with its own counts; null on no memory.
UrlRequestRecord* CopyRequest(const UrlRequestRecord& request) {
  // The member-wise copy duplicates the pointers without counting them, so each object must get
  // its count below before the copy can be given to FreeRequest.
  auto* copy = new (std::nothrow) UrlRequestRecord(request);
  if (!copy) return nullptr;
  copy->next = nullptr;
  if (copy->targetObject) copy->targetObject->AddRef();
  if (copy->requester) copy->requester->AddRef();
  if (copy->loader) copy->loader->AddRef();
  if (copy->scope) copy->scope->AddRef();
  return copy;
}

// The scope's movie may script the host: not for local files limited to local content.
bool MayScript(const SecurityScope* scope) {
  // A request without a scope, or with a scope without a domain, may script.
  const SecurityDomain* domain = scope ? scope->Domain() : nullptr;
  return !domain || domain->Type() != SecurityDomain::kLocalWithFile;
}

// Looks at the six characters before the first ':': in "javascript:" the colon is at 10, and the
// text from 4 is "script". With a colon before position 6 the answer is false, which also keeps
// the look back inside the text.
bool SchemeEndsInScript(const char* url) {
  const char* colon = std::strchr(url, ':');
  if (!colon || colon - url < 6) return false;
  return SkipPrefixNoCase(colon - 6, "script") != nullptr;
}

}  // namespace

bool Player::QueueUrlRequest(const UrlRequestRecord& request) {
  UrlRequestRecord* copy = CopyRequest(request);
  if (!copy) return false;
  // The event context is taken now, since by the time the request is served another event may be
  // current.
  if (!(copy->flags & UrlRequestRecord::kNoEventContext)) copy->event = m_EventContext;
  if (copy->targetObject && (copy->flags & UrlRequestRecord::kReplace)) {
    // The copy takes over the place of the first queued request with the same target object, so
    // the order of the others is unchanged. Without a match it is appended like any other request.
    for (UrlRequestRecord** link = &m_UrlHead; *link; link = &(*link)->next) {
      UrlRequestRecord* old = *link;
      if (old->targetObject != copy->targetObject) continue;
      copy->next = old->next;
      *link = copy;
      if (m_UrlTail == old) m_UrlTail = copy;
      // Freed only after the copy is linked and holds its own counts, so the shared target object
      // cannot drop to zero in between.
      FreeRequest(old);
      return true;
    }
  }
  // The tail is null exactly when the queue is empty; each place that unlinks a request must keep
  // this true.
  if (m_UrlTail)
    m_UrlTail->next = copy;
  else
    m_UrlHead = copy;
  m_UrlTail = copy;
  return true;
}

// Gives each import its own level number, starting at 1, and returns it so the caller can find the
// target; -1 when the request could not be copied. The number is used up even then.
s32 Player::QueueImportLoad(const char* url, SecurityScope* holder) {
  const s32 number = static_cast<s32>(++m_ImportCounter);
  UrlRequestRecord request;
  request.url = url ? url : "";
  request.target = "_level" + std::to_string(number);
  request.flags = UrlRequestRecord::kImportRoot;
  request.scope = holder;
  return QueueUrlRequest(request) ? number : -1;
}

u32 Player::QueuedUrlRequestCount() const {
  u32 n = 0;
  for (const UrlRequestRecord* r = m_UrlHead; r; r = r->next) ++n;
  return n;
}

// The movie's own URL serves as base when the base path is null, empty or "." and that URL is not
// empty; otherwise the base path's text is parsed as a URL.
Url Player::RequestBase() {
  const bool movieBase = !m_BasePath || !*m_BasePath || std::strcmp(m_BasePath, ".") == 0;
  if (movieBase && *m_MovieUrl.Text()) return m_MovieUrl;
  return Url(GetContext(), m_BasePath ? m_BasePath : "", nullptr, false, nullptr);
}

void Player::ResolveUrlAgainstBase(const char* reference, Url& out) {
  const Url base = RequestBase();
  out.Set(reference ? reference : "", &base, true);
}

void Player::NormalizeUrl(const char* text, Url& out) { out.SetFromPath(text ? text : ""); }

void Player::SetEventContext(u32 kind, const char* url) {
  if (kind != m_EventContext.kind) ++m_EventContext.counter;
  m_EventContext.kind = kind;
  m_EventContext.url = url ? url : "";
}

// Serves from the head until the queue is empty or a limit is reached, in which case the rest
// stays for a later call. With flush set, the limits are ignored and requests are freed without
// being run or counted.
void Player::ServeUrlQueue(bool flush) {
  while (m_UrlHead) {
    // The limits are checked again before each request, because the one just served may have
    // started a load.
    if (!flush && (m_UrlRequestsThisFrame >= kRequestsPerFrame || m_LoadsThisFrame >= kLoadsPerFrame ||
                   m_LoadRequests.CountActive() >= kActiveLoadLimit))
      return;
    UrlRequestRecord* request = m_UrlHead;
    // The request is unlinked before it is run, since running it can call script that queues
    // further requests.
    m_UrlHead = request->next;
    if (!m_UrlHead) m_UrlTail = nullptr;
    request->next = nullptr;
    if (flush || m_Aborted) {
      FreeRequest(request);
      continue;
    }
    ++m_UrlRequestsThisFrame;
    ++m_UrlRequestsServed;
    bool handled = false;
    if (const char* call = SkipPrefixNoCase(request->url.c_str(), "asfunction:")) {
      // "name,argument": the function is a variable of the requesting clip, called without
      // a this object inside the requester's scope.
      std::string name = call;
      std::string argument;
      const size_t comma = name.find(',');
      const bool hasArgument = comma != std::string::npos;
      if (hasArgument) {
        argument = name.substr(comma + 1);
        name.resize(comma);
      }
      // Without a requester the variable is looked up with a null clip.
      MovieClip* clip = request->requester ? ClipOfObject(request->requester) : nullptr;
      ScopeGuard guard(this);
      guard.Enter(request->scope);
      Value function;
      if (GetVariableByName(clip, name.c_str(), function, nullptr, 0)) {
        Value arg;
        if (hasArgument) arg.SetString(GetContext(), argument.c_str());
        Value result;
        CallValue(nullptr, function, hasArgument ? &arg : nullptr, hasArgument ? 1 : 0, result);
        result.Release(GetContext());
        arg.Release(GetContext());
      }
      function.Release(GetContext());
      // The request counts as handled even if no such function was found; nothing further is tried
      // for it.
      handled = true;
    } else if (!request->target.empty() || request->targetObject) {
      const bool dataLoad = (request->flags & UrlRequestRecord::kDataLoad) != 0;
      SecurityScope* holder = TargetHolder(*request);
      if (holder && !RemoteAsksForLocalFile(*request) && dataLoad && QueuePolicyCheck(request, holder)) {
        // The check record holds the request now; it ends with the system's answer.
        request = nullptr;
        AnswerPolicyChecks();
        handled = true;
      } else if (!(holder && RemoteAsksForLocalFile(*request))) {
        // The load runs in the scope of the target's holder if there is one, then in the
        // requesting scope, and as a last resort in one obtained for the base URL.
        if (!holder) holder = request->scope;
        if (!holder)
          if (SecurityManager* security = Security()) holder = security->GetScope(RequestBase().Text(), 1, 1);
        handled = RunRequestLoad(*request, dataLoad, holder);
      }
    } else if (request->flags == UrlRequestRecord::kNoEventContext) {
      // The flags are compared as a whole, so with no target the request is carried out only when
      // this is its one flag.
      handled = ExecuteUrl(*request, nullptr);
    }
    if (request && !handled && request->targetObject) {
      request->targetObject->Release();
      // Cleared so that FreeRequest does not release the same count again.
      request->targetObject = nullptr;
    }
    FreeRequest(request);
    if (m_Aborted) {
      // The request just served aborted the player, so the rest of the queue is freed without
      // being run.
      ServeUrlQueue(true);
      return;
    }
  }
}

// Finds the receiver in the same order as ExecuteUrl: target object, level, then clip path. A clip
// that does not exist or has no script object gives null, and the request then goes on without a
// policy check. The returned scope is borrowed; QueuePolicyCheck takes its own count.
SecurityScope* Player::TargetHolder(const UrlRequestRecord& request) {
  if (request.targetObject) return request.targetObject->Holder();
  MovieClip* clip = nullptr;
  if (const s32 level = ParseLevelTarget(request.target.c_str(), false); level >= 0)
    clip = FindLevel(level);
  else if (!request.target.empty())
    clip = FindClip(nullptr, request.target.c_str());
  ScriptObject* object = clip ? clip->GetScriptObject() : nullptr;
  return object ? object->Holder() : nullptr;
}

// An empty URL is no file request, so unloading passes. The URL is resolved against the base
// first: "menu.swf" names no scheme, but counts as local when the base is local.
bool Player::RemoteAsksForLocalFile(const UrlRequestRecord& request) {
  const SecurityDomain* domain = HolderDomain(request.scope);
  if (request.url.empty() || !domain || domain->Type() != SecurityDomain::kRemote || domain->IsSettingsPage())
    return false;
  const Url base = RequestBase();
  const Url url(GetContext(), request.url.c_str(), &base, true, request.target.c_str());
  return url.IsLocal();
}

bool Player::RunRequestLoad(const UrlRequestRecord& request, bool dataLoad, SecurityScope* holder) {
  (void)dataLoad;
  ScopeGuard guard(this);
  guard.Enter(holder);
  LoadRequest* made = nullptr;
  return ExecuteUrl(request, &made);
}

// On true the check owns the request and the caller must not touch or free it; on false the
// request still belongs to the caller.
bool Player::QueuePolicyCheck(UrlRequestRecord* request, SecurityScope* holder) {
  auto* check = new (std::nothrow) PolicyCheck();
  if (!check || !request) {
    delete check;
    return false;
  }
  check->request = request;
  check->holder = holder;
  if (holder) holder->AddRef();
  if (m_PolicyTail)
    m_PolicyTail->next = check;
  else
    m_PolicyHead = check;
  m_PolicyTail = check;
  return true;
}

void Player::AnswerPolicyChecks() {
  while (PolicyCheck* check = m_PolicyHead) {
    // Taken off the list before it is answered, as the answer may run script; the loop then reads
    // the head afresh.
    m_PolicyHead = check->next;
    if (!m_PolicyHead) m_PolicyTail = nullptr;
    // Without policy files to consult every check is allowed; an aborted player runs none.
    if (!m_Aborted) {
      ++m_PolicyChecksAnswered;
      OnPolicyChecked(*check, true);
    }
    // Whatever counts remain are dropped here. After an answer the target object is already null;
    // in an aborted player it is still set and is released now.
    FreeRequest(check->request);
    SecurityScope::Release(check->holder);
    delete check;
  }
}

// Starts the load in the examined holder's scope. If the check was refused or the load did not
// start, the target's onData is called with undefined, so the script learns that no data will
// come. Either way the request's count of the target object is given up.
void Player::OnPolicyChecked(PolicyCheck& check, bool allowed) {
  UrlRequestRecord& request = *check.request;
  bool ran = false;
  if (allowed) ran = RunRequestLoad(request, true, check.holder);
  if (!ran && request.targetObject && !m_Aborted) {
    Value undefined;
    Value function;
    InternedName* name = InternName("onData");
    if (name && request.targetObject->GetValue(name, function)) {
      Value result;
      CallValue(request.targetObject, function, &undefined, 1, result);
      result.Release(GetContext());
    }
    InternedName::Release(name);
    function.Release(GetContext());
  }
  if (request.targetObject) request.targetObject->Release();
  request.targetObject = nullptr;
}

bool Player::IsThisWindow(const char* name) {
  return !name || !*name || StrEqualNoCase(name, "_self") || StrEqualNoCase(name, "_parent") ||
         StrEqualNoCase(name, "_top");
}

// True means that a print request, a window or a started load took the URL. False covers host
// commands, unloads and refused schemes as well as failures, so callers cannot read it as an
// error.
bool Player::ExecuteUrl(const UrlRequestRecord& request, LoadRequest** loaderSlot) {
  const char* url = request.url.c_str();
  if (SkipPrefixNoCase(url, "Print:") || SkipPrefixNoCase(url, "PrintAsBitmap:")) return true;
  if (const char* command = SkipPrefixNoCase(url, "FSCommand:")) {
    // The URL actions record the issuing clip's slash path as the request's first string.
    if (MayScript(request.scope))
      RunFsCommand(command, request.target.c_str(), request.strings.empty() ? nullptr : request.strings[0].c_str());
    return false;
  }
  Value target;
  bool hasTarget = true;
  // The kind of value tells the later steps what is loaded into: an object, a level number or a
  // clip path. The object comes first, so a target text beside it does not decide.
  if (request.targetObject) {
    target.InitObject(GetContext(), request.targetObject);
  } else if (const s32 level = ParseLevelTarget(request.target.c_str(), false); level >= 0) {
    target.SetNumber(GetContext(), level);
  } else if (request.flags & UrlRequestRecord::kTargetIsPath) {
    target.SetString(GetContext(), request.target.c_str());
  } else {
    hasTarget = false;
  }
  if (SchemeEndsInScript(url) && !MayScript(request.scope)) {
    target.Release(GetContext());
    return false;
  }
  bool handled = false;
  if (hasTarget || request.flags & UrlRequestRecord::kNoEventContext) {
    LoadRequest* made = hasTarget ? OpenUrlLoad(request, target) : nullptr;
    if (loaderSlot) *loaderSlot = made;
    // An unload makes no load request, so it is reported as not handled although the clip is gone.
    handled = made != nullptr;
  } else if (!IsThisWindow(request.target.c_str()) || request.scope) {
    Url resolved(GetContext());
    ResolveUrlAgainstBase(url, resolved);
    if (*resolved.Text()) OpenWindowUrl(resolved.Text(), request.target.c_str(), request.postData);
    handled = true;
  }
  target.Release(GetContext());
  return handled;
}

// Starts a load or, for an empty URL, performs the unload and returns null. Path targets and
// objects that are not data targets must lead to an existing clip; level numbers and data objects
// skip that lookup.
LoadRequest* Player::OpenUrlLoad(const UrlRequestRecord& request, const Value& target) {
  const bool dataLoad = (request.flags & UrlRequestRecord::kDataLoad) != 0;
  if (target.GetType() == Value::kString || (target.AsObject() && !dataLoad)) {
    MovieClip* clip = nullptr;
    if (target.GetType() == Value::kString) {
      char* path = ValueToString(target);
      clip = path ? FindClip(nullptr, path) : nullptr;
      MemFree(path);
    } else {
      clip = ClipOfObject(target.AsObject());
    }
    if (!clip) return nullptr;
    // A clip whose unload is already pending is not removed a second time.
    if (!dataLoad && !(clip->PlayFlags() & MovieClip::kUnloadPending)) {
      // A level's root is removed through its level number, any other clip from its parent at its
      // depth; both only for an empty URL.
      if (clip->IsRoot() && clip->Depth() != MovieClip::kNoLevel) {
        if (request.url.empty()) RemoveLevel(LevelNumberOf(clip));
      } else if (request.url.empty() && m_Display && clip->Object() && clip->Object()->parent) {
        m_Display->RemoveObjectAtDepth(clip->Object()->parent, clip->Object()->depth);
      }
    }
    if (request.url.empty()) return nullptr;  // unloadMovie
  }
  // An empty URL gets past this test only for a plain load with a number as target, which leaves
  // just the removal of that level below.
  if (!request.url.empty() || dataLoad || !target.IsNumber()) {
    if (m_Aborted) return nullptr;
    Url url(GetContext());
    ResolveUrlThroughBase(request.url.c_str(), url);
    url.SetTarget(request.target.c_str());
    return StartLoad(url, target, request);
  }
  // unloadMovieNum
  RemoveLevel(static_cast<s32>(ToNumber(target)));
  return nullptr;
}

LoadRequest* Player::StartLoad(const Url& url, const Value& target, const UrlRequestRecord& request) {
  if (target.GetType() == Value::kString) {
    char* path = ValueToString(target);
    MovieClip* clip = path ? FindClip(nullptr, path) : nullptr;
    MemFree(path);
    if (!clip) return nullptr;
  }
  m_LoadRequests.Purge();
  auto* load = new (std::nothrow) LoadRequest(this);
  if (!load) return nullptr;
  u16 flags = 0;
  if (request.flags & UrlRequestRecord::kDataLoad)
    flags |= request.targetObject ? LoadRequest::kObjectTarget : LoadRequest::kVariablesLoad;
  if (target.IsNumber()) flags |= LoadRequest::kLevelTarget;
  Value caller;
  LoaderListener* listener = nullptr;
  if (request.loader) {
    const bool level = target.IsNumber();
    // A level load's listener is keyed by number with an empty path, any other by path with the
    // level -1, so the two kinds of lookup do not meet.
    listener = LoaderListener::Create(level ? "" : request.target.c_str(), request.loader,
                                      level ? static_cast<s32>(ToNumber(target)) : -1);
  }
  load->Setup(url, request.postData.data(), static_cast<u32>(request.postData.size()),
              request.method == UrlRequestRecord::kMethodPost ? "POST" : "GET", listener, target, flags, caller,
              request.scope);
  PendingLoader loader;
  loader.key = load->Id();
  // The request's bits are copied by mask, so the PendingLoader flags have to keep the same values
  // as the request's.
  loader.flags = request.flags & (PendingLoader::kData | PendingLoader::kVariables);
  loader.levelZero = load->TargetsLevelZero();
  RegisterLoader(loader);
  // The loader is already registered when the start is tried. On failure the registration and the
  // list entry are taken back before the delete, so neither refers to a freed request.
  if (load->Start(false) < 0) {
    UnregisterLoader(load->Id());
    m_LoadRequests.Unlink(load);
    delete load;
    return nullptr;
  }
  // Raised only after a successful start, so a refused load costs one of the frame's requests but
  // none of its loads.
  ++m_LoadsThisFrame;
  ++m_LoadsStarted;
  if (load->TargetsLevelZero()) m_ResetReason = 4;
  return load;
}

// Hands the host a command and its arguments as one list of strings; the result is true only when
// a host is set and its answer is not negative.
bool Player::RunFsCommand(const char* command, const char* arguments, const char* extra) {
  if (!command || !arguments) return false;
  // What the host would be handed: "launch" takes the command, its arguments and (with the
  // system option) the extra text as wide texts; any other command its arguments split at
  // every ','. No host hook takes them, so they are released again.
  Context* heap = GetContext();
  if (StrEqualNoCase(command, "launch")) {
    char16_t* texts[3] = {Utf8ToWide(heap, command), Utf8ToWide(heap, arguments),
                          (m_SystemOptions & 0x20000000u) && extra ? Utf8ToWide(heap, extra) : nullptr};
    for (char16_t* text : texts) MemFree(text);
    return false;
  }
  std::string first = command;
  if (const char* rest = SkipPrefixNoCase(command, "embedded:")) {
    if (!*rest) return false;
    first = rest;
  }
  std::vector<std::string> pieces{first};
  std::string text = arguments;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // The piece is added before the end is tested, so an empty text gives one empty piece and "a,"
    // gives "a" and "".
    pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The command and its pieces go to the host as one call.
  if (!m_Hooks) return false;
  std::vector<const char*> strings;
  // These pointers lead into the pieces, which must stay unchanged until the host call returns.
  for (const std::string& piece : pieces) strings.push_back(piece.c_str());
  return m_Hooks->CallHost(static_cast<u32>(strings.size()), strings.data()) >= 0;
}

// Decodes one unit at the given position, appends the result and returns where to go on. It must
// not be called at the terminating NUL, because that would be appended and the returned pointer
// would lie past the end; the callers test for it first.
const char* Player::DecodeUrlChar(const char* text, std::string& out, bool raw, bool keepEscapes, bool codePage) {
  const u8 lead = static_cast<u8>(*text);
  if (!raw && lead >= 0xC0) {
    // A multi-byte character is copied whole (a cut one up to the end).
    u32 n = Utf8SequenceLength(lead);
    u32 k = 0;
    while (k < n && text[k]) out += text[k++];
    return text + k;
  }
  if (lead == '%') {
    // An escape cut by the end of the text stays as text.
    if (!text[1] || !text[2]) {
      const u32 n = text[1] ? 2 : 1;
      out.append(text, n);
      return text + n;
    }
    const int high = HexDigitValue(static_cast<u8>(text[1]));
    // Here "%zz" leaves "zz", while in the next case "%4z" loses "%4" and leaves "z".
    if (high < 0) return text + 1;  // the '%' alone is skipped
    const int low = HexDigitValue(static_cast<u8>(text[2]));
    if (low < 0) return text + 2;  // the escape is dropped
    const char byte = static_cast<char>(high * 16 + low);
    // These four characters separate or encode variables, so when escapes are to be kept "%26"
    // stays three characters instead of turning into a '&' that looks like a separator.
    if (keepEscapes && (byte == '%' || byte == '&' || byte == '+' || byte == '=')) {
      out.append(text, 3);
    } else if (codePage && static_cast<u8>(byte) >= 0x80) {
      const char single[2] = {byte, 0};
      char* utf8 = ConvertToUtf8(GetContext(), this, reinterpret_cast<const u8*>(single), 1, kEncodingHostDefault,
                                 false);
      if (utf8) out += utf8;
      MemFree(utf8);
    } else {
      out += byte;
    }
    return text + 3;
  }
  if (lead == '+' && !keepEscapes) {
    out += ' ';
    return text + 1;
  }
  out += static_cast<char>(lead);
  return text + 1;
}

// Sets one string member per pair. False after the argument check means the player was aborted;
// members set before that stay.
bool Player::ParseUrlVariables(ScriptObject* object, const char* text, bool codePage, bool lax) {
  if (!object || !text) return false;
  // "useCodepage" with "true" anywhere after it switches the whole text to the code page,
  // including pairs in front of it. A lax call looks for it only when the text contains a '%'.
  if (std::strchr(text, '%') || !lax)
    if (const char* use = std::strstr(text, "useCodepage"); use && std::strstr(use, "true")) codePage = true;
  Context* heap = GetContext();
  const char* p = text;
  while (*p) {
    std::string name;
    std::string value;
    while (*p && *p != '=' && *p != '&') p = DecodeUrlChar(p, name, false, false, false);
    // Only the first '=' divides the pair, so "a=b=c" gives the member a the text "b=c".
    if (*p == '=') {
      ++p;
      while (*p && *p != '&') p = DecodeUrlChar(p, value, false, false, false);
    }
    if (*p == '&') ++p;
    if (name.empty()) continue;
    // The pair was decoded to plain bytes and is converted as a whole, so a character made of
    // several code page bytes is not split up.
    char* nameText = codePage ? FromCodepageText(heap, this, name.c_str()) : Context::DuplicateString(heap, name.c_str());
    char* valueText =
        codePage ? FromCodepageText(heap, this, value.c_str()) : Context::DuplicateString(heap, value.c_str());
    // A pair whose conversion or copy failed is left out, and parsing goes on with the next one.
    if (nameText && valueText && *nameText) object->SetStringMember(nameText, valueText);
    MemFree(nameText);
    MemFree(valueText);
    if (m_Aborted) return false;
  }
  return true;
}

bool Player::ParseQueryIntoClip(MovieClip* clip, const char* url) {
  const char* query = url ? std::strchr(url, '?') : nullptr;
  ScriptObject* object = clip ? ClipObjectOf(clip) : nullptr;
  if (!query || !object) return false;
  return ParseUrlVariables(object, query + 1, false, true);
}

bool Player::IsAllowedHeaderName(const char* name) {
  if (!name || !*name) return false;
  std::string text = name;
  for (char& c : text) {
    const u8 b = static_cast<u8>(c);
    // Control characters, the space, 127 and ':' would break up a header line. Bytes above 127
    // pass this test.
    if (b <= 32 || b == 127 || c == ':') return false;
    if (c == '_') c = '-';
  }
  for (const char* refused : kRefusedHeaders)
    if (StrEqualNoCase(text.c_str(), refused)) return false;
  return true;
}

// Each byte that is not alphanumeric becomes '%' and two digits: '&' is 0x26, so the digits are 2
// and 6. HexDigitChar gets the full byte for the second digit and has to use its low four bits.
std::string Player::PercentEncode(const char* text) {
  std::string out;
  for (const u8* p = reinterpret_cast<const u8*>(text ? text : ""); *p; ++p) {
    if (IsAlnum(*p)) {
      out += static_cast<char>(*p);
    } else {
      out += '%';
      out += HexDigitChar(*p >> 4);
      out += HexDigitChar(*p);
    }
  }
  return out;
}

std::string Player::PercentDecode(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p;) {
    // "%" without two hexadecimal digits after it stays as text.
    const int high = *p == '%' ? HexDigitValue(static_cast<u8>(p[1])) : -1;
    // The second digit is read only when the first was valid, so a '%' at the end of the text does
    // not lead past the NUL.
    const int low = high >= 0 ? HexDigitValue(static_cast<u8>(p[2])) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      p += 3;
    } else {
      out += *p++;
    }
  }
  return out;
}

bool EncodeVariables(StringBuffer& buffer, Player* player, ScriptObject* object, bool post) {
  if (!player || !object) return false;
  const char* text = buffer.CStr();
  // Worked out once before the loop, because the pairs appended below bring '=' and '&' into the
  // buffer themselves.
  const bool plain = !std::strpbrk(text, "&=?");
  const bool codePage = player->UseCodepage();
  bool ok = true;
  bool firstPair = true;
  for (u32 i = 0; i < object->MemberCount() && ok; ++i) {
    Member* member = object->MemberAt(i);
    if (!member || !member->name) continue;
    const char* name = member->name->GetText();
    if (!name || name[0] == '$' || (member->flags & ScriptObject::kHidden)) continue;
    char* value = player->ValueToString(member->value);
    const bool useQuestion = firstPair && plain && !post;
    const bool separator = !(firstPair && plain && post);
    if (separator) ok = buffer.AppendChar(useQuestion ? '?' : '&');
    ok = ok && UrlEncodeAppend(buffer, player, name, true, codePage) && buffer.AppendChar('=') &&
         UrlEncodeAppend(buffer, player, value ? value : "", true, codePage);
    // Freed whether or not the appends succeeded. After a failure the buffer may end in half a
    // pair, so callers must drop it.
    MemFree(value);
    firstPair = false;
  }
  return ok;
}

}  // namespace Wisp

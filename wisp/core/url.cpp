/*
 * Splits URL texts into scheme, host, port, path and kind, and builds, resolves, encodes and
 * compares such texts. Set and SetFromPath first produce a full text, through ResolveUrl or
 * PathToUrl where needed, and Parse then derives the parts from it, so the parts follow the full
 * text. The code page functions feed UrlEncodeAppend, which can escape the bytes of the host's
 * code page instead of UTF-8. SameDomain reduces two URLs with ReduceToDomain, which falls back on
 * the parser for network shares, and compares what is left.
 */
#include "wisp/core/url.h"

#include <cstring>
#include <string>

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {

namespace {

// Only PathToUrl uses this list, to leave such texts unchanged; Parse tests for its schemes
// itself.
const char* const kSchemes[] = {
    "http://", "https://", "ftp://", "file://", "mk:@MSITStore:", "Ms-its:", "mhtml:",
    "wmhtml:", "vnd.ms.wmhtml:", "etc:", "ms-help:", "hcp:", "msencdata:",
};

bool HasKnownScheme(const char* text) {
  for (const char* scheme : kSchemes)
    if (SkipPrefixNoCase(text, scheme)) return true;
  return false;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A letter or digit followed by ':' or '|'.
bool StartsWithDrive(const char* text) { return IsAlnum(static_cast<u8>(text[0])) && (text[1] == ':' || text[1] == '|'); }

// The port of the digits after a host's ':': up to five digits and at most 65535; any
// other run leaves the URL without a port (0).
u32 ParsePort(const char* digits, const char* end) {
  // The limit is on digits, not just on the value, so 000080 gives 0 and the sum stays at or below
  // 99999, far from overflow. Reading stops at the first character that is no digit, and a colon
  // with nothing after it gives 0.
  u32 value = 0;
  u32 count = 0;
  for (const char* p = digits; p < end && IsDigit(*p); ++p) {
    if (++count > 5) return 0;
    value = value * 10 + static_cast<u32>(*p - '0');
  }
  return value <= 65535 ? value : 0;
}

}  // namespace

Url::Url(Context* context)
    : m_Full(context, 5), m_Target(context, 5), m_Host(context, 5), m_Path(context, 5), m_Scheme(context, 5),
      m_Context(context) {}

Url::Url(Context* context, const char* text, const Url* base, bool resolve, const char* target) : Url(context) {
  Set(text, base, resolve);
  SetTarget(target);
}

Url::Url(const Url& other) : Url(other.m_Context) { *this = other; }

// m_Context is not assigned: the target keeps the context it was built with.
Url& Url::operator=(const Url& other) {
  if (this == &other) return *this;
  m_Full = other.m_Full;
  m_Target = other.m_Target;
  m_Host = other.m_Host;
  m_Path = other.m_Path;
  m_Scheme = other.m_Scheme;
  m_Port = other.m_Port;
  m_Kind = other.m_Kind;
  m_Extra = other.m_Extra;
  return *this;
}

void Url::Reset() {
  m_Full.Assign("");
  m_Target.Assign("");
  m_Host.Assign("");
  m_Path.Assign("");
  m_Scheme = StringBuffer(m_Context, 5);  // an empty buffer frees the scheme's text
  m_Port = kDefaultPort;
  // The kind must go back too, because Parse leaves it alone for texts without a file or web
  // scheme.
  m_Kind = kLocal;
  m_Extra = 0;
}

void Url::Set(const char* text, const Url* base, bool resolve) {
  // The base's kind is only a starting value. It survives for a text whose form does not settle
  // the kind, such as a bare relative name that is not resolved.
  if (base) m_Kind = base->m_Kind;
  if (resolve && base) {
    StringBuffer resolved(m_Context, 5);
    // An anchored base loses its last segment, while an unanchored one is kept whole as a
    // directory. The result is built in a separate buffer, so m_Full is not changed while the base
    // and reference are still being read, even if base is this URL.
    ResolveUrl(m_Context, base->Text(), text ? text : "", base->IsAnchored(), resolved);
    m_Full = resolved;
  } else {
    m_Full.Assign(text ? text : "");
  }
  Parse();
}

void Url::SetFromPath(const char* text) {
  StringBuffer path(m_Context, 5);
  PathToUrl(text ? text : "", path);
  m_Full = path;
  Parse();
}

bool Url::IsAnchored() const {
  if (m_Kind == kWeb || m_Kind == kNetworkHost) return m_Host.Length() > 0;
  const char* text = m_Full.CStr();
  if (const char* rest = SkipPrefixNoCase(text, "file://")) {
    if (*rest == '/') return true;
    text = rest;
  }
  if (text[0] == '\\' && text[1] == '\\') return true;
  return StartsWithDrive(text);
}

void Url::Parse() {
  if (m_Full.Length() == 0) return;
  m_Host.Assign("");
  m_Path.Assign("");
  m_Port = kDefaultPort;
  std::string full = m_Full.CStr();
  if (IsAsciiLetter(static_cast<u8>(full[0])) && full.size() > 1 && (full[1] == ':' || full[1] == '|')) {
    full = "file://" + full;
    m_Full.Assign(full.c_str());
  }
  const char* text = full.c_str();
  std::string path;
  const char* rest = nullptr;
  if ((rest = SkipPrefixNoCase(text, "file://")) && std::strlen(rest) > 1) {
    m_Kind = kLocal;
    m_Scheme.Assign("file://");
    // The slash before a drive is dropped, so /C|/a becomes C|/a; a double slash stays because it
    // marks a share further down.
    if (rest[0] == '/' && rest[1] != '/') ++rest;
    bool barSeen = false;
    for (const char* p = rest; *p;) {
      // Only the first bar stands for the drive's colon; later ones stay in the path.
      if (*p == '|' && !barSeen) {
        barSeen = true;
        path += ':';
        ++p;
      } else if (*p == '%') {
        // Two hexadecimal digits make a byte; anything less ends the path here.
        const int high = HexDigitValue(static_cast<u8>(p[1]));
        // The second digit is read only when the first is valid, so a text that ends right after
        // '%' is not read past its terminator.
        const int low = high < 0 ? -1 : HexDigitValue(static_cast<u8>(p[2]));
        if (low < 0) break;
        // For %20 this is 2 * 16 + 0 = 32, a blank.
        path += static_cast<char>(high * 16 + low);
        p += 3;
      } else {
        path += *p++;
      }
    }
  } else if ((rest = SkipPrefixNoCase(text, "http://")) || (rest = SkipPrefixNoCase(text, "https://"))) {
    const bool secure = SkipPrefixNoCase(text, "https://") != nullptr;
    m_Kind = kWeb;
    m_Scheme.Assign(secure ? "https://" : "http://");
    if (secure) m_Port = kSecurePort;
    const char* hostEnd = std::strchr(rest, '/');
    if (!hostEnd) hostEnd = rest + std::strlen(rest);
    // The search stops at the host's end, so a colon in the path is not mistaken for a port.
    const char* colon = static_cast<const char*>(std::memchr(rest, ':', static_cast<size_t>(hostEnd - rest)));
    m_Host.AssignN(rest, static_cast<u32>((colon ? colon : hostEnd) - rest));
    // This replaces the scheme's default port, even with 0 when the digits do not make a valid
    // port.
    if (colon) m_Port = ParsePort(colon + 1, hostEnd);
    const char* p = hostEnd;
    while (p[0] == '/' && p[1] == '/') ++p;
    // A run of slashes shrinks to one, so //x/y is stored as /x/y; without a slash after the host
    // the path is empty.
    path = p;
  } else {
    // The kind is not set in this branch: it stays what the base or the earlier state made it. The
    // file scheme stands unless the text carries one of its own.
    m_Scheme.Assign("file://");
    if (const char* sep = std::strstr(text, "://")) {
      std::string scheme(text, static_cast<size_t>(sep - text));
      scheme += "://";
      m_Scheme.Assign(scheme.c_str());
      path = sep + 3;
    } else {
      path = text;
    }
  }
  // A share path whose first segment is a dotted or numeric name (not a private address)
  // names a network host.
  if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const size_t start = 2;
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    // An empty segment starts as false, so a third slash in a row does not pass for a numeric
    // host.
    bool digitsOnly = !segment.empty();
    for (char c : segment) digitsOnly = digitsOnly && IsDigit(c);
    const bool hostLike = segment.find('.') != std::string::npos || digitsOnly;
    if (hostLike && !segment.empty() && !IsPrivateNetworkAddress(segment.c_str())) {
      m_Kind = kNetworkHost;
      m_Host.Assign(segment.c_str());
      // The host leaves the path: //files.example/share/a.swf keeps /share/a.swf.
      path = path.substr(end);
    }
  }
  m_Path.Assign(path.c_str());
  // This comes last because only a path still local after the share test can be a package. The
  // size check keeps the pointer to the last four characters inside the text.
  if (m_Kind == kLocal && path.size() > 3 && StrEqualNoCase(path.c_str() + path.size() - 4, ".mfp")) m_Kind = kPackage;
}

void PathToUrl(const char* text, StringBuffer& out) {
  if (!text) text = "";
  if (HasKnownScheme(text)) {
    out.Assign(text);
    return;
  }
  if (*text && !std::strchr(text, ':') && *text != '\\') {
    out.Assign("http://");
    out.Append(text);
    return;
  }
  out.Assign("file:///");
  if (text[0] == '\\' && text[1] == '\\') ++text;
  // Bytes from 0x80 up pass unescaped, which keeps UTF-8 characters whole. Other escaped bytes are
  // turned back by Parse, as %20 into a blank.
  for (const u8* p = reinterpret_cast<const u8*>(text); *p; ++p) {
    const u8 c = *p;
    if (c == ':')
      out.AppendChar('|');
    else if (c == '\\')
      out.AppendChar('/');
    else if (IsAlnum(c) || c == '.' || c >= 0x80)
      out.AppendChar(static_cast<char>(c));
    else {
      out.AppendChar('%');
      out.AppendHexByte(c);
    }
  }
}

// Joins a reference to a base. With strip the base names a file whose last segment is replaced;
// without it the base is kept as a directory. The result grows in a local string and reaches out
// in one assignment.
void ResolveUrl(Context* context, const char* base, const char* reference, bool strip, StringBuffer& out) {
  (void)context;  // out carries the context of its texts
  if (!reference) reference = "";
  // A share or a reference with its own scheme stands alone.
  if (reference[0] == '\\' && reference[1] == '\\') {
    out.Assign(reference);
    return;
  }
  // Only a colon before the first '/' or '?' counts as a scheme, so "other:thing" stands alone
  // while "?t=a:b" is still resolved.
  const size_t cut = std::strcspn(reference, "/?");
  if (std::memchr(reference, ':', cut)) {
    out.Assign(reference);
    return;
  }
  std::string result = base ? base : "";
  while (*reference == ' ') ++reference;
  size_t pathStart = 0;
  if (const size_t slashes = result.find("//"); slashes != std::string::npos) {
    const size_t slash = result.find('/', slashes + 2);
    if (slash == std::string::npos) {
      result += '/';
      pathStart = result.size();
    } else {
      pathStart = slash + 1;
    }
  }
  std::string ref = reference;
  if (!ref.empty() && ref[0] == '/') {
    // Only the part up to the host's slash stays. As it already ends in a slash, leading "/", "./"
    // and "../" are taken off the reference; when nothing is left of the base, the reference keeps
    // its slash.
    result.resize(pathStart);
    if (!result.empty()) {
      for (;;) {
        if (ref.compare(0, 3, "../") == 0)
          ref.erase(0, 3);
        else if (ref.compare(0, 2, "./") == 0)
          ref.erase(0, 2);
        else if (ref.compare(0, 1, "/") == 0)
          ref.erase(0, 1);
        else
          break;
      }
    }
  } else {
    // The query goes before any segment is dropped, since a slash inside it would be taken for a
    // path separator.
    if (const size_t query = result.find('?'); query != std::string::npos) result.resize(query);
    if (strip && (ref.empty() || ref[0] != '?')) {
      // Drop the last segment, then one more for each leading "../".
      auto dropSegment = [&](bool withSlash) {
        if (result.size() <= pathStart) return;
        size_t slash = result.rfind('/', result.size() - 1);
        if (withSlash && !result.empty() && result.back() == '/') slash = result.rfind('/', result.size() - 2);
        if (slash == std::string::npos || slash + 1 < pathStart)
          result.resize(pathStart);
        else
          result.resize(slash + 1);
      };
      dropSegment(false);
      while (ref.compare(0, 3, "../") == 0) {
        ref.erase(0, 3);
        dropSegment(true);
      }
    }
  }
  if (!strip && !result.empty() && !ref.empty() && result.back() != '/' && ref.back() != '/') result += '/';
  result += ref;
  out.Assign(result.c_str());
}

// Turns UTF-8 into bytes of the host's code page. The result is a new string that the caller frees
// with MemFree; a character the code page lacks makes it empty.
char* ToCodepageText(Context* context, Player* player, const char* text) {
  if (!text || !*text) return Context::DuplicateString(context, "");
  // The code page's bytes 0x80-0xFF as the conversion reads them, so each character
  // finds the byte it comes from.
  char16_t upper[128] = {};
  bool tableRead = false;
  std::string out;
  for (const u8* p = reinterpret_cast<const u8*>(text); *p;) {
    char16_t unit = 0;
    u32 n = DecodeUtf8Char(p, unit);
    for (u32 k = 1; k < n; ++k)
      if (!p[k]) n = k;  // a cut sequence never steps over the end
    // Moving by at least one byte keeps the loop going forward even when nothing was decoded.
    p += n ? n : 1;
    if (unit < 0x80) {
      out += static_cast<char>(unit);
      continue;
    }
    // The table takes 128 conversions, so it is built only at the first character beyond ASCII,
    // and once per call.
    if (!tableRead) {
      tableRead = true;
      for (u32 b = 0x80; b < 0x100; ++b) {
        const char single[2] = {static_cast<char>(b), 0};
        char* utf8 = ConvertToUtf8(context, player, reinterpret_cast<const u8*>(single), 1, kEncodingHostDefault,
                                   false);
        // A byte that does not convert leaves its entry at 0, which no character looked up here
        // can match, since those are 0x80 or above.
        if (utf8 && *utf8) DecodeUtf8Char(reinterpret_cast<const u8*>(utf8), upper[b - 0x80]);
        MemFree(utf8);
      }
    }
    char byte = '?';
    for (u32 b = 0; b < 128; ++b)
      if (upper[b] == unit) {
        byte = static_cast<char>(0x80 + b);
        break;
      }
    // The question mark is a reliable marker for "not found", because a found byte is 0x80 or
    // higher.
    if (byte == '?') return Context::DuplicateString(context, "");  // no character of the code page
    out += byte;
  }
  return Context::DuplicateString(context, out.c_str());
}

char* FromCodepageText(Context* context, Player* player, const char* text) {
  if (!text || !*text) return Context::DuplicateString(context, "");
  char* converted = ConvertToUtf8(context, player, reinterpret_cast<const u8*>(text),
                                  static_cast<u32>(std::strlen(text)), kEncodingHostDefault, false);
  if (converted && *converted) return converted;
  // A failed and an empty conversion end the same way, so the caller always gets a string of its
  // own to free.
  MemFree(converted);
  return Context::DuplicateString(context, "");
}

// Adds to whatever the buffer holds. A null text succeeds and adds nothing; false means that a
// conversion or an append failed, and what was appended before the failure stays in the buffer.
bool UrlEncodeAppend(StringBuffer& buffer, Player* player, const char* text, bool spaceAsPlus, bool codePage) {
  if (!text) return true;
  char* converted = nullptr;
  if (codePage) {
    converted = ToCodepageText(buffer.Owner(), player, text);
    // Only a null result is a failure here. A text the code page cannot express comes back empty,
    // so nothing is appended and the call still succeeds.
    if (!converted) return false;
    text = converted;
  }
  bool ok = true;
  for (const u8* p = reinterpret_cast<const u8*>(text); *p && ok; ++p) {
    if (IsAlnum(*p))
      ok = buffer.AppendChar(static_cast<char>(*p));
    else if (*p == ' ' && spaceAsPlus)
      ok = buffer.AppendChar('+');
    else
      ok = buffer.AppendChar('%') && buffer.AppendHexByte(*p);
  }
  MemFree(converted);
  return ok;
}

// Accepts exactly four decimal parts of one to three digits, each at most 255, with nothing after
// them; any other form, a host name included, is not private.
bool IsPrivateNetworkAddress(const char* text) {
  if (!text) return false;
  u32 parts[4] = {};
  const char* p = text;
  for (u32 i = 0; i < 4; ++i) {
    if (!IsDigit(*p)) return false;
    u32 value = 0;
    u32 digits = 0;
    while (IsDigit(*p)) {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<u32>(*p++ - '0');
    }
    if (value > 255) return false;
    parts[i] = value;
    // The first three parts need a dot after them, so "10.0.0" fails here at its terminator.
    if (i < 3 && *p++ != '.') return false;
  }
  if (*p) return false;
  return parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
         (parts[0] == 192 && parts[1] == 168);
}

namespace {

// Returns the text after the first scheme that matches, ignoring case. The list ends at a null
// entry, and a null list matches nothing.
const char* MatchScheme(const char* const* schemes, const char* text) {
  for (const char* const* s = schemes; s && *s; ++s)
    if (const char* rest = SkipPrefixNoCase(text, *s)) return rest;
  return nullptr;
}

}  // namespace

// Replaces url with its scheme and reduced host. It works on a copy of the text, as rest points
// into that copy until the final assignment.
bool ReduceToDomain(const char* const* schemes, StringBuffer& url, bool exact) {
  std::string text = url.CStr();
  const char* rest = MatchScheme(schemes, text.c_str());
  if (!rest) {
    if (SkipPrefixNoCase(text.c_str(), "xmlsocket://")) {
      rest = text.c_str() + 12;
    } else {
      Url parsed(url.Owner());
      parsed.Set(text.c_str(), nullptr, false);
      if (parsed.Kind() != Url::kNetworkHost) return false;
      std::string rewritten = std::string("http://") + parsed.Host() + "/";
      url.Assign(rewritten.c_str());
      return ReduceToDomain(schemes, url, exact);
    }
  }
  const size_t schemeLength = static_cast<size_t>(rest - text.c_str());
  std::string host = rest;
  if (const size_t slash = host.find('/'); slash != std::string::npos) host.resize(slash);
  // The colon and what follows are cut only if all of it is digits, which includes a colon with
  // nothing after it.
  if (const size_t colon = host.find(':'); colon != std::string::npos) {
    bool digits = true;
    for (size_t i = colon + 1; i < host.size(); ++i) digits = digits && IsDigit(host[i]);
    if (digits) host.resize(colon);
  }
  // This must come before the dots are counted, or the closing dot of example.com. would count as
  // a second one and cost the host its first label.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (!exact && host.find('%') == std::string::npos) {
    u32 dots = 0;
    for (char c : host) dots += c == '.';
    if (dots >= 2) host.erase(0, host.find('.') + 1);
  }
  // The scheme stays in the result, so http and https addresses of one host compare as different.
  url.Assign((text.substr(0, schemeLength) + host).c_str());
  return true;
}

// The base is reduced in a copy and stays unchanged. A null url is treated as an empty text and
// matches nothing unless the list allows it.
bool SameDomain(const char* const* schemes, const char* url, const Url& base, bool exact) {
  StringBuffer a(base.Owner(), url ? url : "", 5);
  StringBuffer b(base.Owner(), base.Text(), 5);
  if (!MatchScheme(schemes, a.CStr())) {
    Url parsed(base.Owner());
    parsed.Set(a.CStr(), nullptr, false);
    if (parsed.Kind() != Url::kNetworkHost) return false;
  }
  if (!ReduceToDomain(schemes, a, exact) || !ReduceToDomain(schemes, b, exact)) return false;
  return StrEqualNoCase(a.CStr(), b.CStr());
}

}  // namespace Wisp

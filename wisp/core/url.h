// URL records: the text of a movie's or a request's URL and the pieces the player decides
// by (scheme, host, path, port and kind). Local paths become "file:///" URLs and bare names
// "http://" ones; a relative reference is resolved against a base; "//host/share" paths
// with a dotted or numeric first segment name a network host unless it is a private IPv4
// address; a local ".mfp" file is a package. Also the URL encoding of request texts and
// the domain reduction of same-domain checks. Texts are 8-bit in string buffers of the
// owner context.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/stringbuffer.h"

namespace Wisp {

class Context;
class Player;

class Url {
 public:
  enum Kind : u32 { kWeb = 0, kLocal = 1, kNetworkHost = 2, kPackage = 3 };
  static constexpr u32 kDefaultPort = 80;
  static constexpr u32 kSecurePort = 443;

  explicit Url(Context* context);
  // Set (text, base, resolve), then the target is stored.
  Url(Context* context, const char* text, const Url* base, bool resolve, const char* target);
  Url(const Url& other);
  Url& operator=(const Url& other);
  ~Url() = default;

  // The kind starts as the base's; with resolve the text is resolved against the base's
  // full text (stripping its last segment when the base is anchored); then Parse.
  void Set(const char* text, const Url* base, bool resolve);
  // The full text becomes PathToUrl (text), then Parse.
  void SetFromPath(const char* text);
  // Splits the full text into scheme, host, port, path and kind.
  void Parse();
  // Web and network-host URLs with a host; local and package URLs whose path is rooted, a
  // share ("\\") or starts with a drive.
  bool IsAnchored() const;
  // All texts empty, kind local, port 80, extra 0.
  void Reset();

  const char* Text() const { return m_Full.CStr(); }
  const char* Target() const { return m_Target.CStr(); }
  const char* Host() const { return m_Host.CStr(); }
  const char* Path() const { return m_Path.CStr(); }
  const char* Scheme() const { return m_Scheme.CStr(); }
  u32 Port() const { return m_Port; }
  u32 Kind() const { return m_Kind; }
  bool IsLocal() const { return m_Kind == kLocal; }
  Context* Owner() const { return m_Context; }
  void SetTarget(const char* target) { m_Target.Assign(target ? target : ""); }

 private:
  StringBuffer m_Full;
  StringBuffer m_Target;
  StringBuffer m_Host;
  StringBuffer m_Path;
  StringBuffer m_Scheme;
  Context* m_Context;
  u32 m_Port = kDefaultPort;
  u32 m_Kind = kLocal;
  u32 m_Extra = 0;
};

// Texts that start with a known scheme stay; names without ':' or a leading '\' get
// "http://"; anything else is a local path written as "file:///" with ':' as '|', '\' as
// '/' and the bytes other than letters, digits, '.' and those from 0x80 escaped.
void PathToUrl(const char* text, StringBuffer& out);
// The reference resolved against the base (out takes the context of the call). A
// reference with its own scheme or a "\\" share is returned as it is.
void ResolveUrl(Context* context, const char* base, const char* reference, bool strip, StringBuffer& out);
// ASCII letters and digits as they are, a space as '+' when asked, every other byte as
// "%XX"; with the code page the text is converted first.
bool UrlEncodeAppend(StringBuffer& buffer, Player* player, const char* text, bool spaceAsPlus, bool codePage);
// UTF-8 to the host code page and back, through the player's code-page conversion. A new
// text of the context's heap (the caller frees it); "" for an empty text or a failed
// conversion; null only on no memory.
char* ToCodepageText(Context* context, Player* player, const char* text);
char* FromCodepageText(Context* context, Player* player, const char* text);

// Four decimal numbers of at most 255 separated by '.', nothing after, in 10/8,
// 172.16/12 or 192.168/16.
bool IsPrivateNetworkAddress(const char* text);
// Reduces the URL in place to its scheme and (super)domain; false when it has none of the
// schemes (a "xmlsocket://" URL or a network-host path excepted). Schemes: a list ended
// by null.
bool ReduceToDomain(const char* const* schemes, StringBuffer& url, bool exact);
// Both reduce to the same domain (ASCII case ignored); a URL with none of the schemes must
// name a network host.
bool SameDomain(const char* const* schemes, const char* url, const Url& base, bool exact);

}  // namespace Wisp

#include "wisp/core/security.h"

#include <cctype>
#include <new>

#include "wisp/core/scriptcore.h"
#include "wisp/core/scriptobject.h"

namespace Wisp {

// The player's own settings page: no movie the player is given comes from there.
const char* const SecurityManager::kSettingsPageAddress = "https://settings.wisp-player.invalid/security/";

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

UrlRecord UrlRecord::Parse(const char* text) {
  UrlRecord url;
  url.text = text ? text : "";
  const std::string& t = url.text;
  // A scheme is two or more letters before ':' (one letter is a drive).
  size_t colon = t.find(':');
  bool scheme = colon != std::string::npos && colon > 1;
  for (size_t i = 0; scheme && i < colon; ++i) scheme = std::isalpha(static_cast<unsigned char>(t[i])) != 0;
  if (!scheme || Lower(t.substr(0, colon)) == "file") {
    url.kind = 1;
    return url;
  }
  // scheme://host[:port] up to the path.
  size_t host = colon + 1;
  while (host < t.size() && t[host] == '/') ++host;
  size_t end = t.find_first_of("/?#", host);
  if (end == std::string::npos) end = t.size();
  url.origin = Lower(t.substr(0, colon)) + "://" + Lower(t.substr(host, end - host));
  return url;
}

// Domains.

const char* SecurityDomain::SandboxName(u32 type) {
  static const char* const kNames[] = {"remote", "localWithFile", "localWithNetwork", "localTrusted"};
  return type < 4 ? kNames[type] : nullptr;
}

SecurityDomain::SecurityDomain(SecurityManager* manager, const UrlRecord& origin, u32 type, u8 flag)
    : m_Origin(origin), m_Manager(manager), m_Type(type), m_Flag(flag) {}

SecurityDomain::~SecurityDomain() {
  m_Names.reset();
  SetGlobalObject(nullptr);
}

DomainNameTable* SecurityDomain::GetNameTable() {
  if (!m_Names) m_Names.reset(new (std::nothrow) DomainNameTable());
  return m_Names.get();
}

// Name tables.

DomainNameTable::~DomainNameTable() {
  // Taken out first: a release may run a finaliser that looks at the table.
  std::unordered_map<std::string, ScriptObject*> objects;
  objects.swap(m_Objects);
  for (auto& [name, object] : objects) object->Release();
}

void DomainNameTable::Put(const char* name, ScriptObject* object) {
  if (!name) return;
  ScriptObject* old = nullptr;
  if (auto it = m_Objects.find(name); it != m_Objects.end()) {
    old = it->second;
    if (object)
      it->second = object;
    else
      m_Objects.erase(it);
  } else if (object) {
    m_Objects.emplace(name, object);
  }
  if (object) object->AddRef();
  if (old) old->Release();
}

ScriptObject* DomainNameTable::Find(const char* name) const {
  auto it = name ? m_Objects.find(name) : m_Objects.end();
  return it == m_Objects.end() ? nullptr : it->second;
}

void DomainNameTable::Visit(void (*mark)(ScriptObject* object, void* user), void* user) const {
  for (const auto& [name, object] : m_Objects) mark(object, user);
}

bool SecurityDomain::Matches(const UrlRecord& url, u8) const {
  const bool settingsText = url.text == SecurityManager::kSettingsPageAddress;
  if (m_SettingsPage || settingsText) return m_SettingsPage && settingsText;
  // Every local file shares the domain of its type; remote origins compare exactly.
  if (m_Origin.IsLocalFile()) return url.IsLocalFile();
  return !url.IsLocalFile() && url.origin == m_Origin.origin;
}

bool SecurityDomain::SetGlobalObject(ScriptObject* object) {
  if (object == m_Global) return true;
  if (object) {
    object->SetOwnerDomain(this);
    if (object->OwnerDomain() != this) return false;
    object->AddRef();
  }
  ScriptObject* old = m_Global;
  m_Global = object;
  if (old) {
    old->SetOwnerDomain(nullptr);
    old->Release();
  }
  return true;
}

void SecurityDomain::Release(SecurityDomain* domain) {
  if (!domain || --domain->m_Count > 0) return;
  if (domain->m_Manager) domain->m_Manager->Unlink(domain);
  delete domain;
}

// Scopes.

SecurityScope::SecurityScope(SecurityManager* manager, const UrlRecord& url, SecurityDomain* domain)
    : m_Url(url), m_Domain(domain), m_Manager(manager) {
  if (m_Domain) m_Domain->AddRef();
}

SecurityScope::~SecurityScope() { SecurityDomain::Release(m_Domain); }

void SecurityScope::Release(SecurityScope* scope) {
  if (!scope || --scope->m_Count > 0) return;
  if (scope->m_Manager) scope->m_Manager->Unlink(scope);
  delete scope;
}

// The manager.

SecurityManager::~SecurityManager() {
  // Scopes nobody took a count of go with the manager; the others are detached.
  for (SecurityScope* s = m_FirstScope; s;) {
    SecurityScope* next = s->m_Next;
    if (s->m_Count <= 0) {
      Unlink(s);
      delete s;
    }
    s = next;
  }
  for (SecurityDomain* d = m_FirstDomain; d;) {
    SecurityDomain* next = d->m_Next;
    if (d->m_Count <= 0) {
      Unlink(d);
      delete d;
    }
    d = next;
  }
  DetachAll();
}

void SecurityManager::DetachAll() {
  for (SecurityScope* s = m_FirstScope; s;) {
    SecurityScope* next = s->m_Next;
    s->m_Manager = nullptr;
    s->m_Previous = s->m_Next = nullptr;
    s = next;
  }
  for (SecurityDomain* d = m_FirstDomain; d;) {
    SecurityDomain* next = d->m_Next;
    d->m_Manager = nullptr;
    d->m_Previous = d->m_Next = nullptr;
    d = next;
  }
  m_FirstScope = m_LastScope = nullptr;
  m_FirstDomain = m_LastDomain = nullptr;
  m_SettingsScope = nullptr;
}

void SecurityManager::Append(SecurityScope* scope) {
  scope->m_Previous = m_LastScope;
  if (m_LastScope) m_LastScope->m_Next = scope; else m_FirstScope = scope;
  m_LastScope = scope;
}

void SecurityManager::Unlink(SecurityScope* scope) {
  if (m_SettingsScope == scope) m_SettingsScope = nullptr;
  if (scope->m_Previous) scope->m_Previous->m_Next = scope->m_Next;
  else if (m_FirstScope == scope) m_FirstScope = scope->m_Next;
  if (scope->m_Next) scope->m_Next->m_Previous = scope->m_Previous;
  else if (m_LastScope == scope) m_LastScope = scope->m_Previous;
  scope->m_Previous = scope->m_Next = nullptr;
  scope->m_Manager = nullptr;
}

void SecurityManager::Unlink(SecurityDomain* domain) {
  if (domain->m_Previous) domain->m_Previous->m_Next = domain->m_Next;
  else if (m_FirstDomain == domain) m_FirstDomain = domain->m_Next;
  if (domain->m_Next) domain->m_Next->m_Previous = domain->m_Previous;
  else if (m_LastDomain == domain) m_LastDomain = domain->m_Previous;
  domain->m_Previous = domain->m_Next = nullptr;
  domain->m_Manager = nullptr;
}

void SecurityManager::MarkGlobalObjects(void (*mark)(ScriptObject* object, void* user), void* user) const {
  for (const SecurityDomain* d = m_FirstDomain; d; d = d->m_Next)
    if (d->m_Global) mark(d->m_Global, user);
}

u32 SecurityManager::GlobalObjects(ScriptObject** out, u32 capacity) const {
  u32 n = 0;
  for (const SecurityDomain* d = m_FirstDomain; d; d = d->m_Next)
    if (d->m_Global) {
      if (n < capacity) out[n] = d->m_Global;
      ++n;
    }
  return n < capacity ? n : capacity;
}

u32 SecurityManager::ScopeCount() const {
  u32 n = 0;
  for (const SecurityScope* s = m_FirstScope; s; s = s->m_Next) ++n;
  return n;
}

u32 SecurityManager::DomainCount() const {
  u32 n = 0;
  for (const SecurityDomain* d = m_FirstDomain; d; d = d->m_Next) ++n;
  return n;
}

SecurityScope* SecurityManager::GetScope(const char* url, u32 kind, u32 mode) {
  const std::string text = url ? url : "";
  if (text.rfind(kSettingsPageAddress, 0) == 0) return GetSettingsPageScope();
  return FindOrCreateScope(UrlRecord::Parse(url), kind, mode);
}

SecurityScope* SecurityManager::FindOrCreateScope(const UrlRecord& url, u32 kind, u32 mode) {
  SecurityScope* found = nullptr;
  for (SecurityScope* s = m_FirstScope; s; s = s->m_Next) {
    if ((s->m_Flags & SecurityScope::kCopy) || s->m_Url.text != url.text) continue;
    if (mode == 0 && (s->m_Flags & SecurityScope::kSuperseded)) continue;
    if (mode != 0 && mode != 2) {
      s->m_Flags |= SecurityScope::kSuperseded;
      continue;
    }
    if (url.IsLocalFile() && s->m_Domain) {
      const u32 type = s->m_Domain->Type();
      if ((kind == 1 && type == SecurityDomain::kLocalWithNetwork) ||
          (kind == 2 && type == SecurityDomain::kLocalWithFile)) {
        s->m_Flags |= SecurityScope::kSuperseded;
        continue;
      }
    }
    found = s;
  }
  if (found) {
    found->m_Flags &= ~SecurityScope::kSuperseded;
    return found;
  }
  if (kind == 0 || mode == 0) return nullptr;
  u32 type = SecurityDomain::kRemote;
  if (url.IsLocalFile())
    type = kind == 2 ? SecurityDomain::kLocalWithNetwork
                     : kind == 3 ? SecurityDomain::kLocalTrusted : SecurityDomain::kLocalWithFile;
  SecurityDomain* domain = FindOrCreateDomain(url, type, 1);
  if (!domain) return nullptr;
  auto* scope = new (std::nothrow) SecurityScope(this, url, domain);
  if (!scope) return nullptr;
  Append(scope);
  return scope;
}

SecurityDomain* SecurityManager::FindOrCreateDomain(const UrlRecord& url, u32 type, u8 flag) {
  for (SecurityDomain* d = m_FirstDomain; d; d = d->m_Next)
    if (d->Matches(url, flag) && d->m_Type == type && d->m_Flag == flag) return d;
  auto* domain = new (std::nothrow) SecurityDomain(this, url, type, flag);
  if (!domain) return nullptr;
  domain->m_Previous = m_LastDomain;
  if (m_LastDomain) m_LastDomain->m_Next = domain; else m_FirstDomain = domain;
  m_LastDomain = domain;
  return domain;
}

SecurityScope* SecurityManager::GetSettingsPageScope() {
  if (m_SettingsScope) return m_SettingsScope;
  const UrlRecord url = UrlRecord::Parse(kSettingsPageAddress);
  SecurityScope* found = nullptr;
  for (SecurityScope* s = m_FirstScope; s; s = s->m_Next) {
    if ((s->m_Flags & SecurityScope::kCopy) || s->m_Url.text != url.text) continue;
    if (url.IsLocalFile() && s->m_Domain && s->m_Domain->Type() == SecurityDomain::kLocalWithNetwork) {
      s->m_Flags |= SecurityScope::kSuperseded;
      continue;
    }
    found = s;
  }
  if (found) {
    found->m_Flags &= ~SecurityScope::kSuperseded;
  } else {
    SecurityDomain* domain =
        FindOrCreateDomain(url, url.IsLocalFile() ? SecurityDomain::kLocalWithFile : SecurityDomain::kRemote, 1);
    found = domain ? new (std::nothrow) SecurityScope(this, url, domain) : nullptr;
    if (!found) return nullptr;
    Append(found);
  }
  if (found->m_Domain) found->m_Domain->m_SettingsPage = true;
  m_SettingsScope = found;
  return found;
}

SecurityScope* SecurityManager::CopyScope(SecurityScope* scope) {
  if (!scope) return nullptr;
  auto* copy = new (std::nothrow) SecurityScope(this, scope->m_Url, scope->m_Domain);
  if (!copy) return nullptr;
  copy->m_Flags = SecurityScope::kCopy;
  Append(copy);
  return copy;
}

void SecurityManager::DestroyNameTables() {
  for (SecurityDomain* d = m_FirstDomain; d; d = d->m_Next) d->m_Names.reset();
}

void SecurityManager::VisitNameTables(void (*mark)(ScriptObject* object, void* user), void* user) const {
  for (const SecurityDomain* d = m_FirstDomain; d; d = d->m_Next)
    if (d->m_Names) d->m_Names->Visit(mark, user);
}

// The guards.

ScopeGuard::ScopeGuard(SecurityHost* host, const ScriptObject* object) : m_Host(host) {
  if (object) Enter(object->Holder());
}

ScopeClearGuard::ScopeClearGuard(SecurityHost* host) : m_Host(host) {
  if (!m_Host) return;
  m_Saved = m_Host->CurrentScope();
  if (m_Saved) m_Saved->AddRef();
  m_Host->SetCurrentScope(nullptr);
}

ScopeClearGuard::~ScopeClearGuard() {
  if (!m_Host) return;
  m_Host->SetCurrentScope(m_Saved);
  SecurityScope::Release(m_Saved);
}

ScopedCallback::ScopedCallback(SecurityHost* host, SecurityScope* scope, Callback callback, void* user)
    : m_Host(host), m_Scope(scope), m_Callback(callback), m_User(user) {
  if (m_Scope) m_Scope->AddRef();
}

ScopedCallback::~ScopedCallback() { SecurityScope::Release(m_Scope); }

ScopedCallback* ScopedCallback::Create(SecurityHost* host, SecurityScope* scope, Callback callback, void* user) {
  return new (std::nothrow) ScopedCallback(host, scope, callback, user);
}

void ScopedCallback::Finish(s32 value) {
  // Declared first, so the record goes after the guard has put the caller's scope back.
  struct Free {
    ScopedCallback* record;
    ~Free() { delete record; }
  } free{this};
  if (!m_Callback || (m_Host && m_Host->CallbacksSuppressed())) return;
  ScopeGuard guard(m_Host);
  guard.Enter(m_Scope);
  m_Callback(*this, value);
}

void ScopeGuard::Enter(SecurityScope* scope) {
  if (!scope || !m_Host || m_Entered) return;
  SecurityScope* current = m_Host->CurrentScope();
  if (scope == current) return;
  if ((scope->Flags() & SecurityScope::kCopy) && !m_Host->GlobalObjectReady() && current &&
      current->Domain() == scope->Domain())
    return;
  m_Saved = current;
  if (m_Saved) m_Saved->AddRef();
  m_Host->SetCurrentScope(scope);
  m_Entered = true;
}

void ScopeGuard::Leave() {
  if (!m_Entered) return;
  if (m_Marked)
    if (SecurityScope* current = m_Host->CurrentScope()) current->SetFlags(SecurityScope::kGuardMarked, false);
  m_Host->SetCurrentScope(m_Saved);
  SecurityScope::Release(m_Saved);
  m_Saved = nullptr;
  m_Entered = false;
}

SecurityHost* SecurityHostOf(const ScriptObject* object) {
  return object && object->Player() ? object->Player()->SecurityHostOf() : nullptr;
}

const char* SecuritySandboxType(const SecurityScope* scope) {
  return scope && scope->Domain() ? SecurityDomain::SandboxName(scope->Domain()->Type()) : nullptr;
}

}  // namespace Wisp

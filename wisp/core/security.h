// Security domains and scopes: every movie belongs to a domain (the origin it came from,
// with a sandbox type) and code runs under a current scope (a movie's URL tied to its
// domain). Movies of one remote origin share a domain and its global object; local files
// share the domain of their sandbox type. The scope guard switches the current scope for a
// stretch of code. The player's own security-settings page gets a marked domain of its
// own. Counts are plain integers: everything runs under the player's lock.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "keel/core/types.h"

namespace Wisp {

class ScriptCore;
class ScriptObject;
class SecurityManager;
class SecurityScope;

// A parsed URL: its text, kind 1 for a local file (0 otherwise) and, for other URLs, the
// origin (scheme, host and port in lower case).
struct UrlRecord {
  std::string text;
  std::string origin;
  u32 kind = 0;

  static UrlRecord Parse(const char* text);
  bool IsLocalFile() const { return kind == 1; }
};

// What the scope guard asks of its player.
class SecurityHost {
 public:
  virtual SecurityScope* CurrentScope() const = 0;
  // Counts the new scope and drops the old one's count.
  virtual void SetCurrentScope(SecurityScope* scope) = 0;
  virtual bool GlobalObjectReady() const = 0;
  // True while the player resets or stops: deferred calls are dropped rather than made.
  virtual bool CallbacksSuppressed() const { return false; }

 protected:
  ~SecurityHost() = default;
};

// Script objects a domain keeps by name, one count each; the collector is shown them.
class DomainNameTable {
 public:
  DomainNameTable() = default;
  ~DomainNameTable();
  DomainNameTable(const DomainNameTable&) = delete;
  DomainNameTable& operator=(const DomainNameTable&) = delete;

  // Keeps the object (counted) under the name, letting go of the one it replaces; null
  // removes the name.
  void Put(const char* name, ScriptObject* object);
  ScriptObject* Find(const char* name) const;
  u32 Count() const { return static_cast<u32>(m_Objects.size()); }
  void Visit(void (*mark)(ScriptObject* object, void* user), void* user) const;

 private:
  std::unordered_map<std::string, ScriptObject*> m_Objects;
};

class SecurityDomain {
 public:
  enum SandboxType : u32 { kRemote = 0, kLocalWithFile = 1, kLocalWithNetwork = 2, kLocalTrusted = 3 };
  static const char* SandboxName(u32 type);  // null outside 0..3

  SecurityDomain(SecurityManager* manager, const UrlRecord& origin, u32 type, u8 flag);
  ~SecurityDomain();
  SecurityDomain(const SecurityDomain&) = delete;
  SecurityDomain& operator=(const SecurityDomain&) = delete;

  bool Matches(const UrlRecord& url, u8 flag) const;
  // The domain's global object (one count held by the domain), or null. The object
  // records its domain: when it goes first (the object list's teardown destroys every
  // object, cycles included) it clears this pointer instead of being released again.
  ScriptObject* GetGlobalObject() const { return m_Global; }
  // False (nothing changed) when the object cannot record its domain (no memory).
  bool SetGlobalObject(ScriptObject* object);
  // The object is going: the domain forgets it without a release.
  void ForgetGlobalObject(ScriptObject* object) {
    if (m_Global == object) m_Global = nullptr;
  }
  void AddRef() { ++m_Count; }
  static void Release(SecurityDomain* domain);
  // The domain's name table, made on first use (null on no memory); it goes with the
  // domain.
  DomainNameTable* GetNameTable();
  DomainNameTable* NameTable() const { return m_Names.get(); }

  const UrlRecord& Origin() const { return m_Origin; }
  u32 Type() const { return m_Type; }
  u8 Flag() const { return m_Flag; }
  bool IsSettingsPage() const { return m_SettingsPage; }
  s32 RefCount() const { return m_Count; }

 private:
  friend class SecurityManager;
  UrlRecord m_Origin;
  SecurityManager* m_Manager;
  s32 m_Count = 0;
  u32 m_Type;
  u8 m_Flag;
  SecurityDomain* m_Previous = nullptr;
  SecurityDomain* m_Next = nullptr;
  ScriptObject* m_Global = nullptr;
  std::unique_ptr<DomainNameTable> m_Names;
  bool m_SettingsPage = false;
};

class SecurityScope {
 public:
  enum Flags : u32 { kCopy = 0x2, kGuardMarked = 0x8, kSuperseded = 0x10 };

  SecurityScope(SecurityManager* manager, const UrlRecord& url, SecurityDomain* domain);
  SecurityScope(const SecurityScope&) = delete;
  SecurityScope& operator=(const SecurityScope&) = delete;

  void AddRef() { ++m_Count; }
  // At zero: the domain's count goes, the scope leaves the manager's list and is freed.
  static void Release(SecurityScope* scope);
  bool IsSettingsPage() const { return m_Domain && m_Domain->IsSettingsPage(); }

  const UrlRecord& Url() const { return m_Url; }
  SecurityDomain* Domain() const { return m_Domain; }
  u32 Flags() const { return m_Flags; }
  void SetFlags(u32 bits, bool on) { m_Flags = on ? (m_Flags | bits) : (m_Flags & ~bits); }
  s32 RefCount() const { return m_Count; }

 private:
  friend class SecurityManager;
  ~SecurityScope();
  UrlRecord m_Url;
  SecurityDomain* m_Domain;  // one count
  SecurityManager* m_Manager;
  SecurityScope* m_Previous = nullptr;
  SecurityScope* m_Next = nullptr;
  s32 m_Count = 0;
  u32 m_Flags = 0;
};

class SecurityManager {
 public:
  // The address the player recognises as its own security-settings page.
  static const char* const kSettingsPageAddress;

  explicit SecurityManager(ScriptCore* core) : m_Core(core) {}
  // Scopes and domains that outlive the manager are detached from it.
  ~SecurityManager();
  SecurityManager(const SecurityManager&) = delete;
  SecurityManager& operator=(const SecurityManager&) = delete;

  // The settings page's scope for its address, else FindOrCreateScope.
  SecurityScope* GetScope(const char* url, u32 kind, u32 mode);
  // An existing scope of the URL (mode 0: not superseded; 2: any; others supersede the
  // existing ones) or, unless kind or mode is 0, a new one (count 0) in the domain the
  // URL and kind call for.
  SecurityScope* FindOrCreateScope(const UrlRecord& url, u32 kind, u32 mode);
  SecurityDomain* FindOrCreateDomain(const UrlRecord& url, u32 type, u8 flag);
  SecurityScope* GetSettingsPageScope();
  // A copy scope with the same domain (counted) and URL, flagged as a copy.
  SecurityScope* CopyScope(SecurityScope* scope);
  void DetachAll();
  // Hands every domain's global object to the collector's mark step.
  void MarkGlobalObjects(void (*mark)(ScriptObject* object, void* user), void* user) const;
  // The global objects of every domain, oldest domain first, up to capacity; the count.
  u32 GlobalObjects(ScriptObject** out, u32 capacity) const;
  // Every domain's name table goes (player teardown: before the objects are torn down).
  void DestroyNameTables();
  // Hands what every domain's name table holds to the collector's mark step.
  void VisitNameTables(void (*mark)(ScriptObject* object, void* user), void* user) const;

  ScriptCore* Core() const { return m_Core; }
  u32 ScopeCount() const;
  u32 DomainCount() const;

 private:
  friend class SecurityDomain;
  friend class SecurityScope;
  void Append(SecurityScope* scope);
  void Unlink(SecurityScope* scope);
  void Unlink(SecurityDomain* domain);

  ScriptCore* m_Core;
  SecurityScope* m_SettingsScope = nullptr;
  SecurityScope* m_FirstScope = nullptr;
  SecurityScope* m_LastScope = nullptr;
  SecurityDomain* m_FirstDomain = nullptr;
  SecurityDomain* m_LastDomain = nullptr;
};

// Makes a scope current for a stretch of code and puts the previous one back.
class ScopeGuard {
 public:
  explicit ScopeGuard(SecurityHost* host) : m_Host(host) {}
  // Enters the scope that stamped the object (none for a null object).
  ScopeGuard(SecurityHost* host, const ScriptObject* object);
  ~ScopeGuard() { Leave(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // Nothing for a null or current scope, nor for a copy of the current domain while the
  // global object is not set up.
  // Nothing without a host.
  void Enter(SecurityScope* scope);
  // Nothing unless entered.
  void Leave();
  void SetMarked(bool on) { m_Marked = on; }
  bool Entered() const { return m_Entered; }

 private:
  SecurityHost* m_Host;
  SecurityScope* m_Saved = nullptr;  // one count
  bool m_Entered = false;
  bool m_Marked = false;
};

// Runs a stretch of code under no scope: construction saves the current scope (counted)
// and clears it, destruction puts it back and drops the count.
class ScopeClearGuard {
 public:
  explicit ScopeClearGuard(SecurityHost* host);
  ~ScopeClearGuard();
  ScopeClearGuard(const ScopeClearGuard&) = delete;
  ScopeClearGuard& operator=(const ScopeClearGuard&) = delete;

 private:
  SecurityHost* m_Host;
  SecurityScope* m_Saved = nullptr;  // one count
};

// A call made later on behalf of a scope (the scope of the code that asked for it): the
// record counts the scope until Finish.
class ScopedCallback {
 public:
  using Callback = void (*)(ScopedCallback& record, s32 value);

  // A record made with new; null on no memory.
  static ScopedCallback* Create(SecurityHost* host, SecurityScope* scope, Callback callback, void* user = nullptr);
  // Unless the host suppresses callbacks, calls the callback with the value inside the
  // record's scope, the caller's scope put back afterwards; then drops the scope's count
  // and frees the record. Both also happen when the callback throws.
  void Finish(s32 value);

  SecurityHost* Host() const { return m_Host; }
  SecurityScope* Scope() const { return m_Scope; }
  void* User() const { return m_User; }

 private:
  ScopedCallback(SecurityHost* host, SecurityScope* scope, Callback callback, void* user);
  ~ScopedCallback();
  ScopedCallback(const ScopedCallback&) = delete;
  ScopedCallback& operator=(const ScopedCallback&) = delete;

  SecurityHost* m_Host;
  SecurityScope* m_Scope;  // one count
  Callback m_Callback;
  void* m_User;
};

// One count of a scope held for a stretch of code and released at its end.
class HeldScope {
 public:
  explicit HeldScope(SecurityScope* scope) : m_Scope(scope) {}
  ~HeldScope() { SecurityScope::Release(m_Scope); }
  HeldScope(const HeldScope&) = delete;
  HeldScope& operator=(const HeldScope&) = delete;

 private:
  SecurityScope* m_Scope;
};

// The scope guard's host of the object's player, or null.
SecurityHost* SecurityHostOf(const ScriptObject* object);

// The text System.security.sandboxType gives for the scope's domain, or null.
const char* SecuritySandboxType(const SecurityScope* scope);

}  // namespace Wisp

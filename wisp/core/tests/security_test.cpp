// Security domains and scopes: which URLs share a domain and its global object, how local
// files of the two local kinds keep apart, the settings page's marked domain, and the scope
// guard's counts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "wisp/core/scriptcore.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

class FakeHost : public SecurityHost {
 public:
  ~FakeHost() { SecurityScope::Release(current); }
  SecurityScope* CurrentScope() const override { return current; }
  void SetCurrentScope(SecurityScope* scope) override {
    if (scope) scope->AddRef();
    SecurityScope::Release(current);
    current = scope;
  }
  bool GlobalObjectReady() const override { return globalReady; }
  bool CallbacksSuppressed() const override { return suppressed; }
  SecurityScope* current = nullptr;
  bool globalReady = true;
  bool suppressed = false;
};

class WispSecurity : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    m_Core = std::make_unique<ScriptCore>(&m_Context);
    ASSERT_TRUE(m_Core->Start());
    m_Manager = std::make_unique<SecurityManager>(m_Core.get());
  }
  void TearDown() override {
    m_Host.reset();
    m_Manager.reset();
    m_Core->Objects().Teardown();
    m_Core.reset();
    ToolHooks::TearDown();
  }
  SecurityScope* Scope(const char* url, u32 kind, u32 mode = 1) { return m_Manager->GetScope(url, kind, mode); }

  Context m_Context;
  std::unique_ptr<ScriptCore> m_Core;
  std::unique_ptr<SecurityManager> m_Manager;
  std::unique_ptr<FakeHost> m_Host = std::make_unique<FakeHost>();
};

TEST_F(WispSecurity, DomainsFollowTheOriginAndTheLocalKind) {
  SecurityScope* a = Scope("http://games.example/menu.uef", 1);
  SecurityScope* b = Scope("HTTP://Games.Example/hud.uef", 1);
  SecurityScope* other = Scope("http://other.example/menu.uef", 1);
  ASSERT_TRUE(a && b && other);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Domain(), b->Domain()) << "one remote origin, one domain";
  ScriptObject* global = m_Core->CreateObject();
  ASSERT_TRUE(a->Domain()->SetGlobalObject(global));
  global->Release();
  EXPECT_EQ(b->Domain()->GetGlobalObject(), global) << "the scopes of one domain share its global object";
  EXPECT_EQ(global->OwnerDomain(), a->Domain());
  EXPECT_EQ(other->Domain()->GetGlobalObject(), nullptr);
  EXPECT_NE(a->Domain(), other->Domain());
  EXPECT_STREQ(SecuritySandboxType(a), "remote");

  SecurityScope* file1 = Scope("file:///ui/menu.uef", 1);
  SecurityScope* file2 = Scope("ui/hud.uef", 1);
  ASSERT_TRUE(file1 && file2);
  EXPECT_EQ(file1->Domain(), file2->Domain()) << "local files of kind 1 share localWithFile";
  EXPECT_STREQ(SecuritySandboxType(file1), "localWithFile");
  // A kind-2 request never takes the localWithFile scope of the same file.
  SecurityScope* network = Scope("file:///ui/menu.uef", 2, 2);
  ASSERT_NE(network, nullptr);
  EXPECT_NE(network, file1);
  EXPECT_STREQ(SecuritySandboxType(network), "localWithNetwork");
  EXPECT_TRUE(file1->Flags() & SecurityScope::kSuperseded);
  // Mode 2 finds the existing scope again; mode 0 makes none.
  EXPECT_EQ(Scope("http://games.example/menu.uef", 1, 2), a);
  EXPECT_EQ(Scope("http://new.example/x.uef", 1, 0), nullptr);
  EXPECT_EQ(m_Manager->DomainCount(), 4u);
}

TEST_F(WispSecurity, TheSettingsPageHasAMarkedDomainOfItsOwn) {
  SecurityScope* page = Scope((std::string(SecurityManager::kSettingsPageAddress) + "panel").c_str(), 1);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->IsSettingsPage());
  EXPECT_EQ(m_Manager->GetSettingsPageScope(), page);
  SecurityScope* remote = Scope("https://settings.wisp-player.invalid/other.uef", 1);
  EXPECT_NE(remote->Domain(), page->Domain()) << "the same host outside the page is another domain";
}

TEST_F(WispSecurity, TheGuardKeepsCountsWhenNothingChanges) {
  SecurityScope* first = Scope("http://games.example/menu.uef", 1);
  SecurityScope* second = Scope("http://games.example/hud.uef", 1);
  m_Host->SetCurrentScope(first);
  {
    ScopeGuard guard(m_Host.get());
    guard.Leave();  // without Enter: nothing
    EXPECT_EQ(m_Host->current, first);
    guard.Enter(first);
    EXPECT_FALSE(guard.Entered());
    EXPECT_EQ(first->RefCount(), 1) << "entering the current scope keeps its counts";
  }
  {
    ScopeGuard guard(m_Host.get());
    guard.Enter(second);
    EXPECT_EQ(m_Host->current, second);
    EXPECT_EQ(first->RefCount(), 1) << "the guard's count keeps the scope it put aside";
    EXPECT_EQ(second->RefCount(), 1);
  }
  EXPECT_EQ(m_Host->current, first);
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(m_Manager->ScopeCount(), 1u) << "the scope the guard let go of went with its last count";
  // A copy of the current domain before the global object is set up leaves the scope.
  SecurityScope* copy = m_Manager->CopyScope(first);
  m_Host->globalReady = false;
  {
    ScopeGuard guard(m_Host.get());
    guard.Enter(copy);
    EXPECT_EQ(m_Host->current, first);
  }
}

// Two domains, each with a global object made inside a holder of its own (domain -> global
// object -> holder -> domain), and plain objects of both holding each other and the other
// domain's global object. Whichever goes first, the manager or the objects, every object,
// scope and domain goes once (AddressSanitizer and its leak check watch this).
TEST_F(WispSecurity, ObjectsOfTwoDomainsGoWithTheirDomainsInEitherOrder) {
  for (const bool managerFirst : {true, false}) {
    SCOPED_TRACE(managerFirst ? "manager first" : "objects first");
    if (!m_Manager) m_Manager = std::make_unique<SecurityManager>(m_Core.get());
    m_Core->SetSecurityHost(m_Host.get());
    SecurityScope* scopes[2] = {Scope("http://games.example/menu.uef", 1), Scope("http://other.example/hud.uef", 1)};
    ASSERT_TRUE(scopes[0] && scopes[1]);
    ScriptObject* globals[2] = {};
    ScriptObject* plain[2] = {};
    for (u32 i = 0; i < 2; ++i) {
      m_Host->SetCurrentScope(scopes[i]);
      // The plain object is older: the object list destroys the global object before it, so
      // the plain object's holder is the domain's last count.
      plain[i] = m_Core->CreateObject();
      globals[i] = m_Core->CreateObject();
      ASSERT_TRUE(globals[i] && plain[i]);
      EXPECT_EQ(globals[i]->Holder(), scopes[i]) << "new objects take the current holder";
      ASSERT_TRUE(scopes[i]->Domain()->SetGlobalObject(globals[i]));
      globals[i]->Release();
    }
    m_Host->SetCurrentScope(nullptr);
    auto link = [&](ScriptObject* from, const char* name, ScriptObject* to) {
      Value v;
      v.InitObject(&m_Context, to);
      from->SetMemberByName(name, v, false, 0, 1);
      v.Release(&m_Context);
    };
    link(plain[0], "peer", plain[1]);
    link(plain[1], "peer", plain[0]);
    link(plain[0], "other", globals[1]);
    link(globals[0], "held", plain[1]);
    link(globals[1], "held", plain[0]);
    plain[0]->Release();
    plain[1]->Release();
    EXPECT_EQ(scopes[0]->RefCount(), 2) << "a global object and a plain object";
    EXPECT_EQ(m_Manager->DomainCount(), 2u);
    if (managerFirst) {
      // The counted scopes and domains are detached and live on with their objects.
      m_Manager.reset();
      m_Core->Objects().Teardown();
    } else {
      m_Core->Objects().Teardown();
      EXPECT_EQ(m_Manager->ScopeCount(), 0u) << "the objects' holders went with them";
      EXPECT_EQ(m_Manager->DomainCount(), 0u);
    }
    EXPECT_EQ(m_Core->Objects().Count(), 0u);
    m_Core->SetSecurityHost(nullptr);
  }
}

// A finaliser runs inside the holder of its object and the current holder comes back.
TEST_F(WispSecurity, AFinaliserRunsInsideItsObjectsHolder) {
  static FakeHost* host = nullptr;
  static SecurityScope* seen = nullptr;
  host = m_Host.get();
  m_Core->SetSecurityHost(m_Host.get());
  SecurityScope* own = Scope("http://games.example/menu.uef", 1);
  SecurityScope* other = Scope("http://other.example/hud.uef", 1);
  m_Host->SetCurrentScope(own);
  ScriptObject* object = m_Core->CreateObject();
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->SetFinalizer([](ScriptObject*, void*) { seen = host->CurrentScope(); }));
  m_Host->SetCurrentScope(other);
  EXPECT_EQ(own->RefCount(), 1) << "the object's count keeps its holder";
  object->Release();
  EXPECT_EQ(seen, own);
  EXPECT_EQ(m_Host->CurrentScope(), other);
  EXPECT_EQ(m_Manager->ScopeCount(), 1u) << "the object's holder went with the object";
  m_Host->SetCurrentScope(nullptr);
  m_Core->SetSecurityHost(nullptr);
}

TEST_F(WispSecurity, ACallbackRunsInItsScopeAndPutsTheCallersBackEvenWhenItThrows) {
  static SecurityScope* seen = nullptr;
  static s32 value = 0;
  SecurityScope* caller = Scope("http://games.example/menu.uef", 1);
  SecurityScope* other = Scope("http://other.example/hud.uef", 1);
  ASSERT_NE(caller->Domain(), other->Domain());
  m_Host->SetCurrentScope(caller);
  const auto note = [](ScopedCallback& record, s32 v) {
    seen = static_cast<FakeHost*>(record.Host())->CurrentScope();
    value = v;
  };
  const auto fail = [](ScopedCallback& record, s32) {
    seen = static_cast<FakeHost*>(record.Host())->CurrentScope();
    throw std::runtime_error("callback failed");
  };
  ScopedCallback* record = ScopedCallback::Create(m_Host.get(), other, note);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(other->RefCount(), 1) << "the record counts its scope";
  record->Finish(7);
  EXPECT_EQ(seen, other);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(m_Host->current, caller);
  EXPECT_EQ(m_Manager->ScopeCount(), 1u) << "the scope went with the record's count";
  other = Scope("http://other.example/hud.uef", 1);
  seen = nullptr;
  EXPECT_THROW(ScopedCallback::Create(m_Host.get(), other, fail)->Finish(1), std::runtime_error);
  EXPECT_EQ(seen, other);
  EXPECT_EQ(m_Host->current, caller) << "put back while the exception left";
  EXPECT_EQ(caller->RefCount(), 1);
  EXPECT_EQ(m_Manager->ScopeCount(), 1u);
  // Suppressed callbacks are dropped, their scope released all the same.
  other = Scope("http://other.example/hud.uef", 1);
  m_Host->suppressed = true;
  seen = nullptr;
  ScopedCallback::Create(m_Host.get(), other, note)->Finish(2);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(m_Manager->ScopeCount(), 1u);
  // The clear guard runs code under no scope and puts the caller's back.
  {
    ScopeClearGuard clear(m_Host.get());
    EXPECT_EQ(m_Host->current, nullptr);
    EXPECT_EQ(caller->RefCount(), 1) << "the guard's count keeps it";
  }
  EXPECT_EQ(m_Host->current, caller);
  EXPECT_EQ(caller->RefCount(), 1);
  // The object form of the guard enters the scope that stamped the object.
  m_Core->SetSecurityHost(m_Host.get());
  other = Scope("http://other.example/hud.uef", 1);
  ScriptObject* object = nullptr;
  {
    ScopeGuard made(m_Host.get());
    made.Enter(other);
    object = m_Core->CreateObject();  // stamped with other
  }
  ASSERT_EQ(m_Host->current, caller);
  {
    ScopeGuard guard(SecurityHostOf(object), object);
    EXPECT_EQ(m_Host->current, other);
  }
  EXPECT_EQ(m_Host->current, caller);
  object->Release();
  m_Host->SetCurrentScope(nullptr);
  m_Core->SetSecurityHost(nullptr);
}

TEST_F(WispSecurity, NameTablesGoWithTheirDomains) {
  SecurityScope* scope = Scope("http://games.example/menu.uef", 1);
  scope->AddRef();
  SecurityDomain* domain = scope->Domain();
  EXPECT_EQ(domain->NameTable(), nullptr) << "made on first use";
  DomainNameTable* table = domain->GetNameTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(domain->GetNameTable(), table);
  ScriptObject* kept = m_Core->CreateObject();
  ScriptObject* replaced = m_Core->CreateObject();
  for (ScriptObject* o : {kept, replaced}) o->AddRef();  // the test's own counts
  table->Put("menu", replaced);
  table->Put("menu", kept);
  EXPECT_EQ(table->Find("menu"), kept);
  EXPECT_EQ(replaced->ScriptCount(), 2) << "the replaced object lost the table's count";
  u32 marked = 0;
  m_Manager->VisitNameTables([](ScriptObject*, void* user) { ++*static_cast<u32*>(user); }, &marked);
  EXPECT_EQ(marked, 1u);
  m_Manager->DestroyNameTables();
  EXPECT_EQ(domain->NameTable(), nullptr);
  EXPECT_EQ(kept->ScriptCount(), 2);
  domain->GetNameTable()->Put("menu", kept);
  EXPECT_EQ(kept->ScriptCount(), 3);
  SecurityScope::Release(scope);  // the domain goes with its last scope, its table with it
  EXPECT_EQ(m_Manager->DomainCount(), 0u);
  EXPECT_EQ(kept->ScriptCount(), 2);
  for (ScriptObject* o : {kept, replaced}) {
    o->Release();
    o->Release();
  }
}

}  // namespace
}  // namespace Wisp

// Security domains and scopes: which URLs share a domain and its global object, how local
// files of the two local kinds keep apart, the settings page's marked domain, and the scope
// guard's counts.
#include <gtest/gtest.h>

#include "wisp/core/scriptcore.h"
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
  SecurityScope* current = nullptr;
  bool globalReady = true;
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
  EXPECT_EQ(a->Domain()->GetGlobalObject(), b->Domain()->GetGlobalObject());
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

}  // namespace
}  // namespace Wisp

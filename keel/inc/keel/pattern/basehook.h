// Hook chains: a manager keeps a top hook; each hook links to the hook below
// (next) and above (previous). A hook is in one manager's chain at a time.
#pragma once

#include "keel/core/assert.h"

namespace Keel {

template <class Hook>
class BaseHookMgr;

template <class Hook>
class BaseHook {
 public:
  Hook* GetNextHook() const { return m_NextHook; }
  Hook* GetPrevHook() const { return m_PrevHook; }
  bool IsHooked() const { return m_HookMgr != nullptr; }

 private:
  friend class BaseHookMgr<Hook>;
  Hook* m_NextHook = nullptr;
  Hook* m_PrevHook = nullptr;
  BaseHookMgr<Hook>* m_HookMgr = nullptr;
};

template <class Hook>
class BaseHookMgr {
 public:
  Hook* GetTopHook() const { return m_TopHook; }

  // The hook joins at the top of the chain.
  void InsertHook(Hook& hook) {
    BaseHook<Hook>& h = hook;
    if (h.IsHooked()) {
      AssertFailed("!IsHooked()", "Can't hook an already connected hook!", "inc\\keel/pattern/basehook", __LINE__);
      return;
    }
    h.m_HookMgr = this;
    Hook* nextHook = m_TopHook;
    if (!(!nextHook || h.m_HookMgr == static_cast<BaseHook<Hook>*>(nextHook)->m_HookMgr))
      AssertFailed("!nextHook || m_HookMgr == nextHook->m_HookMgr",
                   "Hooks can only be in one list(BaseHookMgr) at a time", "inc\\keel/pattern/basehook", __LINE__);
    h.m_NextHook = nextHook;
    h.m_PrevHook = nullptr;
    if (nextHook) static_cast<BaseHook<Hook>*>(nextHook)->m_PrevHook = &hook;
    m_TopHook = &hook;
  }

  // Unlinks the hook wherever it is in the chain and clears its links.
  void RemoveHook(Hook& hook) {
    BaseHook<Hook>& h = hook;
    if (h.m_HookMgr != this) return;
    if (h.m_PrevHook)
      static_cast<BaseHook<Hook>*>(h.m_PrevHook)->m_NextHook = h.m_NextHook;
    else
      m_TopHook = h.m_NextHook;
    if (h.m_NextHook) static_cast<BaseHook<Hook>*>(h.m_NextHook)->m_PrevHook = h.m_PrevHook;
    h.m_NextHook = h.m_PrevHook = nullptr;
    h.m_HookMgr = nullptr;
  }

 private:
  Hook* m_TopHook = nullptr;
};

}  // namespace Keel

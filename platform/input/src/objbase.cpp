/*
 * Creates COM-style objects in process from a table that maps class ids to factory functions.
 * RegisterComClass fills the table or replaces an entry, and CoCreateInstance looks the class up
 * and lets its factory make the object. A mutex guards the table across threads, while the
 * initialisation count is kept per thread, so a thread must call CoInitialize before it creates
 * anything.
 */
#include "platform/input/objbase.h"

#include <mutex>
#include <vector>

namespace pinput {

namespace {

thread_local int t_ComInits = 0;

struct ComClass {
  CLSID clsid;
  ComClassFactory factory;
};

// Built on first use, because static objects in other source files register classes before main,
// possibly before this file's own statics are constructed.
std::mutex& ComClassLock() {
  static std::mutex lock;
  return lock;
}

std::vector<ComClass>& ComClasses() {
  static std::vector<ComClass> classes;
  return classes;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD) { return t_ComInits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_ComInits > 0) --t_ComInits;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (t_ComInits == 0) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  ComClassFactory factory = nullptr;
  {
    std::lock_guard<std::mutex> hold(ComClassLock());
    for (const ComClass& c : ComClasses())
      if (c.clsid == clsid) factory = c.factory;
  }
  // Runs after the lock is dropped, so a factory may itself register or create classes without
  // deadlock.
  return factory ? factory(clsid, iid, out) : REGDB_E_CLASSNOTREG;
}

void RegisterComClass(REFCLSID clsid, ComClassFactory factory) {
  std::lock_guard<std::mutex> hold(ComClassLock());
  for (ComClass& c : ComClasses())
    if (c.clsid == clsid) {
      c.factory = factory;
      return;
    }
  ComClasses().push_back({clsid, factory});
}

}  // namespace pinput

#include "tovar/thread/rwspinlock.h"

#include "keel/thread/threadid.h"

namespace Tovar {

namespace {
s32 Self() { return static_cast<s32>(Keel::CurrentThreadId()); }
}  // namespace

bool RWSpinLock::OwnedByCaller() const {
  const s32 owner = m_Owner.load();
  return owner != -1 && owner == Self();
}

void RWSpinLock::ReadLock() {
  if (OwnedByCaller()) {
    m_Recursion.fetch_add(1);
    return;
  }
  for (;;) {
    if (m_Gate.load() == 1) {
      m_Readers.fetch_add(1);
      // A writer that closed the gate meanwhile may already count on no readers.
      if (m_Gate.load() != 0) return;
      m_Readers.fetch_sub(1);
    }
    Keel::YieldThread();
  }
}

void RWSpinLock::ReadUnlock() {
  if (OwnedByCaller())
    m_Recursion.fetch_sub(1);
  else
    m_Readers.fetch_sub(1);
}

void RWSpinLock::WriteLock() {
  const s32 self = Self();
  if (m_Owner.load() != -1) {
    if (m_Owner.load() == self) {
      m_Recursion.fetch_add(1);
      return;
    }
    while (m_Owner.load() != -1) Keel::YieldThread();
  }
  for (;;) {
    if (m_Readers.load() != 0) {
      Keel::YieldThread();
      continue;
    }
    s32 open = 1;
    while (!m_Gate.compare_exchange_strong(open, 0)) {
      open = 1;
      Keel::YieldThread();
    }
    if (m_Readers.load() == 0) break;
    // Readers came in before the gate closed: let them finish and try again.
    m_Gate.exchange(1);
    Keel::YieldThread();
  }
  m_Owner.exchange(self);
  m_Recursion.fetch_add(1);
}

void RWSpinLock::WriteUnlock() {
  if (m_Recursion.fetch_sub(1) - 1 <= 0) {
    m_Owner.exchange(-1);
    m_Gate.exchange(1);
  }
}

}  // namespace Tovar

#include "input/ms_pc/hostpadlibrary.h"

#include <cstring>

namespace Keel {

// The library would be "libpad.dll", or the same file under the folder named by
// the SCE_PS3_ROOT environment variable. This platform has neither, and native
// code is never loaded from a path that the environment names.
HostPadLibrary::HostPadLibrary() { Start(); }

HostPadLibrary::HostPadLibrary(const HostPadEntryPoints& entries) : m_Entries(entries) { Start(); }

void HostPadLibrary::Start() { m_InitSucceeded = m_Entries.padInit && m_Entries.padInit(1) == 0; }

HostPadLibrary::~HostPadLibrary() {
  if (m_InitSucceeded && m_Entries.padSetActDirect) {
    u8 block[kActuatorBlockSize] = {};
    m_Entries.padSetActDirect(0, block);
  }
  if (m_Entries.padEnd) m_Entries.padEnd();
}

bool HostPadLibrary::SetActuator(u8 small, u8 large) {
  if (!m_InitSucceeded || !m_Entries.padSetActDirect) return false;
  u8 block[kActuatorBlockSize] = {};
  block[0] = small;
  block[1] = large;
  return m_Entries.padSetActDirect(0, block) == 0;
}

}  // namespace Keel

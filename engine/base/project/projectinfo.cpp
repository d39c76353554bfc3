/*
 * Builds the project list all or nothing; each object keeps its own copy of its name.
 */
#include "engine/base/project/projectinfo.h"

#include <cstring>
#include <new>

ProjectInfo::ProjectInfo(u32 index, const char* displayName) : m_Index(index) {
  const size_t length = std::strlen(displayName);
  // At most 255 bytes are copied, so the terminator always fits.
  const size_t copied = length < kNameSize - 1 ? length : kNameSize - 1;
  std::memcpy(m_DisplayName, displayName, copied);
  m_DisplayName[copied] = '\0';
}

bool CreateProjectInfos(ProjectInfo* out[kProjectCount]) {
  out[0] = new (std::nothrow) QexGameProjectInfo();
  out[1] = new (std::nothrow) QuorrelProjectInfo();
  if (out[0] && out[1]) return true;
  // One allocation may have succeeded; deleting null does nothing.
  delete out[0];
  delete out[1];
  out[0] = out[1] = nullptr;
  return false;
}

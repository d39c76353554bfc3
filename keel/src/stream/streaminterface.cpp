/*
 * Moves bytes between a caller's memory and the stream's current page, for reading, writing,
 * filling and skipping alike. Transfer takes what the page holds and calls PageDone each time
 * m_Remaining falls to zero, so a long transfer crosses pages. The string writers hand their text
 * to WriteBytes without its terminator.
 */
#include "keel/stream/streaminterface.h"

#include "keel/core/assert.h"
#include "keel/string/str.h"

namespace Keel {

namespace {
constexpr const char* kStreamInterfaceFile = "src\\stream\\streaminterface";
}

u32 StreamInterface::Transfer(void* caller, u32 length, Op op, u8 fillValue) {
  if (length == 0) {
    AssertFailed("Len > 0", "", kStreamInterfaceFile, __LINE__);
    return 0;
  }
  u8* outside = static_cast<u8*>(caller);
  auto move = [&](u32 n) {
    switch (op) {
      case Op::Read:
        std::memcpy(outside, m_pData, n);
        break;
      case Op::Write:
        std::memcpy(m_pData, outside, n);
        break;
      case Op::Fill:
        std::memset(m_pData, fillValue, n);
        break;
      case Op::Skip:
        break;
    }
    // Fill and Skip never touch caller memory, so a null pointer is left null rather than
    // advanced.
    if (outside) outside += n;
    m_pData += n;
    m_Remaining -= n;
    if (m_Remaining == 0) PageDone();
  };
  if (m_Remaining >= length) {
    if (!m_pData) {
      AssertFailed("m_pData", "", kStreamInterfaceFile, __LINE__);
      return 0;
    }
    move(length);
    return length;
  }
  if (m_Remaining == 0) PageDone();
  u32 moved = 0;
  while (moved < length) {
    const u32 left = length - moved;
    const u32 n = m_Remaining < left ? m_Remaining : left;
    // PageDone has left no bytes, so the transfer ends early and answers a short count.
    if (n == 0 || !m_pData) break;
    move(n);
    moved += n;
  }
  return moved;
}

u32 StreamInterface::WriteString(const char* pString) {
  if (!pString) {
    AssertFailed("pString", "", kStreamInterfaceFile, __LINE__);
    return 0;
  }
  return WriteBytes(pString, Str::Length(pString));
}

u32 StreamInterface::WriteWideString(const char16_t* pString) {
  if (!pString) {
    AssertFailed("pString", "", kStreamInterfaceFile, __LINE__);
    return 0;
  }
  return WriteBytes(pString, Str::Length(pString) * 2);
}

}  // namespace Keel

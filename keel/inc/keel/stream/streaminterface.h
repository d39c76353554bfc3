// A byte stream over a page of memory: transfers move bytes between the caller
// and the page, and the derived stream refills or empties the page when it is
// used up. Values move in the machine's byte order, without conversion.
#pragma once

#include <cstring>

#include "keel/core/types.h"

namespace Keel {

class StreamInterface {
 public:
  virtual ~StreamInterface() = default;
  virtual void Sync() = 0;
  // Called when the page is used up.
  virtual void PageDone() = 0;

  // Each returns the number of bytes moved; fewer than asked when the page could
  // not be filled or emptied.
  u32 Read8(void* value) { return ReadValue<1>(value); }
  u32 Read16(void* value) { return ReadValue<2>(value); }
  u32 Read32(void* value) { return ReadValue<4>(value); }
  u32 Read64(void* value) { return ReadValue<8>(value); }
  u32 ReadBytes(void* buffer, u32 count) { return count ? Transfer(buffer, count, Op::Read, 0) : 0; }
  u32 Skip(u32 count) { return count ? Transfer(nullptr, count, Op::Skip, 0) : 0; }
  u32 Write8(const void* value) { return WriteValue<1>(value); }
  u32 Write16(const void* value) { return WriteValue<2>(value); }
  u32 Write32(const void* value) { return WriteValue<4>(value); }
  u32 Write64(const void* value) { return WriteValue<8>(value); }
  u32 WriteBytes(const void* buffer, u32 count) {
    return count ? Transfer(const_cast<void*>(buffer), count, Op::Write, 0) : 0;
  }
  u32 WriteString(const char* pString);
  u32 WriteWideString(const char16_t* pString);
  u32 Fill(u8 value, u32 count) { return count ? Transfer(nullptr, count, Op::Fill, value) : 0; }

  const u8* GetData() const { return m_pData; }
  u32 GetRemaining() const { return m_Remaining; }

 protected:
  enum class Op { Read, Write, Skip, Fill };
  u32 Transfer(void* caller, u32 length, Op op, u8 fillValue);

  u8* m_pData = nullptr;
  u32 m_Remaining = 0;

 private:
  // Typed values take the short path when the page holds them.
  template <u32 N>
  u32 ReadValue(void* value) {
    if (m_Remaining < N || !m_pData) return Transfer(value, N, Op::Read, 0);
    std::memcpy(value, m_pData, N);
    Advance(N);
    return N;
  }
  template <u32 N>
  u32 WriteValue(const void* value) {
    if (m_Remaining < N || !m_pData) return Transfer(const_cast<void*>(value), N, Op::Write, 0);
    std::memcpy(m_pData, value, N);
    Advance(N);
    return N;
  }
  void Advance(u32 n) {
    m_pData += n;
    m_Remaining -= n;
    if (m_Remaining == 0) PageDone();
  }
};

}  // namespace Keel

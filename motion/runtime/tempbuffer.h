// Temporary buffers for per-call arrays: a payload of up to 2048 bytes lives on the
// calling function's stack, a larger one comes from the library allocator and goes
// back when the buffer ends. The buffer's first word says which: 0x79CB0723 stack,
// 0x79CB0724 allocated; the payload starts 16 bytes after the buffer's start.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class TempBuffer {
 public:
  static constexpr u32 kStackPayload = 2048;
  static constexpr u32 kStackMarker = 0x79CB0723;
  static constexpr u32 kHeapMarker = 0x79CB0724;

  // Payload() is null when a large buffer could not be allocated.
  explicit TempBuffer(u32 payloadBytes);
  ~TempBuffer() { Release(); }
  TempBuffer(const TempBuffer&) = delete;
  TempBuffer& operator=(const TempBuffer&) = delete;

  void* Payload() const { return m_Buffer ? m_Buffer + 16 : nullptr; }
  u32 Marker() const { return m_Buffer ? *reinterpret_cast<const u32*>(m_Buffer) : 0; }
  // Frees an allocated buffer; the stack one stays. Once only.
  void Release();

 private:
  unsigned char* m_Buffer;
  alignas(16) unsigned char m_Stack[kStackPayload + 16];
};

}  // namespace Motion

/*
 * Writes a marker at the start of whichever buffer the constructor picks, so that Release can tell
 * from the buffer alone whether to free it.
 */
#include "motion/runtime/tempbuffer.h"

#include "motion/runtime/allocator.h"

namespace Motion {

TempBuffer::TempBuffer(u32 payloadBytes) {
  if (payloadBytes > kStackPayload) {
    m_Buffer = static_cast<unsigned char*>(LibraryAlloc(payloadBytes + 16));
    if (m_Buffer) *reinterpret_cast<u32*>(m_Buffer) = kHeapMarker;
  } else {
    m_Buffer = m_Stack;
    *reinterpret_cast<u32*>(m_Buffer) = kStackMarker;
  }
}

void TempBuffer::Release() {
  if (m_Buffer && *reinterpret_cast<u32*>(m_Buffer) == kHeapMarker) LibraryFree(m_Buffer);
  // Nulling the pointer makes the destructor's Release harmless after an explicit one.
  m_Buffer = nullptr;
}

}  // namespace Motion

/*
 * Gives the file streams a page buffer of their own, allocated in the constructor and lent to the
 * base class; the destructor closes the file, detaches the page and frees it.
 */
#include "keel/stream/stdstream.h"

#include "keel/core/assert.h"
#include "keel/device/file.h"
#include "keel/core/memalloc.h"

namespace Keel {

namespace {
constexpr const char* kStdStreamFile = "inc\\keel/stream/stdstream";

u8* AllocatePage(MemInterface* allocator) {
  u8* page = static_cast<u8*>(MemAllocate(MEM_TAG_ALLOC, kStdStreamPageSize, 1, allocator));
  KEEL_ASSERT_TEXT(page, "m_pPageBuffer", "", kStdStreamFile);
  return page;
}
}  // namespace

StdInputStream::StdInputStream(MemInterface* allocator)
    : InputStream(nullptr), m_pAllocator(allocator ? allocator : DefaultAllocator()) {
  m_pPageBuffer = AllocatePage(m_pAllocator);
  SetBuffer(m_pPageBuffer, kStdStreamPageSize);
  Reset();
}

StdInputStream::~StdInputStream() {
  if (GetFile()) {
    Reset();
    m_File.Close();
  }
  SetBuffer(nullptr, 0);
  Reset();
  MemFree(MEM_TAG_FREE, m_pPageBuffer, m_pAllocator);
}

StdOutputStream::StdOutputStream(MemInterface* allocator)
    : OutputStream(nullptr, nullptr, 0), m_pAllocator(allocator ? allocator : DefaultAllocator()) {
  m_pPageBuffer = AllocatePage(m_pAllocator);
  SetBuffer(m_pPageBuffer, kStdStreamPageSize);
  // The base class was built without a buffer, so the free space has to be set to the full page
  // now.
  Reset();
}

StdOutputStream::~StdOutputStream() {
  if (GetFile()) {
    // Writes the bytes still in the page, which must happen while file and buffer both exist.
    PageDone();
    m_File.Close();
  }
  SetBuffer(nullptr, 0);
  Reset();
  MemFree(MEM_TAG_FREE, m_pPageBuffer, m_pAllocator);
}

}  // namespace Keel

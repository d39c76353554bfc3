// Streams that own a 64 KiB page from a library allocator.
#pragma once

#include "keel/core/types.h"
#include "keel/stream/stream.h"

namespace Keel {

class MemInterface;

constexpr u32 kStdStreamPageSize = 0x10000;

class StdInputStream : public InputStream {
 public:
  // Null allocator: the default one.
  explicit StdInputStream(MemInterface* allocator = nullptr);
  ~StdInputStream() override;

 private:
  MemInterface* m_pAllocator;
  u8* m_pPageBuffer;
};

class StdOutputStream : public OutputStream {
 public:
  explicit StdOutputStream(MemInterface* allocator = nullptr);
  ~StdOutputStream() override;

 private:
  MemInterface* m_pAllocator;
  u8* m_pPageBuffer;
};

}  // namespace Keel

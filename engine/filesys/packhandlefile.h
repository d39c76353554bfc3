// PackHandleFile: an entry of a plain pack read on demand through the calling
// thread's own handle of the pack, so threads never share a file pointer.
// The packs' owner publishes its reference interface in big::ThePackRefs.
#pragma once

#include "engine/base/file/fileutil.h"
#include "engine/filesys/packstreams.h"
#include "keel/core/types.h"

namespace big {

class PackRefInterface {
 public:
  virtual ~PackRefInterface() = default;
  // The calling thread's handle of the pack (kInvalidFileHandle when it has none).
  virtual FileHandle GetPackHandle(u32 pack) = 0;
  virtual void AddPackRef(u32 pack) = 0;
  virtual void ReleasePackRef(u32 pack) = 0;
};

// The published pack references, or null.
extern PackRefInterface* ThePackRefs;

}  // namespace big

class PackHandleFile : public PackEntryStream {
 public:
  static constexpr u32 kNotOpen = 0xFFFFFFFFu;

  // Takes a reference on the pack through big::ThePackRefs (which must be published).
  PackHandleFile(u32 pack, u64 entryOffset, u32 size);
  ~PackHandleFile() override;
  PackHandleFile(const PackHandleFile&) = delete;
  PackHandleFile& operator=(const PackHandleFile&) = delete;

  bool IsValid() override { return m_Size != kNotOpen; }
  u32 GetCaps() override { return IsValid() ? 3 : 0; }
  // n bytes at the position, 0 when the read fails; a null destination moves by n and answers 0.
  u32 Read(void* destination, u32 n) override;
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position >= GetSize(); }
  u32 GetSize() override { return IsValid() ? m_Size : 0; }

 private:
  bool SeekHandle(FileHandle handle, u64 position);

  u32 m_Pack;
  u32 m_Size;
  u32 m_Position = 0;
  u64 m_EntryOffset;
};

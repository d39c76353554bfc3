/*
 * Loads one entry of an open file whole into an allocator block, which the WholeEntryFile base
 * frees in its destructor.
 */
#include "engine/filesys/entryfiles.h"

#include "engine/base/memory/allocator.h"

WholeEntryFile::~WholeEntryFile() {
  if (m_Block) mem::AllocatorFree(m_Block);
}

AlignedEntryFile::AlignedEntryFile(FileHandle file, u64 entryOffset, u32 size)
    : WholeEntryFile(Load(file, entryOffset, size), size) {}

void* AlignedEntryFile::Load(FileHandle file, u64 entryOffset, u32 size) {
  if (file == kInvalidFileHandle) return nullptr;
  // One byte at least, so an empty entry still has a block and counts as open.
  void* block = mem::AllocatorAlloc(size ? size : 1, kAlignment);
  if (!block) return nullptr;
  u32 read = 0;
  // A failed seek or a short read frees the block and yields null, so the base never receives
  // partly filled data.
  const bool ok = FileSeek(file, static_cast<u32>(entryOffset >> 32), static_cast<u32>(entryOffset), FILE_SEEK_BEGIN) !=
                      ~0ull &&
                  FileRead(file, block, size, &read) && read == size;
  if (ok) return block;
  mem::AllocatorFree(block);
  return nullptr;
}

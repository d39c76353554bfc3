/*
 * Hands out storage for shader objects from block pools and ties each object's lifetime to its
 * reference count. A new object takes a pool slot, Create gives it a device shader, and the last
 * Release drops that shader and returns the slot through the class's operator delete. Destroying a
 * pool instead destructs its live objects in place, whatever their counts, so no pointer to them
 * may be used afterwards.
 */
#include "engine/grd/shaders/grd_shaderobjects.h"

#include <new>

#include "engine/base/containers/crc.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_array.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/d3d9/shaderblob.h"

// ---- pool ----

void* GRD_ShaderPool::Alloc() {
  for (u32 b = 0; b < m_BlockCount; ++b) {
    Block* block = m_Blocks[b];
    if (block->firstFree < 0) continue;
    const u32 index = static_cast<u32>(block->firstFree);
    // The link sits in the first word of the slot, so it must be read before the caller constructs
    // an object over it.
    block->firstFree = NextFree(block, index);
    ++block->usedCount;
    return block->Objects() + size_t(index) * m_ObjectSize;
  }
  // The array grows before the block is allocated, so a new block always has an entry to go into.
  if (m_BlockCount == m_BlockCapacity && !GRD_GrowArray(m_Blocks, m_BlockCapacity)) return nullptr;
  auto* block = static_cast<Block*>(mem::AllocatorAlloc(sizeof(Block) + kObjectsPerBlock * m_ObjectSize, 8));
  if (!block) return nullptr;
  block->objectCount = kObjectsPerBlock;
  block->usedCount = 1;
  block->unused = 0;
  // Slot 0 is handed out at once, so the free list starts at 1 and runs 1, 2, up to 31, then -1.
  for (u32 i = 0; i < kObjectsPerBlock; ++i) NextFree(block, i) = i + 1 < kObjectsPerBlock ? s32(i + 1) : -1;
  block->firstFree = NextFree(block, 0);
  m_Blocks[m_BlockCount++] = block;
  return block->Objects();
}

void GRD_ShaderPool::Free(void* object) {
  if (!object) return;
  const u8* at = static_cast<const u8*>(object);
  // The owning block is found by address range, as objects carry no link to it.
  for (u32 b = 0; b < m_BlockCount; ++b) {
    Block* block = m_Blocks[b];
    const u8* first = block->Objects();
    if (at < first || at >= first + size_t(block->objectCount) * m_ObjectSize) continue;
    const u32 index = static_cast<u32>((at - first) / m_ObjectSize);
    // Back into the free list at its ascending position.
    if (block->firstFree < 0 || s32(index) < block->firstFree) {
      NextFree(block, index) = block->firstFree;
      block->firstFree = s32(index);
    } else {
      u32 before = static_cast<u32>(block->firstFree);
      // Walks to the last free slot below the index. With free slots 3 and 7, freeing 5 stops at 3
      // and gives 3, 5, 7.
      while (NextFree(block, before) >= 0 && NextFree(block, before) < s32(index))
        before = static_cast<u32>(NextFree(block, before));
      NextFree(block, index) = NextFree(block, before);
      NextFree(block, before) = s32(index);
    }
    // RemoveBlock frees the block and shifts the array, so neither may be used after it in this
    // loop.
    if (--block->usedCount == 0) RemoveBlock(b);
    return;
  }
}

void GRD_ShaderPool::RemoveBlock(u32 index) {
  mem::AllocatorFree(m_Blocks[index]);
  for (u32 b = index + 1; b < m_BlockCount; ++b) m_Blocks[b - 1] = m_Blocks[b];
  --m_BlockCount;
}

void GRD_ShaderPool::Destroy() {
  while (m_BlockCount) {
    Block* block = m_Blocks[0];
    // One bit per slot: a set bit marks a free slot, which holds no object to destruct. The u32
    // limits a block to 32 objects.
    u32 freeBits = 0;
    for (s32 i = block->firstFree; i >= 0; i = NextFree(block, static_cast<u32>(i))) freeBits |= 1u << i;
    for (u32 i = 0; i < block->objectCount; ++i)
      if (!(freeBits & (1u << i))) m_Destroy(block->Objects() + size_t(i) * m_ObjectSize);
    RemoveBlock(0);
  }
  if (m_Blocks) mem::AllocatorFree(m_Blocks);
  // Back to the initial empty state, so a later Alloc can start the pool again.
  m_Blocks = nullptr;
  m_BlockCapacity = 0;
}

u32 GRD_ShaderPool::GetLiveCount() const {
  u32 live = 0;
  for (u32 b = 0; b < m_BlockCount; ++b) live += m_Blocks[b]->usedCount;
  return live;
}

// ---- shader objects ----

namespace {

// Runs the destructor without operator delete, because the pool frees the whole block itself.
void DestroyVertexShader(void* object) { static_cast<GRD_VertexShader*>(object)->~GRD_VertexShader(); }
void DestroyPixelShader(void* object) { static_cast<GRD_PixelShader*>(object)->~GRD_PixelShader(); }

constinit GRD_ShaderPool g_VertexPool(sizeof(GRD_VertexShader), DestroyVertexShader);
constinit GRD_ShaderPool g_PixelPool(sizeof(GRD_PixelShader), DestroyPixelShader);

}  // namespace

GRD_ShaderPool& GRD_GetVertexShaderPool() { return g_VertexPool; }
GRD_ShaderPool& GRD_GetPixelShaderPool() { return g_PixelPool; }

GRD_ShaderObject::GRD_ShaderObject(u8 kind) {
  m_RefCount = 1;
  m_Kind = kind;
}

GRD_ShaderObject::~GRD_ShaderObject() { ReleaseDeviceObject(); }

void GRD_ShaderObject::ReleaseDeviceObject() {
  if (m_Object) m_Object->Release();
  m_Object = nullptr;
}

// A count already at 0 is left alone. The delete runs the destructor, which finds the device
// pointer already null, and then gives the slot back to the pool. The caller must not touch the
// object after its last release.
void GRD_ShaderObject::Release() {
  if (m_RefCount == 0 || --m_RefCount != 0) return;
  ReleaseDeviceObject();
  delete this;
}

s32 GRD_ShaderObject::Create(const void* code, u32 size, bool pixel) {
  // Set before any check, so a refused program still leaves its CRC here; null code hashes zero
  // bytes. The previous device shader is dropped even when the new one fails.
  m_CodeCrc = CRC32::Bytes(code, code ? size : 0);
  ReleaseDeviceObject();
  m_Flags = 0;
  m_Size = 0;
  GRD_Device* device = GRD_GetDevice();
  // The device reads as much as the program's header announces: code shorter than that
  // (a damaged cache record) never reaches it.
  if (!device || !code || size < sizeof(pd3d9::ShaderBlobHeader)) return 0;
  const pd3d9::ShaderBlobHeader* header = pd3d9::ReadShaderBlobHeader(code);
  if (header && pd3d9::ShaderBlobSize(header->textBytes) > size) return 0;
  u32 reported = 0;
  const u32* words = static_cast<const u32*>(code);
  m_Object = pixel ? static_cast<pd3d9::IUnknown*>(device->CreatePixelShader(words, &reported))
                   : static_cast<pd3d9::IUnknown*>(device->CreateVertexShader(words, &reported));
  if (m_Object) m_Size = reported;
  return m_Object ? 1 : 0;
}

void* GRD_VertexShader::operator new(size_t size) noexcept {
  // Slots have a fixed size, so a larger request is refused. As the operator is noexcept, a null
  // result makes the new expression yield null without running the constructor.
  return size <= sizeof(GRD_VertexShader) ? g_VertexPool.Alloc() : nullptr;
}
void GRD_VertexShader::operator delete(void* object) { g_VertexPool.Free(object); }
void* GRD_PixelShader::operator new(size_t size) noexcept {
  return size <= sizeof(GRD_PixelShader) ? g_PixelPool.Alloc() : nullptr;
}
void GRD_PixelShader::operator delete(void* object) { g_PixelPool.Free(object); }

s32 GRD_VertexShader::CreateFromCode(pd3d9::ID3DXBuffer* code) {
  // A null buffer still goes through Create, which releases the old device shader and answers 0.
  return code ? Create(code->GetBufferPointer(), code->GetBufferSize(), false) : Create(nullptr, 0, false);
}
s32 GRD_PixelShader::CreateFromCode(pd3d9::ID3DXBuffer* code) {
  return code ? Create(code->GetBufferPointer(), code->GetBufferSize(), true) : Create(nullptr, 0, true);
}

GRD_VertexShader* GRD_NewVertexShader() { return new GRD_VertexShader; }
GRD_PixelShader* GRD_NewPixelShader() { return new GRD_PixelShader; }

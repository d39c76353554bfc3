/*
 * Packs vertex indices and small values into bit fields, keeps the compute shaders and their
 * registry entries, divides device buffers into indexed ranges, and records commands whose kinds
 * and parameters can be written out and read back. Shaders and buffers are made through the global
 * device. Command lists take their nodes from one global pool guarded by a lock, and run from
 * newest to oldest, so the writers fill their output from the end. CreateClothGpuObjects must run
 * before a list can take nodes, and DestroyClothGpuObjects clears the pool pointer first so that
 * later list operations see it is gone.
 */
#include "motion/cloth/gpu/clothgpu.h"

#include <cstring>

#include "motion/cloth/gpu/clothgpuprogram.h"
#include "motion/runtime/services.h"
#include "platform/d3d11/clothgpudevice.h"

namespace Motion {

// While this is null, CreateShaders does nothing and AddBlock returns kNone.
pd3d11::ClothGpuDevice* g_ClothGpuDevice = nullptr;
void* g_ClothGpuContext = nullptr;
bool g_ClothGpuSharedBuffers = false;
ClothGpuShaderSet* g_ClothGpuShaderSet = nullptr;
ClothGpuBufferAllocator* g_ClothGpuAllocator = nullptr;
ClothEngineLoopNodePool* g_ClothEngineLoopNodePool = nullptr;

namespace {

// Puts width bits of value at bit position pos of a little-endian multi-word value.
void PutBits(u32* words, u32 pos, u32 width, u32 value) {
  // Bits are only ORed in, so the caller must start from zeroed words. Going bit by bit lets a
  // field cross a word boundary: 12 bits at position 24 fill bits 24 to 31 of word 0 and bits 0 to
  // 3 of word 1.
  for (u32 i = 0; i < width; ++i)
    if (value & (1u << i)) words[(pos + i) / 32] |= 1u << ((pos + i) % 32);
}

}  // namespace

void PackNeighborFan(const u16 values[10], u8 k, u32 out[4]) {
  // The ten 12-bit fields leave a gap at bits 60 to 67, which holds k with its high half first.
  // For k = 0xA3, 0xA goes to the top of word 1 and 3 to the bottom of word 2. Values above 4095
  // lose their upper bits.
  static constexpr u32 kAt[10] = {0, 12, 24, 36, 48, 68, 80, 92, 104, 116};
  out[0] = out[1] = out[2] = out[3] = 0;
  for (u32 i = 0; i < 10; ++i) PutBits(out, kAt[i], 12, values[i] & 0xFFFu);
  PutBits(out, 60, 4, k >> 4);
  PutBits(out, 64, 4, k & 0xFu);
}

// The fields fill all 64 bits without a gap. Each of d, e and f is stored high half first, so d =
// 0x5C puts 5 at bit 24 and 0xC at bit 28. Only the low four bits of g are kept.
u64 PackAdditionalVertices(u16 a, u16 b, u16 c, u8 d, u8 e, u8 f, u32 g) {
  u32 w[2] = {0, 0};
  PutBits(w, 0, 12, a & 0xFFFu);
  PutBits(w, 12, 12, b & 0xFFFu);
  PutBits(w, 24, 4, d >> 4);
  PutBits(w, 28, 4, d & 0xFu);
  PutBits(w, 32, 12, c & 0xFFFu);
  PutBits(w, 44, 4, e >> 4);
  PutBits(w, 48, 4, e & 0xFu);
  PutBits(w, 52, 4, f >> 4);
  PutBits(w, 56, 4, f & 0xFu);
  PutBits(w, 60, 4, g & 0xFu);
  return w[0] | (u64(w[1]) << 32);
}

// ---- the shader set ----

ClothGpuShaderSet::ClothGpuShaderSet() {
  // If the allocation fails, m_NullShader is not set here, and CreateClothGpuObjects treats a null
  // one as a failed start.
  if (void* storage = LibraryAlloc(sizeof(NullShader))) m_NullShader = new (storage) NullShader();
}

ClothGpuShaderSet::~ClothGpuShaderSet() {
  // Programs the host did not release with "MotionGpu" go with the set.
  for (pd3d11::ClothGpuShader* shader : m_Shaders)
    if (shader) {
      // One call releases the whole set, so the first shader found ends the loop.
      ReleaseShaders();
      break;
    }
  if (m_NullShader) {
    // The object was built in library memory with placement new, so its destructor is called by
    // hand and the memory returned separately.
    m_NullShader->~NullShader();
    LibraryFree(m_NullShader);
  }
}

const u8* ClothGpuShaderSet::ProgramBytes(u32 variant, u32* size) {
  // The modulo wraps a variant that is too large back into the table. The returned bytes still
  // belong to the blob, and the caller must not free them.
  const std::vector<u8>& blob = ClothGpuProgramBlob(kThreads[variant % kVariants]);
  *size = static_cast<u32>(blob.size());
  return blob.data();
}

void ClothGpuShaderSet::CreateShaders() {
  pd3d11::ClothGpuDevice* device = g_ClothGpuDevice;
  if (!device) return;
  // One existing shader is enough to stop, so a repeated start event does not overwrite and leak
  // the set.
  for (pd3d11::ClothGpuShader* shader : m_Shaders)
    if (shader) return;
  RegisterClothGpuProgram();
  for (u32 i = 0; i < kVariants; ++i) {
    u32 size = 0;
    const u8* bytes = ProgramBytes(i, &size);
    m_Shaders[i] = device->CreateComputeShader(g_ClothGpuContext, bytes, size, kNames[i]);
    // A shader that could not be made stays null, and the later loops skip it.
    if (m_Shaders[i]) m_Shaders[i]->identifier = kIdentifiers[i];
  }
  // Without a registry the shaders are still kept in m_Shaders.
  if (!g_GpuPrograms) return;
  g_GpuPrograms->lock.Enter();
  for (u32 i = 0; i < kVariants; ++i)
    if (m_Shaders[i] && !g_GpuPrograms->programs.Insert(kIdentifiers[i], m_Shaders[i])) {
      // The identifier is taken: the program is not kept.
      delete m_Shaders[i];
      m_Shaders[i] = nullptr;
    }
  g_GpuPrograms->lock.Leave();
}

void ClothGpuShaderSet::ReleaseShaders() {
  if (g_GpuPrograms) {
    g_GpuPrograms->lock.Enter();
    for (u32 i = 0; i < kVariants; ++i) {
      const s32 node = g_GpuPrograms->programs.Find(kIdentifiers[i]);
      // The value is compared as well as the identifier, so a program that someone else registered
      // under the same identifier stays. Entries go before the shaders are deleted, which keeps
      // the registry from holding dangling pointers.
      if (node >= 0 && g_GpuPrograms->programs.At(node).value == m_Shaders[i] && m_Shaders[i])
        g_GpuPrograms->programs.Erase(node);
    }
    g_GpuPrograms->lock.Leave();
  }
  for (pd3d11::ClothGpuShader*& shader : m_Shaders) {
    delete shader;
    shader = nullptr;
  }
}

void ClothGpuShaderSet::OnModuleEvent(const char* name, bool started) {
  if (!name || std::strcmp(name, "MotionGpu") != 0) return;
  if (started)
    CreateShaders();
  else
    ReleaseShaders();
}

// ---- the buffer allocator ----

ClothGpuBufferAllocator::~ClothGpuBufferAllocator() {
  // ReleaseAll only sets the record and free-list counts to 0; their storage is freed here.
  ReleaseAll();
  m_Records.Free();
  m_FreeList.Free();
}

u32 ClothGpuBufferAllocator::AddBlock(u32 size) {
  pd3d11::ClothGpuDevice* device = g_ClothGpuDevice;
  // Larger sizes would wrap in the rounding below: 0xFFFFFC00 + 1023 is exactly 0xFFFFFFFF. As an
  // example of the rounding, 1025 becomes 2048.
  if (!device || size > 0xFFFFFC00u) return kNone;
  u32 bytes = (size + 1023u) & ~1023u;
  if (bytes < kMinimumBlock) bytes = kMinimumBlock;
  // The slot is secured before the buffer is created, so a finished buffer always has a place to
  // go.
  if (m_Blocks.count == m_Blocks.capacity && !m_Blocks.Grow()) return kNone;
  pd3d11::ClothGpuBuffer* buffer = device->CreateBuffer();
  if (!buffer) return kNone;
  if (!buffer->Create(16, bytes / 16, 2)) {
    delete buffer;
    return kNone;
  }
  m_Blocks.Append({buffer, bytes, bytes});
  return m_Blocks.count - 1;
}

// Tries the free list first, then the unused end of a block from the newest to the oldest, and
// last a new block. The result is a record index that stays the same while the allocation lives.
u32 ClothGpuBufferAllocator::Allocate(u32 size) {
  if (size == 0) return kNone;
  for (u32 i = 0; i < m_FreeList.count; ++i) {
    const u32 index = m_FreeList[i];
    if (m_Records[index].size < size) continue;
    if (m_Records[index].size == size) {
      m_FreeList.RemoveSwap(i);
      return index;
    }
    // Split: the rest becomes a new free record after it. Room for the record and its
    // free-list entry first, so that a failure leaves everything as it was.
    if (m_Records.count >= 0xFFFFu || (m_Records.count == m_Records.capacity && !m_Records.Grow())) return kNone;
    m_FreeList.RemoveSwap(i);
    // The reference is taken after any Grow, which may move the records. Splitting 1024 bytes off
    // a free range at offset 0 of size 4096 leaves a rest at offset 1024 of size 3072.
    Record& record = m_Records[index];
    const Record rest{1, record.block, record.offset + size, record.size - size};
    record.size = size;
    m_Records.Append(rest);
    m_FreeList.Append(static_cast<u16>(m_Records.count - 1));  // the entry just freed holds it
    return index;
  }
  // Free-list entries are u16, so the number of records is capped to keep each index within them.
  // The room is secured before any block space is taken.
  if (m_Records.count >= 0xFFFFu || (m_Records.count == m_Records.capacity && !m_Records.Grow())) return kNone;
  u32 block = kNone;
  for (u32 b = m_Blocks.count; b-- > 0;)
    if (m_Blocks[b].freeBytes >= size) {
      block = b;
      break;
    }
  if (block == kNone) block = AddBlock(size);
  if (block == kNone) return kNone;
  Block& target = m_Blocks[block];
  // Blocks are filled from the start upward: with a capacity of 8192 and 5120 bytes free, the next
  // offset is 3072.
  const u32 offset = target.capacity - target.freeBytes;
  target.freeBytes -= size;
  m_Records.Append({1, block, offset, size});
  return m_Records.count - 1;
}

void ClothGpuBufferAllocator::ReleaseSlot(u32 index) {
  // Indices are handles held by callers, so records cannot be shifted down. A dead slot in the
  // middle stays until those after it are dead, and then the end of the array is trimmed.
  m_Records[index].live &= ~0xFFu;
  while (m_Records.count > 0 && (m_Records[m_Records.count - 1].live & 0xFFu) == 0) --m_Records.count;
}

void ClothGpuBufferAllocator::DropFree(u32 position) { m_FreeList.RemoveSwap(position); }

bool ClothGpuBufferAllocator::PushFree(u32 index) { return m_FreeList.Append(static_cast<u16>(index)); }

// Merges the range with its free neighbours, then returns it to the block's unused end or puts it
// on the free list. A record on the free list keeps its live byte set, which is why a second
// release has to be caught by searching the list.
void ClothGpuBufferAllocator::Release(u32 index) {
  if (index >= m_Records.count || (m_Records[index].live & 0xFFu) == 0) return;
  for (u32 i = 0; i < m_FreeList.count; ++i)
    if (m_FreeList[i] == index) return;  // already free
  Record& record = m_Records[index];
  // The free neighbour after it, then the one before it (first match of each).
  for (u32 i = 0; i < m_FreeList.count; ++i) {
    const Record& next = m_Records[m_FreeList[i]];
    if (next.block == record.block && next.offset == record.offset + record.size) {
      record.size += next.size;
      // The index is saved because DropFree moves the last entry into position i. ReleaseSlot may
      // trim the array, but the trim stops at record at the latest, since that is still live.
      const u32 absorbed = m_FreeList[i];
      DropFree(i);
      ReleaseSlot(absorbed);
      break;
    }
  }
  for (u32 i = 0; i < m_FreeList.count; ++i) {
    const Record& previous = m_Records[m_FreeList[i]];
    if (previous.block == record.block && previous.offset + previous.size == record.offset) {
      record.offset = previous.offset;
      record.size += previous.size;
      const u32 absorbed = m_FreeList[i];
      DropFree(i);
      ReleaseSlot(absorbed);
      break;
    }
  }
  Block& block = m_Blocks[record.block];
  // The used part of a block ends at capacity - freeBytes. With 8192 and 5120 that is 3072, so
  // releasing 1024 to 3072 raises freeBytes to 7168 and needs no free-list entry.
  if (record.offset + record.size == block.capacity - block.freeBytes) {
    block.freeBytes += record.size;
    ReleaseSlot(index);
  } else if (!PushFree(index)) {
    // The free list could not grow: the space stays with the record until the end.
    return;
  }
  // No records left means no range is in use, so the device buffers are given up as well.
  if (m_Records.count == 0) ReleaseAll();
}

ClothGpuBufferAllocator::Allocation ClothGpuBufferAllocator::Get(u32 index) const {
  if (index >= m_Records.count || (m_Records[index].live & 0xFFu) == 0) return {nullptr, 0, 0};
  const Record& record = m_Records[index];
  return {m_Blocks[record.block].buffer, record.offset, record.size};
}

// Record indices handed out earlier are no longer valid after this, and Get returns a null buffer
// for them until new records take their place.
void ClothGpuBufferAllocator::ReleaseAll() {
  for (u32 i = 0; i < m_Blocks.count; ++i) {
    if (pd3d11::ClothGpuBuffer* buffer = m_Blocks[i].buffer) {
      buffer->Release();
      delete buffer;
    }
  }
  m_Blocks.Free();
  m_Records.count = 0;
  m_FreeList.count = 0;
}

// ---- the engine loop ----

u32 ClothGpuCommand::ParamBytes(u8 kind) {
  // These are serialised sizes, and both the running total and the offsets in the parameter walks
  // come from them. Changing one here must be matched in SerialiseNode and DeserialiseNode.
  switch (kind) {
    case kTranslate: return 12;
    case kTransform: return 48;
    case kRotate: return 36;
    case kPin: return 4;
    case kMoveParticle: return 16;
    default: return 0;
  }
}

ClothEngineLoopNodePool::ClothEngineLoopNodePool() {
  m_Lock.Init();
  m_Pool = new BlockPool(sizeof(ClothEngineLoopNode), 32, 0, 16);
}

ClothEngineLoopNodePool::~ClothEngineLoopNodePool() {
  if (m_Pool) {
    m_Lock.Enter();
    m_Pool->Trim();
    m_Lock.Leave();
    delete m_Pool;
  }
  m_Lock.Destroy();
}

ClothEngineLoopNode* ClothEngineLoopNodePool::Take() {
  if (!m_Pool) return nullptr;
  m_Lock.Enter();
  void* node = m_Pool->Take();
  m_Lock.Leave();
  return static_cast<ClothEngineLoopNode*>(node);
}

void ClothEngineLoopNodePool::Give(ClothEngineLoopNode* node) {
  if (!m_Pool || !node) return;
  m_Lock.Enter();
  m_Pool->GiveBack(node);
  m_Lock.Leave();
}

void ClothEngineLoopNodePool::Trim() {
  if (!m_Pool) return;
  m_Lock.Enter();
  m_Pool->Trim();
  m_Lock.Leave();
}

ClothEngineLoopNode* ClothEngineLoop::Append(u8 kind) {
  ClothEngineLoopNode* node = g_ClothEngineLoopNodePool ? g_ClothEngineLoopNodePool->Take() : nullptr;
  if (!node) return nullptr;
  // The node is cleared so that nothing from an earlier use shows in its payload. When no node
  // could be had, the list is left unchanged.
  std::memset(static_cast<void*>(node), 0, sizeof(*node));
  node->kind = kind;
  node->next = m_Head;
  m_Head = node;
  ++m_Count;
  m_ParamsSize += ClothGpuCommand::ParamBytes(kind);
  return node;
}

void ClothEngineLoop::Clear() {
  // Without the pool its blocks are gone, and the nodes with them: nothing to walk.
  while (ClothEngineLoopNode* node = g_ClothEngineLoopNodePool ? m_Head : nullptr) {
    // The next pointer is read first, because the node belongs to the pool once it is given back.
    m_Head = node->next;
    g_ClothEngineLoopNodePool->Give(node);
  }
  m_Head = nullptr;
  m_Count = 0;
  m_ParamsSize = 0;
}

void ClothEngineLoop::WriteKinds(u8* bytes) const {
  // The newest node comes first in the list but last in the output: of three nodes, the head goes
  // to bytes[2]. The buffer must hold m_Count bytes.
  u32 i = m_Count;
  for (const ClothEngineLoopNode* node = m_Head; node && i > 0; node = node->next) bytes[--i] = node->kind;
}

// The new nodes have zeroed payloads until ReadParams fills them. On failure the nodes appended so
// far stay in the list.
bool ClothEngineLoop::SetKinds(const u8* bytes, u32 count) {
  Clear();
  for (u32 i = 0; i < count; ++i)
    if (!Append(bytes[i])) return false;
  return true;
}

namespace {

// A node's serialised parameters: payload bytes as they are, except kind 5 (the u16
// particle and the flag byte as one word) and kind 6 (the u16 particle widened to a word,
// then three f32 from payload byte 4).
void SerialiseNode(const ClothEngineLoopNode& node, u8* out) {
  const u32 bytes = ClothGpuCommand::ParamBytes(node.kind);
  u16 particle;
  std::memcpy(&particle, node.payload, 2);
  if (node.kind == ClothGpuCommand::kPin) {
    // Particle 5 with its flag set becomes 0x80000005. Reading back takes the low 16 bits as the
    // particle and bit 31 as the flag, so any nonzero flag returns as 1.
    const u32 word = particle | (node.payload[2] ? 0x80000000u : 0u);
    std::memcpy(out, &word, 4);
  } else if (node.kind == ClothGpuCommand::kMoveParticle) {
    const u32 word = particle;
    std::memcpy(out, &word, 4);
    std::memcpy(out + 4, node.payload + 4, 12);
  } else if (bytes) {
    std::memcpy(out, node.payload, bytes);
  }
}

void DeserialiseNode(ClothEngineLoopNode& node, const u8* in) {
  const u32 bytes = ClothGpuCommand::ParamBytes(node.kind);
  u32 word = 0;
  if (node.kind == ClothGpuCommand::kPin || node.kind == ClothGpuCommand::kMoveParticle) std::memcpy(&word, in, 4);
  const u16 particle = static_cast<u16>(word & 0xFFFFu);
  if (node.kind == ClothGpuCommand::kPin) {
    std::memcpy(node.payload, &particle, 2);
    node.payload[2] = (word >> 31) ? 1 : 0;
  } else if (node.kind == ClothGpuCommand::kMoveParticle) {
    std::memcpy(node.payload, &particle, 2);
    std::memcpy(node.payload + 4, in + 4, 12);
  } else if (bytes) {
    std::memcpy(node.payload, in, bytes);
  }
}

}  // namespace

void ClothEngineLoop::WriteParams(u8* buffer) const {
  // Starts at the total and steps back by each node's size. For kTranslate, kPin and kMoveParticle
  // appended in that order, the total is 32 and the nodes land at 16, 12 and 0 as the walk goes
  // from newest to oldest.
  u32 end = m_ParamsSize;
  for (const ClothEngineLoopNode* node = m_Head; node; node = node->next) {
    end -= ClothGpuCommand::ParamBytes(node->kind);
    SerialiseNode(*node, buffer + end);
  }
}

// The kinds must already be in place, usually through SetKinds, because they decide where each
// node's bytes lie.
void ClothEngineLoop::ReadParams(const u8* buffer) {
  u32 end = m_ParamsSize;
  for (ClothEngineLoopNode* node = m_Head; node; node = node->next) {
    end -= ClothGpuCommand::ParamBytes(node->kind);
    DeserialiseNode(*node, buffer + end);
  }
}

// ---- the module's objects ----

void CreateClothGpuObjects() {
  // Like every service of the start-up, an object that could not be had fails it.
  g_ClothGpuShaderSet = new ClothGpuShaderSet();
  if (!g_ClothGpuShaderSet || !g_ClothGpuShaderSet->m_NullShader) MarkStartupFailed();
  g_ClothGpuAllocator = new ClothGpuBufferAllocator();
  if (!g_ClothGpuAllocator) MarkStartupFailed();
  auto* pool = new ClothEngineLoopNodePool();
  // A pool that is not ready is dropped, so the global is either null or ready for use.
  if (pool && !pool->Ready()) {
    delete pool;
    pool = nullptr;
  }
  if (!pool) MarkStartupFailed();
  g_ClothEngineLoopNodePool = pool;
}

void DestroyClothGpuObjects() {
  ClothEngineLoopNodePool* pool = g_ClothEngineLoopNodePool;
  // The global is cleared before the pool is deleted, so a list cleared afterwards just forgets
  // its nodes instead of walking freed memory.
  g_ClothEngineLoopNodePool = nullptr;
  delete pool;
  delete g_ClothGpuShaderSet;
  g_ClothGpuShaderSet = nullptr;
  delete g_ClothGpuAllocator;
  g_ClothGpuAllocator = nullptr;
}

}  // namespace Motion

// Compiled shader objects: reference-counted device resources holding one Direct3D vertex
// or pixel shader and the CRC-32 of the code it was made from, allocated from two
// process-wide pools of 32-object blocks so that thousands of permutations do not cost one
// heap allocation each. Each mapping from a shader key holds one reference.
// Threads: the thread that drives the device (see GRD_Device); nothing here locks.
#pragma once

#include <cstddef>

#include "engine/grd/grd_device.h"
#include "keel/core/types.h"

namespace pd3d9 {
class ID3DXBuffer;
}

// Fixed-size objects in blocks of 32. A block keeps the indices of its free objects in an
// ascending list threaded through their first word; a block whose last object is freed is
// released at once.
class GRD_ShaderPool {
 public:
  static constexpr u32 kObjectsPerBlock = 32;
  using DestroyFunction = void (*)(void* object);

  // objectSize bytes per object (rounded up to 8); destroy runs an object's destructor.
  constexpr GRD_ShaderPool(u32 objectSize, DestroyFunction destroy)
      : m_ObjectSize((objectSize + 7) & ~7u), m_Destroy(destroy) {}
  GRD_ShaderPool(const GRD_ShaderPool&) = delete;
  GRD_ShaderPool& operator=(const GRD_ShaderPool&) = delete;

  // Storage for one object (not constructed), or null when memory runs out.
  void* Alloc();
  // Gives storage back (its object already destroyed); null and foreign pointers are ignored.
  void Free(void* object);
  // Runs the destructor of every live object and frees every block.
  void Destroy();

  u32 GetBlockCount() const { return m_BlockCount; }
  u32 GetLiveCount() const;

 private:
  struct Block {
    s32 firstFree;  // -1: none
    u32 objectCount;
    u32 usedCount;
    u32 unused;
    u8* Objects() { return reinterpret_cast<u8*>(this + 1); }
  };
  static_assert(sizeof(Block) == 16, "objects start 16 bytes into a block");
  s32& NextFree(Block* block, u32 index) const {
    return *reinterpret_cast<s32*>(block->Objects() + size_t(index) * m_ObjectSize);
  }
  void RemoveBlock(u32 index);

  Block** m_Blocks = nullptr;
  u32 m_BlockCount = 0;
  u32 m_BlockCapacity = 0;
  u32 m_ObjectSize;
  DestroyFunction m_Destroy;
};

// What vertex and pixel shader objects share. The resource header's use count is the
// reference count (1 at creation).
class GRD_ShaderObject : public GRD_Resource {
 public:
  // Releases a device shader still held.
  ~GRD_ShaderObject() override;
  // A shader has nothing to rebuild after a device reset.
  void Restore() override {}
  // Releases the device shader and clears the pointer; the object stays.
  void ReleaseDeviceObject() override;

  void AddRef() { ++m_RefCount; }
  // One reference less; at 0 the device shader is released and the object goes back to
  // its pool.
  void Release();
  u32 GetRefCount() const { return m_RefCount; }
  bool HasDeviceShader() const { return m_Object != nullptr; }

  u32 m_CodeCrc = 0;  // CRC-32 of the code the device shader was made from

 protected:
  explicit GRD_ShaderObject(u8 kind);
  // Code CRC, then the device shader of the stage with the size the device reports; 1 when
  // it exists. Code that is shorter than the program it announces is refused.
  s32 Create(const void* code, u32 size, bool pixel);
};

class GRD_VertexShader final : public GRD_ShaderObject {
 public:
  static constexpr u8 kKind = 9;
  GRD_VertexShader() : GRD_ShaderObject(kKind) {}
  // The object's storage comes from the vertex shader pool (null when it is exhausted).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* object);

  s32 CreateFromCode(const void* code, u32 size) { return Create(code, size, false); }
  s32 CreateFromCode(pd3d9::ID3DXBuffer* code);
};

class GRD_PixelShader final : public GRD_ShaderObject {
 public:
  static constexpr u8 kKind = 10;
  GRD_PixelShader() : GRD_ShaderObject(kKind) {}
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* object);

  s32 CreateFromCode(const void* code, u32 size) { return Create(code, size, true); }
  s32 CreateFromCode(pd3d9::ID3DXBuffer* code);
};

// The two process-wide pools; the shader manager destroys them at its end.
GRD_ShaderPool& GRD_GetVertexShaderPool();
GRD_ShaderPool& GRD_GetPixelShaderPool();

// A new object (no device shader, flags 0, size 0, one reference, CRC 0), or null when
// memory runs out.
GRD_VertexShader* GRD_NewVertexShader();
GRD_PixelShader* GRD_NewPixelShader();

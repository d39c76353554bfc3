// Vertex and index buffers over Direct3D buffers. Dynamic buffers live in the default pool
// and register with the device, which releases and re-creates them around a reset. Lock
// requests translate to Direct3D lock flags with one adapter exception (no-overwrite is
// never used on the adapter 0x1002 / 0x6658). A buffer whose device buffer could not be
// made answers every lock with failure and a null pointer.
#pragma once

#include "engine/grd/grd_device.h"

class GRD_Buffer : public GRD_Resource {
 public:
  // Creation flags.
  static constexpr u32 kDynamic = 0x1;
  static constexpr u32 kWriteOnly = 0x2;
  static constexpr u32 kPoints = 0x4;    // vertex buffers
  static constexpr u32 kNPatches = 0x8;  // vertex buffers, only without kPoints
  static constexpr u32 kSystemMemory = 0x10;
  static constexpr u32 kIndex32 = 0x20;  // index buffers
  static constexpr u32 kLocked = 0x2000;
  static constexpr u32 kRestoreMark = 0x4000;  // vertex buffers: cleared by Restore
  // Lock request bits.
  static constexpr u32 kLockReadOnly = 0x100;
  static constexpr u32 kLockNoOverwrite = 0x200;
  static constexpr u32 kLockDiscard = 0x400;

  // Unregisters a dynamic buffer (when the device still exists), releases the device buffer.
  ~GRD_Buffer() override;
  void ReleaseDeviceObject() override;
  bool IsLocked() const { return (m_Flags & kLocked) != 0; }
  // Direct3D lock flags for a request.
  u32 GetLockFlags(u32 request) const;

 protected:
  GRD_Buffer(u8 kind, u32 flags);
  // Direct3D usage and pool from the creation flags.
  u32 Usage() const;
  u32 Pool() const;
  bool LockRange(void** data, u32 offset, u32 length, u32 request);
  void UnlockRange();
  bool m_WriteOnlyIgnoresRead = false;
};

class GRD_VertexBuffer final : public GRD_Buffer {
 public:
  static constexpr u8 kKind = 7;
  GRD_VertexBuffer(u32 bytes, u32 flags);
  void Restore() override;
  bool Lock(void** data, u32 offset, u32 length, u32 request) { return LockRange(data, offset, length, request); }
  void Unlock() { UnlockRange(); }

 private:
  bool Create();
};

class GRD_IndexBuffer final : public GRD_Buffer {
 public:
  static constexpr u8 kKind = 8;
  GRD_IndexBuffer(u32 count, u32 flags);
  void Restore() override;
  bool Lock(void** data, u32 first, u32 count, u32 request) {
    const u32 size = (m_Flags & kIndex32) ? 4 : 2;
    return LockRange(data, first * size, count * size, request);
  }
  void Unlock() { UnlockRange(); }
  u32 GetIndexCount() const { return m_Count; }

 private:
  bool Create();
  u32 m_Requested;
  u32 m_Count = 0;  // 0 when the device buffer could not be made
};

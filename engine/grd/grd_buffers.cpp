/*
 * Creates, locks and releases Direct3D 9 vertex and index buffers behind one shared base. The
 * constructors store the creation flags and call Create, which turns them into usage and pool
 * values. Dynamic buffers then register with the device, whose reset calls ReleaseDeviceObject
 * before and Restore after, so Create runs again with the stored size. LockRange and UnlockRange
 * pair up through the kLocked flag.
 */
#include "engine/grd/grd_buffers.h"

#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

GRD_Buffer::GRD_Buffer(u8 kind, u32 flags) {
  m_Kind = kind;
  m_Flags = flags;
  m_RefCount = 1;
}

GRD_Buffer::~GRD_Buffer() {
  // The device list must drop its pointer before this object goes, or the next reset would call
  // into freed memory.
  if (m_Flags & kDynamic)
    if (GRD_Device* device = GRD_GetDevice()) device->RegisterResource(this, false);
  ReleaseDeviceObject();
}

void GRD_Buffer::ReleaseDeviceObject() {
  if (m_Object) m_Object->Release();
  // A null object lets Create build a new one and makes a second release harmless; a lock ends
  // with the object it was taken on.
  m_Object = nullptr;
  m_Flags &= ~kLocked;
}

u32 GRD_Buffer::Usage() const {
  u32 usage = 0;
  if (m_Flags & kDynamic) usage |= D3DUSAGE_DYNAMIC;
  if (m_Flags & kWriteOnly) usage |= D3DUSAGE_WRITEONLY;
  return usage;
}

u32 GRD_Buffer::Pool() const {
  // Dynamic is tested first because Direct3D 9 refuses dynamic usage in the managed pool.
  if (m_Flags & kDynamic) return D3DPOOL_DEFAULT;
  if (m_Flags & kSystemMemory) return D3DPOOL_SYSTEMMEM;
  // The extended interface has no managed pool.
  const GRD_Device* device = GRD_GetDevice();
  return device && (device->GetFeatures() & GRD_Device::kFeatureExtended) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
}

u32 GRD_Buffer::GetLockFlags(u32 request) const {
  u32 flags = D3DLOCK_NOSYSLOCK;
  // Direct3D does not allow a read-only lock on a write-only buffer, so vertex buffers drop the
  // request; index buffers pass it on.
  if ((request & kLockReadOnly) && !(m_WriteOnlyIgnoresRead && (m_Flags & kWriteOnly))) flags |= D3DLOCK_READONLY;
  const bool dynamic = (m_Flags & kDynamic) != 0;
  // Discard and no-overwrite are valid only for dynamic buffers. A request of 0x600 on a static
  // buffer therefore leaves just the no-system-lock flag.
  if ((request & kLockDiscard) && dynamic) flags |= D3DLOCK_DISCARD;
  if ((request & kLockNoOverwrite) && dynamic) {
    const GRD_Device* device = GRD_GetDevice();
    const bool refused = device && device->GetVendorId() == 0x1002 && device->GetDeviceId() == 0x6658;
    if (!refused) flags |= D3DLOCK_NOOVERWRITE;
  }
  return flags;
}

bool GRD_Buffer::LockRange(void** data, u32 offset, u32 length, u32 request) {
  void* out = nullptr;
  bool locked = false;
  if (m_Object) {
    const u32 flags = GetLockFlags(request);
    // Vertex and index buffers share the lock signature but not a base; the kind tells.
    const HRESULT result = m_Kind == GRD_VertexBuffer::kKind
                               ? static_cast<IDirect3DVertexBuffer9*>(m_Object)->Lock(offset, length, &out, flags)
                               : static_cast<IDirect3DIndexBuffer9*>(m_Object)->Lock(offset, length, &out, flags);
    locked = SUCCEEDED(result) && out;
  }
  if (!locked) out = nullptr;
  else m_Flags |= kLocked;
  // The caller's pointer is written on failure too, as null, so it never keeps a stale address.
  if (data) *data = out;
  return locked;
}

void GRD_Buffer::UnlockRange() {
  if (m_Object && (m_Flags & kLocked)) {
    if (m_Kind == GRD_VertexBuffer::kKind) static_cast<IDirect3DVertexBuffer9*>(m_Object)->Unlock();
    else static_cast<IDirect3DIndexBuffer9*>(m_Object)->Unlock();
  }
  m_Flags &= ~kLocked;
}

GRD_VertexBuffer::GRD_VertexBuffer(u32 bytes, u32 flags) : GRD_Buffer(kKind, flags) {
  m_Size = bytes;
  m_WriteOnlyIgnoresRead = true;
  Create();
  // Registration does not depend on Create having succeeded, so a buffer that failed here gets
  // another try in Restore.
  if (m_Flags & kDynamic)
    if (GRD_Device* device = GRD_GetDevice()) device->RegisterResource(this, true);
}

bool GRD_VertexBuffer::Create() {
  IDirect3DDevice9* device = GRD_GetD3DDevice();
  // An existing object is kept and counts as success, which makes repeated calls harmless.
  if (!device || m_Object) return m_Object != nullptr;
  u32 usage = Usage();
  if (m_Flags & kPoints) usage |= D3DUSAGE_POINTS;
  else if (m_Flags & kNPatches) usage |= D3DUSAGE_NPATCHES;
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(device->CreateVertexBuffer(m_Size, usage, 0, static_cast<D3DPOOL>(Pool()), &buffer, nullptr)))
    buffer = nullptr;
  m_Object = buffer;
  return buffer != nullptr;
}

void GRD_VertexBuffer::Restore() {
  Create();
  m_Flags &= ~kRestoreMark;
}

GRD_IndexBuffer::GRD_IndexBuffer(u32 count, u32 flags) : GRD_Buffer(kKind, flags), m_Requested(count) {
  // Six indices take 12 bytes at 16 bits and 24 bytes with kIndex32.
  m_Size = count * ((flags & kIndex32) ? 4 : 2);
  Create();
  if (m_Flags & kDynamic)
    if (GRD_Device* device = GRD_GetDevice()) device->RegisterResource(this, true);
}

bool GRD_IndexBuffer::Create() {
  IDirect3DDevice9* device = GRD_GetD3DDevice();
  if (m_Object) return true;
  IDirect3DIndexBuffer9* buffer = nullptr;
  const bool wide = (m_Flags & kIndex32) != 0;
  if (!device || FAILED(device->CreateIndexBuffer(m_Requested * (wide ? 4 : 2), Usage(),
                                                  wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                                  static_cast<D3DPOOL>(Pool()), &buffer, nullptr)))
    buffer = nullptr;
  m_Object = buffer;
  // The count falls to 0 on failure while m_Requested keeps the wanted number, so a later Restore
  // can still make the full buffer.
  m_Count = buffer ? m_Requested : 0;
  return buffer != nullptr;
}

void GRD_IndexBuffer::Restore() { Create(); }

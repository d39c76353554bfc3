// An open file as every device hands it out. The public operations check the
// file's mode and keep the device's error state; the raw operations are the
// device's own and answer Unsupported in this base.
#pragma once

#include "keel/core/types.h"
#include "keel/device/filemode.h"
#include "keel/device/listnode.h"

namespace Keel {

class DeviceInterface;

class File : public ListNode {
 public:
  File(DeviceInterface* device, u32 mode);

  virtual bool RawRead(void* buffer, u32 size, u32& count);
  virtual bool RawWrite(const void* buffer, u32 size, u32& count);
  virtual bool RawAvailable(u64& available);
  // All bits set: the end of the file.
  virtual bool RawSeek(u64 position);
  virtual bool RawTell(u64& position);
  virtual u64 RawGetSize();
  virtual bool RawSetSize(u64 size);
  virtual bool RawIsEof();
  virtual void RawFlush();
  virtual ~File();

  bool Read(void* buffer, u32 size, u32* count);
  bool Write(const void* buffer, u32 size, u32* count);
  bool GetAvailable(u64& available);
  bool Seek(u64 position);
  bool Tell(u64& position);
  bool IsEof() { return RawIsEof(); }
  void Flush();
  u64 GetSize() { return RawGetSize(); }
  bool SetSize(u64 size) { return RawSetSize(size); }

  u32 GetFileMode() const { return m_Mode; }
  DeviceInterface* GetDevice() const { return m_pDevice; }
  void DetachDevice() { m_pDevice = nullptr; }

  // Writes the mode as letters (R W C A O S D) into a buffer of at least 8
  // characters; returns the number of letters.
  static u32 GetModeText(u32 mode, char* pOutString);

 private:
  DeviceInterface* m_pDevice;
  u32 m_Mode;
};

}  // namespace Keel

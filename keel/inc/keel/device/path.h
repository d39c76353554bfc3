// The path object: the text as given, whether it is relative, and what the
// device manager made of it (device, native text, drive-name length), stamped
// with the manager's change count so that it resolves again after any change.
#pragma once

#include "keel/core/types.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

class DeviceInterface;

class Path {
 public:
  static constexpr u32 kUnresolved = 0x80000000u;

  Path() = default;
  explicit Path(const String& text);
  Path(const Path& other);
  Path& operator=(const Path& other);
  virtual ~Path() = default;

  // A copy from the default allocator; give it back with Destroy.
  virtual Path* Clone() const;
  virtual void Destroy();
  virtual bool CopyTo(char* buffer, u32 capacity) const;
  virtual const char* GetResolvedPath() const { return m_Resolved.CStr(); }
  virtual void Append(const char* text);
  virtual void SetResolvedPath(const char* text);
  virtual void Append(const Path& path);

  // Takes the text and resolves it; returns the resolution's result.
  bool Set(const String& text);
  bool IsRelative() const { return m_Relative; }
  void Invalidate() { m_Stamp = kUnresolved; }
  bool operator==(const Path& other) const { return m_Text == other.m_Text; }
  bool operator!=(const Path& other) const { return !(*this == other); }

  const String& GetText() const { return m_Text; }
  const char* CStr() const { return m_Text.CStr(); }
  bool IsEmpty() const { return m_Text.IsEmpty(); }
  u32 GetStamp() const { return m_Stamp; }
  DeviceInterface* GetDevice() const { return m_pDevice; }
  u32 GetDriveNameLength() const { return m_DriveNameLength; }

  String GetDrive() const;
  String GetDirectory() const;
  String GetParentText() const;
  Path GetParent() const;
  String GetFileName() const;
  String GetLeafName() const;
  String GetExtension() const;
  String GetLeafExtension() const;

  // The relative path that leads from the folder toPath to fromPath.
  static Path ComputeRelative(const Path& toPath, const Path& fromPath);
  static Path MakeAbsolute(const Path& relativePath, const Path& basePath);
  // The text core of MakeAbsolute, also used against the current directory.
  static String AbsoluteText(const char* relative, const char* base);
  static bool IsRelativeText(const char* text);

 private:
  friend class DeviceManager;
  void Trim(String& text) const;

  u32 m_Stamp = kUnresolved;
  DeviceInterface* m_pDevice = nullptr;
  u32 m_DriveNameLength = 0;
  bool m_Relative = false;
  String m_Text;
  String m_Resolved;
};

}  // namespace Keel

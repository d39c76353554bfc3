// The big-file service: every resource lives in packs in the data folder and is opened by its 32-bit
// key as a stream. The file system publishes one implementation; engine-base code reaches it through
// big::GetInterface(). Calling order: Open once at start-up, then files are opened and released and
// packs mounted and unmounted from any thread, then Close once at shutdown.
#pragma once

#include "engine/base/com/interface.h"
#include "keel/core/types.h"

class DataStream;

namespace big {

// The key that means "no file".
constexpr u32 NullKey = 0;
// The key textures, curves and settings records hold for "no resource"; requests skip it.
constexpr u32 InvalidResourceKey = 0x00010000;
// Keys made in code for resources that have no file: the running count's low 20 bits in
// this range.
constexpr u32 GeneratedKeyBase = 0xFD000000;

// Pack kinds of MountPack (any other value counts as kGen).
enum PackKind : u32 { kWor = 0, kSndStream = 1, kGen = 2, kMip0 = 3, kVideo = 4 };

// Strings are 8-bit; "dst, size" is a caller buffer written with truncation and a terminating zero
// (nothing for size 0). The defaults are those of a service with no packs, so a small service (a
// test's) overrides only what it serves.
class Interface : public com::Interface {
 public:
  // Opens the service on a data folder; the two words are for other implementations (start-up gives
  // 0, 0). False when the folder is no usable data folder.
  virtual bool Open(const char*, u32, u32) { return false; }
  // Unmounts everything and releases the packs.
  virtual void Close() {}
  // The data set's name.
  virtual void GetName(char* dst, u32 size);
  // The data folder, ending in "\".
  virtual void GetRootPath(char* dst, u32 size);
  virtual void GetDescription(char* dst, u32 size);
  virtual bool IsPathMapped() { return false; }
  // Writes the configuration file's key (the null key before the first mount); answers key.
  virtual u32* GetConfigKey(u32* key);
  // Opens the file with that key: flags 0 read it whole into memory, other flags read on demand.
  // False when the key is absent (then *stream is null).
  virtual bool OpenFile(u32 key, DataStream** stream, u32 flags) = 0;
  // Deletes a stream that OpenFile gave when the stream allows it (capability bit 1); false otherwise.
  virtual bool ReleaseFile(DataStream* stream);
  // The file's size in bytes, 0 for a key in no mounted pack.
  virtual u32 GetFileSize(u32) { return 0; }
  // Assigns the file's name (or a not-found text) to an engine-owned string; answers name.
  virtual char** GetFileName(u32 key, char** name);
  // The same text (the not-found text also for an unknown key) into a caller buffer.
  virtual void GetFileInfoText(u32 key, char* dst, u32 size);
  virtual bool HasFileExtension(u32, const char*) { return false; }
  // Mounts the packs of a key and kind on top of the mounted ones; false when none was found.
  virtual bool MountPack(u32, u32) { return false; }
  // Removes the newest mount; false when nothing is mounted.
  virtual bool UnmountTop() { return false; }
  // True when the packs hold the run-time form of their data, which leaves out the
  // fields loaders read with the skipped read kinds.
  virtual bool IsRunTimeData() { return false; }
  // True for the packs read by key only (no per-file headers to open).
  virtual bool IsLinear() { return true; }
  // True when the sound engine may take wave headers from "SoundHeaders.bin" instead of the
  // waves' own files; every file system here allows it.
  virtual bool UsesSoundHeaders() { return true; }

  // A key for a resource made in code: GeneratedKeyBase | the running count's low 20 bits;
  // the count then advances (wrapping at 32 bits). Called by the thread that makes the
  // resources (the loading side); not synchronised.
  u32 GenerateKey() { return GeneratedKeyBase | (m_RunningCount++ & 0xFFFFFu); }
  u32 GetRunningCount() const { return m_RunningCount; }
  void SetRunningCount(u32 count) { m_RunningCount = count; }

 private:
  u32 m_RunningCount = 0;
};

// Copies text into a caller buffer, cut to size - 1 characters and terminated; nothing for size 0.
void CopyText(char* dst, u32 size, const char* text);

// The published service, or null when none is.
Interface* GetInterface();
void SetInterface(Interface* service);

}  // namespace big

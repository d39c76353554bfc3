// The boot environment service "bootEnvironment::Interface": the window operations that
// forward to the store platform object, the build stamp, and the start-up logos (the boot
// sequence) with the boot mutex the engine frame holds while they play.
// Main thread; the boot thread only runs the sequence.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace bootEnvironment {

class BootSequence;

class Implementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 8;

  Implementation() = default;
  // Deletes a running boot sequence and closes the boot mutex.
  ~Implementation() override;
  Implementation(const Implementation&) = delete;
  Implementation& operator=(const Implementation&) = delete;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  virtual void Reserved3() {}                          // 3
  // The store platform's interface language; 33 ("none") without the platform object.
  virtual u32 GetUiLanguage();                         // 4
  // Stores the region in the store platform object.
  virtual void SetRegion(s32 region);                  // 5
  // The stored region, 1 when none was stored (or without the platform object).
  virtual s32 GetRegion();                             // 6
  // The platform kind, 3.
  virtual u32 GetPlatformKind();                       // 7
  // Asks the main window to close; nothing without the platform object.
  virtual void RequestQuit();                          // 8
  // This build's stamp, "Sep 21 2015 13:41:26".
  virtual const char16_t* GetBuildStamp();             // 9
  // Creates the boot mutex (unowned) and the boot sequence, which starts its thread. Nothing
  // while a sequence exists; the pointer stays null when memory runs out.
  virtual void StartBootSequence();                    // 10
  // Deletes the boot sequence (it stops its thread) and clears the pointer.
  virtual void DeleteBootSequence();                   // 11
  // Waits for the boot mutex (recursive, per thread); nothing before the mutex exists.
  // Only the main thread takes it.
  virtual void LockBoot();                             // 12
  // Releases one count of the boot mutex and yields the rest of the time slice.
  virtual void UnlockBoot();                           // 13
  // True without a boot sequence or when it reached its end step.
  virtual bool IsBootSequenceFinished();               // 14
  // True without a boot sequence or while its image is fully shown (and once it ended).
  bool IsBootImageShown() const;

  BootSequence* GetBootSequence() const { return m_Sequence; }
  // The boot mutex handle, null before StartBootSequence.
  void* GetBootMutex() const { return m_Mutex ? *m_Mutex : nullptr; }

 private:
  void** m_Mutex = nullptr;  // the mutex handle in a cell of its own
  BootSequence* m_Sequence = nullptr;
};

// The published service, or null.
Implementation* Get();

// Where SetRegion stores the region instead of the store platform object (tests); null:
// the store platform object, when there is one.
using RegionStore = void (*)(s32 region);
void SetRegionStore(RegionStore store);

// Whether StartBootSequence starts the thread (default true); tests drive the passes.
void SetBootThreadStarts(bool starts);

}  // namespace bootEnvironment

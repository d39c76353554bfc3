/*
 * Implements the boot environment: language, region and quit calls go to the store platform
 * object, looked up afresh on each call, while the boot mutex and boot sequence belong to the
 * service itself. StartBootSequence makes the mutex before the sequence, and the destructor takes
 * them down in the reverse order. The lock calls do nothing to the mutex until a handle exists.
 */
#include "engine/app/services/bootenvironment.h"

#include <new>
#include <thread>

#include "engine/app/services/bootsequence.h"
#include "engine/app/services/steamplatform.h"
#include "platform/win32/winbase.h"

namespace bootEnvironment {

namespace {
RegionStore g_RegionStore = nullptr;
bool g_ThreadStarts = true;
com::ClassRecordLink s_Link(Implementation::s_ClassRecord);
}  // namespace

com::ClassRecord Implementation::s_ClassRecord = {
    "bootEnvironment::Implementation", &Implementation::Create, sizeof(Implementation), nullptr, nullptr, nullptr};

com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new (std::nothrow) Implementation();
}

Implementation* Get() { return static_cast<Implementation*>(Implementation::s_ClassRecord.singleton); }

Implementation::~Implementation() {
  // Deleting the sequence joins the boot thread, so that thread has ended before the mutex handle
  // is closed.
  DeleteBootSequence();
  if (m_Mutex) {
    if (*m_Mutex) pwin32::CloseHandle(*m_Mutex);
    delete m_Mutex;
    m_Mutex = nullptr;
  }
}

u32 Implementation::GetUiLanguage() {
  platform::SteamPlatform* steam = platform::GetSteamPlatform();
  return steam ? steam->GetUiLanguage() : platform::kUiLanguageNone;
}

void Implementation::SetRegion(s32 region) {
  // A set store replaces the platform object entirely, so GetRegion, which reads only the platform
  // object, does not see a region stored this way.
  if (g_RegionStore) g_RegionStore(region);
  else if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->SetRegion(region);
}

s32 Implementation::GetRegion() {
  platform::SteamPlatform* steam = platform::GetSteamPlatform();
  return steam ? steam->GetRegion() : 1;
}

u32 Implementation::GetPlatformKind() { return platform::SteamPlatform::kPlatformKind; }

void Implementation::RequestQuit() {
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->RequestQuit();
}

const char16_t* Implementation::GetBuildStamp() { return u"Sep 21 2015 13:41:26"; }

void Implementation::StartBootSequence() {
  if (m_Sequence) return;
  // The mutex outlives DeleteBootSequence, so a later start reuses it.
  if (!m_Mutex) {
    m_Mutex = new (std::nothrow) void*(nullptr);
    // A failed creation leaves a null handle in the cell; GetBootMutex then answers null, and
    // LockBoot and UnlockBoot skip the mutex.
    if (m_Mutex) *m_Mutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
  }
  m_Sequence = new (std::nothrow) BootSequence(g_ThreadStarts);
}

void Implementation::DeleteBootSequence() {
  delete m_Sequence;
  m_Sequence = nullptr;
}

void Implementation::LockBoot() {
  if (void* mutex = GetBootMutex()) pwin32::WaitForSingleObject(mutex, pwin32::INFINITE);
}

void Implementation::UnlockBoot() {
  // Win32 lets only the owning thread release a mutex, so this must run on the thread that called
  // LockBoot, once per lock.
  if (void* mutex = GetBootMutex()) pwin32::ReleaseMutex(mutex);
  // The yield happens even when there is no mutex.
  std::this_thread::yield();
}

bool Implementation::IsBootSequenceFinished() { return !m_Sequence || m_Sequence->IsFinished(); }

bool Implementation::IsBootImageShown() const { return !m_Sequence || m_Sequence->IsImageShown(); }

void SetRegionStore(RegionStore store) { g_RegionStore = store; }

void SetBootThreadStarts(bool starts) { g_ThreadStarts = starts; }

}  // namespace bootEnvironment

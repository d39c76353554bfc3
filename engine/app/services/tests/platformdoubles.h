// Test doubles around the platform object: the online-services client recording its
// award requests, a display service with a scripted main window, and window calls
// with a scripted active window that record posted messages.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "engine/app/services/displayinterface.h"
#include "engine/online/corvservices.h"
#include "platform/win32/windowcalls.h"

namespace servicetest {

// Award requests may arrive from other threads, so both lists are written under one lock. The
// readers return copies made under that lock, which stay unchanged while recording goes on.
class RecordingServices final : public qexutils::CorvServicesInterface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool IsLauncherRunning() override { return false; }
  void EarnAward(u32 award) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Earned.push_back(award);
  }
  void QueueAwardTelemetry(u32 award, u32 flag) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Telemetry.emplace_back(award, flag);
  }
  bool IsOverlayShown() override { return overlayShown; }

  std::vector<u32> Earned() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Earned;
  }
  std::vector<std::pair<u32, u32>> Telemetry() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Telemetry;
  }
  // Read without the lock, so a test should set it before another thread can ask for the overlay
  // state.
  bool overlayShown = false;

 private:
  std::mutex m_Lock;
  std::vector<u32> m_Earned;
  std::vector<std::pair<u32, u32>> m_Telemetry;
};

// Only the main window is scripted, and it is null until a test sets it. The other queries answer
// 0 or null, the setters do nothing, and ListDisplayModes leaves the caller's array untouched.
class FakeDisplay final : public qexutils::DisplayInterface {
 public:
  u32 GetInterfaceVersion() const override { return 2; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  f32 GetDisplayValueA() override { return 0; }
  u8 SetDisplayState(s32) override { return 0; }
  void SetRenderMaskLow(u32, u32, u32) override {}
  void SetRenderMaskHigh(u32, u32, u32) override {}
  f32 GetDisplayValueB() override { return 0; }
  void SetDisplayValue(f32) override {}
  void ListDisplayModes(Array<qexutils::DisplayModeEntry>*) override {}
  u32 GetLargestModeWidth() override { return 0; }
  u32 GetLargestModeHeight() override { return 0; }
  void SetViewEnabled(u32, u8) override {}
  pinput::HWND GetMainWindow() override { return mainWindow; }
  void CloseMainWindow() override {}
  pinput::HWND mainWindow = nullptr;
};

// One installed set of window calls at a time.
struct FakeWindows {
  // Keeps the target and the message only; the two message parameters are dropped, so tests cannot
  // check them.
  struct Posted {
    pinput::HWND window;
    pinput::UINT message;
  };
  // The instance is set before the table is installed, and the destructor undoes the two in
  // reverse, so an installed table has an instance to reach.
  FakeWindows() {
    s_Current = this;
    pwin32::SetWindowCalls(&kCalls);
  }
  ~FakeWindows() {
    pwin32::SetWindowCalls(nullptr);
    s_Current = nullptr;
  }
  pinput::HWND active = nullptr;
  // Filled without a lock, so messages must not be posted from several threads at once.
  std::vector<Posted> posted;

  // The table holds plain function pointers, whose lambdas cannot capture, so they find the active
  // window and the list through this pointer.
  static inline FakeWindows* s_Current = nullptr;
  // Static storage keeps the table alive beyond any one instance, as SetWindowCalls is given only
  // its address.
  static constexpr pwin32::WindowCalls kCalls = {
      [] { return s_Current->active; },
      [](pinput::HWND window, pinput::UINT message, pinput::WPARAM, pinput::LPARAM) {
        s_Current->posted.push_back({window, message});
        return pinput::TRUE;
      },
  };
};

// A window handle for tests: never dereferenced.
inline pinput::HWND TestWindow(uintptr_t n) { return reinterpret_cast<pinput::HWND>(n); }

}  // namespace servicetest

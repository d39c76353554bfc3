// A test fixture for the input layer: the library runs already (the engine's first
// static initialiser started it); each test starts the layer over it with a frame clock
// of 16 ms a frame (never real time) and ends it again.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/base/timer/timer.h"
#include "engine/io/input.h"
#include "input/ms_pc/interactivedevicemanager_ps.h"
#include "keel/core/time.h"
#include "keel/input/interactivedevicemanager.h"
#include "platform/input/virtualkeys.h"
#include "platform/input/virtualpads.h"

struct InputLayerFixture : ::testing::Test {
  static inline u64 s_Ticks = 0;
  static u64 FakeTicks() { return s_Ticks; }

  void SetUp() override {
    pinput::virtualkeys::Reset();
    s_Ticks = 0;
    Keel::SetTickSource(&FakeTicks);
    TimerStart();
    FrameTimer::Reset();
    io::Init();
  }
  void TearDown() override {
    // Pads go while the layer runs, so that the next test's layer finds none.
    pinput::virtualpads::DetachAll();
    Frame();
    io::Shutdown();
    pinput::virtualkeys::Reset();
    Keel::SetTickSource(nullptr);
  }
  void Frame() {
    s_Ticks += Keel::GetTickFrequency() * 16 / 1000;
    FrameTimer::Update();
    io::Update();
  }
  // Waits (bounded) until the device-change thread has heard of an arrival, then runs a frame.
  void FrameAfterArrival() {
    Keel::DeviceChangeThread& thread = Keel::InteractiveDeviceManager::s_Instance->GetShadow()->GetDeviceChangeThread();
    for (int i = 0; i < 2000 && !thread.HasDeviceChange(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
  }
};

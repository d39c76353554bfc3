// The idle presenter: a worker that would present black frames while the main loop is
// blocked (the video module resumes it around opening a video). Its thread is never
// started; the device only creates it, sets and resets its event and destroys it.
#pragma once

#include "engine/base/thread/thread.h"

class GRD_IdlePresenter final : public thr::WorkerThreadBase {
 public:
  GRD_IdlePresenter() { m_WakeUp.Create("WakeUp", true); }
  u32 Run() override;
  volatile u8 m_Stop = 0;
  thr::Event m_WakeUp;
};

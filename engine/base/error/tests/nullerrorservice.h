// A test double of the error service: every operation answers "nothing to do".
// Tests derive from it and override only the operations they observe.
#pragma once

#include "engine/base/error/interface.h"

namespace error {

// Stands in for the published service in tests: operations without a result do nothing, and the
// others return a fixed value without looking at their arguments. Once it is published through
// SetInterface, ErrorRecord::Init takes null pause and resume callbacks from it, and each
// ErrorHandler destructor calls its RemoveHandler. It must therefore stay alive until it is
// unpublished or those handlers are gone.
struct NullErrorService : Interface {
  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  void Initialize() override {}
  void Reserved4() override {}
  void Update() override {}
  void BeginUpdate() override {}
  void Reserved7(u32) override {}
  bool Reserved8() override { return false; }
  void RequeueCurrent() override {}
  // True although nothing is queued, because the interface promises that answer for every post.
  bool Post(const ErrorRecord&) override { return true; }
  bool Show(const ErrorRecord&) override { return false; }
  void Draw(u32) override {}
  void Close() override {}
  u32 GetCurrentCode() override { return kNoCode; }
  u32 GetResult() override { return 0; }
  bool IsInputCaptured(u32) override { return false; }
  bool Reserved17() override { return false; }
  bool Reserved18() override { return false; }
  void SetPauseCallback(ErrorRecord::PauseCallback) override {}
  void SetResumeCallback(ErrorRecord::PauseCallback) override {}
  ErrorRecord::PauseCallback GetPauseCallback() override { return nullptr; }
  ErrorRecord::PauseCallback GetResumeCallback() override { return nullptr; }
  bool AddHandler(ErrorHandler*) override { return false; }
  bool RemoveHandler(ErrorHandler*) override { return false; }
  u32 Raise(u32, u32) override { return 0; }
  void Stop() override {}
  u32 PollAnswer() override { return 0; }
  bool PreemptCurrent() override { return false; }
};

}  // namespace error

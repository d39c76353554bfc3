// The presence manager "presence::Manager", published as "presence::ManagerInterface"
// (version 1): sets the player's rich presence on the platform. Every request becomes a
// task on the engine's task scheduler that calls the matching presence call of the
// platform object; the manager lists the tasks it posted and deletes each one on the main
// thread (Update, once per frame) once it has run. Requests may come from any thread.
#pragma once

#include "engine/app/services/postedtasks.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace presence {

class ManagerInterface : public com::Interface {
 public:
  virtual void SetPresence(u32 a, u32 b) = 0;
  virtual void SetPresenceParamString(u32 a, u32 b, u32 c) = 0;
  // The data is copied at once: the caller's buffer may go away on return.
  virtual void SetPresenceParamValue(u32 a, u32 b, u32 length, const void* data) = 0;
};

constexpr const char* kInterfaceName = "presence::ManagerInterface";

class SetPresenceTask final : public task::Task {
 public:
  SetPresenceTask(u32 a, u32 b) : Task("presence::SetPresenceTask"), m_A(a), m_B(b) {}
  void Execute() override;

 private:
  u32 m_A;
  u32 m_B;
};

class SetParamStringTask final : public task::Task {
 public:
  SetParamStringTask(u32 a, u32 b, u32 c) : Task("presence::SetParamStringTask"), m_A(a), m_B(b), m_C(c) {}
  void Execute() override;

 private:
  u32 m_A;
  u32 m_B;
  u32 m_C;
};

class SetParamValueTask final : public task::Task {
 public:
  SetParamValueTask(u32 a, u32 b) : Task("presence::SetParamValueTask"), m_A(a), m_B(b) {}
  // Copies the caller's bytes; false when the copy cannot be had.
  bool CopyData(u32 length, const void* data);
  void Execute() override;
  const Array<u8>& GetData() const { return m_Data; }

 private:
  u32 m_A;
  u32 m_B;
  Array<u8> m_Data;
};

class Manager final : public ManagerInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 1;

  Manager() = default;
  // Deletes the listed tasks the scheduler no longer holds.
  ~Manager() override = default;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  void SetPresence(u32 a, u32 b) override;
  void SetPresenceParamString(u32 a, u32 b, u32 c) override;
  void SetPresenceParamValue(u32 a, u32 b, u32 length, const void* data) override;

  // Main thread, once per frame: deletes the tasks that are done.
  void Update() { m_Tasks.DeleteDone(); }

  task::PostedTaskList& Tasks() { return m_Tasks; }

 private:
  task::PostedTaskList m_Tasks;
};

}  // namespace presence

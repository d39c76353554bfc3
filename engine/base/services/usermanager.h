// The platform's user service "user::ManagerInterface": on this platform there are no
// users, and every query answers a fixed value. Its state is one changed flag.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace user {

struct ManagerState {
  u8 flag;

  ManagerState() : flag(0) {}
  void Reset() {
    if (flag) flag = 0;
  }
  // Writes the 16-bit answer, always 0, through result.
  void Query(u32, char16_t* result) const { *result = 0; }
};

class Manager : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  Manager() = default;
  ~Manager() override;

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  virtual void* GetUser();                                 // null
  virtual bool IsUserPresent(u32 index);                   // true
  // Both write an empty name (a single terminator) when the buffer has room.
  virtual void GetUserName(char16_t* buffer, u32 size);
  virtual void GetUserDisplayName(char16_t* buffer, u32 size);
  virtual void SignalUserChanged();                        // flag to 1

  // Creates the state (none when memory runs out); the engine frame's reset; shutdown.
  void Start();
  void Update();
  void Stop();

  const ManagerState* State() const { return m_State; }

 private:
  ManagerState* m_State = nullptr;
};

}  // namespace user

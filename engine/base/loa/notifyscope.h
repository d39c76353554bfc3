// Scope guards that bracket a section of loading work for the loading service's notification callback.
#pragma once

#include "engine/base/loa/interface.h"

namespace loa {

// Calls the callback with 0 on entry and 1 on exit. The callback is read once, on entry.
class NotifyScope {
 public:
  NotifyScope();
  ~NotifyScope();
  NotifyScope(const NotifyScope&) = delete;
  NotifyScope& operator=(const NotifyScope&) = delete;

 private:
  NotifyCallback m_Callback;
};

// The same with the values exchanged: 1 on entry, 0 on exit.
class ReverseNotifyScope {
 public:
  ReverseNotifyScope();
  ~ReverseNotifyScope();
  ReverseNotifyScope(const ReverseNotifyScope&) = delete;
  ReverseNotifyScope& operator=(const ReverseNotifyScope&) = delete;

 private:
  NotifyCallback m_Callback;
};

}  // namespace loa

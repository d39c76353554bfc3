// The library singleton that keeps the registered loggers and tells one listener
// (the logger writer) when a logger comes or goes. It takes no lock: loggers
// register and unregister at their construction and destruction and at shutdown.
#pragma once

#include "keel/core/singleton.h"
#include "keel/logging/genericlogger.h"

namespace Keel {

class GenericLoggerManager {
  KEEL_DECLARE_SINGLETON(GenericLoggerManager, "inc\\keel/logging/genericloggermanager");

 public:
  using Callback = GenericLogger::LoggerCallback;

  GenericLoggerManager() = default;
  ~GenericLoggerManager() { UnregisterAll(); }
  GenericLoggerManager(const GenericLoggerManager&) = delete;
  GenericLoggerManager& operator=(const GenericLoggerManager&) = delete;

  // False for a logger already registered.
  bool RegisterLogger(GenericLogger* logger);
  void UnregisterLogger(GenericLogger* logger);
  // Calls a non-empty callback at once for every logger already registered.
  void SetRegisterCallback(const Callback& callback);
  void SetUnregisterCallback(const Callback& callback) { m_OnUnregister = callback; }
  void UnregisterAll();

  GenericLogger* GetFirst() const { return m_Head; }

 private:
  void Unlink(GenericLogger* logger);

  GenericLogger* m_Head = nullptr;
  GenericLogger* m_Tail = nullptr;
  Callback m_OnRegister;
  Callback m_OnUnregister;
};

}  // namespace Keel

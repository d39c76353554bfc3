// The online-services client "qexutils::CorvServicesImplementation", published as
// "qexutils::CorvServicesInterface": it starts the launcher's client library with the game
// language, pumps the launcher's events once per frame (connection, overlay shown and
// hidden) and sends the award and telemetry requests, which wait in a bounded queue until
// the launcher is connected. Requests may come from any thread; Start, Pump and the launcher
// calls run on the main thread.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "keel/thread/criticalsection.h"

namespace qexutils {

// The engine's language codes the launcher can name; 33 is "none".
constexpr u32 kLauncherLanguageNone = 33;

class CorvServicesInterface : public com::Interface {
 public:
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  // Slot 7: true when the launcher's client was set up by Start.
  virtual bool IsLauncherRunning() = 0;
  virtual void Reserved8() {}
  virtual void Reserved9() {}
  virtual void Reserved10() {}
  virtual void Reserved11() {}
  virtual void Reserved12() {}
  virtual void Reserved13() {}
  virtual void Reserved14() {}
  // Slot 15: asks the launcher to earn the award; queued until the launcher is connected.
  virtual void EarnAward(u32 award) = 0;
  virtual void Reserved16() {}
  virtual void Reserved17() {}
  virtual void Reserved18() {}
  // Slot 19: queues a telemetry event named after the award, with the flag as its value.
  virtual void QueueAwardTelemetry(u32 award, u32 flag) = 0;
  virtual void Reserved20() {}
  virtual void Reserved21() {}
  virtual void Reserved22() {}
  virtual void Reserved23() {}
  virtual void Reserved24() {}
  // Slot 25: true while the launcher's overlay is shown.
  virtual bool IsOverlayShown() = 0;
};

class CorvServicesImplementation : public CorvServicesInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  static constexpr u32 kVersion = 1;
  // Requests the queue holds at most; an identical request already queued is not added again.
  static constexpr u32 kQueueCapacity = 64;
  // Sends of one request before it is dropped.
  static constexpr u32 kSendAttempts = 3;
  // The game's id at the launcher.
  static constexpr u32 kGameId = 0x51455831u;

  // The name of an award for its telemetry event; null falls back to "AWARD_<index>".
  using AwardNameFunction = const char* (*)(u32 award);

  CorvServicesImplementation();
  // Disconnects from the launcher when Start set it up.
  ~CorvServicesImplementation() override;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  bool IsLauncherRunning() override;
  void EarnAward(u32 award) override;
  void QueueAwardTelemetry(u32 award, u32 flag) override;
  bool IsOverlayShown() override;

  // Main thread, at engine creation: keeps the language and sets up the launcher's client.
  void Start(u32 language);
  // Main thread, once per frame: takes the launcher's events, then sends queued requests
  // while the launcher is connected.
  void Pump();

  u32 GetLanguage() const { return m_Language; }
  bool IsConnected();
  u32 QueuedCount();
  // Requests refused because the queue was full.
  u32 DroppedCount();
  void SetAwardNameFunction(AwardNameFunction function) { m_AwardName = function; }

 private:
  struct Request {
    u32 kind;  // 1 award, 2 telemetry
    u32 award;
    u32 flag;
    u32 attempts;
  };
  void Queue(const Request& request);
  // Sends one request; true when the launcher took it.
  bool Send(const Request& request);

  Keel::CriticalSection m_Lock;
  u32 m_Language = kLauncherLanguageNone;
  bool m_Started = false;
  bool m_ClientSetUp = false;
  bool m_Connected = false;
  bool m_OverlayShown = false;
  Request m_Queue[kQueueCapacity] = {};
  u32 m_QueueCount = 0;
  u32 m_Dropped = 0;
  AwardNameFunction m_AwardName = nullptr;
};

// The same class under the name its callers use for the client.
using CorvServicesClient = CorvServicesImplementation;

// The launcher's stored language as an engine language code: English 0, French 2, Italian 3,
// Spanish 4, German 5, Dutch 6, Japanese 7, Brazilian Portuguese 11, Russian 26; 33 when the
// launcher stores none or one the engine does not have.
u32 LauncherLanguage();
// The code of one launcher language name ("fr", "pt-BR", "de-AT", ...), case-insensitive;
// a region the table does not list falls back to its language; 33 when unknown.
u32 LanguageOfLauncherName(const char* name);

// The interface name the client is published under.
constexpr const char* kInterfaceName = "qexutils::CorvServicesInterface";

// The published client: the shortcut when set, else the object published under
// kInterfaceName through the class manager; null when none is.
CorvServicesInterface* GetCorvServices();
void SetCorvServices(CorvServicesInterface* service);

}  // namespace qexutils

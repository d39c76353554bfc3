// The error service: per-thread error handlers that a raise calls until one deals with the error,
// and a queue of error records that the service presents to the user one at a time, most urgent
// first, pausing the game while a record waits for its answer.
// Engine-base code reaches the published service through error::GetInterface(); the application
// shell creates and publishes it at start-up.
#pragma once

#include "engine/base/com/interface.h"
#include "keel/core/types.h"

namespace error {

class ErrorHandler;

// A record that the user has to see. Copied by value into and out of the queue.
struct ErrorRecord {
  static constexpr u32 kTextLength = 1024;

  using ResultCallback = void (*)(u32 answer, u32 userData);
  using StillValidCallback = bool (*)(u32 userData);
  using PauseCallback = void (*)();

  u32 first = 0;   // not interpreted by the service
  u32 second = 1;  // not interpreted by the service
  u32 code = 0;
  char16_t title[kTextLength] = {};
  char16_t message[kTextLength] = {};
  char16_t third[kTextLength] = {};
  u32 kind = 2;      // not interpreted by the service
  u32 reserved = 0;  // not interpreted by the service
  u32 priority = 0;  // Post sets it to the code; larger is more urgent
  u32 userData = 0;  // passed to the result and still-valid callbacks
  ResultCallback resultCallback = nullptr;          // receives the answer when the record is done
  StillValidCallback stillValidCallback = nullptr;  // none: the record stays valid
  PauseCallback pauseCallback = nullptr;            // called when the record is presented
  PauseCallback resumeCallback = nullptr;           // called when the presentation ends

  // Sets every field to its initial value and takes the published service's pause and resume
  // callbacks (none when no service is published).
  void Init();
};

// The service's operations, in slot order. Every thread may post, add, remove and raise;
// Update and the presentation operations run on the main thread.
class Interface : public com::Interface {
 public:
  static constexpr u32 kVersion = 2;
  // GetCurrentCode's answer while no record is current.
  static constexpr u32 kNoCode = 0xFFFFFFFFu;
  // Answers of a handler's OnError and of Raise.
  static constexpr u32 kCallAgain = 1;
  static constexpr u32 kHandled = 2;

  virtual void Initialize() = 0;
  virtual void Reserved4() = 0;
  // The per-frame step: takes, presents and answers the queued records, one state per frame.
  virtual void Update() = 0;
  // Called first inside Update.
  virtual void BeginUpdate() = 0;
  virtual void Reserved7(u32 value) = 0;
  virtual bool Reserved8() = 0;
  // Puts the current record back into the queue (resume callback called) and goes idle.
  virtual void RequeueCurrent() = 0;
  // Queues a copy of the record with its code as priority; any thread. Always true.
  virtual bool Post(const ErrorRecord& record) = 0;
  // Presents the record; true when the presentation stands.
  virtual bool Show(const ErrorRecord& record) = 0;
  // Draws the presentation (the renderer's value as argument).
  virtual void Draw(u32 value) = 0;
  // Ends the presentation.
  virtual void Close() = 0;
  // The current record's code while one is current, else kNoCode.
  virtual u32 GetCurrentCode() = 0;
  // The last answer.
  virtual u32 GetResult() = 0;
  // True when the presentation holds the input of that index (0 or 1).
  virtual bool IsInputCaptured(u32 index) = 0;
  virtual bool Reserved17() = 0;
  virtual bool Reserved18() = 0;
  // The pause and resume callbacks that records initialised from now on take.
  virtual void SetPauseCallback(ErrorRecord::PauseCallback callback) = 0;
  virtual void SetResumeCallback(ErrorRecord::PauseCallback callback) = 0;
  virtual ErrorRecord::PauseCallback GetPauseCallback() = 0;
  virtual ErrorRecord::PauseCallback GetResumeCallback() = 0;
  // Registers the handler on the calling thread; false when it is already there.
  virtual bool AddHandler(ErrorHandler* handler) = 0;
  // Removes the handler from its thread's list; false when it is not registered. Call it on the
  // registering thread, or while that thread does not raise.
  virtual bool RemoveHandler(ErrorHandler* handler) = 0;
  // Calls the calling thread's handlers every 10 ms until one answers kHandled (then kHandled);
  // answers 0 when the service is stopped or no handler is left to call.
  virtual u32 Raise(u32 code, u32 argument) = 0;
  // Makes every raise end at its next check; any thread.
  virtual void Stop() = 0;
  // The user's answer to the presentation, 0 while there is none.
  virtual u32 PollAnswer() = 0;
  // True when a queued record is more urgent than the current one (the current one is then re-queued
  // unless no longer valid).
  virtual bool PreemptCurrent() = 0;
};

// The base of error handlers. Registered on one thread; its destructor removes it from the service.
class ErrorHandler {
 public:
  static constexpr u32 kNoThread = 0xFFFFFFFFu;

  ErrorHandler() = default;
  ErrorHandler(const ErrorHandler&) = delete;
  ErrorHandler& operator=(const ErrorHandler&) = delete;
  virtual ~ErrorHandler();
  // kHandled ends the raise, kCallAgain asks to be called again, anything else stops the calls to this
  // handler for the rest of the raise.
  virtual u32 OnError(u32 code, u32 argument) = 0;

  // The registering thread's id, kNoThread while never registered.
  u32 threadId = kNoThread;
};

// The published service, or null before start-up and after shutdown.
Interface* GetInterface();
void SetInterface(Interface* service);

}  // namespace error

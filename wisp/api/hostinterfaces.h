// The interfaces through which a player asks its host for texts, sounds and script
// services, and the player's built-in defaults, each one static object shared by every
// handle. The defaults answer "not supported" (-18), except the localisation handler,
// whose answer is the visible marker "{WISPLOC:key}".
// Threads: a default's owner word is written without a lock and means something only
// inside the call that set it.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class PlayerHandle;

// Receives one 16-bit text per lookup and keeps its own copy.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Receive(const char16_t* text) = 0;
};

// A sink that copies the text into a counted string (empty for null).
class CopyTextSink : public TextSink {
 public:
  void Receive(const char16_t* text) override;
  const SharedWideString& Text() const { return m_Text; }
  bool received = false;

 private:
  SharedWideString m_Text;
};

class LocalizationHandler {
 public:
  virtual ~LocalizationHandler() = default;
  // The base gives no text: it writes -18 and leaves the sink alone.
  virtual void Lookup(s32& result, const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
                      TextSink& sink);

  PlayerHandle* owner = nullptr;  // the handle on whose behalf the current lookup runs
};

class SoundHost {
 public:
  virtual ~SoundHost() = default;
  virtual void Play(s32& result, void* sound, u32 repeatCount, double startPosition);

  PlayerHandle* owner = nullptr;  // the handle on whose behalf the current call runs
};

// Calls from movies to the engine.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  virtual void OnCall(s32& result, const char16_t* name, u32 argumentCount, const char16_t* const* arguments);
  virtual void OnGetValue(s32& result, const char16_t* name, TextSink& sink);
  virtual void OnTrace(s32& result, const char16_t* text);
};

// The player's defaults.
class DefaultLocalizationHandler : public LocalizationHandler {
 public:
  // Hands "{WISPLOC:key}" to the sink (an empty text when formatting gave nothing) and
  // writes 0; the arguments are ignored.
  void Lookup(s32& result, const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
              TextSink& sink) override;
};
LocalizationHandler& DefaultLocalization();
SoundHost& DefaultSoundHost();
ScriptHost& DefaultScriptHost();

}  // namespace Wisp

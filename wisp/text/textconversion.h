// Holders of text on its way between the player and its host. The player keeps UTF-8; the
// host speaks its code page (multi-byte) or 16-bit text, and converts between the two only
// through callbacks that hand the result to a callback record. HostTextSink collects such a
// result; MovieText wraps a UTF-8 text the player holds; both give the text in another kind
// on demand, keeping the last conversion. Every buffer is a block of the context's heap.
// Threads: the player's thread, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/port/hostapi.h"

namespace Wisp {

class Context;
class MovieHost;
struct TextCell;

// Text kinds: the host's code page, 16-bit units, UTF-8.
enum HostTextKind : u16 { kHostTextNone = 0, kHostTextNarrow = 1, kHostTextWide = 2, kHostTextUtf8 = 3 };

// The kind the host speaks: 16-bit when its wide flag is set.
inline u16 HostKindOf(bool wideHost) { return wideHost ? kHostTextWide : kHostTextNarrow; }

// A new block holding the text converted between kinds (freed with MemFree); null for a
// null text, a kind pair without a conversion, or a failure. Code-page text goes through
// the host's conversion calls.
void* ConvertHostText(MovieHost* host, Context* context, const void* text, u16 from, u16 to);

class HostTextSink {
 public:
  // Answers of the result callbacks' store.
  static constexpr s32 kStored = 0;
  static constexpr s32 kNoMemory = 1;
  static constexpr s32 kWrongKind = 255;
  static constexpr s32 kNoText = 256;

  // Expects kind 1 or 2 (any other: none).
  HostTextSink(MovieHost* host, Context* context, u16 kind);
  ~HostTextSink();
  HostTextSink(const HostTextSink&) = delete;
  HostTextSink& operator=(const HostTextSink&) = delete;

  // The record the host's conversion calls take, made on first use (null on no memory).
  HostApi::HostTextCallbacks* GetCallbacks();
  // What the callbacks do: keep a copy of a narrow (kind 1) or 16-bit (kind 2) text with its
  // terminator; kNoText for null, kWrongKind when the sink expects the other kind,
  // kNoMemory when the buffer could not be made (it is dropped).
  s32 StoreNarrow(const char* text);
  s32 StoreWide(const char16_t* text);
  // The received text in a kind: its own buffer, the cached conversion, or a new conversion
  // that replaces the cache; null without text or when the conversion fails.
  const void* GetAs(u16 kind);
  // The text in a kind handed to the caller (MemFree), everything else freed.
  void* TakeResult(u16 kind);
  u16 ExpectedKind() const { return m_Expected; }
  // Conversions made so far (the cache answers repeated requests).
  u32 Conversions() const { return m_Conversions; }

 private:
  s32 Store(u16 kind, const void* text, u32 units, u32 unitSize);
  void DropCache();

  MovieHost* m_Host;
  Context* m_Context;
  void* m_Buffer = nullptr;
  u32 m_Capacity = 0;  // elements
  s32 m_BufferKind = -1;
  u32 m_Written = 0;
  u16 m_Expected = kHostTextNone;
  u16 m_CachedKind = kHostTextNone;
  void* m_Cached = nullptr;
  HostApi::HostTextCallbacks* m_Callbacks = nullptr;
  u32 m_Conversions = 0;
};

// A UTF-8 text the player holds (not owned), given in other kinds on demand.
class MovieText {
 public:
  MovieText(MovieHost* host, Context* context, const char* text, bool wideHost)
      : m_Host(host), m_Context(context), m_Text(text), m_WideHost(wideHost) {}
  ~MovieText();
  MovieText(const MovieText&) = delete;
  MovieText& operator=(const MovieText&) = delete;

  // The text itself for kind 3, else the cached or a new conversion.
  const void* GetAs(u16 kind);
  // A UTF-8 block for the caller (MemFree): a copy when the form is the wrapped text itself.
  char* TakeUtf8();
  // The text in the host's kind and its length in units (bytes for code-page text).
  const void* ToHost(u32& length);

 private:
  MovieHost* m_Host;
  Context* m_Context;
  const char* m_Text;
  bool m_WideHost;
  void* m_Cached = nullptr;
  u16 m_CachedKind = kHostTextNone;
};

// The codes of text cells as a host string: 16-bit units with a terminator, converted to the
// code page when the host speaks it; made once and freed with the holder.
class HostCellText {
 public:
  HostCellText(MovieHost* host, Context* context, bool wideHost) : m_Host(host), m_Context(context), m_Wide(wideHost) {}
  ~HostCellText();
  HostCellText(const HostCellText&) = delete;
  HostCellText& operator=(const HostCellText&) = delete;

  // The text (null on failure), its length in elements and kind (1 or 2; 0 with no text).
  const void* Convert(const TextCell* cells, u32 count, u32& length, u16& kind);

 private:
  MovieHost* m_Host;
  Context* m_Context;
  bool m_Wide;
  const TextCell* m_Cells = nullptr;
  u32 m_Count = 0;
  void* m_Text = nullptr;
  u32 m_Length = 0;
  u16 m_Kind = kHostTextNone;
};

}  // namespace Wisp

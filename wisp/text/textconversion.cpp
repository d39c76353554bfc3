/*
 * Converts text between the host's 16-bit form, its code page and UTF-8, and keeps the results for
 * callers that ask again. Conversions to or from the code page run through the host, which hands
 * its output to a callback record that leads back to a sink, and the sink copies it. UTF-8 and
 * code page text never convert directly: 16-bit text is the step between them. The sink and the
 * wrappers for movie text and cells lend out pointers they still own, while the take methods and
 * the plain conversion function give the caller a block to free.
 */
#include "wisp/text/textconversion.h"

#include <cstring>
#include <new>
#include <limits>

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {

namespace {

u32 SinkNarrowLength(const char* text) { return static_cast<u32>(std::strlen(text)); }

// The element size of a kind's buffer.
u32 SinkUnitSize(u16 kind) { return kind == kHostTextWide ? 2 : 1; }

// Adding a 64-bit 1 for the terminator keeps the sum from wrapping, so the limit check below sees
// the true byte count before it is narrowed to 32 bits.
void* SinkCopyBlock(Context* context, const void* text, u16 kind) {
  if (!text) return nullptr;
  const u64 units = kind == kHostTextWide ? WideStrLen(static_cast<const char16_t*>(text)) + u64(1)
                                          : SinkNarrowLength(static_cast<const char*>(text)) + u64(1);
  const u64 bytes = units * SinkUnitSize(kind);
  if (bytes > std::numeric_limits<u32>::max()) return nullptr;
  void* block = Context::AllocBlock(context, static_cast<u32>(bytes));
  if (block) std::memcpy(block, text, static_cast<size_t>(bytes));
  return block;
}

// 16-bit text through the host into the code page.
void* SinkWideToNarrow(MovieHost* host, Context* context, const char16_t* wide) {
  // The sink lives only for this call, so its text has to be taken out before the return;
  // otherwise the destructor would free it.
  HostTextSink sink(host, context, kHostTextNarrow);
  HostApi::HostTextCallbacks* callbacks = sink.GetCallbacks();
  if (!callbacks || HostApi::WideToCodepage(host, wide, *callbacks) != 1) return nullptr;
  return sink.TakeResult(kHostTextNarrow);
}

}  // namespace

// Returns a new block that the caller owns, or null on failure. Equal kinds also give null, not a
// copy, so callers handle that case before they come here.
void* ConvertHostText(MovieHost* host, Context* context, const void* text, u16 from, u16 to) {
  if (!text) return nullptr;
  if (from == kHostTextWide) {
    const auto* wide = static_cast<const char16_t*>(text);
    if (to == kHostTextNarrow) return SinkWideToNarrow(host, context, wide);
    if (to == kHostTextUtf8) return WideToUtf8(context, wide, false);
    return nullptr;
  }
  if (from == kHostTextUtf8) {
    if (to != kHostTextWide && to != kHostTextNarrow) return nullptr;
    char16_t* wide = Utf8ToWide(context, static_cast<const char*>(text));
    if (to == kHostTextWide || !wide) return wide;
    void* narrow = SinkWideToNarrow(host, context, wide);
    // The 16-bit text was only the intermediate step and is released whether or not the second
    // step succeeded.
    MemFree(wide);
    return narrow;
  }
  if (from == kHostTextNarrow) {
    if (to != kHostTextWide && to != kHostTextUtf8) return nullptr;
    HostTextSink sink(host, context, kHostTextWide);
    HostApi::HostTextCallbacks* callbacks = sink.GetCallbacks();
    if (!callbacks || HostApi::CodepageToWide(host, static_cast<const char*>(text), *callbacks) != 1) return nullptr;
    if (to == kHostTextWide) return sink.TakeResult(kHostTextWide);
    // This pointer is borrowed from the sink and dies with it on return, which is fine because the
    // UTF-8 result is a separate block.
    const void* wide = sink.GetAs(kHostTextWide);
    return wide ? WideToUtf8(context, static_cast<const char16_t*>(wide), false) : nullptr;
  }
  return nullptr;
}

// ---- sink ----

HostTextSink::HostTextSink(MovieHost* host, Context* context, u16 kind)
    : m_Host(host), m_Context(context), m_Expected(kind == kHostTextNarrow || kind == kHostTextWide ? kind : 0) {}

HostTextSink::~HostTextSink() {
  DropCache();
  MemFree(m_Buffer);
  if (m_Callbacks) {
    m_Callbacks->sink = nullptr;
    MemFree(m_Callbacks);
  }
}

// The record is made on first use and then reused. The lambdas capture nothing, since they must be
// plain function pointers, so they find their object through the record's sink field.
HostApi::HostTextCallbacks* HostTextSink::GetCallbacks() {
  if (m_Callbacks) return m_Callbacks;
  void* block = Context::AllocBlock(m_Context, sizeof(HostApi::HostTextCallbacks));
  if (!block) return nullptr;
  m_Callbacks = new (block) HostApi::HostTextCallbacks{};
  m_Callbacks->sink = this;
  // The host hears non-zero exactly when the text was kept.
  m_Callbacks->narrow = [](HostApi::HostTextCallbacks* record, const char* text) -> s32 {
    auto* sink = record ? static_cast<HostTextSink*>(record->sink) : nullptr;
    return sink && sink->StoreNarrow(text) == kStored ? 1 : 0;
  };
  m_Callbacks->wide = [](HostApi::HostTextCallbacks* record, const char16_t* text) -> s32 {
    auto* sink = record ? static_cast<HostTextSink*>(record->sink) : nullptr;
    return sink && sink->StoreWide(text) == kStored ? 1 : 0;
  };
  return m_Callbacks;
}

// Keeps a copy of the text with its terminator. Units and capacity count elements, not bytes:
// three 16-bit characters need 4 units, or 8 bytes. A later text of two characters needs 3 units
// and reuses that buffer.
s32 HostTextSink::Store(u16 kind, const void* text, u32 units, u32 unitSize) {
  if (!text) return kNoText;
  if (m_Expected != kind) return kWrongKind;
  const u64 needed = u64(units) + 1;
  if (needed * unitSize > std::numeric_limits<u32>::max()) return kNoMemory;
  if (!m_Buffer || m_BufferKind != kind || u64(m_Capacity) < needed) {
    MemFree(m_Buffer);
    m_Buffer = Context::AllocBlock(m_Context, static_cast<u32>(needed * unitSize));
    m_Capacity = m_Buffer ? static_cast<u32>(needed) : 0;
    m_BufferKind = m_Buffer ? kind : -1;
    if (!m_Buffer) {
      m_Written = 0;
      return kNoMemory;
    }
  }
  std::memcpy(m_Buffer, text, static_cast<size_t>(needed * unitSize));
  m_Written = units;
  // The cached conversion belongs to the previous text and would otherwise be returned for the new
  // one.
  DropCache();
  return kStored;
}

s32 HostTextSink::StoreNarrow(const char* text) {
  return Store(kHostTextNarrow, text, text ? SinkNarrowLength(text) : 0, 1);
}

s32 HostTextSink::StoreWide(const char16_t* text) {
  return Store(kHostTextWide, text, text ? WideStrLen(text) : 0, 2);
}

void HostTextSink::DropCache() {
  MemFree(m_Cached);
  m_Cached = nullptr;
  m_CachedKind = kHostTextNone;
}

// The result stays owned by the sink and lasts until another kind is converted, new text is stored
// or the result is taken.
const void* HostTextSink::GetAs(u16 kind) {
  if (!m_Buffer || m_BufferKind < 0) return nullptr;
  if (kind == m_BufferKind) return m_Buffer;
  if (kind == m_CachedKind && m_CachedKind != kHostTextNone) return m_Cached;
  void* converted = ConvertHostText(m_Host, m_Context, m_Buffer, static_cast<u16>(m_BufferKind), kind);
  if (!converted) return nullptr;
  ++m_Conversions;
  // The old conversion is dropped only once the new one exists, so a failed request leaves earlier
  // pointers valid.
  DropCache();
  m_Cached = converted;
  m_CachedKind = kind;
  return m_Cached;
}

// Hands over either the buffer itself or its conversion, clearing the matching member first so
// that the cleanup below can't free what the caller now owns. The sink ends up empty even when
// null is returned, and can store again.
void* HostTextSink::TakeResult(u16 kind) {
  void* result = nullptr;
  if (m_Buffer && kind == m_BufferKind) {
    result = m_Buffer;
    m_Buffer = nullptr;
  } else if (GetAs(kind)) {
    result = m_Cached;
    m_Cached = nullptr;
    m_CachedKind = kHostTextNone;
  }
  DropCache();
  MemFree(m_Buffer);
  m_Buffer = nullptr;
  m_Capacity = m_Written = 0;
  m_BufferKind = -1;
  return result;
}

// ---- movie text ----

MovieText::~MovieText() { MemFree(m_Cached); }

// UTF-8 requests get the wrapped text itself, without a copy. Other kinds share one cache slot, so
// asking for a different kind frees the pointer returned before.
const void* MovieText::GetAs(u16 kind) {
  if (!m_Text) return nullptr;
  if (kind == kHostTextUtf8) return m_Text;
  if (kind == m_CachedKind && m_Cached) return m_Cached;
  void* converted = ConvertHostText(m_Host, m_Context, m_Text, kHostTextUtf8, kind);
  if (!converted) return nullptr;
  MemFree(m_Cached);
  m_Cached = converted;
  m_CachedKind = kind;
  return m_Cached;
}

char* MovieText::TakeUtf8() {
  // The UTF-8 form is the wrapped text itself: the caller gets its own copy.
  return static_cast<char*>(SinkCopyBlock(m_Context, m_Text, kHostTextUtf8));
}

// The length excludes the terminator and counts units of the host's kind: 16-bit units for a wide
// host, bytes otherwise. It stays 0 when the conversion fails.
const void* MovieText::ToHost(u32& length) {
  length = 0;
  const u16 kind = HostKindOf(m_WideHost);
  const void* text = GetAs(kind);
  if (text)
    length = kind == kHostTextWide ? WideStrLen(static_cast<const char16_t*>(text))
                                   : SinkNarrowLength(static_cast<const char*>(text));
  return text;
}

// ---- cells ----

HostCellText::~HostCellText() { MemFree(m_Text); }

// Null cells are accepted with a count of 0, which gives an empty terminated text. The returned
// text remains owned by this object.
const void* HostCellText::Convert(const TextCell* cells, u32 count, u32& length, u16& kind) {
  length = 0;
  kind = kHostTextNone;
  if (!cells && count) return nullptr;
  // Testing m_Text matters because a failed conversion leaves it null while m_Cells and m_Count
  // still describe an earlier success.
  if (m_Text && cells == m_Cells && count == m_Count) {
    length = m_Length;
    kind = m_Kind;
    return m_Text;
  }
  MemFree(m_Text);
  m_Text = nullptr;
  // Keeps the byte size below within 32 bits: the largest count let through is 2147483646, which
  // needs 4294967294 bytes with the terminator.
  if (u64(count) + 1 > std::numeric_limits<u32>::max() / 2) return nullptr;
  auto* wide = static_cast<char16_t*>(Context::AllocBlock(m_Context, (count + 1) * 2));
  if (!wide) return nullptr;
  for (u32 i = 0; i < count; ++i) wide[i] = static_cast<char16_t>(cells[i].code);
  wide[count] = 0;
  if (m_Wide) {
    m_Text = wide;
    m_Length = count;
    m_Kind = kHostTextWide;
  } else {
    m_Text = SinkWideToNarrow(m_Host, m_Context, wide);
    MemFree(wide);
    if (!m_Text) return nullptr;
    // Measured again because a code page may use more than one byte for a character, so the cell
    // count can't stand in for the length.
    m_Length = SinkNarrowLength(static_cast<const char*>(m_Text));
    m_Kind = kHostTextNarrow;
  }
  m_Cells = cells;
  m_Count = count;
  length = m_Length;
  kind = m_Kind;
  return m_Text;
}

}  // namespace Wisp

/*
 * Applies display-object properties to a movie through an element handle, either at once or from
 * command records that are executed later. WriteRecord packs a header and the raw value bytes;
 * Execute unpacks the same layout, checks each value against the record's length and calls the
 * matching handle setter. Texts travel as pointers to heap objects made by NewString, whose
 * ownership passes to Execute. World positions are projected through a viewport found by a
 * replaceable lookup function.
 */
#include "engine/ui/wispelement.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewport.h"
#include "engine/base/memory/allocator.h"
#include "engine/ui/wispplayer.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldview.h"

namespace {

const RX3_Viewport* WorldViewport(u32 index) {
  WorldView* view = WorldManager::Get().GetView(index);
  return view ? &view->viewport : nullptr;
}
WispElement::ViewportLookup g_Lookup = &WorldViewport;

// Reads the value bytes of a record; false when the record is shorter.
template <class T>
bool Value(const CommandRecord* record, u32 offset, T& out) {
  // Values sit packed behind the header at the offset in writer byte 5; memcpy reads them because
  // they may be unaligned.
  const u32 at = record->writer[5] + offset;
  if (at + sizeof(T) > record->length) return false;
  std::memcpy(&out, reinterpret_cast<const u8*>(record) + at, sizeof(T));
  return true;
}

// A missing object and a missing text both read as the empty text, so the setters get a real
// pointer.
const char16_t* TextOf(const WispElement::StringObject* string) {
  return string && string->text ? string->text : u"";
}

}  // namespace

WispElement::StringObject* WispElement::NewString(const char16_t* text) {
  auto* string = static_cast<StringObject*>(mem::AllocatorAlloc(sizeof(StringObject), 8));
  if (!string) return nullptr;
  string->text = nullptr;
  if (text) {
    u32 n = 0;
    while (text[n]) ++n;
    string->text = static_cast<char16_t*>(mem::AllocatorAlloc((n + 1) * sizeof(char16_t), 8));
    // If the text's allocation failed, the object is still returned with a null text and later
    // reads as empty.
    if (string->text) std::memcpy(string->text, text, (n + 1) * sizeof(char16_t));
  }
  return string;
}

void WispElement::FreeString(StringObject* string) {
  if (!string) return;
  mem::AllocatorFree(string->text);
  mem::AllocatorFree(string);
}

void WispElement::SetViewportLookup(ViewportLookup lookup) { g_Lookup = lookup ? lookup : &WorldViewport; }

WispElement::WispElement(WispPlayer* player, const char16_t* path) : m_Handle(player, path), m_Player(player) {}

WispElement::~WispElement() {
  Wisp::ResultCode result = Wisp::kResultFailed;
  m_Handle.SetVisible(result, 0);
  // Queued records hold this element's 32-bit reference as their target, so they must go before
  // the object does.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->PurgeObjectCommands(this);
}

u32 WispElement::WriteRecord(u8* out, u32 capacity, WispElement* element, u32 property, const void* value, u32 bytes) {
  const u32 length = static_cast<u32>(sizeof(CommandRecord)) + bytes;
  // The length field has 16 bits, hence the 0xFFFF limit; 0 tells the caller that nothing was
  // written.
  if (!out || length > capacity || length > 0xFFFF) return 0;
  CommandRecord header;
  // Built in a zeroed local and copied out, so unset fields are 0 and out needs no alignment.
  std::memset(static_cast<void*>(&header), 0, sizeof header);
  header.target = Keel::Ref32<CommandTarget>(element);
  std::memcpy(header.writer, &property, 4);
  header.writer[4] = kSetRecord;
  header.writer[5] = static_cast<u8>(sizeof(CommandRecord));
  header.length = static_cast<u16>(length);
  std::memcpy(out, &header, sizeof header);
  if (bytes) std::memcpy(out + sizeof header, value, bytes);
  return length;
}

s32 WispElement::SetWorldPosition(const mth::Vector3& position) {
  auto* player = static_cast<WispPlayer*>(m_Handle.GetPlayerHandle());
  const RX3_Viewport* viewport = player ? g_Lookup(player->ViewportIndex()) : nullptr;
  if (!viewport) return -1;
  mth::Vector3 screen;
  // Only the screen x and y are used; the projected depth is dropped.
  viewport->ProjectPointToScreen(screen, position, true, true, true);
  Wisp::ResultCode result = Wisp::kResultFailed;
  return m_Handle.SetPosition(result, screen.x, screen.y);
}

u32 WispElement::Execute(CommandRecord* record) {
  if (!record || record->writer[4] != kSetRecord) return 0;
  u32 property = 0;
  std::memcpy(&property, record->writer, 4);
  Wisp::ResultCode r = Wisp::kResultFailed;
  f32 f[8] = {};
  s32 i[2] = {};
  u8 b = 0;
  // These stay null unless a case reads them. A value is stored as soon as it fits, so when a
  // later one is missing the setter is skipped but the text already read is still freed after the
  // switch.
  StringObject* s[2] = {nullptr, nullptr};
  // A record too short for its property changes nothing on the object, yet the answer is 1.
  switch (property) {
    case kPosition:
      if (Value(record, 0, f[0]) && Value(record, 4, f[1])) m_Handle.SetPosition(r, f[0], f[1]);
      break;
    case kX:
      if (Value(record, 0, f[0])) m_Handle.SetX(r, f[0]);
      break;
    case kY:
      if (Value(record, 0, f[0])) m_Handle.SetY(r, f[0]);
      break;
    case kWorldPosition: {
      mth::Vector3 v;
      if (Value(record, 0, v.x) && Value(record, 4, v.y) && Value(record, 8, v.z)) SetWorldPosition(v);
      break;
    }
    case kScale:
      if (Value(record, 0, f[0]) && Value(record, 4, f[1])) m_Handle.SetScale(r, f[0], f[1]);
      break;
    case kXScale:
      if (Value(record, 0, f[0])) m_Handle.SetXScale(r, f[0]);
      break;
    case kYScale:
      if (Value(record, 0, f[0])) m_Handle.SetYScale(r, f[0]);
      break;
    case kSize:
      if (Value(record, 0, f[0]) && Value(record, 4, f[1])) m_Handle.SetSize(r, f[0], f[1]);
      break;
    case kWidth:
      if (Value(record, 0, f[0])) m_Handle.SetWidth(r, f[0]);
      break;
    case kHeight:
      if (Value(record, 0, f[0])) m_Handle.SetHeight(r, f[0]);
      break;
    case kAlpha:
      if (Value(record, 0, f[0])) m_Handle.SetAlpha(r, f[0]);
      break;
    case kVisible:
      if (Value(record, 0, b)) m_Handle.SetVisible(r, b);
      break;
    case kRotation:
      if (Value(record, 0, f[0])) m_Handle.SetRotation(r, f[0]);
      break;
    case kBlendMode:
      if (Value(record, 0, i[0])) m_Handle.SetBlendMode(r, static_cast<u32>(i[0]));
      break;
    case kColorTransform: {
      bool all = true;
      for (u32 k = 0; k < 8; ++k) all = all && Value(record, 4 * k, f[k]);
      if (all) m_Handle.SetColorTransform(r, f);
      break;
    }
    case kText:
      if (Value(record, 0, s[0])) m_Handle.SetText(r, TextOf(s[0]));
      break;
    case kGotoFrame:
      if (Value(record, 0, i[0]) && Value(record, 4, i[1])) m_Handle.GotoFrame(r, i[0], i[1] != 0);
      break;
    case kGotoFrameLabel:
      if (Value(record, 0, s[0]) && Value(record, sizeof(void*), b)) {
        // Labels are 8-bit: each character keeps its low byte.
        const char16_t* text = TextOf(s[0]);
        // At most 255 characters and the terminator fit, longer labels are cut; 0x0141 becomes
        // 0x41, 'A'.
        char label[256];
        u32 n = 0;
        while (n + 1 < sizeof label && text[n]) {
          label[n] = static_cast<char>(text[n] & 0xFF);
          ++n;
        }
        label[n] = 0;
        m_Handle.GotoFrameLabel(r, label, b != 0);
      }
      break;
    case kVariableNumber:
      if (Value(record, 0, s[0]) && Value(record, sizeof(void*), f[0]) && Value(record, sizeof(void*) + 4, i[0]))
        m_Handle.SetVariableNumber(r, TextOf(s[0]), f[0], static_cast<u32>(i[0]));
      break;
    case kVariableString:
      if (Value(record, 0, s[0]) && Value(record, sizeof(void*), s[1]) && Value(record, 2 * sizeof(void*), i[0]))
        m_Handle.SetVariableString(r, TextOf(s[0]), TextOf(s[1]), static_cast<u32>(i[0]));
      break;
    case kVariableBoolean:
      // With 8-byte pointers the name is at 0, the byte at 8 and the 32-bit word at 9, 13 bytes in
      // all; whoever fills the value must pack it without padding.
      if (Value(record, 0, s[0]) && Value(record, sizeof(void*), b) && Value(record, sizeof(void*) + 1, i[0]))
        m_Handle.SetVariableBoolean(r, TextOf(s[0]), b, static_cast<u32>(i[0]));
      break;
    default:
      // Leaves before the frees: no value was read, so no text is known here.
      return 0;
  }
  // Properties 15 to 20 hand their texts over.
  FreeString(s[0]);
  // FreeString skips null slots. The record's text pointers are dangling afterwards, so a record
  // that carries a text can be executed only once.
  FreeString(s[1]);
  return 1;
}

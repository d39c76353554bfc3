/*
 * Turns pad, mouse and keyboard state into calls on a Wisp player, by two routes. Mouse and key
 * events go straight to the player during ForwardInput, while pad changes and the Queue calls
 * become WispCallRecords pushed to the renderer, whose target is this forwarder and which Execute
 * later replays as movie function calls. A call record owns a heap buffer of fixed-size text
 * slots, the name first and then the arguments; whichever of a failed push, Execute, Discard or
 * PurgePlayer ends the record frees it. Records hold a bare player pointer, so a player's records
 * must be purged before it goes away.
 */
#include "engine/ui/wispinputforwarder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "engine/base/memory/allocator.h"
#include "engine/io/input.h"
#include "engine/ui/wispplayer.h"

namespace {

// Made by the first Get and reset by Destroy, so a Get after Destroy makes a fresh forwarder.
// Nothing here locks it.
WispInputForwarder* g_Forwarder = nullptr;

// A missing renderer gives null, which Push reports as failure, so the queueing code frees its
// buffer instead of leaking it.
std::atomic<s32>* PushToRenderer(const CommandRecord* record) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->PushCommand(record) : nullptr;
}
// Not null at any time, because SetPushCommand swaps null for the renderer's push; Push therefore
// calls it unchecked.
WispInputForwarder::PushCommandFn g_Push = &PushToRenderer;

// Mark in the first four writer bytes of a record; ReadRecord refuses a record without it.
constexpr u32 kValid = 1;
// One character of each slot is kept for the terminator.
constexpr u32 kMaxSlotText = WispInputForwarder::kSlotChars - 1;

// mask is what the input layer is asked for; the bit sent in a record is the row's position
// instead.
struct ButtonRow {
  u32 mask;
  const char16_t* name;
};
// ForwardPadButtons and RunPadButtons both index this table, so the row order is the meaning of
// the record's bits. Start is row 4 with mask 512 and travels as bit 1 << 4 = 16. The bits sit in
// a u32, which leaves room for 32 rows.
constexpr ButtonRow kButtons[WispInputForwarder::kButtonRows] = {
    {1, u"Button1"},          {2, u"Button2"},           {4, u"Button3"},      {8, u"Button4"},
    {512, u"Start"},          {256, u"Select"},          {16, u"ShoulderLeft1"}, {32, u"ShoulderRight1"},
    {1024, u"LeftStickButton"}, {2048, u"RightStickButton"}, {4096, u"PadUp"}, {16384, u"PadDown"},
    {32768, u"PadLeft"},      {8192, u"PadRight"}};
constexpr const char16_t* kPadNames[WispInputForwarder::kPads] = {u"0", u"1", u"2", u"3"};
// Two names are enough, as a stick index of 2 or more takes the trigger branch of
// ForwardPadSticks.
constexpr const char16_t* kStickNames[2] = {u"0", u"1"};

// key is what the input layer is asked for and code is what the player gets; in kModifiers code is
// a bit of the modifier mask. Key 162 is sent as 17 and sets modifier bit 2.
struct KeyRow {
  u32 key, code;
};
// Letters, digits, paging, editing keys, F1 to F15, arrows, the numeric pad, then the six
// modifier keys given as their generic codes.
constexpr KeyRow kKeys[WispInputForwarder::kKeyRows] = {
    {65, 65},   {66, 66},   {67, 67},   {68, 68},   {69, 69},   {70, 70},   {71, 71},   {72, 72},   {73, 73},
    {74, 74},   {75, 75},   {76, 76},   {77, 77},   {78, 78},   {79, 79},   {80, 80},   {81, 81},   {82, 82},
    {83, 83},   {84, 84},   {85, 85},   {86, 86},   {87, 87},   {88, 88},   {89, 89},   {90, 90},   {49, 49},
    {50, 50},   {51, 51},   {52, 52},   {53, 53},   {54, 54},   {55, 55},   {56, 56},   {57, 57},   {48, 48},
    {33, 33},   {34, 34},   {13, 13},   {27, 27},   {8, 8},     {9, 9},     {32, 32},   {112, 112}, {113, 113},
    {114, 114}, {115, 115}, {116, 116}, {117, 117}, {118, 118}, {119, 119}, {120, 120}, {121, 121}, {122, 122},
    {123, 123}, {124, 124}, {125, 125}, {126, 126}, {39, 39},   {37, 37},   {40, 40},   {38, 38},   {97, 97},
    {98, 98},   {99, 99},   {100, 100}, {101, 101}, {102, 102}, {103, 103}, {104, 104}, {105, 105}, {96, 96},
    {162, 17},  {160, 16},  {164, 18},  {163, 17},  {161, 16},  {165, 18}};
// The two keys of a pair share one bit, so the bits are joined with OR and never added.
constexpr KeyRow kModifiers[WispInputForwarder::kModifierRows] = {{160, 1}, {161, 1}, {164, 4},
                                                                  {165, 4}, {162, 2}, {163, 2}};

// The engine's input layer behind the query table.
bool IoJoystickHere(u32 pad, u32 stick) { return io::JoystickHere(pad, stick); }
bool IoButtonJustPressed(u32 pad, u32 mask) { return io::JoystickButtonJustPressed(pad, mask); }
bool IoButtonJustReleased(u32 pad, u32 mask) { return io::JoystickButtonJustReleased(pad, mask); }
void IoStickGet(u32 pad, s32 stick, WispInputForwarder::Vector* out) {
  io::Vector3 v = {0, 0, 0};
  io::JoystickStickGet(pad, stick, &v);
  *out = {v.x, v.y, v.z};
}
void IoMouseMoveGet(WispInputForwarder::Vector* out) {
  io::Vector3 v = {0, 0, 0};
  io::MouseMoveGet(&v);
  *out = {v.x, v.y, v.z};
}
void IoCursorGet(WispInputForwarder::Vector* out) {
  io::Vector3 v = {0, 0, 0};
  io::MouseCursorGet(&v);
  *out = {v.x, v.y, v.z};
}
bool IoMouseJustPressed(u32 button) { return io::MouseButtonJustPressed(button); }
bool IoMouseJustReleased(u32 button) { return io::MouseButtonJustReleased(button); }
bool IoKeyJustPressed(u32 key) { return io::KeyboardKeyJustPressed(key); }
bool IoKeyJustReleased(u32 key) { return io::KeyboardKeyJustReleased(key); }
// Without a screen the size is 0 by 0, which ForwardMouse checks before it divides.
void RendererDisplaySize(u32* width, u32* height) {
  *width = RX3_Screen ? RX3_Screen->width : 0;
  *height = RX3_Screen ? RX3_Screen->height : 0;
}

// A record of either kind, header filled in.
WispCallRecord NewRecord(CommandTarget* target, u8 kind) {
  WispCallRecord record;
  // Clears the whole record, so fields that one kind does not fill read as zero or null.
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.header.target = Keel::Ref32<CommandTarget>(target);
  // Writer bytes 0 to 3 hold the valid mark, byte 4 the record kind and byte 5 the size of the
  // plain header. length covers the whole WispCallRecord, which is what ReadRecord compares
  // against.
  std::memcpy(record.header.writer, &kValid, 4);
  record.header.writer[4] = kind;
  record.header.writer[5] = static_cast<u8>(sizeof(CommandRecord));
  record.header.length = static_cast<u16>(sizeof(WispCallRecord));
  return record;
}

// Copies the record out and answers false for null, a too short length or a missing mark. The
// length is tested before the copy, so no bytes past a shorter record are read. Use out only after
// true.
bool ReadRecord(const CommandRecord* in, WispCallRecord& out) {
  if (!in || in->length < sizeof(WispCallRecord)) return false;
  std::memcpy(static_cast<void*>(&out), in, sizeof out);
  u32 valid = 0;
  std::memcpy(&valid, out.header.writer, 4);
  return valid == kValid;
}

}  // namespace

// Zero-filled room for the given number of slots, or null when the allocation fails. The caller
// owns it until it passes it to QueueCallBuffer.
char16_t* WispInputForwarder::NewCallBuffer(u32 slots) {
  auto* buffer = static_cast<char16_t*>(mem::AllocatorAlloc(slots * kSlotBytes, 8));
  if (buffer) std::memset(buffer, 0, slots * kSlotBytes);
  return buffer;
}

// Null text gives an empty slot, and longer text is cut to kMaxSlotText characters. The result is
// terminated in each case.
void WispInputForwarder::CopyNarrowSlot(char16_t* slot, const char* text) {
  // The C library's multibyte conversion, one character at a time.
  std::mbstate_t state{};
  u32 n = 0;
  const char* at = text ? text : "";
  const char* end = at + std::strlen(at);
  while (n < kMaxSlotText && at < end) {
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, at, static_cast<size_t>(end - at), &state);
    // 0 is a null character, -1 an invalid sequence and -2 an incomplete one. Stopping here keeps
    // what was converted so far and keeps the huge unsigned values from being added to at.
    if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) break;
    slot[n++] = static_cast<char16_t>(wide);
    at += used;
  }
  slot[n] = 0;
}

WispInputForwarder::InputQueries WispInputForwarder::EngineQueries() {
  // The entries are matched by position, so they must stay in the order of the InputQueries
  // fields.
  return {&IoJoystickHere,     &IoButtonJustPressed, &IoButtonJustReleased, &IoStickGet,
          &IoMouseMoveGet,     &IoCursorGet,         &IoMouseJustPressed,   &IoMouseJustReleased,
          &IoKeyJustPressed,   &IoKeyJustReleased,   &RendererDisplaySize};
}

// Null restores the push to the renderer.
void WispInputForwarder::SetPushCommand(PushCommandFn push) { g_Push = push ? push : &PushToRenderer; }

WispInputForwarder::WispInputForwarder() : m_Queries(EngineQueries()) {}

WispInputForwarder::~WispInputForwarder() {
  // Queued records name this object as their target, so the renderer is asked to purge them while
  // the object still exists.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->PurgeObjectCommands(this);
}

WispInputForwarder* WispInputForwarder::GetIfCreated() { return g_Forwarder; }

WispInputForwarder* WispInputForwarder::Get() {
  // A failed allocation gives null, and the next Get tries again.
  if (!g_Forwarder) g_Forwarder = new (std::nothrow) WispInputForwarder;
  return g_Forwarder;
}

void WispInputForwarder::Destroy() {
  delete g_Forwarder;
  g_Forwarder = nullptr;
}

bool WispInputForwarder::Push(const CommandRecord* record) { return g_Push(record) != nullptr; }

// ---- input ----

u32 WispInputForwarder::ForwardInput(WispPlayer* player) {
  // ForwardPads has no failing path, so in practice a failed viewport query in ForwardMouse is
  // what keeps the keys from being forwarded.
  if (!ForwardPads(player)) return 0;
  if (!ForwardMouse(player)) return 0;
  return ForwardKeys(player);
}

u32 WispInputForwarder::ForwardPads(WispPlayer* player) {
  for (u32 pad = 0; pad < kPadSlots; ++pad) {
    if (!m_Queries.joystickHere(pad, 0)) continue;
    // Any other pad mode ends the pad loop but still answers 1, so mouse and keys go on.
    if (m_PadMode != kPadModeForward) break;
    ForwardPadButtons(player, pad);
    ForwardPadSticks(player, pad);
  }
  return 1;
}

// Packs the button changes of one pad into a single record with two bit masks. With Start alone
// pressed, pressed is 16 and released is 0. The record owns no buffer, so a failed push leaves
// nothing to free.
u32 WispInputForwarder::ForwardPadButtons(WispPlayer* player, u32 pad) {
  if (pad >= kPads) return 1;
  u32 pressed = 0, released = 0;
  for (u32 k = 0; k < kButtonRows; ++k) {
    if (m_Queries.buttonJustPressed(pad, kButtons[k].mask)) pressed |= 1u << k;
    else if (m_Queries.buttonJustReleased(pad, kButtons[k].mask)) released |= 1u << k;
  }
  WispCallRecord record = NewRecord(this, kPadButtonRecord);
  record.player = player;
  record.pad = pad;
  record.pressed = pressed;
  record.released = released;
  Push(&record.header);
  return 1;
}

// Queues calls just for values that differ from m_Previous, which is kept per pad and stick and
// shared between players. A pad index out of range does nothing and answers 1.
u32 WispInputForwarder::ForwardPadSticks(WispPlayer* player, u32 pad) {
  if (pad >= kPads) return 1;
  for (u32 stick = 0; stick < kSticks; ++stick) {
    Vector now = {0, 0, 0};
    m_Queries.stickGet(pad, static_cast<s32>(stick), &now);
    Vector& before = m_Previous[pad][stick];
    if (now.x == before.x && now.y == before.y && now.z == before.z) continue;
    if (stick < 2) {
      char x[kSlotChars], y[kSlotChars];
      // Six decimals, so 0.5 is sent as "0.500000".
      std::snprintf(x, sizeof x, "%f", static_cast<double>(now.x));
      std::snprintf(y, sizeof y, "%f", static_cast<double>(now.y));
      char16_t wx[kSlotChars], wy[kSlotChars];
      CopyNarrowSlot(wx, x);
      CopyNarrowSlot(wy, y);
      const char16_t* arguments[4] = {kPadNames[pad], kStickNames[stick], wx, wy};
      QueueCall(player, u"WispPadStickChanged", 4, arguments);
    } else {
      // The triggers: y is the left one, x the right one; their calls name pad "0".
      const struct {
        f32 now, before;
        const char16_t* name;
      } triggers[2] = {{now.y, before.y, u"ShoulderLeft2"}, {now.x, before.x, u"ShoulderRight2"}};
      for (const auto& trigger : triggers) {
        if (trigger.now == trigger.before) continue;
        char value[8];
        // The fraction is cut toward zero: 0.5 * 255 = 127.5 is sent as "127". The limit of 5
        // allows four characters and the terminator.
        std::snprintf(value, 5, "%d", static_cast<int>(trigger.now * 255.0f));
        char16_t wide[8];
        CopyNarrowSlot(wide, value);
        const char16_t* changed[3] = {u"0", trigger.name, wide};
        QueueCall(player, u"WispPadButtonValueChanged", 3, changed);
        const char16_t* pressed[2] = {u"0", trigger.name};
        QueueCall(player, u"WispPadButtonPressed", 2, pressed);
      }
    }
    // before refers into m_Previous, so this must come after the comparisons and calls above; it
    // is what keeps a resting stick quiet next time.
    before = now;
  }
  return 1;
}

// Sends events only to a player with the kScreen flag. It answers 0 when a viewport query fails
// and 1 otherwise, also when there is nothing to send.
u32 WispInputForwarder::ForwardMouse(WispPlayer* player) {
  if (!player || !(player->Flags() & WispPlayer::kScreen)) return 1;
  Vector move = {0, 0, 0}, cursor = {0, 0, 0};
  m_Queries.mouseMoveGet(&move);
  m_Queries.cursorGet(&cursor);
  Wisp::ResultCode result = Wisp::kResultFailed;
  s16 originX = 0, originY = 0;
  u16 width = 0, height = 0;
  if (player->GetViewportOrigin(result, originX, originY) < 0) return 0;
  if (player->GetViewportSize(result, width, height) < 0) return 0;
  u32 clientWidth = 0, clientHeight = 0;
  m_Queries.displaySize(&clientWidth, &clientHeight);
  if (!clientWidth || !clientHeight) return 1;
  // Scales the cursor from display size to viewport size. With a viewport 960 wide on a display
  // 1920 wide, cursor x 1000 becomes 500.
  const s32 x = static_cast<s32>(static_cast<f32>(width) / static_cast<f32>(clientWidth) * cursor.x);
  const s32 y = static_cast<s32>(static_cast<f32>(height) / static_cast<f32>(clientHeight) * cursor.y);
  // Outside the viewport, and on its column 0 or row 0, neither movement nor button events are
  // sent.
  if (x >= width || y >= height || x <= 0 || y <= 0) return 1;
  auto send = [&](u32 kind) {
    player->SendMouseEvent(result, static_cast<s16>(x), static_cast<s16>(y), kind, 0, 0, 0);
    ++m_MouseEvents;
  };
  // Movement goes out as kind 0 ahead of a button event, a press as 2 and a release as 1, all with
  // the same position.
  if (move.x != 0.0f || move.y != 0.0f || move.z != 0.0f) send(0);
  if (m_Queries.mouseJustPressed(1)) send(2);
  else if (m_Queries.mouseJustReleased(1)) send(1);
  return 1;
}

u32 WispInputForwarder::ForwardKeys(WispPlayer* player) {
  if (!player) return 1;
  u32 modifiers = 0;
  for (const KeyRow& row : kModifiers)
    if (m_Queries.keyJustPressed(row.key)) modifiers |= row.code;
  Wisp::ResultCode result = Wisp::kResultFailed;
  for (const KeyRow& row : kKeys) {
    if (m_Queries.keyJustPressed(row.key)) {
      // The player gets the code and not the key asked for, so keys 162 and 163 both arrive as 17.
      player->SendKeyEvent(result, row.code, true, modifiers);
      ++m_KeyEvents;
    } else if (m_Queries.keyJustReleased(row.key)) {
      player->SendKeyEvent(result, row.code, false, modifiers);
      ++m_KeyEvents;
    }
  }
  return 1;
}

// ---- queued calls ----

void WispInputForwarder::CopySlot(char16_t* slot, const char16_t* text) {
  // Null text becomes an empty slot, and longer text is cut so that the terminator fits.
  u32 n = 0;
  if (text)
    while (n < kMaxSlotText && text[n]) {
      slot[n] = text[n];
      ++n;
    }
  slot[n] = 0;
}

// Copies the name to slot 0 and argument i to slot i + 1, so two arguments take three slots.
// Because the texts are copied, callers may pass stack arrays, as ForwardPadSticks does. Answers 1
// when queued, 0 when refused or out of memory.
u32 WispInputForwarder::QueueCall(WispPlayer* player, const char16_t* name, u32 count,
                                  const char16_t* const* arguments) {
  // The call's arguments are bounded by what CallFunction takes before any buffer is made.
  if (!player || !name || count > kMaxCallArguments || (count && !arguments)) return 0;
  char16_t* buffer = NewCallBuffer(count + 1);
  if (!buffer) return 0;
  CopySlot(buffer, name);
  for (u32 i = 0; i < count; ++i) CopySlot(buffer + (i + 1) * kSlotChars, arguments[i]);
  return QueueCallBuffer(player, buffer, count, buffer + kSlotChars);
}

u32 WispInputForwarder::QueueCallInt(WispPlayer* player, const char* name, s32 value) {
  if (!player || !name) return 0;
  char16_t* buffer = NewCallBuffer(2);
  if (!buffer) return 0;
  CopyNarrowSlot(buffer, name);
  // The longest value, -2147483648, needs 11 characters and a terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  CopyNarrowSlot(buffer + kSlotChars, text);
  return QueueCallBuffer(player, buffer, 1, buffer + kSlotChars);
}

// Takes over the buffer whatever the answer: a refusal or failed push frees it here, and a
// successful push hands it to the record. Callers must not touch or free it afterwards.
u32 WispInputForwarder::QueueCallBuffer(WispPlayer* player, char16_t* buffer, u32 count, char16_t* first) {
  if (!player || !buffer || count > kMaxCallArguments) {
    mem::AllocatorFree(buffer);
    return 0;
  }
  WispCallRecord record = NewRecord(this, kCallRecord);
  record.player = player;
  record.buffer = buffer;
  record.count = count;
  record.first = first;
  if (Push(&record.header)) return 1;
  mem::AllocatorFree(buffer);
  return 0;
}

// Finds the arguments again from the slot layout, then frees the buffer even when the call is
// skipped.
void WispInputForwarder::RunCall(Wisp::ScriptCallHandle* player, char16_t* buffer, u32 count) {
  if (player && buffer && count <= kMaxCallArguments) {
    // 63 pointers at most: they fit the stack.
    const char16_t* arguments[kMaxCallArguments + 1];
    for (u32 i = 0; i < count; ++i) arguments[i] = buffer + (i + 1) * kSlotChars;
    Wisp::ResultCode result = Wisp::kResultFailed;
    player->CallFunction(result, buffer, count, arguments);
  }
  mem::AllocatorFree(buffer);
}

void WispInputForwarder::RunPadButtons(Wisp::ScriptCallHandle* player, u32 pressed, u32 released, u32 pad) {
  if (!player || pad >= kPads) return;
  Wisp::ResultCode result = Wisp::kResultFailed;
  // Undoes the packing of ForwardPadButtons: bit 16 is row 4, so the movie function gets the pad's
  // name and "Start". Buttons are reported in table order, not in the order they were pressed.
  for (u32 k = 0; k < kButtonRows; ++k) {
    const char16_t* arguments[2] = {kPadNames[pad], kButtons[k].name};
    if (pressed & (1u << k)) player->CallFunction(result, u"WispPadButtonPressed", 2, arguments);
    else if (released & (1u << k)) player->CallFunction(result, u"WispPadButtonReleased", 2, arguments);
  }
}

// Answers 0 for an unreadable record and 1 otherwise, whatever the movie function answered. A call
// record's buffer is freed on the way, so the same record must not go to Discard as well.
u32 WispInputForwarder::Execute(CommandRecord* in) {
  WispCallRecord record;
  if (!ReadRecord(in, record)) return 0;
  if (record.header.writer[4] == kCallRecord) RunCall(record.player, record.buffer, record.count);
  else if (record.header.writer[4] == kPadButtonRecord)
    RunPadButtons(record.player, record.pressed, record.released, record.pad);
  return 1;
}

namespace {
// Cancels the forwarder's records that name one player.
class PlayerRecords : public CommandRecordVisitor {
 public:
  PlayerRecords(WispInputForwarder* forwarder, WispPlayer* player) : CommandRecordVisitor(forwarder), m_Player(player) {}
  // More than a test: a match also releases what the record holds, so it must run once per record
  // and the record must then be dropped. Other players' records are left alone.
  bool Matches(CommandRecord* in, void*) override {
    WispCallRecord record;
    if (!ReadRecord(in, record) || record.player != m_Player) return false;
    if (record.header.writer[4] == WispInputForwarder::kCallRecord) mem::AllocatorFree(record.buffer);
    // A cancelled record will not be executed, so its share of the target's pending count is taken
    // off here.
    const_cast<CommandTarget*>(Only())->PendingCountWord()->fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

 private:
  WispPlayer* m_Player;
};
}  // namespace

// With a buffer, only that buffer is searched; without one, the renderer's commands are visited.
// Null for the player does nothing.
void WispInputForwarder::PurgePlayer(WispPlayer* player, CommandBuffer* buffer) {
  if (!player) return;
  PlayerRecords visitor(this, player);
  if (buffer) {
    buffer->RemoveMatching(&visitor, nullptr);
  } else if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->VisitObjectCommands(&visitor, nullptr);
  }
}

// For a record that is dropped without being run: frees a call's buffer and makes no call to the
// player. Pad button records own nothing.
void WispInputForwarder::Discard(CommandRecord* in) {
  WispCallRecord record;
  if (ReadRecord(in, record) && record.header.writer[4] == kCallRecord) mem::AllocatorFree(record.buffer);
}

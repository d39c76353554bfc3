// FSCommand2: the device commands a movie sends with its numeric result. Most are not
// supported here (-1); the date and time commands read the host's clock once and answer
// from that reading afterwards; "escape" and "unescape" transform text; some hand the
// command to the host; "setinputtexttype" restricts what text fields bound to a variable
// accept. Commands that produce text also write it to a variable the arguments name.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/url.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// Sorted without regard to case, for the binary search.
constexpr const char* kCommands[] = {
    "escape", "extendbacklightduration", "fullscreen", "get", "getactionscripttime", "getbatterylevel",
    "getcallerinfo", "getdateday", "getdatemonth", "getdateweekday", "getdateyear", "getdevice", "getdeviceid",
    "getframetime", "getfreeplayermemory", "getjpegdecodingtime", "getkeypressduration", "getlanguage",
    "getlocalelongdate", "getlocaleshortdate", "getlocaletime", "getmaxbatterylevel", "getmaxsignallevel",
    "getmaxvolumeLevel", "getmobilecarriercode", "getmobilenetworkcode", "getnetworkconnectionname",
    "getnetworkconnectstatus", "getnetworkgeneration", "getnetworkname", "getnetworkrequeststatus",
    "getnetworkstatus", "getplatform", "getpowersource", "getrenderingtime", "getsignallevel",
    "getsoftkeylocation", "gettimehours", "gettimeminutes", "gettimeseconds", "gettimezoneoffset",
    "gettotalplayermemory", "getvars", "getvolumelevel", "quit", "resetsoftkeys", "retrievefocus", "savefocus",
    "send", "set", "setfocusrectcolor", "setinputtexttype", "setquality", "setsoftkeys", "setvars",
    "startvibrate", "stopvibrate", "unescape"};
constexpr s32 kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);
// Command and kUnsupported hold positions in this table, so a name added or moved shifts those
// numbers too. The assert catches a changed count, but not two names swapped or one out of order.
static_assert(kCommandCount == 58);

// Each value is the position of a name in kCommands, for example 42 for "getvars" and 57 for the
// last entry, "unescape". A position listed neither here nor in kUnsupported, such as 4 or 46,
// reaches the default case of RunFsCommand2 and ends as -1.
enum Command : s32 {
  kEscape = 0, kBacklight = 1, kGet = 3, kCallerInfo = 6, kDateDay = 7, kDateMonth = 8, kDateWeekday = 9,
  kDateYear = 10, kFreeMemory = 14, kKeyPress = 16, kLocaleLong = 18, kLocaleShort = 19, kLocaleTime = 20,
  kCarrier = 24, kNetworkCode = 25, kConnectionName = 26, kNetworkName = 29, kPlatform = 32, kHours = 37,
  kMinutes = 38, kSeconds = 39, kZone = 40, kGetVars = 42, kSend = 48, kSet = 49, kFocusColour = 50,
  kInputType = 51, kSoftKeys = 53, kSetVars = 54, kStartVibrate = 55, kStopVibrate = 56, kUnescape = 57,
};

// Positions in kCommands, such as 2 for "fullscreen" and 44 for "quit". RunFsCommand2 answers -1
// for them before its switch, so the host is not asked.
constexpr s32 kUnsupported[] = {2, 5, 11, 12, 17, 21, 22, 23, 27, 28, 30, 31, 33, 35, 36, 41, 43, 44, 45, 52};

// Folds ASCII letters only, whatever the locale. Other bytes compare as unsigned char, so those
// from 0x80 up come after ASCII even where char is signed. The sign of the result steers the
// binary search.
int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = (*a >= 'A' && *a <= 'Z') ? *a + 32 : static_cast<unsigned char>(*a);
    const int y = (*b >= 'A' && *b <= 'Z') ? *b + 32 : static_cast<unsigned char>(*b);
    if (x != y || !x) return x - y;
  }
}

// The -1 also covers the terminating zero, which is how UnescapeText notices a text that ends
// right after a "%".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal integer: an optional "-" and at least one digit, nothing else.
bool IsDecimalInteger(const char* text) {
  if (*text == '-') ++text;
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The name is compared with strcmp, so its case counts, unlike that of the command names. The bits
// go unchanged to SetInputRestriction; "NoRestriction" passes 0.
struct InputType {
  const char* name;
  u32 bits;
};
constexpr InputType kInputTypes[] = {{"Numeric", 0x100000},  {"Alpha", 0x200000},    {"AlphaNumeric", 0x400000},
                                     {"Latin", 0x800000},    {"NonLatin", 0x1000000}, {"NoRestriction", 0}};

}  // namespace

// Gives the position in kCommands, or -1 for null or an unknown name. With 58 names it needs at
// most six comparisons: "Quit" is tried against positions 28, 43, 50, 46 and then 44, where it
// matches.
s32 Player::FindFsCommand2(const char* name) {
  if (!name) return -1;
  s32 low = 0;
  s32 high = kCommandCount - 1;
  while (low <= high) {
    const s32 middle = (low + high) / 2;
    const int order = CompareNoCase(name, kCommands[middle]);
    if (!order) return middle;
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return -1;
}

bool Player::IsSetSoftKeys(const char* name) { return FindFsCommand2(name) == kSoftKeys; }

// Keeps ASCII letters and digits and writes every other byte as "%" and two capital hexadecimal
// digits: "a b" becomes "a%20b". A character of several UTF-8 bytes gives one such group per byte.
// Null gives an empty text.
std::string Player::EscapeText(const char* text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* c = text; c && *c; ++c) {
    // As a signed char a byte from 0x80 up would be negative, and the shift below would index
    // outside kHex.
    const unsigned char b = static_cast<unsigned char>(*c);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string Player::UnescapeText(const char* text) {
  std::string out;
  for (const char* c = text; c && *c; ++c) {
    // A "%" without two hexadecimal digits after it stays as it is.
    const int high = *c == '%' ? HexDigit(c[1]) : -1;
    // The second digit is looked at only when the first is valid, so a text ending in "%" is not
    // read past its terminator.
    const int low = high >= 0 ? HexDigit(c[2]) : -1;
    if (low < 0) {
      out += *c;
      continue;
    }
    // "%41" gives 4 * 16 + 1 = 65, the letter "A". The step of 2 skips the digits; the loop itself
    // steps over the "%".
    out += static_cast<char>(high * 16 + low);
    c += 2;
  }
  return out;
}

std::string Player::EscapeForScript(const char* text) {
  // The codepage conversion comes before escaping, so the "%" groups carry codepage bytes. If it
  // returns null, the text is escaped as it stands.
  char* bytes = UseCodepage() ? ToCodepageText(GetContext(), this, text) : nullptr;
  std::string out = EscapeText(bytes ? bytes : text);
  MemFree(bytes);
  return out;
}

std::string Player::UnescapeForScript(const char* text) {
  // The reverse order of EscapeForScript: the groups must become bytes again before those bytes
  // can be converted from the codepage. A failed conversion leaves the unescaped bytes as the
  // result.
  std::string out = UnescapeText(text);
  if (!UseCodepage()) return out;
  if (char* converted = FromCodepageText(GetContext(), this, out.c_str())) {
    out = converted;
    MemFree(converted);
  }
  return out;
}

// Converts each text to UTF-16. A null entry or a failed conversion becomes an empty string, so
// that the positions still match those of the arguments.
std::vector<std::u16string> Player::MakeHostStrings(u32 count, const char* const* texts) {
  std::vector<std::u16string> strings;
  strings.reserve(count);
  for (u32 i = 0; i < count; ++i) {
    char16_t* wide = texts && texts[i] ? Utf8ToWide(GetContext(), texts[i]) : nullptr;
    strings.emplace_back(wide ? wide : u"");
    MemFree(wide);
  }
  return strings;
}

// Returns true when the command was taken up here, which does not mean that it succeeded: the
// locale and carrier commands return true with the result still -1. The caller writes a text only
// for a result above 0.
bool Player::RunHostFsCommand2(s32 index, double& result, s32& outputIndex, FsCommand2& command) {
  result = -1;
  if (m_SystemOptions & kNoHostCommands) return false;
  const u32 count = command.count;
  switch (index) {
    case kGet: {
      if (count < 2 || !m_Hooks) return false;
      std::string text;
      // The last argument names the variable for the answer, so the host gets only the count - 1
      // arguments before it.
      if (m_Hooks->Get(count - 1, command.arguments, text) > 0) {
        command.result = text;
        outputIndex = static_cast<s32>(count - 1);
        result = 1;
      } else {
        result = 0;
      }
      return true;
    }
    case kGetVars:
      // The host has no variable service: the texts are converted for it and go again.
      if (count < 2) return false;
      MakeHostStrings(count, command.arguments);
      return true;
    case kLocaleLong: case kLocaleShort: case kLocaleTime: case kCarrier: case kNetworkCode:
      return true;
    case kConnectionName: case kNetworkName:
      return false;
    default:
      return false;
  }
}

// Date and time have separate marks and are read at separate moments, each at most once with
// success. A failed read leaves its mark unset, so the next command asks the host again.
bool Player::ReadHostDate(bool time) {
  bool& read = time ? m_TimeRead : m_DateRead;
  if (read) return true;
  HostDate date;
  if (!m_Hooks || !m_Hooks->ReadDate(date)) return false;
  ++m_DateReads;
  if (time) {
    m_Date.hours = date.hours;
    m_Date.minutes = date.minutes;
    m_Date.seconds = date.seconds;
  } else {
    m_Date.year = date.year;
    m_Date.month = date.month;
    m_Date.day = date.day;
    m_Date.weekday = date.weekday;
  }
  // Both kinds of reading store the zone, so the later of the two decides it.
  m_Date.zoneMinutes = date.zoneMinutes;
  read = true;
  return true;
}

// Runs one command and returns its number: 0 without a command or name, -1 for an unknown name.
// Cases that produce text put it in command->result and set output, then leave the switch to reach
// the shared write at the end; the others return directly.
double Player::RunFsCommand2(FsCommand2* command) {
  if (!command || !command->name) return 0;
  const s32 index = FindFsCommand2(command->name);
  const u32 count = command->count;
  const char* const* args = command->arguments;
  double result = -1;
  s32 output = -1;  // the argument that names the variable for the text result
  for (s32 unsupported : kUnsupported)
    if (index == unsupported) return -1;
  switch (index) {
    case kEscape:
    case kUnescape:
      if (count != 2) return 0;
      command->result = index == kEscape ? EscapeText(args[0]) : UnescapeText(args[0]);
      output = 1;
      result = 1;
      break;
    case kBacklight: {
      if (count < 1) return -1;
      const char* text = args[0];
      const bool negative = *text == '-';
      double number = 0;
      for (const char* c = text; *c; ++c)
        if (*c >= '0' && *c <= '9') number = number * 10 + (*c - '0');
      return negative && number > 0 ? 0 : -1;
    }
    case kCallerInfo:
    case kSoftKeys:
    case kSetVars:
      // Converted for a host service this player does not have; the answer is -1 either way.
      if ((index == kCallerInfo && count == 2) || (index == kSoftKeys && count >= 1 && count <= 12) ||
          (index == kSetVars && count >= 2))
        MakeHostStrings(count, args);
      return -1;
    case kFreeMemory:
      return 0;
    case kDateDay: case kDateMonth: case kDateWeekday: case kDateYear:
      if (!ReadHostDate(false)) return -1;
      return index == kDateDay ? m_Date.day : index == kDateMonth ? m_Date.month
                                           : index == kDateWeekday ? m_Date.weekday : m_Date.year;
    case kHours: case kMinutes: case kSeconds:
      if (!ReadHostDate(true)) return -1;
      return index == kHours ? m_Date.hours : index == kMinutes ? m_Date.minutes : m_Date.seconds;
    case kZone:
      if (!ReadHostDate(false)) return -1;
      // The sign is turned round: a zoneMinutes of 60 is written as "-60". The text goes to the
      // first argument and the numeric result is 0.
      command->result = std::to_string(-m_Date.zoneMinutes);
      output = 0;
      result = 0;
      break;
    case kKeyPress:
      return (m_SystemOptions & kKeyPressTiming) ? m_KeyPressDuration : -1;
    case kPlatform: {
      std::string text;
      if (!m_Hooks || !m_Hooks->PlatformText(text)) return -1;
      command->result = text.substr(0, 127);
      output = 0;
      result = 0;
      break;
    }
    case kSend:
      return (m_SystemOptions & kHostMessaging) && count && m_Hooks ? m_Hooks->Send(count, args) : -1;
    case kSet:
      return (m_SystemOptions & kHostMessaging) && count >= 2 && m_Hooks ? m_Hooks->Set(count, args) : -1;
    case kFocusColour:
      // Only checks that there are at least three arguments and that all of them are decimal
      // integers; the values are not stored.
      if (count < 3) return -1;
      for (u32 i = 0; i < count; ++i)
        if (!IsDecimalInteger(args[i])) return -1;
      return 1;
    case kInputType: {
      if (count < 2) return -1;
      const InputType* type = nullptr;
      for (const InputType& candidate : kInputTypes)
        if (!std::strcmp(candidate.name, args[1])) type = &candidate;
      if (!type) return 0;
      MovieClip* base = command->clip ? command->clip : FindLevel(0);
      StringBuffer key(GetContext(), 5);
      // The variable name is made absolute from the clip, or from level 0 without one, so that it
      // can be compared with the key of each field whatever clip the command came from.
      if (!AbsoluteVariableName(base, args[0], key)) return 0;
      bool matched = false;
      // Depth first with a stack of 32 entries; a deeper tree is an error of the player.
      DisplayObject* stack[32];
      u32 depth = 0;
      if (m_Display) stack[depth++] = m_Display->Root();
      while (depth) {
        DisplayObject* node = stack[--depth];
        StringBuffer fieldKey(GetContext(), 5);
        if (node->textField && FieldKey(node, fieldKey) && !CompareNoCase(fieldKey.CStr(), key.CStr())) {
          node->textField->SetInputRestriction(type->bits);
          matched = true;
        }
        for (DisplayObject* child = node->firstChild; child; child = child->next) {
          // The entries are nodes still waiting, so siblings count as well as levels: the root's
          // 32 children fit, a 33rd ends the search with -1. Fields already reached keep their new
          // restriction.
          if (depth == 32) {
            ReportError(2);
            return -1;
          }
          stack[depth++] = child;
        }
      }
      return matched ? 1 : 0;
    }
    case kStartVibrate:
      // 1 means that vibration was already on, 0 that this call switched it on.
      if (m_Vibration) return 1;
      m_Vibration = true;
      m_VibrationStarted = true;
      return 0;
    case kStopVibrate:
      // Both marks go, so that a later start can switch vibration on again.
      m_Vibration = false;
      m_VibrationStarted = false;
      return 0;
    default:
      // "get" has already set its own output position, so the fallback to the first argument does
      // not touch it.
      if (RunHostFsCommand2(index, result, output, *command) && result > 0 && output < 0) output = 0;
      break;
  }
  // Without an argument at the output position the text stays in command->result only, and the
  // numeric result still stands.
  if (output >= 0 && static_cast<u32>(output) < count) {
    MovieClip* clip = command->clip ? command->clip : FindLevel(0);
    // A target path is resolved from the command's clip, or from level 0. If it leads to no clip
    // the answer is -1, even though the command itself worked.
    if (command->targetPath && *command->targetPath) clip = FindClipFrom(clip, command->targetPath);
    if (!clip) return -1;
    SetVariableText(clip, args[output], command->result.c_str(), 0);
  }
  return result;
}

}  // namespace Wisp

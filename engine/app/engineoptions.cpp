/*
 * Turns the start-up option text into process-wide variables and derives the graphics device
 * settings from them. ParseEngineOptions walks the text with one pointer: a word without a leading
 * "/" becomes the big-file name, while a switch goes to ParseLeadingRows and, when that answers
 * null, to ParseChain. The reading helpers take a position and answer where scanning resumes; a
 * switch that nobody resumes is passed by SkipWord. The project selector and the big-file creator
 * are used during the parse, so they must be installed before it. FillDeviceSettings reads the
 * parsed values and therefore belongs after the parse.
 */
#include "engine/app/engineoptions.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/str/strutil.h"
#include "engine/grd/grd_device.h"
#include "keel/core/debugoutput.h"
#include "slib/core/slibengine.h"

char BigFileName[kBigFileNameMax + 1];
char ConfigDefineList[kConfigListMax + 1];
char ConfigUndefineList[kConfigListMax + 1];
char ConfigTargetList[kConfigListMax + 1];
u32 FullScreenMode;
// Stays -1 unless "/res" supplies the number. FillDeviceSettings casts it to unsigned, where -1
// becomes 4294967295 and so exceeds a real adapter's width.
s32 ScreenWidth = -1;
s32 ScreenHeight = -1;
u32 VSyncMode;
u32 MsaaSamples;
u32 NoHardwareDevice;
u32 TextureCaptureFlag;
// Ten frames at 60 per second, the same value "/maxdtframes:10" would give up to rounding.
f32 MaxFrameTime = 1.0f / 6.0f;
f32 ForcedFrameTime;
s32 FrameLimit = -1;
u32 WorldKeyOption;
u8 UniverseFlag = 1;
u32 NativeScriptsFlag;
u32 NoSectorRender;
u32 NoSectorApply;
s32 RenderPath = -1;
s32 RegionCode = -1;
u32 AiLibraryBuild = 3;
u32 SkipMipLevels;
u32 ShaderLogLevel = 1;
u32 ShowTouchPadInputs;
s32 RagdollMaxCount = 5;
u32 ShareableSaveGame;
u32 FileSystemKind = 8;
// Positional initialisation: the closing 1 is popups, the last member. Reordering or adding
// members in the struct shifts which one starts at 1.
EngineOptionDiagnostics g_EngineOptionDiagnostics = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

namespace {

// One frame at 60 per second. "/maxdtframes" and "/forcedtframes" count in such frames, and the
// parser stores seconds.
constexpr f32 kFrameSeconds = 0.016666668f;
// Digits of one number are gathered in a scratch text of this size before conversion.
constexpr u32 kDigitScratch = 1024;
// An "=N" switch reads at most this many digits.
constexpr u32 kEqualsDigits = 31;

// Both hooks survive ResetEngineOptions, which restores option values only, so a repeated start-up
// need not install them again.
ProjectSelector g_ProjectSelector = nullptr;
BigInterfaceCreator g_BigCreator = nullptr;

// The cast matters: isspace is undefined for negative values, which a plain char holds for bytes
// above 127 where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends text (of length n) to a list of capacity kConfigListMax, cutting what does not fit.
void AppendCut(char* list, const char* text, size_t n) {
  // The list never holds more than kConfigListMax characters, so the subtraction below cannot
  // wrap. With 508 used, room is 3 and "DEBUG" is stored as "DEB"; a separator appended afterwards
  // finds no room and is dropped as well.
  const size_t used = std::strlen(list);
  const size_t room = kConfigListMax - used;
  if (n > room) n = room;
  std::memcpy(list + used, text, n);
  list[used + n] = '\0';
}

// Optional "-" then decimal digits gathered in the scratch (cut at its size), converted with
// saturation at the 32-bit range. Answers the position after the digits read.
const char* ReadNumber(const char* p, s32* value) {
  // A leading "+" is accepted as well as "-". Without digits the value still becomes 0, so a
  // caller's preset default survives only when this function is not called.
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  char scratch[kDigitScratch];
  u32 n = 0;
  while (IsDigit(*p)) {
    // Digits beyond the scratch are stepped over but not kept, so the resume position still lies
    // after the whole number.
    if (n < kDigitScratch - 1) scratch[n++] = *p;
    ++p;
  }
  s64 result = 0;
  for (u32 i = 0; i < n; ++i) {
    result = result * 10 + (scratch[i] - '0');
    // Stopping here keeps the 64-bit sum from overflowing on long digit runs. The extra 1 lets
    // 2147483648 through, so "-2147483648" converts exactly; "3000000000" stops here and is cut to
    // 2147483647 below.
    if (result > static_cast<s64>(INT_MAX) + 1) break;
  }
  if (negative) result = -result;
  if (result > INT_MAX) result = INT_MAX;
  if (result < INT_MIN) result = INT_MIN;
  *value = static_cast<s32>(result);
  return p;
}

// ":N" that needs a digit right after the colon. Answers the position after the value, or null when
// there is no such value (the word then resumes right after itself).
const char* ReadColonDigits(const char* p, s32* value) {
  // A sign after the colon is refused, so values read this way are never negative. On null the
  // caller's value is untouched.
  if (p[0] != ':' || !IsDigit(p[1])) return nullptr;
  return ReadNumber(p + 1, value);
}

// "=N": the next "=", from there the first digit, then at most 31 digits. Without either, the scan
// ends at the end of the text and nothing changes.
const char* ReadEqualsNumber(const char* p, s32* value) {
  // The value is written only once a digit is found, so the target keeps its old value otherwise.
  // Characters between "=" and the digit are passed over, a minus sign included: "=-30" gives 30.
  const char* equals = std::strchr(p, '=');
  if (!equals) return p + std::strlen(p);
  const char* digit = equals;
  while (*digit && !IsDigit(*digit)) ++digit;
  if (!*digit) return digit;
  s64 result = 0;
  u32 n = 0;
  while (IsDigit(*digit) && n < kEqualsDigits) {
    // Once the sum exceeds INT_MAX it stops growing, which rules out 64-bit overflow; the
    // remaining digits are still consumed, up to the limit.
    if (result <= INT_MAX) result = result * 10 + (*digit - '0');
    ++digit;
    ++n;
  }
  *value = result > INT_MAX ? INT_MAX : static_cast<s32>(result);
  return digit;
}

// The word's tail up to a blank or the end.
const char* WordEnd(const char* p) {
  while (*p && !IsSpace(*p)) ++p;
  return p;
}

// Skips the rest of a word: to the next white space that is not inside double quotes.
const char* SkipWord(const char* p) {
  // Quotes are tracked so that blanks inside a quoted value do not split an unknown switch:
  // /foo:"a b" is passed as one word. An unclosed quote runs to the end of the text.
  bool quoted = false;
  while (*p) {
    if (*p == '"') quoted = !quoted;
    else if (!quoted && IsSpace(*p)) break;
    ++p;
  }
  return p;
}

// Reads a bare word, or a quoted name that may contain blanks; a missing closing quote takes the
// rest of the text. Each call overwrites BigFileName, so the last name in the text wins.
const char* ReadBigFileName(const char* p) {
  const char* start = p;
  const char* end;
  const char* next;
  if (*p == '"') {
    start = p + 1;
    const char* quote = std::strchr(start, '"');
    end = quote ? quote : start + std::strlen(start);
    next = quote ? quote + 1 : end;
  } else {
    end = WordEnd(p);
    next = end;
  }
  size_t n = static_cast<size_t>(end - start);
  // Only the stored copy is cut. The resume position was taken from the full name, so the cut part
  // is not read as another word.
  if (n > kBigFileNameMax) n = kBigFileNameMax;
  std::memcpy(BigFileName, start, n);
  BigFileName[n] = '\0';
  return next;
}

// Compares a prefix: text may follow the name, which is how values and directly attached switches
// are allowed. The comparison stops at a terminator, so a short last word is not read past its
// end.
bool Is(const char* word, const char* name, size_t n) { return std::strncmp(word, name, n) == 0; }
bool IsAnyCase(const char* word, const char* name, size_t n) { return strncasecmp(word, name, n) == 0; }

void GainSound(u32 bits) { SLib::SetFlags(bits); }

// Rows 1 to 7: the diagnostics and the switches that do not resume after themselves. Answers the
// resume position when the word was handled (the AI library switch), else null.
const char* ParseLeadingRows(const char* w) {
  if (Is(w, "checkfpsmem", 11)) g_EngineOptionDiagnostics.frameMemoryMode = 2;
  else if (Is(w, "fpsmem", 6)) g_EngineOptionDiagnostics.frameMemoryMode = 1;
  // Nine characters with the terminator: only a word that ends the text.
  if (Is(w, "mempools", 9)) g_EngineOptionDiagnostics.memoryPools = 1;
  // A bare "/skipmips" means 2 and "/skipmips:3" means 3. This row and its neighbours leave the
  // word unconsumed, so ParseChain sees it too before it is skipped.
  if (Is(w, "skipmips", 8)) {
    s32 n = 2;
    if (w[8] == ':') ReadNumber(w + 9, &n);
    SkipMipLevels = static_cast<u32>(n);
  }
  if (IsAnyCase(w, "shareableSaveGame", 17)) ShareableSaveGame = 1;

  // This row answers a resume position on each path, so ParseChain is not tried for it. The index
  // in kBuilds is the stored value: "/forceaitarget:release" gives 1. An unknown build keeps the
  // old value and scanning resumes right after the colon.
  if (IsAnyCase(w, "forceaitarget", 13)) {
    const char* p = w + 13;
    if (*p != ':') return p;
    ++p;
    static const char* const kBuilds[] = {"debug", "release", "optimized", "final"};
    for (u32 i = 0; i < 4; ++i) {
      const size_t n = std::strlen(kBuilds[i]);
      if (IsAnyCase(p, kBuilds[i], n)) {
        AiLibraryBuild = i;
        return p + n;
      }
    }
    return p;
  }

  if (IsAnyCase(w, "Region:", 7)) {
    const char* v = w + 7;
    if (IsAnyCase(v, "EU", 2)) RegionCode = 112;
    else if (IsAnyCase(v, "US", 2)) RegionCode = 1;
    else if (IsAnyCase(v, "JP", 2)) RegionCode = 2;
    else if (IsAnyCase(v, "GER", 3)) RegionCode = 64;
  }
  if (Is(w, "shaderlog", 9)) {
    // The 1 applies to a bare "/shaderlog"; with a colon but no number, ReadNumber writes 0.
    s32 n = 1;
    if (w[9] == ':') ReadNumber(w + 10, &n);
    ShaderLogLevel = static_cast<u32>(n);
  }
  return nullptr;
}

// The sound group: answers whether one of its rows matched.
bool ParseSoundGroup(const char* w) {
  // Kept apart from the chain below because "soundnoengine" does not end the search: the other
  // rows are still tried, and the flag remembers the match.
  bool matched = false;
  if (Is(w, "soundnoengine", 11)) {
    GainSound(1);
    matched = true;
  }
  if (Is(w, "soundstub", 9)) GainSound(16);
  else if (Is(w, "soundnodata", 11) || Is(w, "nosound", 7)) GainSound(2);
  else if (Is(w, "soundxaudio2dbglog", 18)) GainSound(4);
  else if (Is(w, "soundxaudio2dbgbreak", 20)) GainSound(8);
  else if (Is(w, "soundcafedsp", 12)) GainSound(32);
  else if (IsAnyCase(w, "showTPInputs", 12)) ShowTouchPadInputs = 1;
  else if (Is(w, "jobthd", 6)) {
    // Reads straight into the diagnostics field, so without a colon the earlier thread count
    // stays.
    if (w[6] == ':') ReadNumber(w + 7, &g_EngineOptionDiagnostics.jobThreads);
  } else if (Is(w, "RagdollMaxCount", 15)) {
    s32 n = 0;
    if (w[15] == ':') ReadNumber(w + 16, &n);
    RagdollMaxCount = n;
  } else {
    return matched;
  }
  return true;
}

// The value after "/cfg-define" and its kin: up to a blank or the end.
const char* AppendConfigWord(const char* p, char* list, const char* before, const char* after) {
  // The value starts directly after the switch name, with no separator skipped: "/cfg-defineA
  // /cfg-defineB" builds "A;B;". For targets the "+" goes in front and only when the list already
  // has text, so two of them build "A+B".
  const char* end = WordEnd(p);
  if (before) AppendCut(list, before, std::strlen(before));
  AppendCut(list, p, static_cast<size_t>(end - p));
  if (after) AppendCut(list, after, std::strlen(after));
  return end;
}

// Rows 8 to 36. Answers where scanning resumes, or null when no row handled the word.
const char* ParseChain(const char* w) {
  // Rows are tried in order and the first that returns ends the search. Scanning resumes right
  // after the matched text, not at the next blank, so "/fullscreen/vsync:2" sets both options,
  // while other attached text is read as a bare word.
  s32 n = 0;
  if (Is(w, "cfg-define", 10)) return AppendConfigWord(w + 10, ConfigDefineList, nullptr, ";");
  if (Is(w, "cfg-undef", 9)) return AppendConfigWord(w + 9, ConfigUndefineList, nullptr, ";");
  if (Is(w, "cfg-target", 10))
    return AppendConfigWord(w + 10, ConfigTargetList, ConfigTargetList[0] ? "+" : nullptr, nullptr);
  if (Is(w, "nodirectXhardware", 17)) {
    NoHardwareDevice = 1;
    return w + 17;
  }
  if (Is(w, "fullscreen", 10)) {
    FullScreenMode = 1;
    return w + 10;
  }
  // Width and height are independent: "/res1280x720" sets both, "/res1280" only the width and
  // "/resx720" only the height. The separator counts only when a digit follows it.
  if (Is(w, "res", 3)) {
    const char* p = w + 3;
    if (IsDigit(*p)) {
      p = ReadNumber(p, &n);
      ScreenWidth = n;
    }
    if ((*p == 'x' || *p == '*') && IsDigit(p[1])) {
      p = ReadNumber(p + 1, &n);
      ScreenHeight = n;
    }
    return p;
  }
  if (Is(w, "CPUProfiler", 11)) {
    g_EngineOptionDiagnostics.cpuProfiler = 1;
    return w + 11;
  }
  if (Is(w, "GPUProfiler", 11)) {
    g_EngineOptionDiagnostics.gpuProfiler = 1;
    return w + 11;
  }
  // "vsync" and "vsynch" are both taken. The mode is 1 without a number, and "/vsync:0" turns it
  // off again.
  if (Is(w, "vsync", 5)) {
    const char* p = w + 5;
    if (*p == 'h') ++p;
    VSyncMode = 1;
    if (const char* end = ReadColonDigits(p, &n)) {
      VSyncMode = static_cast<u32>(n);
      p = end;
    }
    return p;
  }
  if (Is(w, "maxdtframes", 11)) {
    const char* end = ReadColonDigits(w + 11, &n);
    // Without a number the limit stays as it was. "/maxdtframes:4" stores 4 / 60, about 0.067
    // seconds.
    if (!end) return w + 11;
    MaxFrameTime = static_cast<f32>(n) * kFrameSeconds;
    return end;
  }
  if (Is(w, "forcedtframes", 13)) {
    const char* end = ReadColonDigits(w + 13, &n);
    if (!end) return w + 13;
    ForcedFrameTime = static_cast<f32>(n) * kFrameSeconds;
    return end;
  }
  if (Is(w, "msaa", 4)) {
    // Cleared before the value is read, so a bare "/msaa" switches multisampling off even after an
    // earlier "/msaa:4".
    MsaaSamples = 0;
    const char* end = ReadColonDigits(w + 4, &n);
    if (!end) return w + 4;
    MsaaSamples = static_cast<u32>(n);
    return end;
  }
  if (Is(w, "projectid", 9)) {
    if (w[9] != ':') return w + 9;
    // The selector gets the whole remaining text, not a cut-out word, and its answer tells how far
    // to advance.
    const u32 length = g_ProjectSelector ? g_ProjectSelector(w + 10) : 0;
    // Never past the end of the text, whatever the selector answers.
    const size_t rest = std::strlen(w + 10);
    return w + 10 + (length < rest ? length : rest);
  }
  if (Is(w, "TextureCapture", 14)) {
    TextureCaptureFlag = 1;
    return w + 14;
  }
  if (Is(w, "render", 6)) {
    // Reset first, so a bare "/render" or an unknown name selects no path and drops an earlier
    // choice. The letters must match a table name in full length; case is ignored.
    RenderPath = -1;
    const char* p = w + 6;
    if (*p != ':') return p;
    const char* start = ++p;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    const size_t length = static_cast<size_t>(p - start);
    static const struct {
      const char* name;
      s32 path;
    } kPaths[] = {{"forward", 1}, {"deferred", 0}, {"lightprepass", 2}};
    for (const auto& entry : kPaths)
      if (length == std::strlen(entry.name) && IsAnyCase(start, entry.name, length)) RenderPath = entry.path;
    return p;
  }
  if (Is(w, "wog", 3) || Is(w, "wol", 3)) {
    const char* p = w + 3;
    // Reads the rest of the word as a hexadecimal key and ignores other characters: "/wog:0x1F"
    // skips ":" and "x" and gives 31. Beyond eight digits the unsigned arithmetic wraps, which
    // leaves the last eight.
    WorldKeyOption = 0;
    for (; *p && !IsSpace(*p); ++p) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      if (IsDigit(c)) WorldKeyOption = WorldKeyOption * 16 + static_cast<u32>(c - '0');
      else if (c >= 'A' && c <= 'F') WorldKeyOption = WorldKeyOption * 16 + static_cast<u32>(c - 'A' + 10);
    }
    return p;
  }
  if (IsAnyCase(w, "nouniverse", 10)) {
    UniverseFlag = 0;
    return w + 10;
  }
  if (Is(w, "nosectorender", 13)) {
    NoSectorRender = 1;
    return w + 13;
  }
  if (Is(w, "nosectoapply", 12)) {
    NoSectorApply = 1;
    return w + 12;
  }
  if (Is(w, "whiteambiant", 12)) {
    WhiteAmbientOption = 1;
    return w + 12;
  }
  if (Is(w, "nocpp", 5)) {
    NativeScriptsFlag = 0;
    return w + 5;
  }
  if (Is(w, "nocrashreporter", 15)) {
    g_EngineOptionDiagnostics.crashReporterOff = 1;
    return w + 15;
  }
  // The sound group resumes nothing itself: a word it matched is skipped unless a later row takes it.
  ParseSoundGroup(w);
  if (Is(w, "hiresshadowbuffer", 17)) {
    g_EngineOptionDiagnostics.hiResShadowBuffer = 1;
    return w + 17;
  }
  if (Is(w, "gobs", 4)) {
    g_EngineOptionDiagnostics.gobs = 1;
    return w + 4;
  }
  if (IsAnyCase(w, "LimitFrame", 10)) return ReadEqualsNumber(w + 10, &FrameLimit);
  if (IsAnyCase(w, "CheckMemory", 11)) {
    // Acts at once instead of setting a value, so the check runs at this point of the parse;
    // without an allocator service the switch does nothing.
    if (mem::AllocatorInterface* allocator = GetAllocatorService()) allocator->CheckMemory();
    return w + 11;
  }
  if (IsAnyCase(w, "socketSendBufferSize", 20))
    return ReadEqualsNumber(w + 20, &g_EngineOptionDiagnostics.socketSendBufferSize);
  if (IsAnyCase(w, "socketRecvBufferSize", 20))
    return ReadEqualsNumber(w + 20, &g_EngineOptionDiagnostics.socketRecvBufferSize);
  if (IsAnyCase(w, "nopopup", 7)) {
    g_EngineOptionDiagnostics.popups = 0;
    return w + 7;
  }
  return nullptr;
}

// Runs after the last word, for empty text too, so the services and the file-system kind do not
// depend on any switch.
void ParseEnd() {
  if (g_BigCreator) g_BigCreator();
  else Keel::DebugWrite(0, "engine options: no big-file service to create; none published\n");
  // A preloader left from an earlier parse is released before a new one is published, and
  // loa::SetInterface then points users at the new one.
  if (loa::Implementation::s_ClassRecord.singleton) com::ReleaseService(loa::Implementation::s_ClassRecord);
  com::Interface* preloader = com::PublishService(loa::Implementation::s_ClassRecord, "loa::Interface");
  loa::SetInterface(static_cast<loa::Interface*>(preloader));
  FileSystemKind = 5;
}

}  // namespace

// Repeats the initial values given at the top of the file; a default changed there must be changed
// here too. The config lists need this before a second parse, because their switches append to
// what is already stored.
void ResetEngineOptions() {
  BigFileName[0] = '\0';
  ConfigDefineList[0] = '\0';
  ConfigUndefineList[0] = '\0';
  ConfigTargetList[0] = '\0';
  FullScreenMode = 0;
  ScreenWidth = -1;
  ScreenHeight = -1;
  VSyncMode = 0;
  MsaaSamples = 0;
  NoHardwareDevice = 0;
  TextureCaptureFlag = 0;
  MaxFrameTime = 1.0f / 6.0f;
  ForcedFrameTime = 0.0f;
  FrameLimit = -1;
  WorldKeyOption = 0;
  UniverseFlag = 1;
  NativeScriptsFlag = 0;
  NoSectorRender = 0;
  NoSectorApply = 0;
  RenderPath = -1;
  RegionCode = -1;
  AiLibraryBuild = 3;
  SkipMipLevels = 0;
  ShaderLogLevel = 1;
  SLib::ClearFlags();
  ShowTouchPadInputs = 0;
  RagdollMaxCount = 5;
  ShareableSaveGame = 0;
  FileSystemKind = 8;
  WhiteAmbientOption = 0;
  // Value initialisation zeroes each member, so popups, the one that starts at 1, is set
  // separately.
  g_EngineOptionDiagnostics = EngineOptionDiagnostics{};
  g_EngineOptionDiagnostics.popups = 1;
}

void SetProjectSelector(ProjectSelector selector) { g_ProjectSelector = selector; }
void SetBigInterfaceCreator(BigInterfaceCreator creator) { g_BigCreator = creator; }

void ParseEngineOptions(const char* text) {
  const char* p = text ? text : "";
  for (;;) {
    while (IsSpace(*p)) ++p;
    if (!*p) break;
    if (*p != '/') {
      p = ReadBigFileName(p);
      continue;
    }
    const char* word = p + 1;
    if (const char* resume = ParseLeadingRows(word)) {
      p = resume;
      continue;
    }
    const char* resume = ParseChain(word);
    // Each turn moves forward by at least one character, since the slash is already passed here
    // and a bare word is not empty; that is what ends the loop.
    p = resume ? resume : SkipWord(word);
  }
  ParseEnd();
}

void FillDeviceSettings(GRD_DeviceSettings* settings, void* window, u32 largestWidth, u32 largestHeight) {
  if (!settings) return;
  const u32 wantedWidth = static_cast<u32>(ScreenWidth);
  const u32 wantedHeight = static_cast<u32>(ScreenHeight);
  // The size is taken or refused as a pair: with "/res1280" alone the height is still -1, so both
  // width and height fall back to the largest mode.
  const bool fits = wantedWidth <= largestWidth && wantedHeight <= largestHeight;
  settings->width = fits ? wantedWidth : largestWidth;
  settings->height = fits ? wantedHeight : largestHeight;
  settings->backBufferFormat = 16;
  settings->depthFormat = 8;
  // Mode 2 exists only in full screen; the same "/vsync:2" in a window gives 1. Full screen with 3
  // gives 0, while a window still gives 1.
  if (FullScreenMode) settings->presentMode = VSyncMode == 1 || VSyncMode == 2 ? VSyncMode : 0;
  else settings->presentMode = VSyncMode ? 1 : 0;
  settings->multisampleCount = MsaaSamples == 1 || MsaaSamples == 2 || MsaaSamples == 4 ? MsaaSamples : 0;
  settings->refreshRate = 0;
  settings->flags = (FullScreenMode ? 0 : GRD_DeviceSettings::kWindowed) |
                    (NoHardwareDevice ? GRD_DeviceSettings::kNoHardwareOption : 0) |
                    (TextureCaptureFlag ? GRD_DeviceSettings::kTextureCapture : 0);
  settings->window = window;
}

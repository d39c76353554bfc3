/*
 * Keeps one configuration text in memory and answers name lookups by walking it line by line from
 * the top. Load fetches the payload, defines "PC" and then builds the macro table. FindValue
 * drives the lookups: it hands "#" lines to Directive, whose Scan object tracks skipped
 * conditionals and target blocks. The number getters parse straight from the pointer FindValue
 * gives, while the string getters copy into a shared buffer. Text, tables, cursors and buffers sit
 * in the one object behind S(). A new target affects later lookups at once, but the macro table
 * only when it is built again.
 */
#include "engine/app/config.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace cfg {

namespace {

struct Definition {
  std::string name;
  s32 block;  // the target block current when it was defined, -1 outside every block
};

struct TargetBlock {
  std::string fullName;
  s32 parent;
};

// Offsets are kept instead of pointers because the macro block grows, and may move, while the
// table is being built.
struct Macro {
  u32 name;   // offsets into the macro block
  u32 value;
};

struct State {
  std::vector<char> text;  // the payload and one terminating zero; empty when none
  std::vector<Definition> definitions;
  std::vector<TargetBlock> blocks;
  s32 currentBlock = -1;
  bool hasTarget = false;
  std::string target;
  bool macroTableBuilt = false;
  std::vector<char> macroBlock;  // names and values back to back, each with its zero
  std::vector<Macro> macros;     // sorted by name
  u32 targetCursor = 0;
  const char* macroCursor = nullptr;
  ProjectPathQuery projectPath = nullptr;
  char value[kValueBufferSize];
  char token[kTokenBufferSize];
};

State& S() {
  static State state;
  return state;
}

const char* const kPlatforms[] = {"PC", "WII", "DURANGO", "ORBIS", "CAFE", "EDITOR"};
constexpr s32 kPlatformCount = 6;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

const char* Text() { return S().text.empty() ? nullptr : S().text.data(); }

// A block is active when a target is set and it starts with the block's full name, in any case.
bool BlockActive(s32 block) {
  if (block < 0) return true;
  const State& s = S();
  const std::string& full = s.blocks[static_cast<size_t>(block)].fullName;
  // The comparison covers the block's length, so the target "Game+Test" turns on the blocks "Game"
  // and "Game+Test" but not "Game+Test+Low".
  return s.hasTarget && strncasecmp(s.target.c_str(), full.c_str(), full.size()) == 0;
}

// The preprocessor state of one scan.
struct Scan {
  u32 conditionals = 0;
  u32 skipping = 0;       // levels of the skipped region, 0 when lines are read
  u32 overflowDepth = 0;  // blocks entered beyond the limit, all inactive
  bool active = true;

  void UpdateActivity() { active = overflowDepth == 0 && BlockActive(S().currentBlock); }

  // Enters the block with that name below the current one. Past the limit no block is created and the
  // entered one is inactive, but blocks that exist are still found, so later scans read them as the
  // first one did.
  void EnterBlock(const char* name) {
    State& s = S();
    if (overflowDepth == 0) {
      // Nested names are joined with "+": "Test" inside "Game" becomes "Game+Test", so one inner
      // name under two parents makes two blocks.
      std::string full = s.currentBlock >= 0 ? s.blocks[static_cast<size_t>(s.currentBlock)].fullName + "+" + name
                                             : std::string(name);
      s32 found = -1;
      for (size_t i = 0; i < s.blocks.size() && found < 0; ++i)
        if (s.blocks[i].fullName == full) found = static_cast<s32>(i);
      if (found < 0 && s.blocks.size() < kMaxTargetBlocks) {
        s.blocks.push_back(TargetBlock{std::move(full), s.currentBlock});
        found = static_cast<s32>(s.blocks.size() - 1);
      }
      if (found >= 0) {
        s.currentBlock = found;
        UpdateActivity();
        return;
      }
    }
    // Counting the depth pairs later #endtarget lines with the blocks they close; otherwise
    // leaving a block that was not created would step out of its parent.
    ++overflowDepth;
    active = false;
  }

  void LeaveBlock() {
    State& s = S();
    // Blocks past the limit are the innermost ones, so they are left first. A stray #endtarget
    // outside every block changes nothing.
    if (overflowDepth > 0) --overflowDepth;
    else if (s.currentBlock >= 0) s.currentBlock = s.blocks[static_cast<size_t>(s.currentBlock)].parent;
    UpdateActivity();
  }
};

// Reads the directive's name: blanks and tabs, then the run of letters, digits and "_" (cut to fit).
const char* ReadName(const char* p, char* name) {
  while (IsBlank(*p)) ++p;
  u32 n = 0;
  while (IsNameChar(*p)) {
    if (n < kTokenBufferSize - 1) name[n++] = *p;
    ++p;
  }
  name[n] = '\0';
  return p;
}

bool Word(const char* p, const char* word, size_t n) { return std::strncmp(p, word, n) == 0; }

void Directive(Scan& scan, const char* p) {
  char name[kTokenBufferSize];
  if (Word(p, "define", 6)) {
    ReadName(p + 6, name);
    Define(name);
  } else if (Word(p, "undef", 5)) {
    ReadName(p + 5, name);
    Undefine(name);
  } else if (Word(p, "ifdef", 5)) {
    ReadName(p + 5, name);
    ++scan.conditionals;
    // Inside a skipped region a nested #ifdef is counted whatever its name, so that its #endif
    // does not end the outer skip. A skipped #ifdef (1) with another inside (2) returns to 1 at
    // the inner #endif and to 0 at the outer one.
    if (scan.skipping > 0) ++scan.skipping;
    else if (!IsDefined(name)) scan.skipping = 1;
  } else if (Word(p, "else", 4)) {
    // At level 2 or more the #else belongs to a conditional nested in skipped text and changes
    // nothing.
    if (scan.skipping == 0) scan.skipping = 1;
    else if (scan.skipping == 1) scan.skipping = 0;
  } else if (Word(p, "endif", 5)) {
    if (scan.skipping > 0) --scan.skipping;
    if (scan.conditionals > 0) --scan.conditionals;
  } else if (Word(p, "begintarget", 11)) {
    ReadName(p + 11, name);
    scan.EnterBlock(name);
  } else if (Word(p, "endtarget", 9)) {
    scan.LeaveBlock();
  }
}

const char* NextLine(const char* p) {
  while (*p && *p != '\n') ++p;
  return *p ? p + 1 : p;
}

// Copies the value from p up to the end of its line, a carriage return or "//" into the value buffer.
const char* CopyValue(const char* p, u32* nextIndex) {
  char* out = S().value;
  u32 n = 0;
  const char* c = p;
  while (*c && *c != '\n' && *c != '\r' && !(c[0] == '/' && c[1] == '/')) {
    if (n < kValueBufferSize - 1) out[n++] = *c;
    ++c;
  }
  out[n] = '\0';
  // At the end of the text the offset stays on the terminating zero instead of passing it. For
  // "a//b" at offset 10 the copy stops at 11 and the answer is 12.
  if (nextIndex) *nextIndex = static_cast<u32>(c - Text()) + (*c ? 1 : 0);
  return out;
}

void TrimEnd(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && IsBlank(text[n - 1])) text[--n] = '\0';
}

// The angle-bracket token starting at or after p: from "<" through the next ">" within 256 characters.
// Copies it into the token buffer and answers the position after it; null at the end or when a token
// has no ">" in reach.
const char* ScanMacroToken(const char* p) {
  if (!p) return nullptr;
  p = std::strchr(p, '<');
  if (!p) return nullptr;
  u32 n = 0;
  while (n < kTokenBufferSize && p[n] && p[n] != '>') ++n;
  // The longest accepted token has its ">" at index 254: 255 characters and the zero fill the
  // token buffer exactly. A longer one is refused, not cut.
  if (n >= kTokenBufferSize - 1 || p[n] != '>') return nullptr;
  std::memcpy(S().token, p, n + 1);
  S().token[n + 1] = '\0';
  return p + n + 1;
}

void AddMacro(std::vector<std::pair<std::string, std::string>>& entries, const char* name, const char* value) {
  // The first value for a name stays, so the file's own entry wins over the built-in paths that
  // BuildMacroTable adds last.
  for (const auto& entry : entries)
    if (entry.first == name) return;
  entries.emplace_back(name, value ? value : "");
}

}  // namespace

void Free(bool keepTarget) {
  State& s = S();
  s.text.clear();
  s.text.shrink_to_fit();
  s.definitions.clear();
  s.blocks.clear();
  s.currentBlock = -1;
  s.targetCursor = 0;
  s.macroCursor = nullptr;
  FreeMacroTable();
  if (!keepTarget) SetTarget(nullptr);
}

void Load(u32 key) {
  // The target survives a reload, so it already selects blocks of the new text while the macro
  // table is built below.
  Free(true);
  State& s = S();
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (files && files->OpenFile(key, &stream, 0) && stream) {
    StreamReader reader(stream, false);
    DataFileHeader header(true);
    if (header.Read(reader) == DataFileHeader::kSize) {
      // Only what the file holds: a payload size past its end is cut there.
      const u32 position = stream->Tell();
      const u32 size = stream->GetSize();
      // The comparison keeps the unsigned subtraction from wrapping. With size 100, position 20
      // and a stated payload of 200, both remaining and wanted are 80.
      const u32 remaining = size > position ? size - position : 0;
      const u32 wanted = std::min(header.PayloadSize(), remaining);
      s.text.assign(static_cast<size_t>(wanted) + 1, '\0');
      const u32 got = stream->Read(s.text.data(), wanted);
      // A short read shrinks the text to what arrived plus one zero, the mark on which the scans
      // stop.
      s.text.resize(static_cast<size_t>(std::min(got, wanted)) + 1);
      s.text.back() = '\0';
    }
    files->ReleaseFile(stream);
  }
  s.currentBlock = -1;
  // This comes before the table is built, because the table's lookups evaluate "#ifdef PC".
  Define("PC");
  BuildMacroTable();
}

void Define(const char* name) {
  State& s = S();
  // Lookups run the file's #define lines again, and ignoring names already present keeps the list
  // from growing with repeated scans. Once kMaxDefinitions is reached, new names are dropped
  // silently.
  if (!name || s.definitions.size() >= kMaxDefinitions || IsDefined(name)) return;
  s.definitions.push_back(Definition{name, s.currentBlock});
}

void Undefine(const char* name) {
  if (!name) return;
  auto& list = S().definitions;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) {
      // The last entry fills the gap, so order is not kept. Define admits no duplicates, so one
      // removal is enough.
      list[i] = std::move(list.back());
      list.pop_back();
      return;
    }
  }
}

bool IsDefined(const char* name) {
  if (!name) return false;
  for (const Definition& d : S().definitions)
    if (d.name == name) return true;
  return false;
}

void SetTarget(const char* text) {
  State& s = S();
  if (!text || std::strcmp(text, "Default") == 0) {
    s.hasTarget = false;
    s.target.clear();
    return;
  }
  // A copy is taken because the text may lie in the shared value buffer, as it does when
  // TakeTargetFromFile calls.
  s.target = text;
  s.hasTarget = true;
}

const char* GetTarget() { return S().hasTarget ? S().target.c_str() : nullptr; }

bool IsTarget(const char* text) {
  if (!text) return !S().hasTarget;
  return S().hasTarget && S().target == text;
}

void TakeTargetFromFile() {
  if (const char* value = GetTrimmedString("CFG_Target")) SetTarget(value);
}

// The returned pointer and the out pointers lie in the loaded text and last until Free or Load.
// The out words are written only on a hit.
const char* FindValue(const char* name, bool* inConditional, const char** lineStart, const char** valueStart) {
  const char* text = Text();
  if (!text || !name || !*name) return nullptr;
  const size_t nameLength = std::strlen(name);
  // An earlier scan that stopped at a hit may have left a block current, so a new scan starts
  // outside every block.
  S().currentBlock = -1;
  Scan scan;
  for (const char* line = text; *line; line = NextLine(line)) {
    const char* p = line;
    while (IsBlank(*p)) ++p;
    // Directives are handled before the activity test, since #else, #endif and #endtarget must be
    // seen inside skipped or inactive text.
    if (*p == '#') {
      Directive(scan, p + 1);
      continue;
    }
    if (p[0] == '/' && p[1] == '/') continue;
    if (!(IsLetter(*p) || *p == '<') || scan.skipping > 0 || !scan.active) continue;
    if (std::strncmp(p, name, nameLength) != 0) continue;
    const char* c = p;
    while (*c && *c != '\n' && *c != '=') ++c;
    if (*c != '=') continue;
    ++c;
    while (IsBlank(*c)) ++c;
    // A line with nothing after "=" ends the search with null; later lines of that name are not
    // tried.
    if (!*c || *c == '\n') return nullptr;
    if (inConditional) *inConditional = scan.conditionals > 0;
    if (lineStart) *lineStart = p;
    if (valueStart) *valueStart = c;
    return c;
  }
  return nullptr;
}

const char* GetString(const char* name, u32* nextIndex) {
  const char* value = FindValue(name, nullptr, nullptr, nullptr);
  return value ? CopyValue(value, nextIndex) : nullptr;
}

const char* GetTrimmedString(const char* name) {
  const char* value = FindValue(name, nullptr, nullptr, nullptr);
  if (!value) return nullptr;
  CopyValue(value, nullptr);
  TrimEnd(S().value);
  return S().value;
}

s32 GetInt(const char* name, bool* found) {
  const char* p = FindValue(name, nullptr, nullptr, nullptr);
  if (found) *found = p != nullptr;
  if (!p) return 0;
  const bool negative = *p == '-';
  if (negative) ++p;
  u32 value = 0;
  while (IsDigit(*p)) value = value * 10 + static_cast<u32>(*p++ - '0');
  // Negating the unsigned value avoids signed overflow: "-5" becomes 0xFFFFFFFB, which is -5 as an
  // s32.
  return static_cast<s32>(negative ? 0u - value : value);
}

u32 GetIntList(const char* name, s32* values, u32 count, bool* found) {
  const char* p = FindValue(name, nullptr, nullptr, nullptr);
  if (found) *found = p != nullptr;
  if (!p || !values) return 0;
  u32 written = 0;
  while (written < count) {
    while (*p && *p != '\n' && !IsDigit(*p)) ++p;
    if (!*p || *p == '\n') break;
    const bool negative = p[-1] == '-';
    u32 value = 0;
    while (IsDigit(*p)) value = value * 10 + static_cast<u32>(*p++ - '0');
    values[written++] = static_cast<s32>(negative ? 0u - value : value);
  }
  while (written < count) values[written++] = 0;
  return written;
}

f32 GetFloat(const char* name, bool* found) {
  const char* p = FindValue(name, nullptr, nullptr, nullptr);
  if (found) *found = p != nullptr;
  if (!p) return 0.0f;
  const bool negative = *p == '-';
  if (negative) ++p;
  f32 value = 0.0f;
  while (IsDigit(*p)) value = value * 10.0f + static_cast<f32>(*p++ - '0');
  if (*p == '.') {
    ++p;
    // Each digit weighs a tenth of the one before: "-1.25" sums 1 + 2 * 0.1 + 5 * 0.01, and the
    // sign is applied last.
    f32 factor = 0.1f;
    while (IsDigit(*p)) {
      value += static_cast<f32>(*p++ - '0') * factor;
      factor *= 0.1f;
    }
  }
  return negative ? -value : value;
}

u32 GetKeyValue(const char* name, bool* found) {
  const char* p = FindValue(name, nullptr, nullptr, nullptr);
  if (found) *found = p != nullptr;
  // found is already true here, so a caller can tell a value in another form from a missing line.
  if (!p || p[0] != '0' || p[1] != 'x') return 0;
  p += 2;
  u32 key = 0;
  for (u32 i = 0; i < 8; ++i, ++p) {
    const char c = *p;
    u32 digit;
    if (IsDigit(c)) digit = static_cast<u32>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<u32>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<u32>(c - 'A' + 10);
    else break;
    key = key * 16 + digit;
  }
  return key;
}

const char* ExpandMacro(const char* name) {
  if (!name || name[0] != '<') return nullptr;
  State& s = S();
  // Without a table the file is searched and the answer lies in the value buffer, where the next
  // string lookup overwrites it. With one the answer points into the macro block and lasts until
  // the table is freed or rebuilt.
  if (!s.macroTableBuilt) return GetTrimmedString(name);
  const char* block = s.macroBlock.data();
  auto it = std::lower_bound(s.macros.begin(), s.macros.end(), name,
                             [block](const Macro& m, const char* key) { return std::strcmp(block + m.name, key) < 0; });
  if (it == s.macros.end() || std::strcmp(block + it->name, name) != 0) return nullptr;
  return block + it->value;
}

void FreeMacroTable() {
  State& s = S();
  s.macroTableBuilt = false;
  s.macros.clear();
  s.macroBlock.clear();
}

void BuildMacroTable() {
  FreeMacroTable();
  std::vector<std::pair<std::string, std::string>> entries;
  // Lookups leave the token buffer and the macro cursor alone, so the enumeration can continue
  // between them. A token that appears again is looked up again, and AddMacro drops the repeat.
  for (const char* token = FirstMacroToken(); token; token = NextMacroToken()) {
    if (const char* value = GetTrimmedString(token)) AddMacro(entries, token, value);
  }
  State& s = S();
  AddMacro(entries, "<$exepath$>", GetExecutableFolder());
  AddMacro(entries, "<$currpath$>", GetCurrentFolder());
  AddMacro(entries, "<$projectpath$>", s.projectPath ? s.projectPath() : "");
  for (auto& entry : entries) std::replace(entry.second.begin(), entry.second.end(), '\\', '/');
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.first.c_str(), b.first.c_str()) < 0; });
  for (const auto& entry : entries) {
    Macro macro;
    // With "<a>" = "x" as the first entry, its name is at 0, its value at 4 and the next name at
    // 6.
    macro.name = static_cast<u32>(s.macroBlock.size());
    s.macroBlock.insert(s.macroBlock.end(), entry.first.c_str(), entry.first.c_str() + entry.first.size() + 1);
    macro.value = static_cast<u32>(s.macroBlock.size());
    s.macroBlock.insert(s.macroBlock.end(), entry.second.c_str(), entry.second.c_str() + entry.second.size() + 1);
    s.macros.push_back(macro);
  }
  s.macroTableBuilt = true;
}

const char* FirstTargetName() {
  S().targetCursor = 0;
  return NextTargetName();
}

const char* NextTargetName() {
  State& s = S();
  if (s.targetCursor >= s.blocks.size()) return nullptr;
  return s.blocks[s.targetCursor++].fullName.c_str();
}

const char* FirstMacroToken() {
  S().macroCursor = Text();
  return NextMacroToken();
}

const char* NextMacroToken() {
  State& s = S();
  s.macroCursor = ScanMacroToken(s.macroCursor);
  return s.macroCursor ? s.token : nullptr;
}

const char* PlatformName() { return "PC"; }

s32 PlatformIndex(const char* name) {
  if (!name) return -1;
  // The whole platform name must be present: "orbis_eu" gives 3, "orb" gives -1.
  for (s32 i = 0; i < kPlatformCount; ++i)
    if (strncasecmp(name, kPlatforms[i], std::strlen(kPlatforms[i])) == 0) return i;
  return -1;
}

const char* PlatformNameOfIndex(s32 index) {
  return index >= 0 && index < kPlatformCount ? kPlatforms[index] : "Unknown";
}

bool CopyString(char* destination, u32 size, const char* source) {
  if (!destination || size == 0 || !source) return false;
  const size_t n = std::strlen(source);
  // With size 4, "abc" fits and gives true, while "abcd" is stored as "abc" and gives false.
  const size_t copied = n < size ? n : size - 1;
  std::memcpy(destination, source, copied);
  destination[copied] = '\0';
  return n < size;
}

// The query is called while the macro table is built, so one installed later has no effect until
// the next BuildMacroTable.
void SetProjectPathQuery(ProjectPathQuery query) { S().projectPath = query; }

}  // namespace cfg

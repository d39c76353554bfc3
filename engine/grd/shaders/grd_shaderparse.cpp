#include "engine/grd/shaders/grd_shaderparse.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/str/strutil.h"
#include "engine/grd/grd_array.h"
#include "engine/grd/shaders/grd_effectdatabase.h"

namespace {

bool IsDelimiter(char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '(': case ')': case ',': case ';': case '{': case '}':
      return true;
    default:
      return false;
  }
}
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

const char* SkipToLetter(const char* p) {
  while (*p && !IsLetter(*p)) ++p;
  return p;
}
const char* TokenEnd(const char* p) {
  while (!IsDelimiter(*p)) ++p;
  return p;
}
std::string_view TokenAt(const char* p) { return {p, static_cast<size_t>(TokenEnd(p) - p)}; }
// The token at p, at most `limit` characters of it.
std::string_view TokenAt(const char* p, size_t limit) {
  size_t n = 0;
  while (n < limit && !IsDelimiter(p[n])) ++n;
  return {p, n};
}

// The next run of decimal digits from p: its value (saturated) in *value and the position after
// it; null when the text has no more digits.
const char* NextNumber(const char* p, u32* value) {
  while (*p && !IsDigit(*p)) ++p;
  if (!*p) return nullptr;
  u64 v = 0;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + static_cast<u32>(*p - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  *value = static_cast<u32>(v);
  return p;
}

u8 ToByte(u32 value) { return value > 255 ? 255 : static_cast<u8>(value); }

// The first occurrence of a word at or after a position, remembered so that repeated searches
// from later positions do not scan the text again.
class NextFinder {
 public:
  explicit NextFinder(const char* word) : m_Word(word) {}
  const char* From(const char* p) {
    if (!(m_Origin && m_Origin <= p && (!m_Found || p <= m_Found))) {
      m_Origin = p;
      m_Found = std::strstr(p, m_Word);
    }
    return m_Found;
  }

 private:
  const char* m_Word;
  const char* m_Origin = nullptr;
  const char* m_Found = nullptr;
};

// ---- techniques ----

// The entry function of a "compile <profile> <entry>()" statement that starts at p; null for
// "pnull".
std::string EntryAfter(const char* p, bool* none) {
  for (int word = 0; word < 2; ++word) p = TokenEnd(SkipToLetter(p));
  const std::string_view entry = TokenAt(SkipToLetter(p));
  *none = entry == "pnull";
  return std::string(entry);
}

// The compile flags of techniques. A technique reads every "COMPIL_FLAG_" from the word
// after "technique" to the end of its flag search, each value replacing the one before.
// Techniques whose searches end at the same place share the searched stretch: once a later
// start reaches a flag the earlier search found, the rest is the same, and only the last value
// of each kind counts.
class FlagScan {
 public:
  void Read(NextFinder& flag, const char* from, const char* end, GRD_TechniqueEntry* entry) {
    const bool cached = end == m_End && !m_Found.empty();
    if (!cached) {
      m_End = end;
      m_Found.clear();
    }
    for (const char* f = flag.From(from); f && f < end;) {
      if (cached) {
        const size_t at = IndexOf(f);
        if (at < m_Found.size()) {
          if (m_LastSign[at] >= 0) entry->textureSignMask = m_Found[m_LastSign[at]].value;
          if (m_LastCount[at] >= 0) entry->registerCount = m_Found[m_LastCount[at]].value;
          return;
        }
      }
      const Found found = ReadFlag(f);
      if (found.kind == 1) entry->textureSignMask = found.value;
      if (found.kind == 2) entry->registerCount = found.value;
      if (!cached) m_Found.push_back(found);
      f = flag.From(f + found.length);
    }
    if (!cached) Index();
  }

 private:
  struct Found {
    const char* at;
    size_t length;
    int kind;  // 0 other, 1 texture signs, 2 register count
    u16 value;
  };

  static Found ReadFlag(const char* f) {
    const std::string_view token = TokenAt(f);
    const char* value = f + token.size();
    while (*value && !IsWordChar(*value)) ++value;
    Found found = {f, token.size(), 0, 0};
    if (token == "COMPIL_FLAG_SIGNTEX") {
      found = {f, token.size(), 1, static_cast<u16>(ParseHexInt(value))};
    } else if (token == "COMPIL_FLAG_REGCOUNT") {
      u32 count = 0;
      if (IsDigit(*value)) NextNumber(value, &count);
      found = {f, token.size(), 2, static_cast<u16>(count > 0xFFFF ? 0xFFFF : count)};
    }
    return found;
  }

  // The position of a found flag in the list, or the list's size.
  size_t IndexOf(const char* f) const {
    size_t low = 0, high = m_Found.size();
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (m_Found[middle].at < f)
        low = middle + 1;
      else
        high = middle;
    }
    return low < m_Found.size() && m_Found[low].at == f ? low : m_Found.size();
  }

  // For each position, the last flag of each kind from there on.
  void Index() {
    m_LastSign.assign(m_Found.size(), -1);
    m_LastCount.assign(m_Found.size(), -1);
    int sign = -1, count = -1;
    for (size_t i = m_Found.size(); i-- > 0;) {
      if (sign < 0 && m_Found[i].kind == 1) sign = static_cast<int>(i);
      if (count < 0 && m_Found[i].kind == 2) count = static_cast<int>(i);
      m_LastSign[i] = sign;
      m_LastCount[i] = count;
    }
  }

  const char* m_End = nullptr;
  std::vector<Found> m_Found;
  std::vector<int> m_LastSign, m_LastCount;
};

// ---- defines ----

constexpr const char* kReservedWords[] = {
    "ifdef", "ifndef", "define", "elif", "defined", "undef", "endif", "else", "if",
    "_PS3", "_XBOX", "_PC_", "_ORBIS_", "_DURANGO_", "__cplusplus", "_MSC_VER", "_GLSL_", "_GLSL_PC_",
    "__PSSL_VS__", "__PSSL_PS__", "BASIC_RENDERING_FX", "VIDEO_PLAYER_FX", "UTILS_FX", "BASIC_OPAQUE_FX",
    "SIMPLE_SPRITE_FX"};

bool IsReserved(std::string_view token) {
  for (const char* word : kReservedWords)
    if (token == word) return true;
  return false;
}

bool IsGlobalDefine(std::string_view token) {
  for (const GRD_GlobalDefineTable* table : {&GRD_GetVertexGlobalDefines(), &GRD_GetPixelGlobalDefines()})
    for (u32 i = 0; i < table->count; ++i)
      if (token == table->entries[i].name) return true;
  return false;
}

// The next token of a directive line: skips to a letter or '_', never past a line break.
const char* NextDirectiveToken(const char* p, std::string_view* token) {
  while (*p && *p != '\n' && *p != '\r' && !IsLetter(*p) && *p != '_') ++p;
  if (!*p || *p == '\n' || *p == '\r') return nullptr;
  *token = TokenAt(p);
  return p + token->size();
}

// ---- boolean parameters ----

struct BoolScan {
  GRD_EffectEntry* effect;
  const char* text;
  u32 expansions;
};

void AddBool(BoolScan& scan, std::string_view name, u32 reg, u32 count, u32 offset) {
  if (scan.effect->boolParamCount >= GRD_kMaxBoolParams) return;
  GRD_AppendBoolParam(scan.effect, name.data(), static_cast<u32>(name.size()), ToByte(reg), ToByte(count), offset);
}

// The position after the line break that ends the line of p, or the end of the text.
const char* AfterLine(const char* p) {
  const char* feed = std::strchr(p, '\n');
  return feed ? feed + 1 : p + std::strlen(p);
}

const char* Earlier(const char* a, const char* b) {
  if (!a) return b;
  if (!b) return a;
  return a < b ? a : b;
}

// a comes before b, a missing b being the end of the text.
bool Before(const char* a, const char* b) { return a && (!b || a < b); }

// A token that ends at a space, ',' or a delimiter (and ':' when asked), at most `limit` long.
std::string_view WordAt(const char* p, bool colon, size_t limit = ~size_t(0)) {
  size_t n = 0;
  while (n < limit && !IsDelimiter(p[n]) && p[n] != ' ' && p[n] != ',' && !(colon && p[n] == ':')) ++n;
  return {p, n};
}

constexpr size_t kBoolNameLimit = sizeof(GRD_BoolParam::name) - 1;

const char* SkipSpaces(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void ExpandStruct(BoolScan& scan, std::string_view structName, const std::string& prefix, u32& reg, u32 depth) {
  if (structName.empty() || depth >= GRD_kMaxBoolStructDepth || scan.expansions >= GRD_kMaxBoolStructExpansions) return;
  ++scan.expansions;
  const std::string_view all(scan.text);
  const size_t found = all.find(structName);
  if (found == std::string_view::npos) return;
  const size_t lineStart = all.rfind('\n', found);
  const char* p = scan.text + (lineStart == std::string_view::npos ? 0 : lineStart + 1);
  while (*p && IsDelimiter(*p)) ++p;
  if (std::strncmp(p, "struct", 6) != 0) return;
  p = std::strchr(p + 6, '{');
  if (!p) return;
  ++p;
  for (;;) {
    while (*p && *p != '}' && IsDelimiter(*p)) ++p;
    if (!*p || *p == '}') return;
    const std::string_view type = WordAt(p, false);
    p = SkipSpaces(p + type.size());
    const std::string_view member = WordAt(p, false, kBoolNameLimit);
    p += member.size();
    std::string name = prefix + "." + std::string(member);
    if (name.size() > sizeof(GRD_BoolParam::name) - 1) name.resize(sizeof(GRD_BoolParam::name) - 1);
    if (type == "bool" || type == "M_BOOL") {
      AddBool(scan, name, reg, 1, 0);
      if (reg < 0xFFFFFFFFu) ++reg;
    } else {
      ExpandStruct(scan, type, name, reg, depth + 1);
    }
    // The member ends at its ';' or its line; a '}' ends the structure.
    while (*p && *p != ';' && *p != '\n' && *p != '\r' && *p != '}') ++p;
    if (*p == ';') ++p;
    while (*p == '\n' || *p == '\r') ++p;
    p = SkipSpaces(p);
  }
}

// 'M_DECL_ARRBCONST(bool, name, register, count)' at a; answers where the scan goes on.
const char* ArrayForm(BoolScan& scan, const char* a) {
  const char* p = std::strchr(a, ',');
  if (!p) return a + 1;
  p = SkipToLetter(p + 1);
  const std::string_view name = TokenAt(p, kBoolNameLimit);
  p += name.size();
  u32 reg = 255, count = 1;
  if (const char* q = NextNumber(p, &reg)) {
    p = q;
    if (const char* r = NextNumber(p, &count)) p = r;
  }
  if (!name.empty()) AddBool(scan, name, reg, count, static_cast<u32>(a - scan.text));
  return p;
}

// 'M_DECL_BCONST(type, name, register)' at b; answers where the scan goes on.
const char* MacroForm(BoolScan& scan, const char* b) {
  const char* p = std::strchr(b, '(');
  if (!p) return b + 1;
  const std::string_view type = WordAt(p + 1, false);
  p = std::strchr(p + 1 + type.size(), ',');
  if (!p) return b + 1;
  p = SkipSpaces(p + 1);
  const std::string_view name = TokenAt(p, kBoolNameLimit);
  p += name.size();
  u32 reg = 255;
  if (const char* q = NextNumber(p, &reg)) p = q;
  if (name.empty() || type == "type") return p;
  if (type == "bool") {
    AddBool(scan, name, reg, 1, static_cast<u32>(b - scan.text));
  } else {
    std::string prefix(name);
    if (prefix.size() > sizeof(GRD_BoolParam::name) - 1) prefix.resize(sizeof(GRD_BoolParam::name) - 1);
    ExpandStruct(scan, type, prefix, reg, 0);
  }
  return p;
}

// 'bool name : register(bN);' with "bool" at s, "register" at r; answers where the scan goes on.
const char* RegisterForm(BoolScan& scan, const char* s, const char* r, const char* semicolon, const char* lineStart) {
  const char* p = r + 8;
  const char* b = static_cast<const char*>(std::memchr(p, 'b', static_cast<size_t>(semicolon - p)));
  u32 reg = 255;
  // Only a 'b' with digits inside the statement names a boolean register; otherwise the
  // register stays unknown and the scan goes on after the word, so that a declaration
  // following on the same line is still found.
  if (b && IsDigit(b[1])) p = NextNumber(b + 1, &reg);
  const char* nameAt = s + 4;
  if (*nameAt) ++nameAt;
  nameAt = SkipToLetter(nameAt);
  const std::string_view name = WordAt(nameAt, true, kBoolNameLimit);
  const u32 offset = lineStart == scan.text ? 0xFFFFFFFFu : static_cast<u32>(lineStart - 1 - scan.text);
  if (!name.empty()) AddBool(scan, name, reg, 1, offset);
  return p;
}

// Occurrences of a name in the text, counting up to 2.
u32 CountUpToTwo(const char* text, const char* name) {
  u32 count = 0;
  for (const char* p = std::strstr(text, name); p && count < 2; p = std::strstr(p + 1, name)) ++count;
  return count;
}

}  // namespace

void GRD_ParseTechniques(const char* text, GRD_EffectEntry* effect) {
  if (!text || !effect) return;
  const char* textEnd = text + std::strlen(text);
  NextFinder vertexShader("VertexShader"), pixelShader("PixelShader"), technique("technique"), flag("COMPIL_FLAG_");
  // Techniques that share the next "VertexShader" share its entry and the end of their flag search.
  const char* lastVertexAt = nullptr;
  const char* lastPixelAt = nullptr;
  bool noVertex = true, noPixel = false;
  std::string vertexEntry, pixelEntry;
  FlagScan flags;
  for (const char* word = technique.From(text); word; word = technique.From(word + 9)) {
    const char* after = word + 9;
    const std::string name(TokenAt(SkipToLetter(after), 63));
    const char* vertexAt = vertexShader.From(after);
    const char* pixelAt = pixelShader.From(after);
    const char* flagsEnd = vertexAt ? vertexAt + 12 : technique.From(after);
    if (!flagsEnd) flagsEnd = textEnd;
    if (vertexAt != lastVertexAt) {
      lastVertexAt = vertexAt;
      noVertex = true;
      vertexEntry.clear();
      if (vertexAt) vertexEntry = EntryAfter(vertexAt + 12, &noVertex);
    }
    if (pixelAt != lastPixelAt) {
      lastPixelAt = pixelAt;
      noPixel = false;
      pixelEntry.clear();
      if (pixelAt) pixelEntry = EntryAfter(pixelAt + 11, &noPixel);
    }
    GRD_TechniqueEntry* entry = GRD_AppendTechnique(effect, name.c_str(), noVertex ? nullptr : vertexEntry.c_str(),
                                                    noPixel ? nullptr : pixelEntry.c_str());
    if (!entry) return;
    flags.Read(flag, after, flagsEnd, entry);
  }
}

void GRD_CollectDefines(const char* text, GRD_EffectEntry* effect) {
  if (!text || !effect) return;
  std::set<std::string_view> defined, used;
  NextFinder define("define "), pragma("pragma"), warning("warning"), error("error");
  // Several '#' on one line share its end, its words and, from the first delimiter on, the
  // tokens an earlier '#' of the line read: each stretch is read once.
  const char* lineEnd = nullptr;
  const char* lastDefinition = nullptr;
  const char* coveredStart = nullptr;
  const char* coveredBreak = nullptr;
  for (const char* hash = std::strchr(text, '#'); hash; hash = std::strchr(hash + 1, '#')) {
    if (!lineEnd || hash >= lineEnd) {
      lineEnd = hash;
      while (*lineEnd && *lineEnd != '\n' && *lineEnd != '\r' && *lineEnd != '/') ++lineEnd;
    }
    const auto onLine = [&](NextFinder& word) {
      const char* at = word.From(hash);
      return at && at < lineEnd;
    };
    std::string_view token;
    if (onLine(define)) {
      const char* definition = define.From(hash);
      if (definition != lastDefinition && NextDirectiveToken(definition + 7, &token)) defined.insert(token);
      lastDefinition = definition;
      continue;
    }
    if (hash[1] == '#' || onLine(pragma) || onLine(warning) || onLine(error)) continue;
    const char* p = hash + 1;
    bool joined = false;
    for (;;) {
      while (*p && *p != '\n' && *p != '\r' && !IsLetter(*p) && *p != '_') {
        if (IsDelimiter(*p) && coveredStart && coveredStart < p && p < coveredBreak) {
          joined = true;
          break;
        }
        ++p;
      }
      if (joined || !*p || *p == '\n' || *p == '\r') break;
      token = TokenAt(p);
      p += token.size();
      if (!IsReserved(token) && !IsGlobalDefine(token)) used.insert(token);
    }
    if (!joined) {
      coveredStart = hash + 1;
      coveredBreak = p;
    }
  }
  u32 position = 0;
  for (const std::string_view name : used) {
    if (defined.count(name)) continue;
    const std::string copy(name);
    if (!GRD_AppendEffectDefine(effect, copy.c_str(), position < GRD_kActiveDefineLimit ? 0 : 1)) return;
    ++position;
  }
}

s32 GRD_ParseBoolParams(GRD_EffectEntry* effect, const char* text) {
  if (!effect || !text) return 1;
  BoolScan scan = {effect, text, 0};
  NextFinder boolWord("bool"), macroWord("M_DECL_BCONST"), lineMacro("M_DECL_BCONST"), lineArray("M_DECL_ARRBCONST"),
      semicolons(";"), registerWord("register");
  const char* lastS = nullptr;
  const char* lineStart = text;
  const char* p = text;
  while (*p) {
    const char* s = Earlier(boolWord.From(p), macroWord.From(p));
    if (!s) break;
    // The start of the line of s, looking back only as far as the previous s.
    const char* q = s;
    while (q > (lastS ? lastS : text) && q[-1] != '\n') --q;
    if (!lastS || q > lastS) lineStart = q;
    lastS = s;
    const char* macro = lineMacro.From(lineStart);
    const char* array = lineArray.From(lineStart);
    const char* semicolon = semicolons.From(s);
    const char* reg = registerWord.From(s);
    const char* next;
    if (array && (macro ? array < macro : Before(array, semicolon))) {
      next = AfterLine(ArrayForm(scan, array));
    } else if (Before(macro, semicolon)) {
      next = AfterLine(MacroForm(scan, macro));
    } else if (reg && semicolon && reg < semicolon) {
      next = RegisterForm(scan, s, reg, semicolon, lineStart);
    } else {
      next = s + 1;
    }
    // Always move on, whatever the forms above consumed.
    p = next > s ? next : AfterLine(s);
  }
  effect->boolParamFilled = static_cast<s32>(effect->boolParamCount);

  effect->boolRegisterMask = 0;
  for (u32 i = 0; i < effect->boolParamCount; ++i) {
    const GRD_BoolParam& param = effect->boolParams[i];
    if (!param.name[0]) continue;
    const u32 uses = CountUpToTwo(text, param.name) + (std::strchr(param.name, '.') ? 1 : 0);
    if (uses <= 1) continue;
    for (u32 r = param.reg; r < 16u && r < u32(param.reg) + param.regCount; ++r)
      effect->boolRegisterMask = static_cast<u16>(effect->boolRegisterMask | (1u << r));
  }
  return 1;
}

void GRD_ParseBoolStruct(GRD_EffectEntry* effect, const char* text, const char* structName, const char* prefix,
                         u32* reg) {
  if (!effect || !text || !structName || !prefix || !reg) return;
  BoolScan scan = {effect, text, 0};
  std::string cut(prefix);
  if (cut.size() > sizeof(GRD_BoolParam::name) - 1) cut.resize(sizeof(GRD_BoolParam::name) - 1);
  ExpandStruct(scan, structName, cut, *reg, 0);
}

void GRD_CopyParsedEffect(GRD_EffectEntry* effect, const GRD_EffectEntry& from) {
  if (!effect) return;
  for (u32 i = 0; i < from.techniqueCount; ++i) {
    const GRD_TechniqueEntry& technique = from.techniques[i];
    GRD_AppendTechnique(effect, technique.name, technique.vertexEntry, technique.pixelEntry);
  }
  for (u32 i = 0; i < from.defineCount; ++i) GRD_AppendEffectDefine(effect, from.defines[i].name, from.defines[i].state);
  if (from.boolParamCount && GRD_GrowArray(effect->boolParams, effect->boolParamCapacity, from.boolParamCount)) {
    std::memcpy(effect->boolParams, from.boolParams, from.boolParamCount * sizeof(GRD_BoolParam));
    effect->boolParamCount = from.boolParamCount;
    effect->boolParamFilled = static_cast<s32>(from.boolParamCount);
  }
}

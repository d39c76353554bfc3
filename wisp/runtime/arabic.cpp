/*
 * Turns Arabic letters into their joined presentation forms and sorts characters into classes for
 * text layout. Create builds one shared instance and publishes it only once both lookup maps are
 * filled from the constant tables; the shaping methods then just read them. ShapeRun walks a run,
 * finds the neighbours of each letter across diacritics and hands them to Shape, which picks one
 * form and reports when a lam has absorbed the alef after it. The character class functions need
 * no instance.
 */
#include "wisp/runtime/arabic.h"

#include <new>

namespace Wisp {

ArabicShaper* ArabicShaper::s_Instance = nullptr;

namespace {

// A 0 means the letter has no such form. Medial comes before initial here, so beh (0x0628) lists
// 0xFE92 ahead of 0xFE91; a row typed in code point order would swap the two.
struct LetterRow {
  char16_t letter, isolated, final, medial, initial;
};

// Presentation forms of Arabic Presentation Forms-A and -B; right-joining letters have
// no medial or initial form.
constexpr LetterRow kLetters[] = {
    {0x0622, 0xFE81, 0xFE82, 0, 0},           {0x0623, 0xFE83, 0xFE84, 0, 0},
    {0x0624, 0xFE85, 0xFE86, 0, 0},           {0x0625, 0xFE87, 0xFE88, 0, 0},
    {0x0626, 0xFE89, 0xFE8A, 0xFE8C, 0xFE8B}, {0x0627, 0xFE8D, 0xFE8E, 0, 0},
    {0x0628, 0xFE8F, 0xFE90, 0xFE92, 0xFE91}, {0x0629, 0xFE93, 0xFE94, 0, 0},
    {0x062A, 0xFE95, 0xFE96, 0xFE98, 0xFE97}, {0x062B, 0xFE99, 0xFE9A, 0xFE9C, 0xFE9B},
    {0x062C, 0xFE9D, 0xFE9E, 0xFEA0, 0xFE9F}, {0x062D, 0xFEA1, 0xFEA2, 0xFEA4, 0xFEA3},
    {0x062E, 0xFEA5, 0xFEA6, 0xFEA8, 0xFEA7}, {0x062F, 0xFEA9, 0xFEAA, 0, 0},
    {0x0630, 0xFEAB, 0xFEAC, 0, 0},           {0x0631, 0xFEAD, 0xFEAE, 0, 0},
    {0x0632, 0xFEAF, 0xFEB0, 0, 0},           {0x0633, 0xFEB1, 0xFEB2, 0xFEB4, 0xFEB3},
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB8, 0xFEB7}, {0x0635, 0xFEB9, 0xFEBA, 0xFEBC, 0xFEBB},
    {0x0636, 0xFEBD, 0xFEBE, 0xFEC0, 0xFEBF}, {0x0637, 0xFEC1, 0xFEC2, 0xFEC4, 0xFEC3},
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC8, 0xFEC7}, {0x0639, 0xFEC9, 0xFECA, 0xFECC, 0xFECB},
    {0x063A, 0xFECD, 0xFECE, 0xFED0, 0xFECF}, {0x0640, 0x0640, 0x0640, 0x0640, 0x0640},
    {0x0641, 0xFED1, 0xFED2, 0xFED4, 0xFED3}, {0x0642, 0xFED5, 0xFED6, 0xFED8, 0xFED7},
    {0x0643, 0xFED9, 0xFEDA, 0xFEDC, 0xFEDB}, {0x0644, 0xFEDD, 0xFEDE, 0xFEE0, 0xFEDF},
    {0x0645, 0xFEE1, 0xFEE2, 0xFEE4, 0xFEE3}, {0x0646, 0xFEE5, 0xFEE6, 0xFEE8, 0xFEE7},
    {0x0647, 0xFEE9, 0xFEEA, 0xFEEC, 0xFEEB}, {0x0648, 0xFEED, 0xFEEE, 0, 0},
    {0x0649, 0xFEEF, 0xFEF0, 0, 0},           {0x064A, 0xFEF1, 0xFEF2, 0xFEF4, 0xFEF3},
    {0x0686, 0xFB7A, 0xFB7B, 0xFB7D, 0xFB7C}, {0x06A9, 0xFB8E, 0xFB8F, 0xFB91, 0xFB90},
    {0x06CC, 0xFBFC, 0xFBFD, 0xFBFF, 0xFBFE},
};
static_assert(sizeof kLetters / sizeof kLetters[0] == 39, "39 letters");

// These fall inside the ranges of IsArabic, so without this list Joins would accept them and the
// letters beside them would take connected forms.
constexpr char16_t kPunctuation[] = {0x060C, 0x061B, 0x061F, 0x066A, 0x066B, 0x066C, 0x066D, 0x06D4, 0xFD3E, 0xFD3F};

constexpr char16_t kLam = 0x0644, kYeh = 0x064A, kHamza = 0x0621;

// Lam followed by the alef: {isolated, final} of the ligature, or 0.
u32 LamAlef(char16_t current, char16_t next) {
  if (current != kLam) return 0;
  switch (next) {
    // The isolated ligature sits in the low half and the final one in the high half, to be split
    // with Low and High.
    case 0x0622: return 0xFEF5 | 0xFEF6u << 16;
    case 0x0623: return 0xFEF7 | 0xFEF8u << 16;
    case 0x0625: return 0xFEF9 | 0xFEFAu << 16;
    case 0x0627: return 0xFEFB | 0xFEFCu << 16;
    default: return 0;
  }
}

char16_t Low(u32 word) { return static_cast<char16_t>(word & 0xFFFF); }
char16_t High(u32 word) { return static_cast<char16_t>(word >> 16); }

}  // namespace

bool IsArabic(char16_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0xFB50 && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}
bool IsArabicDiacritic(char16_t c) { return c >= 0x064B && c <= 0x065F; }
bool IsSentencePunctuation(char16_t c) { return c == '!' || c == '.' || c == '?'; }
// The classes overlap: a space or a parenthesis passes both this test and IsNeutral, so the order
// in which a caller asks matters.
bool IsLeftToRight(char16_t c) { return !IsArabic(c) && !IsSentencePunctuation(c); }
bool IsNeutral(char16_t c) {
  return (c >= 0x0001 && c <= 0x002F) || (c >= 0x003A && c <= 0x003F) || (c >= 0x005B && c <= 0x005D) ||
         (c >= 0x007B && c <= 0x00BF) || (c >= 0x2013 && c <= 0x266B);
}
bool IsBracket(char16_t c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}'; }
char16_t MirrorBracket(char16_t c) {
  switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return c;
  }
}

ArabicShaper* ArabicShaper::Create(HeapOwner* heap) {
  // Once an instance exists, the heap argument is ignored.
  if (s_Instance) return s_Instance;
  void* memory = MemAlloc(&heap, nullptr, sizeof(ArabicShaper), 0, 0);
  if (!memory) return nullptr;
  auto* shaper = new (memory) ArabicShaper(heap);
  if (!shaper->Build()) {
    // Placement new means the destructor has to be run by hand before the memory is freed.
    // s_Instance is still null here, so a later call can try again.
    shaper->~ArabicShaper();
    MemFree(memory);
    return nullptr;
  }
  s_Instance = shaper;
  return shaper;
}

void ArabicShaper::Destroy() {
  if (!s_Instance) return;
  s_Instance->~ArabicShaper();
  MemFree(s_Instance);
  s_Instance = nullptr;
}

bool ArabicShaper::Build() {
  for (const LetterRow& row : kLetters) {
    // For beh this packs 0xFE90FE8F and 0xFE91FE92; Shape and IsDualJoining rely on this layout.
    const Forms forms{row.isolated | u32(row.final) << 16, row.medial | u32(row.initial) << 16};
    if (!m_Letters.Insert(row.letter, forms)) return false;
  }
  for (char16_t c : kPunctuation)
    if (!m_Punctuation.Insert(c, 1)) return false;
  return true;
}

bool ArabicShaper::IsNonJoining(char16_t c) const { return !IsArabic(c) || m_Punctuation.Contains(c); }

bool ArabicShaper::IsDualJoining(char16_t c) const {
  Forms forms;
  // Alef and the other right-joining letters are stored with zeros here, so they fail, as does a
  // character without a row.
  return m_Letters.Find(c, &forms) && Low(forms.medialInitial) && High(forms.medialInitial);
}

char16_t ArabicShaper::Shape(char16_t previous, char16_t current, char16_t next, bool* consumed, char16_t afterNext) const {
  if (consumed) *consumed = false;
  Forms forms;
  // Characters without a row, such as hamza or Latin letters, pass through unchanged.
  if (!m_Letters.Find(current, &forms)) return current;
  const char16_t isolated = Low(forms.isolatedFinal), final = High(forms.isolatedFinal);
  const char16_t medial = Low(forms.medialInitial), initial = High(forms.medialInitial);
  const bool pJoins = Joins(previous), nJoins = Joins(next);
  const bool pDual = IsDualJoining(previous);
  const u32 ligature = LamAlef(current, next);

  // A joining previous character is not enough: it must also connect forward. A last beh is final
  // 0xFE90 after another beh, but isolated 0xFE8F after an alef.
  if (pJoins && !nJoins) return pDual ? final : isolated;
  if (pJoins && nJoins && pDual) {
    // No initial form means the letter cannot connect forward, so the joining next character is
    // disregarded.
    if (!initial) return final;
    if (ligature) {
      if (consumed) *consumed = true;
      return High(ligature);
    }
    // Hamza counts as joining although it has no forms of its own, so yeh would turn medial before
    // it. When nothing joins after the hamza, yeh keeps its final form.
    if (current == kYeh && next == kHamza && !Joins(afterNext)) return final;
    return medial;
  }
  if (nJoins) {
    if (!initial) return isolated;
    if (ligature) {
      if (consumed) *consumed = true;
      return Low(ligature);
    }
    return initial;
  }
  return isolated;
}

// Each input character yields at most one output character, which is why length slots suffice.
// Lam, fatha, alef gives 0xFEFB and the fatha, and returns 2.
u32 ArabicShaper::ShapeRun(const char16_t* text, u32 length, char16_t* out) const {
  u32 written = 0;
  char16_t previous = 0;
  for (u32 i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (IsArabicDiacritic(c)) {
      out[written++] = c;
      continue;
    }
    u32 n = i + 1;
    if (n < length && IsArabicDiacritic(text[n])) ++n;
    const char16_t next = n < length ? text[n] : 0;
    const char16_t afterNext = n + 1 < length ? text[n + 1] : 0;
    bool consumed = false;
    out[written++] = Shape(previous, c, next, &consumed, afterNext);
    previous = c;
    if (consumed) {
      // The alef becomes the previous letter; as it is not dual-joining, the letter after the
      // ligature starts a new connection.
      previous = next;
      for (u32 k = i + 1; k < n; ++k) out[written++] = text[k];  // a diacritic between lam and alef stays
      // The loop's own increment then steps past the alef.
      i = n;
    }
  }
  return written;
}

}  // namespace Wisp

// Arabic shaping: each letter is replaced by the presentation form its neighbours ask
// for (isolated, final, medial, initial), lam and alef join into one ligature; and the
// character classes the text layout uses to order runs.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/orderedmap.h"

namespace Wisp {

bool IsArabic(char16_t c);
bool IsArabicDiacritic(char16_t c);
bool IsSentencePunctuation(char16_t c);
bool IsLeftToRight(char16_t c);
bool IsNeutral(char16_t c);
bool IsBracket(char16_t c);
// The mirror of a bracket; other characters unchanged.
char16_t MirrorBracket(char16_t c);

class ArabicShaper {
 public:
  // Forms of a letter: isolated | final << 16, medial | initial << 16.
  struct Forms {
    u32 isolatedFinal;
    u32 medialInitial;
  };

  // Builds the process-wide table (null on no memory), or gives the one that exists.
  static ArabicShaper* Create(HeapOwner* heap);
  static void Destroy();
  static ArabicShaper* Get() { return s_Instance; }

  // The code unit to show for current between previous (the last non-diacritic before it)
  // and next (skipping one diacritic); afterNext is the character after next. consumed is
  // set when current and next became one ligature.
  char16_t Shape(char16_t previous, char16_t current, char16_t next, bool* consumed, char16_t afterNext = 0) const;
  // Shapes a run the way text layout calls Shape (diacritics are kept and joined across;
  // a consumed alef is dropped). The characters written to out (at most length).
  u32 ShapeRun(const char16_t* text, u32 length, char16_t* out) const;

  bool IsNonJoining(char16_t c) const;
  bool IsDualJoining(char16_t c) const;
  bool Joins(char16_t c) const { return c > 0x20 && !IsNonJoining(c); }

 private:
  explicit ArabicShaper(HeapOwner* heap) : m_Letters(heap), m_Punctuation(heap) {}
  bool Build();

  OrderedMap<char16_t, Forms> m_Letters;
  OrderedMap<char16_t, u8> m_Punctuation;
  static ArabicShaper* s_Instance;
};

}  // namespace Wisp

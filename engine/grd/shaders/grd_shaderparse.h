// The text scans that fill an effect entry from its expanded source: techniques with their
// entry functions and compile flags, the defines that select permutations, and the boolean
// constants with their registers. They recognise fixed words, not the shading language:
// tokens are runs of characters other than NUL, tab, line breaks, space and "(),;{}".
#pragma once

#include "keel/core/types.h"

struct GRD_EffectEntry;

// The first this many defines of an effect start active; later ones start inactive.
inline constexpr u32 GRD_kActiveDefineLimit = 52;
// Structure members expand at most this deep (a structure holding itself stops there).
inline constexpr u32 GRD_kMaxBoolStructDepth = 16;
// At most this many boolean parameters and structure expansions per effect.
inline constexpr u32 GRD_kMaxBoolParams = 4096;
inline constexpr u32 GRD_kMaxBoolStructExpansions = 4096;

// Appends one technique per occurrence of "technique": its name (at most 63 characters), its
// vertex entry (none without a later "VertexShader" or for "pnull"), its pixel entry ("" when
// no "PixelShader" follows, none for "pnull") and its "COMPIL_FLAG_SIGNTEX" (hexadecimal) and
// "COMPIL_FLAG_REGCOUNT" (decimal) values found before the end of its "VertexShader" (or the
// next "technique" when it has none).
void GRD_ParseTechniques(const char* text, GRD_EffectEntry* effect);

// Appends the names the directive lines use, in byte order: not reserved words, not names of
// the global define tables, not names the text gives a value with "#define".
void GRD_CollectDefines(const char* text, GRD_EffectEntry* effect);

// Fills the boolean parameter table from "M_DECL_BCONST", "M_DECL_ARRBCONST" and
// 'bool name : register(bN)' declarations, and sets the bool register mask: bits of the
// registers (0 to 15) of parameters named again elsewhere in the text. Answers 1.
s32 GRD_ParseBoolParams(GRD_EffectEntry* effect, const char* text);

// Adds one boolean per "bool" or "M_BOOL" member of the structure declared in the text
// ("prefix.member", nested members likewise), from *reg on; *reg ends after the last one.
// A structure whose name occurs before its "struct" line adds nothing.
void GRD_ParseBoolStruct(GRD_EffectEntry* effect, const char* text, const char* structName, const char* prefix,
                         u32* reg);

// Copies what the scan parses (technique names and entries, defines with their states, and
// the boolean parameters) from the same effect of an earlier run.
void GRD_CopyParsedEffect(GRD_EffectEntry* effect, const GRD_EffectEntry& from);

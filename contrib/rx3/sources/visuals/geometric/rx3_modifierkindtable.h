// The geometry modifiers' kind table as the geometric file reader reaches it: the kinds a
// geometric file's modifier rows name and the factory that makes each. The table and the
// modifiers are implemented in sources/visuals/modifiers/.
// Threads: built and released by the renderer's start-up and shutdown; read while loading.
#pragma once

#include "keel/core/types.h"

class DataFileHeader;
class RX3_GeometryModifier;
class StreamReader;

constexpr u32 RX3_kModifierKindCount = 11;
// Builds the table once (renderer start-up); later calls do nothing.
void RX3_InitModifierKinds();
// Releases every factory (renderer shutdown).
void RX3_ReleaseModifierKinds();
// A new modifier read from the stream by the kind's factory; none for kinds without an
// implementation, ids without an entry, a table not built, or a record that does not hold
// together.
RX3_GeometryModifier* RX3_CreateModifier(StreamReader& reader, const DataFileHeader& header, u32 kind);
// The kind's name ("Skin"...); null for id 7, ids past the table or a table not built.
const char* RX3_GetModifierKindName(u32 kind);
// Whether the kind's records can be read (ids 1, 2 and 3).
bool RX3_IsModifierKindImplemented(u32 kind);

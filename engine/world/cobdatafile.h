// The COB (collision map, engine type 20) data file as its loader reads it and the data
// tool writes it. After the 32-byte data-file header and the common modifier header come,
// 32- and 16-bit values byte-swapped when the file is big-endian (data-file header
// short 0 = 1), the fields below; "version" is the modifier's data version (the data-file
// header's version in the current common-header form, the common header's own in the
// older form):
//
//   u32 reserved                   versions 1 to 26, skipped
//   u32 geometry key               always (the null key 0: no geometry)
//   u32 game-material library key  always
//   u32 second material library    versions 3 and above
//   u16 map type                   versions 2 and above (else 0)
//   u16 reserved                   versions 2 to 26, skipped
//   u32 crossable bits             versions 26 and above (else 0)
//   navigation block               versions 4 to 26: the rest of the payload, when any:
//     u32 zone count, then per zone a u32 byte count and the zone's bytes (the data the
//     cells point into), then the static navigation cells (u16 count and the cells, their
//     form by version: engine/types/navcells.h); bytes after the cells are not read
//
// Header only, no dependencies beyond the basic types, so tools can share it.
#pragma once

#include "keel/core/types.h"

namespace cobfile {

constexpr u32 kEngineType = 20;
constexpr u32 kResourceType = 16;  // index in the resource-type table (tag "COB")
constexpr u32 kNewestVersion = 27;

constexpr bool HasLeadingReserved(u32 version) { return version >= 1 && version <= 26; }
constexpr bool HasSecondMaterials(u32 version) { return version >= 3; }
constexpr bool HasMapType(u32 version) { return version >= 2; }
constexpr bool HasTypeReserved(u32 version) { return version >= 2 && version <= 26; }
constexpr bool HasCrossable(u32 version) { return version >= 26; }
constexpr bool HasLegacyNavigation(u32 version) { return version >= 4 && version <= 26; }

// The fields of one file.
struct Fields {
  u32 geometryKey = 0;
  u32 materialKey = 0;
  u32 secondMaterialKey = 0;
  u16 mapType = 0;
  u32 crossable = 0;
};

// The bytes the fields take for a version (without any legacy navigation block).
constexpr u32 FieldBytes(u32 version) {
  return (HasLeadingReserved(version) ? 4 : 0) + 8 + (HasSecondMaterials(version) ? 4 : 0) +
         (HasMapType(version) ? 2 : 0) + (HasTypeReserved(version) ? 2 : 0) + (HasCrossable(version) ? 4 : 0);
}

}  // namespace cobfile

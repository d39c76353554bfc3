// Reading a light from the light payload of a data file (versions 0 to 35): the light's
// fields, its type record and its probe part, with the conversions of older versions.
#pragma once

#include "keel/core/types.h"

class DataFileHeader;
class RX3_Light;
class StreamReader;

// The newest payload version read.
constexpr u32 kRX3LightLoadMaxVersion = 35;

// Reads the payload at the reader's position into the light (after the data-file and common
// modifier headers), requests its textures through the resource loader, then sets its
// pending mode and builds its bounding volume. False, with an error naming key, for a
// version above 35, a type above 14 or a payload that ends before the probe part; a probe
// part cut short or past its limits is reported and the light keeps what was read.
bool LoadLight(RX3_Light& light, StreamReader& reader, DataFileHeader* header, u32 key);

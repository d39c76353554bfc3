// The sound engine's container records, as the engine reads them:
// - the container list (data kind 7): the u32 version (0 to 6), the child count, from version 1
//   a u16 of flags, from version 2 the play mode; in random mode (1) the cumulative u16 weights
//   and, from version 3, the repeat-rule byte; in switch mode (2) the variable id, from
//   version 6 the follow word, then one value byte per child. The children are the file's
//   reference table, entry i for child i ({key, state, kind}).
// - the sound variables file (kind 8): the u32 version (0 or 1), the u16 variable count, per
//   variable {u32 version 0 to 3, u16 id, u32 scope, value count byte, name and 4 bytes, per
//   value one byte and its name, version 2 one more word}, then 4 bytes. Names are written as
//   zeros. Either byte order.
// - the cluster definition (kind 11): the u32 version (0 or 1), the variable id, the maximum, the
//   f32 movement threshold, the row count, then per row {u32 word, u32 entry count, per entry
//   {u32 rise, u32 fall}}. The entries' sounds are the reference table, numbered over all rows.
//
// The pack tool's step: a text description (".wtx") whose first statement is one of these:
//   containerlist VERSION MODE     a container list; then
//     flags F                      the stored flags
//     weights W0 W1 ...            random mode: the cumulative weights, one per child
//     repeat RULE                  random mode: the repeat rule
//     switch ID FOLLOW V0 V1 ...   switch mode: the variable, the follow word, one value per child
//     child KEY KIND               the next child (a key of 0 leaves the slot empty)
//   soundvariables VERSION         a sound variables file; then
//     variable ID SCOPE V0 V1 ...  a variable (record version 3) and its values, the default first
//   clusterdata VERSION VARIABLE MAXIMUM THRESHOLD   a cluster definition; then
//     row WORD                     the next row (one per variant value, in the variable's order)
//     entry RISE FALL KEY KIND     the row's next level and its sound (a key of 0: none)
#pragma once

#include <array>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct ContainerListDesc {
  u32 version = 6;
  bool bigEndian = false;
  u32 childCount = 0;
  u16 flags = 0;
  u32 playMode = 0;
  std::vector<u16> weights;  // cumulative, random mode
  u8 repeatRule = 0;
  u16 variableId = 0xFFFF;
  u32 follow = 0;
  std::vector<u8> switchValues;  // switch mode, one per child
  std::vector<std::array<u32, 3>> references;  // {key, state, kind}
};

std::vector<u8> WriteContainerList(const ContainerListDesc& list);

struct SoundVariableDesc {
  u32 version = 3;
  u16 id = 0;
  u32 scope = 0;
  std::vector<u8> values;  // the first is the default
};

struct SoundVariablesFileDesc {
  u32 version = 1;
  bool bigEndian = false;
  std::vector<SoundVariableDesc> variables;
};

std::vector<u8> WriteSoundVariablesFile(const SoundVariablesFileDesc& file);

struct ClusterEntryDesc {
  u32 rise = 0;
  u32 fall = 0;
};

struct ClusterRowDesc {
  u32 word = 0;
  std::vector<ClusterEntryDesc> entries;
};

struct ClusterDataDesc {
  u32 version = 1;
  bool bigEndian = false;
  u32 variableId = 0xFFFF;
  u32 maximum = 20;
  f32 movementThreshold = 0.001f;
  std::vector<ClusterRowDesc> rows;
  std::vector<std::array<u32, 3>> references;  // {key, state, kind}, one per entry over all rows
};

std::vector<u8> WriteClusterData(const ClusterDataDesc& cluster);

bool IsContainerSource(const std::string& source);
// Compiles the description into its record under key. False with a message naming the line
// when the description has an error.
bool CompileContainerSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                            std::string* error);

}  // namespace pack

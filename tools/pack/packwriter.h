// The writer side of big files (.bf) and compressed big files (.bfz): lays out
// files, tables and (for .bfz) stored blocks with the records the readers use.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "keel/core/types.h"

namespace pack {

struct PackFile {
  std::string name;  // relative path with '/' separators
  u32 key = 0;       // 0: derived from the name (KeyOfName)
  std::vector<u8> data;
  bool deleted = false;  // written as a deleted (.bfz) or unused (.bf) entry
};

struct PackOptions {
  u32 method = 1;           // .bfz: 1, 2, 4 to 7 or 8
  u32 blockSize = 65536;    // .bfz: uncompressed bytes per block
  bool withNames = true;    // .bfz: write the 96-byte names after each file page
  u32 configKey = 0;        // key of the configuration file, 0 for none
  u32 entriesPerPage = 1024;
  u32 version = 0;          // 0: 4 for .bf, 5 for .bfz
  u32 lzmaPreset = 6;       // method 8: the encoder's preset, 0 (fastest) to 9
  // WriteDataFolder: called with each packed file (compiled from its source) before its pack is
  // written, so that a test can alter the bytes the program will read.
  std::function<void(PackFile&)> alterPacked;
};

// First byte of the virtual stream of a .bfz (position 0 is never mapped).
constexpr u64 kStreamStart = 16;

// "0x" followed by 8 hex digits at the start of the file name gives the key; otherwise the
// CRC-32 of the lower-cased path with '\' separators (never 0).
u32 KeyOfName(const std::string& relativePath);

// The name with its last extension (from the last '.') replaced by extension ("" drops it).
std::string ReplaceExtension(const std::string& name, const std::string& extension);

// Stores one block by method (the stored bytes the reader checks and expands). False for
// methods 3 and unknown ones, or when the compressor fails.
bool StoreBlock(u32 method, const u8* data, u32 size, std::vector<u8>& stored, u32 lzmaPreset = 6);

// Every regular file below folder, by sorted relative path.
bool CollectFolder(const std::string& folder, std::vector<PackFile>& files, std::string* error);

bool WriteBigFile(const std::string& path, const std::vector<PackFile>& files, const PackOptions& options,
                  std::string* error);
bool WriteCompressedBigFile(const std::string& path, const std::vector<PackFile>& files,
                            const PackOptions& options, std::string* error);

// A payload being written in either byte order.
struct OrderedBytes {
  bool big = false;
  std::vector<u8> data;

  void U16(u32 v) {
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<u8>(big ? v >> (8 * (1 - i)) : v >> (8 * i)));
  }
  void U32(u32 v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(big ? v >> (8 * (3 - i)) : v >> (8 * i)));
  }
  void F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const u8*>(p);
    data.insert(data.end(), b, b + n);
  }
  void Zeros(size_t n) { data.insert(data.end(), n, 0); }
  // The common header of a modifier file: its mark, header version, modifier flags, engine
  // type, id and a zero word.
  void ModifierHeader(u32 flags, u32 type, u32 id, u32 version = 4);
};

// A resource file: the 32-byte data-file header (payload size, type tag, version, no reference
// table, short 0 marking a big-endian payload) followed by the payload.
std::vector<u8> WithDataFileHeader(u32 tag, u32 version, const std::vector<u8>& payload, bool bigEndian = false);
// Appends a reference table of 12-byte entries {key, state, third word} (always little-endian)
// to a file made by WithDataFileHeader and records its size in the header.
void AppendReferenceTable(std::vector<u8>& file, const std::vector<std::array<u32, 3>>& entries);

// Writes a data folder (created when missing) from a source folder: "data.inf" is copied, and every
// sub-folder X becomes the pack X.lin.bfz of its files (CollectFolder), written with the options'
// method and block size. A file ending in ".cfg" is a configuration text: it is stored behind its
// data-file header (type "CFG_"), and the first one of a pack (by path) gives the pack's
// configuration key. A file ending in ".scs" is a script source: it becomes a script model
// under the source's key, with its track records (CompileScriptSource). A file ending in ".wtx" is a world
// data description: it becomes one world data file under the source's key (CompileWorldSource), or one
// visual, multi-material or material-set file when it describes one of those (CompileVisualSource), or
// one skeleton data file (CompileSkeletonDataSource), or an object table's object list or shape table
// (CompileTableSource), or a clip or an animation modifier file (CompileAnimSource), or an action, an action
// kit or an actions modifier file (CompileActionSource), or a State object, a state kit or a playlist
// (CompileStateSource), or a sound descriptor (CompileSoundDescriptorSource), or a mix definition or micro
// configuration (CompileMixSource), or a curve (CompileCurveSource), or a sound bank (CompileSoundBankSource), or a
// logic graph (CompileTrellisGraphSource), or a trail generator (CompileTrailSource), or a track set (CompileEventTrackSetSource), or a text-list
// modifier, or a dialog list with its text entries (CompileTextListSource).
// A file ending in ".wsc" is a wave source (EncodeWaveSource), one ending in ".ssc" a sound source: a wave, a
// sound descriptor, a sound bank, a sound-bank modifier file, a sound-linker file or its linker data
// (CompileSoundSource). "SoundHeaders.bin" is
// written beside "data.inf" with the header parts of the waves that ask for it (a count of 0 when none do).
// Packs of an earlier run that the source no longer has are removed.
bool WriteDataFolder(const std::string& source, const std::string& output, const PackOptions& options,
                     std::string* error);

}  // namespace pack

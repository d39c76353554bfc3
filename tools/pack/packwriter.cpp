// Pack writer: .bf archives keep files whole with a folder tree; .bfz archives
// cut the files' concatenation into blocks stored by the chosen method.
#include "tools/pack/packwriter.h"
#include "tools/pack/actionsource.h"
#include "tools/pack/animsource.h"
#include "tools/pack/containerwriter.h"
#include "tools/pack/curvewriter.h"
#include "tools/pack/effectsource.h"
#include "tools/pack/eventtrackwriter.h"
#include "tools/pack/mixwriter.h"
#include "tools/pack/navsource.h"
#include "tools/pack/particlesource.h"
#include "tools/pack/physicssource.h"
#include "tools/pack/scriptsource.h"
#include "tools/pack/skeletondatawriter.h"
#include "tools/pack/soundconfigwriter.h"
#include "tools/pack/soundwriter.h"
#include "tools/pack/statesource.h"
#include "tools/pack/tablewriter.h"
#include "tools/pack/textlistsource.h"
#include "tools/pack/wspsource.h"
#include "tools/pack/trailsource.h"
#include "tools/pack/trellisgraphwriter.h"
#include "tools/pack/hostfilesource.h"
#include "tools/pack/moviesource.h"
#include "tools/pack/videosource.h"
#include "tools/pack/waveencoder.h"
#include "tools/pack/visualsource.h"
#include "tools/pack/worldsource.h"

#include <lzma.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/base/containers/crc.h"
#include "engine/base/stream/datafile.h"
#include "engine/filesys/devices/bigfileformat.h"
#include "engine/filesys/devices/blockcodec.h"
#include "engine/world/worldformat.h"

namespace pack {

// Builds the two archive formats from lists of files held in memory, and drives the build of a
// whole data folder. WriteDataFolder collects each pack folder, runs its sources through the
// compiler that fits them and hands the results to WriteCompressedBigFile, while WriteBigFile
// makes the uncompressed kind. Both writers assemble the archive in an Output buffer: a blank
// header first, then the data, then chained pages of records, and last the finished header copied
// over the blank one. Files are found by key, so the rules of KeyOf and KeyOfName decide what a
// reader can reach.
void OrderedBytes::ModifierHeader(u32 flags, u32 type, u32 id, u32 version) {
  U32(worldfile::kModifierHeaderMagic);
  U16(version);
  U32(flags);
  U16(type);
  U16(id);
  U32(0);
}
namespace {

// Returns false in every case, so a caller can set the message and leave in one return statement;
// error may be null when no message is wanted.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The archive as it grows in memory. Nothing reaches the disk before Save, so Size is also the
// file offset of the next byte put, and the writers record it as the position of blocks, files and
// pages.
class Output {
 public:
  void Put(const void* data, size_t size) {
    const u8* p = static_cast<const u8*>(data);
    m_Bytes.insert(m_Bytes.end(), p, p + size);
  }
  void PutZeros(size_t size) { m_Bytes.resize(m_Bytes.size() + size, 0); }
  u64 Size() const { return m_Bytes.size(); }
  // The pointer holds only until the next Put or PutZeros, which may move the buffer.
  u8* At(u64 position) { return m_Bytes.data() + position; }
  bool Save(const std::string& path, std::string* error) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(error, "cannot create " + path);
    out.write(reinterpret_cast<const char*>(m_Bytes.data()), static_cast<std::streamsize>(m_Bytes.size()));
    return out.good() || Fail(error, "cannot write " + path);
  }

 private:
  std::vector<u8> m_Bytes;
};

// Compresses one block with the LZO variant of the method number; StoreBlock passes only 4 to 7,
// so the default case is 7. On success stored holds exactly the compressed bytes, on failure its
// content is of no use.
bool StoreLzo(u32 method, const u8* data, u32 size, std::vector<u8>& stored) {
  // The library must be initialised before any other call; the static does it once and keeps the
  // result for later blocks.
  static const bool ready = lzo_init() == LZO_E_OK;
  if (!ready) return false;
  // The 999 variant needs the largest work memory of the four, so one size serves them all.
  std::vector<u8> work(LZO1X_999_MEM_COMPRESS);
  // LZO's worst case for data that does not compress. The compressors take no output limit, so a
  // smaller buffer could be overrun: 65536 bytes of input need 65536 + 4096 + 67 = 69699.
  stored.resize(size + size / 16 + 64 + 3);
  lzo_uint produced = stored.size();
  int result;
  switch (method) {
    case 4: result = lzo1x_1_compress(data, size, stored.data(), &produced, work.data()); break;
    case 5: result = lzo1x_1_11_compress(data, size, stored.data(), &produced, work.data()); break;
    case 6: result = lzo1x_1_15_compress(data, size, stored.data(), &produced, work.data()); break;
    default: result = lzo1x_999_compress(data, size, stored.data(), &produced, work.data()); break;
  }
  if (result != LZO_E_OK) return false;
  stored.resize(produced);
  return true;
}

// Stores a block as the encoded LZMA properties followed by the raw LZMA1 stream, with no
// container around it. A decoder needs those properties first, as they carry the dictionary size
// and the literal and position settings.
bool StoreLzma(const u8* data, u32 size, std::vector<u8>& stored, u32 preset) {
  lzma_options_lzma options;
  // The preset call returns true on failure, unlike the other calls here, which return a status
  // code. Presets above 9 are taken as 9.
  if (lzma_lzma_preset(&options, std::min<u32>(preset, 9))) return false;
  // A dictionary larger than the block gains nothing and costs the decoder memory, so it shrinks
  // to the block's size, but not below the library's minimum. This must come before the properties
  // are encoded, or they would state another size than the stream was made with.
  options.dict_size = std::max<u32>(LZMA_DICT_SIZE_MIN, std::min<u32>(options.dict_size, size));
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  stored.resize(kLzmaPropertyBytes + size + size / 2 + 1024);
  if (lzma_properties_encode(&filters[0], stored.data()) != LZMA_OK) return false;
  // The encoder appends at outPos and moves it forward, so starting after the properties keeps
  // them, and the final outPos is the total stored size.
  size_t outPos = kLzmaPropertyBytes;
  if (lzma_raw_buffer_encode(filters, nullptr, data, size, stored.data(), &outPos, stored.size()) != LZMA_OK)
    return false;
  stored.resize(outPos);
  return true;
}

std::string Leaf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Fills a fixed-size name field. A name that does not fit is cut to size - 1 bytes, so the field
// still ends in a zero: "abcdef" in a field of 4 becomes "abc". The bytes after the name are
// zeroed, so equal input gives equal archives.
void CopyName(char* to, size_t size, const std::string& name) {
  std::memset(to, 0, size);
  std::memcpy(to, name.data(), std::min(name.size(), size - 1));
}

// A key of 0 in a PackFile means that none was given, and the name decides instead.
u32 KeyOf(const PackFile& file) { return file.key ? file.key : KeyOfName(file.name); }

std::string KeyText(u32 key) {
  // Two characters of prefix, eight digits and the closing zero.
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08X", key);
  return text;
}

}  // namespace

// The extension is appended as given, so it must bring its own dot: "a/b.wtx" with ".nav" gives
// "a/b.nav". A name without a dot just gets the extension added.
std::string ReplaceExtension(const std::string& name, const std::string& extension) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

// Derives a key in one of two ways. A leaf name that starts with 0x and eight hex digits states
// its key itself, whatever follows and whatever folder it is in: "maps/0x0000ABCD.nav" has the key
// 0xABCD. Any other name is keyed by the checksum of its whole relative path, extension included.
u32 KeyOfName(const std::string& relativePath) {
  const std::string leaf = Leaf(relativePath);
  if (leaf.size() >= 10 && leaf[0] == '0' && (leaf[1] == 'x' || leaf[1] == 'X') &&
      std::all_of(leaf.begin() + 2, leaf.begin() + 10, [](char c) { return std::isxdigit(static_cast<u8>(c)); }))
    return static_cast<u32>(std::strtoul(leaf.substr(2, 8).c_str(), nullptr, 16));
  std::string text = relativePath;
  // Letter case and slash direction must not change the key, so "UI/Menu.cfg" is hashed as
  // "ui\menu.cfg".
  for (char& c : text) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<u8>(c)));
  const u32 key = CRC32::Bytes(text.data(), static_cast<u32>(text.size()));
  // A checksum of 0 becomes 1, since KeyOf reads 0 as no key given.
  return key ? key : 1;
}

// Replaces stored with the block's stored form. False means that the method number is unknown or
// that its codec failed; the caller cannot tell which.
bool StoreBlock(u32 method, const u8* data, u32 size, std::vector<u8>& stored, u32 lzmaPreset) {
  switch (method) {
    case kBlockMethodCopy:
      stored.assign(data, data + size);
      return true;
    case kBlockMethodInvert:
      stored.resize(size);
      // Inverting twice gives the input back, so a reader undoes this with the same step.
      for (u32 i = 0; i < size; ++i) stored[i] = static_cast<u8>(~data[i]);
      return true;
    case 4:
    case 5:
    case 6:
    case 7:
      return StoreLzo(method, data, size, stored);
    case kBlockMethodLzma:
      return StoreLzma(data, size, stored, lzmaPreset);
    default:
      return false;
  }
}

// Appends every regular file below folder to files, without clearing it, named by its path
// relative to folder with forward slashes; WriteBigFile splits folders at those slashes. On
// failure, files may already hold some of the entries.
bool CollectFolder(const std::string& folder, std::vector<PackFile>& files, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).generic_string());
  if (ec) return Fail(error, "cannot list " + folder);
  // A directory is listed in no fixed order. Sorting makes the pack's layout, and the choice of
  // the first .cfg in WriteDataFolder, the same on each run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::ifstream in(fs::path(folder) / name, std::ios::binary);
    if (!in) return Fail(error, "cannot read " + name);
    PackFile file;
    file.name = name;
    file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(file));
  }
  return true;
}

// Writes the uncompressed archive: header, file contents, pages of file entries, pages of folder
// entries. Folders form a tree through parent, first subfolder and next sibling indices, and the
// files of a folder form a chain through word84.
bool WriteBigFile(const std::string& path, const std::vector<PackFile>& files, const PackOptions& options,
                  std::string* error) {
  if (options.entriesPerPage == 0) return Fail(error, "pages need at least one entry");
  // Folders from the names' paths; folder 0 is the root.
  std::vector<BigFileFolderEntry> folders(1);
  // Maps a folder's full path to its index in folders; the empty path is the root, so files
  // without a slash land in folder 0.
  std::map<std::string, u32> folderIndex{{"", 0}};
  // Appends folder index at the end of a chain of siblings that starts at first.
  auto link = [&folders](u32& first, u32 index) {
    if (first == kBigFileNoIndex) {
      first = index;
      return;
    }
    u32 at = first;
    while (folders[at].nextSibling != kBigFileNoIndex) at = folders[at].nextSibling;
    folders[at].nextSibling = index;
  };
  auto none = [](BigFileFolderEntry& f) { f.parent = f.firstSubfolder = f.nextSibling = f.firstFile = kBigFileNoIndex; };
  none(folders[0]);
  std::vector<u32> fileFolder(files.size(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string parent;
    size_t from = 0;
    // Takes one folder level per slash. For "a/b/c.txt" the passes see the paths "a" and "a/b",
    // and from is 0 and then 2, so path.substr(from) yields the folder's own names "a" and "b".
    // With no folders made before, they get indices 1 and 2, and the file goes to folder 2.
    for (size_t slash; (slash = files[i].name.find('/', from)) != std::string::npos; from = slash + 1) {
      const std::string path = files[i].name.substr(0, slash);
      // The current size is the index the folder will have once pushed. When the path is already
      // known, emplace changes nothing and no folder is added.
      auto [it, added] = folderIndex.emplace(path, static_cast<u32>(folders.size()));
      if (added) {
        BigFileFolderEntry f{};
        none(f);
        CopyName(f.name, sizeof(f.name), path.substr(from));
        // The parent is already in the map, because the pass before this one added or found it.
        f.parent = folderIndex[parent];
        folders.push_back(f);
        const u32 index = it->second;
        // Must follow the push_back: link gets a reference into folders, which growing the vector
        // would leave dangling.
        link(folders[f.parent].firstSubfolder, index);
      }
      parent = path;
    }
    fileFolder[i] = folderIndex[parent];
  }

  Output out;
  BigFileHeader header{};
  // Keeps the header's place at offset 0. Its page positions and counts are known only at the end,
  // when the finished header is copied over this one.
  out.Put(&header, sizeof(header));
  std::vector<BigFileEntry> entries(files.size());
  // The last file of each folder so far, so that a file joins its folder's chain without walking
  // it.
  std::vector<u32> lastFileOfFolder(folders.size(), kBigFileNoIndex);
  for (size_t i = 0; i < files.size(); ++i) {
    BigFileEntry& e = entries[i];
    CopyName(e.name, sizeof(e.name), Leaf(files[i].name));
    e.key = KeyOf(files[i]);
    e.size = static_cast<u32>(files[i].data.size());
    e.word84 = kBigFileNoIndex;  // next file of the same folder
    if (files[i].deleted) {
      // A deleted file keeps its entry with name, key and size, but gets no data and joins no
      // folder chain.
      e.indexWord = 0xFFFFFFFFu;
      continue;
    }
    const u64 position = out.Size();
    // Positions are 64 bits wide but stored as two 32-bit halves, here and in the page headers.
    e.positionHigh = static_cast<u32>(position >> 32);
    e.positionLow = static_cast<u32>(position);
    out.Put(files[i].data.data(), files[i].data.size());
    const u32 folder = fileFolder[i];
    e.indexWord = folder;
    // The first live file of a folder is entered in the folder itself; each later one is entered
    // in the file before it.
    if (lastFileOfFolder[folder] == kBigFileNoIndex) {
      folders[folder].firstFile = static_cast<u32>(i);
    } else {
      entries[lastFileOfFolder[folder]].word84 = static_cast<u32>(i);
    }
    lastFileOfFolder[folder] = static_cast<u32>(i);
  }
  // Writes count records as a chain of pages and returns the offset of the first page. With 2
  // entries per page, 5 records make pages of 2, 2 and 1; the last page is short, not padded.
  auto writePages = [&](const void* records, size_t count, size_t size, u32* pageCount) {
    const u64 first = out.Size();
    *pageCount = 0;
    for (size_t at = 0; at < count; at += options.entriesPerPage) {
      const u32 n = static_cast<u32>(std::min<size_t>(options.entriesPerPage, count - at));
      // Pages follow each other directly, so the next one starts after this page's header and
      // records. It is worked out before the header is put, while Size still is this page's own
      // start; 0 ends the chain.
      const u64 next = at + n < count ? out.Size() + sizeof(BigFilePageHeader) + n * size : 0;
      const BigFilePageHeader page{n, static_cast<u32>(next >> 32), static_cast<u32>(next)};
      out.Put(&page, sizeof(page));
      out.Put(static_cast<const u8*>(records) + at * size, n * size);
      ++*pageCount;
    }
    return first;
  };
  // The records are copied into the buffer here, so all positions and chain links must be final by
  // now.
  const u64 firstFilePage = writePages(entries.data(), entries.size(), sizeof(BigFileEntry), &header.filePageCount);
  const u64 firstFolderPage =
      writePages(folders.data(), folders.size(), sizeof(BigFileFolderEntry), &header.folderPageCount);
  header.magic = kBigFileMagic;
  header.version = options.version ? options.version : 4;
  header.firstFilePageHigh = static_cast<u32>(firstFilePage >> 32);
  header.firstFilePageLow = static_cast<u32>(firstFilePage);
  header.firstFolderPageHigh = static_cast<u32>(firstFolderPage >> 32);
  header.firstFolderPageLow = static_cast<u32>(firstFolderPage);
  header.fileCapacity = static_cast<u32>(files.size());
  header.folderCapacity = static_cast<u32>(folders.size());
  // Deleted files count too, as they keep their entries.
  header.fileCount = static_cast<u32>(files.size());
  header.configKey = options.configKey;
  std::memcpy(out.At(0), &header, sizeof(header));
  return out.Save(path, error);
}

// Writes the block-compressed archive. The live files are joined into one stream, which is cut
// into blocks without regard to file borders, so a block may hold several files and a file may
// span several blocks. Pages of file entries and then of block entries follow the blocks.
bool WriteCompressedBigFile(const std::string& path, const std::vector<PackFile>& files,
                            const PackOptions& options, std::string* error) {
  if (options.entriesPerPage == 0) return Fail(error, "pages need at least one entry");
  if (options.blockSize == 0) return Fail(error, "the block size must not be 0");
  // The reader's read buffers hold one and a half blocks.
  const u32 readBuffer = static_cast<u32>(static_cast<f32>(options.blockSize) * 1.5f);

  std::vector<u8> stream;
  std::vector<CompressedFileEntry> entries(files.size());
  // One fixed-size field per file, in the order of entries, so that a page's names can be written
  // as one run.
  std::vector<char> names(files.size() * kCompressedNameSize, 0);
  for (size_t i = 0; i < files.size(); ++i) {
    CompressedFileEntry& e = entries[i];
    e.key = KeyOf(files[i]);
    e.size = files[i].data.size();
    CopyName(&names[i * kCompressedNameSize], kCompressedNameSize, files[i].name);
    if (files[i].deleted) {
      e.position = kDeletedPosition;
      continue;
    }
    // A position in the uncompressed stream, counted from kStreamStart, not an offset in the
    // archive. With blocks of 100 bytes and files of 60 and 70, the second file is at kStreamStart
    // + 60 and takes the last 40 bytes of block 0 and the first 30 of block 1.
    e.position = kStreamStart + stream.size();
    stream.insert(stream.end(), files[i].data.begin(), files[i].data.end());
  }

  Output out;
  CompressedBigFileHeader header{};
  out.Put(&header, sizeof(header));
  std::vector<CompressedBlockEntry> blocks;
  std::vector<u8> stored;
  for (u64 at = 0; at < stream.size(); at += options.blockSize) {
    const u32 size = static_cast<u32>(std::min<u64>(options.blockSize, stream.size() - at));
    if (!StoreBlock(options.method, stream.data() + at, size, stored, options.lzmaPreset))
      return Fail(error, "method " + std::to_string(options.method) + " cannot store blocks");
    // Data that does not compress can grow when stored. With a block size of 100, a block may take
    // up to 150 bytes; beyond that the build stops rather than write an archive its reader could
    // not load.
    if (stored.size() > readBuffer)
      return Fail(error, "a stored block is larger than the reader's read buffer; use a larger block size");
    CompressedBlockEntry b{};
    // start places the block in the uncompressed stream, on the same scale as the files'
    // positions, while filePosition is its offset in the archive. A reader goes from the first to
    // the second through this entry.
    b.start = kStreamStart + at;
    b.filePosition = out.Size();
    // Taken over the stored bytes, so a block can be checked before it is decompressed.
    b.checksum = BlockCrc32(stored.data(), static_cast<u32>(stored.size()));
    b.uncompressedSize = size;
    b.storedSize = static_cast<u32>(stored.size());
    blocks.push_back(b);
    out.Put(stored.data(), stored.size());
  }

  const u32 perPage = options.entriesPerPage;
  header.firstFilePage = out.Size();
  for (size_t at = 0; at < entries.size(); at += perPage) {
    const u32 n = static_cast<u32>(std::min<size_t>(perPage, entries.size() - at));
    // A page holds its header, its n entries and then, if asked for, the n names as a separate
    // run. The size must count the names too, or the next page's offset would point into them.
    const u64 pageBytes = sizeof(CompressedPageHeader) + n * (sizeof(CompressedFileEntry) +
                                                               (options.withNames ? kCompressedNameSize : 0));
    const CompressedPageHeader page{n, 0, at + n < entries.size() ? out.Size() + pageBytes : 0};
    out.Put(&page, sizeof(page));
    out.Put(&entries[at], n * sizeof(CompressedFileEntry));
    if (options.withNames) out.Put(&names[at * kCompressedNameSize], n * kCompressedNameSize);
    ++header.filePageCount;
  }
  header.firstBlockPage = out.Size();
  for (size_t at = 0; at < blocks.size(); at += perPage) {
    // Same paging as for the files, but block entries have no names.
    const u32 n = static_cast<u32>(std::min<size_t>(perPage, blocks.size() - at));
    const u64 pageBytes = sizeof(CompressedPageHeader) + n * sizeof(CompressedBlockEntry);
    const CompressedPageHeader page{n, 0, at + n < blocks.size() ? out.Size() + pageBytes : 0};
    out.Put(&page, sizeof(page));
    out.Put(&blocks[at], n * sizeof(CompressedBlockEntry));
    ++header.blockPageCount;
  }
  header.magic = kBigFileMagic;
  header.version = options.version ? options.version : kCompressedMinVersion;
  header.method = options.method;
  header.blockSize = options.blockSize;
  header.fileCapacity = static_cast<u32>(entries.size());
  header.fileCount = static_cast<u32>(entries.size());
  header.blockCount = static_cast<u32>(blocks.size());
  header.configKey = options.configKey;
  std::memcpy(out.At(0), &header, sizeof(header));
  return out.Save(path, error);
}

// Puts the eight-word data file header in front of payload. Only the mark depends on bigEndian;
// the payload is copied as it is, so the caller must already have it in that byte order.
std::vector<u8> WithDataFileHeader(u32 tag, u32 version, const std::vector<u8>& payload, bool bigEndian) {
  // Short 0 is the low half of the last word on file.
  const u32 mark = bigEndian ? worldfile::kBigEndianMark : 0u;
  // Word 1 is the payload's size. Word 2, at byte 8, is the size of the reference table and stays
  // 0 unless AppendReferenceTable sets it.
  const u32 words[8] = {0, static_cast<u32>(payload.size()), 0, 0, 0, tag, version, mark};
  static_assert(sizeof(words) == DataFileHeader::kSize);
  std::vector<u8> file(DataFileHeader::kSize + payload.size());
  std::memcpy(file.data(), words, sizeof(words));
  // An empty vector's data pointer may be null, which memcpy must not be given even for 0 bytes.
  if (!payload.empty()) std::memcpy(file.data() + DataFileHeader::kSize, payload.data(), payload.size());
  return file;
}

// Adds the reference table behind the payload of a file made by WithDataFileHeader. The file must
// already have its header, and the payload must be complete. Call it once per file: the size at
// byte 8 is overwritten, not added to, so a second table would not be counted.
void AppendReferenceTable(std::vector<u8>& file, const std::vector<std::array<u32, 3>>& entries) {
  const u32 tableSize = static_cast<u32>(entries.size() * DataFileHeader::kRefEntrySize);
  std::memcpy(&file[8], &tableSize, 4);
  for (const auto& entry : entries)
    for (u32 w : entry)
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<u8>(w >> (8 * i)));
}

// Builds one .lin.bfz per folder directly below source, plus data.inf and SoundHeaders.bin. It
// stops at the first error and leaves what it has written by then, so a failed run can leave new
// packs beside old ones.
bool WriteDataFolder(const std::string& source, const std::string& output, const PackOptions& options,
                     std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path info = fs::path(source) / "data.inf";
  if (!fs::is_regular_file(info, ec)) return Fail(error, "no data.inf in " + source);
  std::vector<std::string> packs;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory()) packs.push_back(it->path().filename().string());
  if (ec) return Fail(error, "cannot list " + source);
  // The search for outdated packs below is a binary search and needs this order.
  std::sort(packs.begin(), packs.end());

  fs::create_directories(output, ec);
  if (ec) return Fail(error, "cannot create " + output);
  // Packs left by an earlier run whose source folder is gone.
  for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t dot = name.find('.');
    // Only files ending in exactly the suffix this function writes are removed, and only when no
    // source folder has the name before it; other files in output are left alone.
    if (it->is_regular_file() && dot != std::string::npos && name.substr(dot) == ".lin.bfz" &&
        !std::binary_search(packs.begin(), packs.end(), name.substr(0, dot)))
      fs::remove(it->path(), ec);
  }
  fs::copy_file(info, fs::path(output) / "data.inf", fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(error, "cannot write data.inf in " + output);

  const u32 configTag = ResourceTag("CFG_");
  const u32 configVersion = GetResourceTypeVersion(ResourceTypeTable::FindTag(configTag));
  // Shared by all packs: the wave and sound compilers of each get it, and it is written once after
  // the last pack.
  SoundHeaderRecords soundHeaders;
  for (const std::string& pack : packs) {
    std::vector<PackFile> files;
    if (!CollectFolder((fs::path(source) / pack).string(), files, error)) return false;
    PackOptions packOptions = options;
    // The key comes from the pack's own .cfg files, never from the caller's options or the pack
    // before. The first one in name order is taken; a pack without any keeps 0.
    packOptions.configKey = 0;
    for (PackFile& file : files) {
      const size_t dot = file.name.rfind('.');
      if (dot == std::string::npos || file.name.substr(dot) != ".cfg") continue;
      // Wrapped here, before the compile loop, which then passes .cfg files through as plain
      // files.
      file.data = WithDataFileHeader(configTag, configVersion, file.data);
      if (!packOptions.configKey) packOptions.configKey = KeyOf(file);
    }
    // Two files named by one key would leave only one of them reachable in the pack.
    std::map<u32, const std::string*> keyOwners;
    for (const PackFile& file : files) {
      // Differing names can still meet in one key, for example "UI/a.cfg" and "ui/A.cfg" on a
      // case-sensitive disk, or two leaf names that state the same hex key.
      const auto [owner, added] = keyOwners.emplace(KeyOf(file), &file.name);
      if (!added)
        return Fail(error,
                    pack + ": " + *owner->second + " and " + file.name + " share the key " + KeyText(KeyOf(file)));
    }
    // Script sources become a script model and its track records; the model keeps the
    // source's key.
    std::vector<PackFile> packed;
    for (PackFile& file : files) {
      const size_t dot = file.name.rfind('.');
      // A copy, so file.data stays whole for the plain files moved into packed and for the
      // navigation step, which looks things up in files.
      const std::string text(file.data.begin(), file.data.end());
      if (dot != std::string::npos && file.name.substr(dot) == ".wtx") {
        // The kind of a .wtx is told by its text, and the first test that accepts it wins, so the
        // order matters if two tests could accept the same text. What no test claims is compiled
        // as a world, whose compiler then has to report the error.
        const bool compiled = IsVisualSource(text)   ? CompileVisualSource(text, file.name, KeyOf(file), packed, error)
                              : IsAnimSource(text) ? CompileAnimSource(text, file.name, KeyOf(file), packed, error)
                              : IsActionSource(text) ? CompileActionSource(text, file.name, KeyOf(file), packed, error)
                              : IsSkeletonDataSource(text)
                                  ? CompileSkeletonDataSource(text, file.name, KeyOf(file), packed, error)
                              : IsTableSource(text) ? CompileTableSource(text, file.name, KeyOf(file), packed, error)
                              : IsEffectSource(text) ? CompileEffectSource(text, file.name, KeyOf(file), packed, error)
                              : IsTrailSource(text) ? CompileTrailSource(text, file.name, KeyOf(file), packed, error)
                              : IsParticleSource(text)
                                  ? CompileParticleSource(text, file.name, KeyOf(file), packed, error)
                              : IsPhysicsSource(text) ? CompilePhysicsSource(text, file.name, KeyOf(file), packed, error)
                              : IsStateSource(text) ? CompileStateSource(text, file.name, KeyOf(file), packed, error)
                              : IsSoundDescriptorSource(text)
                                  ? CompileSoundDescriptorSource(text, file.name, KeyOf(file), packed, error)
                              : IsMixSource(text) ? CompileMixSource(text, file.name, KeyOf(file), packed, error)
                              : IsCurveSource(text) ? CompileCurveSource(text, file.name, KeyOf(file), packed, error)
                              : IsSoundBankSource(text) ? CompileSoundBankSource(text, file.name, KeyOf(file), packed, error)
                              : IsSoundConfigSource(text) ? CompileSoundConfigSource(text, file.name, KeyOf(file), packed, error)
                              : IsContainerSource(text) ? CompileContainerSource(text, file.name, KeyOf(file), packed, error)
                              : IsTrellisGraphSource(text)
                                  ? CompileTrellisGraphSource(text, file.name, KeyOf(file), packed, error)
                              : IsTextListSource(text) ? CompileTextListSource(text, file.name, KeyOf(file), packed, error)
                              : IsWspSource(text) ? CompileWspSource(text, file.name, KeyOf(file), packed, error)
                              : IsEventTrackSetSource(text)
                                  ? CompileEventTrackSetSource(text, file.name, KeyOf(file), packed, error)
                                  : CompileWorldSource(text, file.name, KeyOf(file), packed, error);
        if (!compiled) return false;
        continue;
      }
      if (IsNavSourceName(file.name)) {
        // Gets the source list, not packed, because it reads the ground and world descriptions as
        // text. A .wtx is never moved out of files, so it is found whether it sorts before or
        // after the navigation source.
        if (!CompileNavSource(text, file.name, KeyOf(file), files, packed, error)) return false;
        continue;
      }
      if (dot != std::string::npos &&
          (file.name.substr(dot) == ".hfs" || file.name.substr(dot) == ".has" || file.name.substr(dot) == ".hkm")) {
        if (!CompileHostFileSource(text, file.name, KeyOf(file), packed, error)) return false;
        continue;
      }
      if (dot != std::string::npos && file.name.substr(dot) == ".uis") {
        if (!CompileMovieSource(text, file.name, KeyOf(file), packed, error)) return false;
        continue;
      }
      if (dot != std::string::npos && file.name.substr(dot) == ".vsc") {
        if (!EncodeVideoSource(text, file.name, KeyOf(file), packed, error)) return false;
        continue;
      }
      if (dot != std::string::npos && file.name.substr(dot) == ".wsc") {
        if (!EncodeWaveSource(text, file.name, KeyOf(file), packed, error, &soundHeaders)) return false;
        continue;
      }
      if (dot != std::string::npos && file.name.substr(dot) == ".ssc") {
        if (!CompileSoundSource(text, file.name, KeyOf(file), packed, &soundHeaders, error)) return false;
        continue;
      }
      // Any extension not handled above goes into the pack unchanged. Moving the file empties its
      // entry in files, which is why this is done only for files that are not compiled.
      if (dot == std::string::npos || file.name.substr(dot) != ".scs") {
        packed.push_back(std::move(file));
        continue;
      }
      if (!CompileScriptSource(text, file.name, KeyOf(file), packed, error)) return false;
    }
    // The compilers append their results in the order of the sources, under names of their own, so
    // the list is sorted again to put the pack in name order.
    std::sort(packed.begin(), packed.end(), [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
    // Runs on the finished, sorted list, so the hook sees compiled files just before they are
    // stored, and a name it changes does not move the file.
    if (options.alterPacked)
      for (PackFile& file : packed) options.alterPacked(file);
    files = std::move(packed);
    if (!WriteCompressedBigFile((fs::path(output) / (pack + ".lin.bfz")).string(), files, packOptions, error))
      return false;
  }
  // The header parts of the waves that asked for it, beside "data.inf" (no records: a count of
  // 0), so that the sound engine reads a wave's header without opening its pack entry.
  const std::vector<u8> headers = WriteSoundHeaders(soundHeaders);
  // Written even when no wave asked for it, so an older file does not survive with records of
  // waves that are gone.
  Output out;
  out.Put(headers.data(), headers.size());
  return out.Save((fs::path(output) / "SoundHeaders.bin").string(), error);
}

}  // namespace pack

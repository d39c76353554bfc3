/*
 * Gathers a movie's bytes, checks its header and walks its tags, filling a table of characters and
 * queues of work for each frame. Data comes whole through LoadFromMemory or LoadBuiltIn, or in
 * chunks through ReceiveDataCopy and then FinishData; for a movie both routes lead to ParseHeader,
 * which finds where the tags start. ProcessTag waits for that, and RunFrame repeats it until a
 * frame ends. Two cursors share the buffer: m_ScanPosition runs ahead to count loaded frames,
 * while m_Reader carries the tags out. Characters and queued tags refer to the buffer by pointer
 * or offset, so it must neither move nor go away while they are in use.
 */
#include "wisp/core/movieclip.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace Wisp {

namespace {

// These bytes precede the frame rectangle: the signature starts at 0 and the declared length fills
// bytes 4 to 7.
constexpr u32 kMovieHeaderBytes = 8;
// Movie kinds of the tag codes that define characters.
s32 MovieCharacterKind(s32 code) {
  // Codes of one kind can differ in layout, so ReadDefinition also stores the code in tagCode. A
  // result of -1 tells ProcessTag that the code defines no character.
  switch (code) {
    case 2: case 22: case 32: case 67: case 80: case 83: return Character::kShape;
    case 6: case 20: case 21: case 35: case 36: case 199: case 243: case 245: case 246: case 254:
      return Character::kBitmap;
    case 7: case 34: return Character::kButton;
    case 48: case 75: return Character::kFont;
    case 11: case 33: return Character::kText;
    case 14: case 248: return Character::kSound;
    case 39: return Character::kSprite;
    case 46: case 68: case 81: case 84: return Character::kMorph;
    case 37: return Character::kEditText;
    case 250: return Character::kHostGradient;
    case 247: return Character::kHostObject;
    default: return -1;
  }
}

bool MovieStartsWith(const u8* data, u32 length, const char* text) {
  const u32 n = static_cast<u32>(std::strlen(text));
  return data && length >= n && std::memcmp(data, text, n) == 0;
}

u32 MovieDeclaredLength(const u8* data) {
  // Little-endian: bytes 10 02 00 00 (hex) give 0x210, or 528. The caller must have at least 8
  // bytes. The last byte is made unsigned first, so a value of 0x80 or more is not shifted into an
  // int's sign bit.
  return data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<u32>(data[7]) << 24);
}

}  // namespace

MovieClip::MovieClip() = default;

MovieClip::~MovieClip() { Unload(); }

void MovieClip::Unload() {
  for (Character*& head : m_Buckets) {
    while (head) {
      // The successor is read first because ReleaseCharacter deletes the node; passing true
      // releases characters still in use as well.
      Character* next = head->next;
      ReleaseCharacter(head, true);
      head = next;
    }
  }
  m_Fonts.clear();
  m_Exports.clear();
  FreeLoadBuffers();
  m_Owned.reset();
  // m_Data may have pointed into m_Owned or m_Content, both of which are gone by now.
  m_Data = nullptr;
  m_Capacity = m_Filled = 0;
  m_DeclaredLength = -1;
  m_ExpectedTotal = -1;
  m_ContentKind = -1;
  m_HeaderFilled = 0;
  m_LastLoadedFrame = -1;
  m_CurrentFrame = -1;
  m_AtEnd = false;
  // Only the bits describing the load are reset; others, such as kLibraryMode, outlive the unload.
  m_Flags = (m_Flags & ~(kHeaderParsed | kIsMovie | kCompressed | kVerified | kHeaderValidated | kGathering)) | kFreeData;
}

void MovieClip::FreeLoadBuffers() {
  m_FirstChunk.clear();
  // clear() alone would keep the vector's capacity, so the memory is asked back separately.
  m_FirstChunk.shrink_to_fit();
  m_Content.clear();
  m_Content.shrink_to_fit();
}

bool MovieClip::CheckContainer(const u8* data, u32 length) {
  if (!data || length < 8 || !MovieStartsWith(data, length, "UEF")) return false;
  // The declared length counts the 8 leading bytes too. With 500 of 600 declared bytes the answer
  // is true on these first tests alone; with 500 of 500 the 492 bytes after them must also form a
  // valid header.
  const u32 declared = MovieDeclaredLength(data);
  if (declared < 8) return false;
  if (length != declared) return true;  // still arriving
  if (declared < 21) return false;
  return IsValidMovieHeader(data + 8, length - 8);
}

bool MovieClip::AttachData(const u8* data, u32 length, bool owned) {
  if (owned) {
    // The copy has one extra zero byte that m_Filled and m_Capacity do not count. A null buffer is
    // reported as error -2.
    m_Owned.reset(new (std::nothrow) u8[static_cast<size_t>(length) + 1]);
    if (!m_Owned) {
      m_ErrorState = -2;
      return false;
    }
    std::memcpy(m_Owned.get(), data, length);
    m_Owned[length] = 0;
    m_Data = m_Owned.get();
    m_Flags |= kFreeData;
  } else {
    // A borrowed buffer must outlive its use by the clip, since characters keep pointers into it.
    m_Data = data;
    m_Flags &= ~kFreeData;
  }
  m_Capacity = m_Filled = length;
  m_Reader.Set(m_Data, this, kMovieHeaderBytes, length, kMovieHeaderBytes);
  return true;
}

bool MovieClip::LoadFromMemory(const u8* data, u32 length, u32 mode) {
  // A declared length beyond the bytes given would have the reader run past the caller's
  // buffer: such data is refused like a bad container.
  if (!CheckContainer(data, length) || MovieDeclaredLength(data) > length) {
    m_ErrorState = -1;
    return false;
  }
  m_Flags |= kIsMovie;
  m_ContentKind = 1;
  const u32 declared = MovieDeclaredLength(data);
  m_DeclaredLength = static_cast<s32>(declared);
  std::memcpy(m_Header, data, kMovieHeaderBytes);
  m_HeaderFilled = kMovieHeaderBytes;
  // Only the declared bytes are attached, so anything after them is ignored. A nonzero mode makes
  // the clip keep its own copy.
  if (!AttachData(data, declared, mode != 0)) return false;
  ChooseSandbox(ReadUseNetwork(m_Data + 8, declared - 8));
  // Marks the container check as done, so a later FinishData does not repeat it.
  m_Flags |= kVerified;
  ParseHeader();
  return m_ErrorState == 0;
}

bool MovieClip::LoadBuiltIn(const u8* data, u32 length) {
  if (!data || length < kMovieHeaderBytes) {
    m_ErrorState = -1;
    return false;
  }
  std::memcpy(m_Header, data, kMovieHeaderBytes);
  m_HeaderFilled = kMovieHeaderBytes;
  u32 declared = MovieDeclaredLength(data);
  // CheckContainer is not called on this path, so the length is cut to fit: 1000 declared with 800
  // given becomes 800, which keeps the reader inside the buffer.
  if (declared > length) declared = length;
  m_DeclaredLength = static_cast<s32>(declared);
  m_Flags |= kIsMovie | kVerified;
  m_ContentKind = 1;
  if (!AttachData(data, declared, false)) return false;
  ParseHeader();
  return m_ErrorState == 0;
}

s32 MovieClip::ClassifyContent() {
  // Once decided, the kind stays until Unload; -1 means more bytes are needed.
  if (m_ContentKind >= 0) return m_ContentKind;
  const u8* data = m_FirstChunk.data();
  const u32 n = static_cast<u32>(m_FirstChunk.size());
  if (m_LoaderKind == 0) {
    if (n < 3) return -1;
    // The "<?" test overrides the other three, so data opening as XML becomes kind 0 even if
    // IsMovieOrXml accepts it.
    if ((MovieStartsWith(data, n, "UEF") || IsMovieOrXml(data, n) || IsCompressedMovie(data, n)) &&
        !MovieStartsWith(data, n, "<?")) {
      // 27 is the 8 leading bytes plus the 19 that ReadUseNetwork needs, so the sandbox choice can
      // be made from the first gathered block.
      if (n < 27) return -1;
      if (IsCompressedMovie(data, n)) m_Flags |= kCompressed;
      std::memcpy(m_Header, data, 4);
      m_HeaderFilled = 4;
      m_Flags |= kIsMovie;
      m_ContentKind = 1;
    } else {
      m_Flags &= ~kIsMovie;
      m_ContentKind = 0;
    }
  } else if (m_LoaderKind == 1) {
    // Kind 1 alone does not make a movie: the movie paths also test kIsMovie, which this branch
    // does not set.
    m_ContentKind = 1;
  } else {
    // Request bit 0x80 forces kind 0 without looking at the data.
    m_ContentKind = (m_RequestFlags & 0x80) ? 0 : IsOtherContent(data, n) ? 2 : 0;
  }
  return m_ContentKind;
}

bool MovieClip::ReceiveDataCopy(const u8* chunk, u32 length, u32* suggested) {
  if (suggested) *suggested = 8192;
  if (!chunk && length) return false;
  // Chunks pile up in m_FirstChunk until the kind is known and the buffer can be set up; the flag
  // keeps later chunks on this path until then.
  if (m_ContentKind < 0 || (m_Flags & kGathering)) {
    m_Flags |= kGathering;
    m_FirstChunk.insert(m_FirstChunk.end(), chunk, chunk + length);
    if (ClassifyContent() < 0) {
      if (suggested) *suggested = 1;
      return true;
    }
    // Without request bit 0x80, content that is no movie is handled as kind 2, whatever
    // ClassifyContent made of it.
    if (m_ContentKind == 0 && !(m_RequestFlags & 0x80)) m_ContentKind = 2;
    if (m_ContentKind == 1 && (m_Flags & kIsMovie)) {
      if (m_FirstChunk.size() < 10) return true;
      if (m_Flags & kCompressed) {
        m_Errors.push_back(1);  // compressed movies are refused, never inflated
        return false;
      }
      const u32 declared = MovieDeclaredLength(m_FirstChunk.data());
      if (declared < 8) {
        m_ErrorState = -1;
        return false;
      }
      std::memcpy(m_Header, m_FirstChunk.data(), kMovieHeaderBytes);
      m_HeaderFilled = kMovieHeaderBytes;
      m_DeclaredLength = static_cast<s32>(declared);
      // The buffer gets its full size at once and is never regrown, so pointers that characters
      // keep into it hold while later chunks arrive.
      m_Owned.reset(new (std::nothrow) u8[static_cast<size_t>(declared) + 2]);
      if (!m_Owned) {
        m_ErrorState = -2;
        return false;
      }
      m_Capacity = declared + 2;
      m_Data = m_Owned.get();
      m_Flags |= kFreeData;
      // Bytes beyond the declared length are dropped.
      m_Filled = static_cast<u32>(m_FirstChunk.size()) < declared ? static_cast<u32>(m_FirstChunk.size()) : declared;
      std::memcpy(m_Owned.get(), m_FirstChunk.data(), m_Filled);
      m_Reader.Set(m_Data, this, kMovieHeaderBytes, declared, kMovieHeaderBytes);
      // From here on, chunks are appended straight to m_Owned by the code further down.
      m_Flags &= ~kGathering;
      m_FirstChunk.clear();
      if (m_Filled > 26) ChooseSandbox(ReadUseNetwork(m_Data + 8, m_Filled - 8));
      ParseHeader();
      return m_ErrorState == 0;
    }
    // Other kinds: what was gathered becomes the content.
    m_Flags &= ~kGathering;
    m_Content.swap(m_FirstChunk);
    m_FirstChunk.clear();
    return true;
  }
  if (m_ContentKind == 1 && (m_Flags & kIsMovie)) {
    // With 1000 bytes declared and 900 held, a chunk of 300 adds only 100; once the movie is full,
    // room is 0 and later bytes are ignored.
    const u32 room = m_Filled < static_cast<u32>(m_DeclaredLength) ? static_cast<u32>(m_DeclaredLength) - m_Filled : 0;
    const u32 take = length < room ? length : room;
    if (take) std::memcpy(m_Owned.get() + m_Filled, chunk, take);
    m_Filled += take;
    // Called for each chunk, so the header is parsed as soon as it fits and the count of loaded
    // frames keeps up with the data.
    ParseHeader();
    return m_ErrorState == 0;
  }
  m_Content.insert(m_Content.end(), chunk, chunk + length);
  return true;
}

u32 MovieClip::ReceiveData(const u8* chunk, u32 length) {
  u32 suggested = 0;
  // A result of 0 can mean failure as well as nothing more to fetch.
  if (!ReceiveDataCopy(chunk, length, &suggested)) return 0;
  if (m_ContentKind < 0 || (m_Flags & kGathering)) return 1;
  const u32 have = (m_Flags & kIsMovie) ? m_Filled : static_cast<u32>(m_Content.size());
  // With 5000 bytes expected and 3000 held, the answer is 2000.
  if (m_ExpectedTotal >= 0) return static_cast<u32>(m_ExpectedTotal) > have ? static_cast<u32>(m_ExpectedTotal) - have : 0;
  return suggested;
}

void MovieClip::FinishData() {
  if (m_Flags & kGathering) {
    // Fewer bytes than classification wanted: what arrived is decided now.
    m_Flags &= ~kGathering;
    // A stream that stopped before 27 bytes never had kIsMovie set by ClassifyContent, so even one
    // with a movie signature ends here as kind 0.
    if (m_ContentKind < 0) m_ContentKind = (m_Flags & kIsMovie) ? 1 : 0;
    if (!(m_Flags & kIsMovie)) m_Content.swap(m_FirstChunk);
  }
  if (m_ContentKind == 0 || m_ContentKind == 2) {
    // The pointer is taken only now because appending to m_Content could move its storage.
    m_Data = m_Content.data();
    m_Filled = static_cast<u32>(m_Content.size());
    m_Reader.Set(m_Data, this, 0, m_Filled, -1);
  }
  if ((m_Flags & kIsMovie) && !(m_Flags & kVerified)) {
    if (!m_Data || !CheckContainer(m_Data, m_Filled)) m_ErrorState = -1;
    m_Flags |= kVerified;
  }
  if (m_Flags & kIsMovie) ParseHeader();
}

void MovieClip::ParseHeader() {
  // May be called again at any stage of loading: the two flags make validation and parsing happen
  // once, and an earlier error stops all further work.
  if (!(m_Flags & kIsMovie) || !m_Data || m_Filled <= 20 || m_ErrorState) return;
  if (!(m_Flags & kHeaderValidated)) {
    // The rectangle's size varies with its bit widths, so a throwaway reader measures it first;
    // the 4 skipped bytes are the frame rate and frame count.
    BitReader probe(m_Data, kMovieHeaderBytes, m_Filled);
    Rect frame;
    probe.ReadRect(frame);
    probe.Skip(4);
    // A frame rectangle that has not fully arrived waits for more bytes.
    if (probe.Overrun() && !IsFullyLoaded()) return;
    if (!IsValidMovieHeader(m_Data + kMovieHeaderBytes, m_Filled - kMovieHeaderBytes)) {
      m_ErrorState = -1;
      return;
    }
    m_Flags |= kHeaderValidated;
  }
  if (!(m_Flags & kHeaderParsed)) {
    BitReader header(m_Data, kMovieHeaderBytes, m_Filled);
    header.ReadRect(m_FrameRect);
    m_FrameRate = static_cast<u32>(header.ReadU16()) << 8;
    // Milliseconds per frame from a 16.16 rate: 12 frames a second is 786432, and 65536000 /
    // 786432 gives 83. A rate of 0 would divide by zero, so it gets 1.
    m_FrameDuration = m_FrameRate ? 65536000u / m_FrameRate : 1;
    m_FrameCount = header.ReadU16();
    m_TagsStart = header.Position();
    m_ScanPosition = m_TagsStart;
    // Done once, inside the guard; repeating it for a later chunk would send ProcessTag back to
    // the first tag.
    m_Reader.SetPosition(m_TagsStart);
    m_CurrentFrame = -1;
    m_Flags |= kHeaderParsed;
  }
  if (IsFullyLoaded()) {
    m_LastLoadedFrame = kAllFramesLoaded;
    return;
  }
  // A separate reader looks ahead from where the last scan stopped, leaving m_Reader where
  // ProcessTag needs it.
  StreamReader scan(m_Data, this, m_ScanPosition, m_DeclaredLength, kMovieHeaderBytes);
  for (;;) {
    const s32 code = scan.ReadTagHeader(m_Filled);
    // m_ScanPosition still points at this tag, so the next call tries it again with more bytes.
    if (code == -1) break;
    if (code < 0) {
      m_Aborted = true;
      break;
    }
    scan.ToTagEnd();
    m_ScanPosition = scan.Position();
    // Code 1 ends a frame. The count starts at -1, so the first one makes frame 0 available.
    if (code == 1) ++m_LastLoadedFrame;
    if (code == 0) break;
  }
}

s32 MovieClip::ReadUseNetwork(const u8* afterSignature, u32 length) {
  // Looks only at the first tag after the header. The result is 1 or 0 for the bit, -1 for too few
  // bytes and -2 when the data ends before the tag's body.
  if (!afterSignature || length < 19) return -1;
  BitReader reader(afterSignature, 0, length);
  Rect frame;
  reader.ReadRect(frame);
  reader.Skip(4);
  const u32 word = reader.ReadU16();
  // The low six bits hold a short length and the rest the code: 0x1144 is code 69 with length 4. A
  // length of 63 means a 4-byte length follows.
  if ((word & 0x3F) == 63) reader.Skip(4);
  if (reader.Remaining() < 1) return -2;
  if ((word >> 6) != 69) return 0;
  return (reader.ReadU8() & 1) ? 1 : 0;
}

u32 MovieClip::ChooseSandbox(s32 useNetwork) {
  if (m_OriginKind != 2) return 3;
  // The negative results of ReadUseNetwork count as no network use.
  return useNetwork == 1 ? 2 : 1;
}

Character* MovieClip::DefineCharacter(u16 id) {
  // The low six bits choose one of 64 chains, so ids 5, 69 and 133 share one. The reference lets
  // the new node replace the chain's head below.
  Character*& head = m_Buckets[id & 0x3F];
  for (Character* c = head; c; c = c->next)
    if (c->id == id) return nullptr;  // the first definition wins
  Character* c = new (std::nothrow) Character();
  if (!c) return nullptr;
  c->id = id;
  c->root = this;
  c->next = head;
  head = c;
  return c;
}

Character* MovieClip::FindCharacter(u16 id) const {
  // An alias with no target yet gives null, just like an unknown id, and so does a chain still on
  // an alias after 16 steps.
  for (Character* c = m_Buckets[id & 0x3F]; c; c = c->next) {
    if (c->id != id) continue;
    // An alias stands for a character of another root; a chain of them ends within 16 steps.
    for (u32 hops = 0; c && c->kind == Character::kImportAlias && hops < 16; ++hops) c = c->aliasOf;
    return c && c->kind == Character::kImportAlias ? nullptr : c;
  }
  return nullptr;
}

void MovieClip::ReleaseCharacter(Character* character, bool force) {
  if (!character || (!force && character->useCount)) return;
  Character*& head = m_Buckets[character->id & 0x3F];
  // Walking the links rather than the nodes lets the first node of a chain be unlinked like any
  // other.
  for (Character** link = &head; *link; link = &(*link)->next) {
    if (*link == character) {
      *link = character->next;
      break;
    }
  }
  // Both lists hold plain pointers, so entries left behind would have FindFont and FindExport read
  // a deleted character.
  for (auto* list : {&m_Fonts, &m_Exports})
    for (size_t i = 0; i < list->size();)
      if ((*list)[i] == character) list->erase(list->begin() + static_cast<long>(i)); else ++i;
  delete character;
}

u32 MovieClip::CharacterCount() const {
  u32 n = 0;
  for (const Character* head : m_Buckets)
    for (const Character* c = head; c; c = c->next) ++n;
  return n;
}

Character* MovieClip::FindFont(const char* name, u32 style) const {
  if (!name) return nullptr;
  // The key is a style byte followed by the name, built as ReadDefinition builds it for
  // RegisterFont: style 0x42 and "Sans" give byte 0x62, then "Sans". Style bits outside 0x43 are
  // ignored.
  std::string key(1, static_cast<char>((style & 0x43) | 0x20));
  key += name;
  for (Character* font : m_Fonts)
    if (font->fontKey == key) return font;
  return nullptr;
}

Character* MovieClip::FindExport(const char* name) const {
  if (!name) return nullptr;
  for (Character* c : m_Exports)
    if (c->exportName == name) return c;
  return nullptr;
}

void MovieClip::RegisterFont(Character* font, const char* name, u32 nameLength, u32 style) {
  std::string key(1, static_cast<char>(style));
  // The name comes straight from the tag without a terminator, so its length must be passed.
  key.append(name, nameLength);
  for (Character* other : m_Fonts)
    if (other->fontKey == key) return;  // the first font of a name and style stays
  font->fontKey = key;
  m_Fonts.push_back(font);
}

const char* MovieClip::MatchLocale() {
  // Consumes the list from m_Reader, so the caller must already have read the fields before it.
  // The first match wins, ignoring case; null means none.
  const u32 count = m_Reader.ReadU16();
  for (u32 i = 0; i < count && !m_Reader.Overrun(); ++i) {
    const char* locale = m_Reader.ReadStringInPlace();
    const char* font = m_Reader.ReadStringInPlace();
    if (!locale || !font) return nullptr;
    if (strcasecmp(locale, m_Locale.c_str()) == 0) return font;
  }
  return nullptr;
}

void MovieClip::RequestHostFont(u16, const char* name) {
  // Without a host font service the request is recorded; the host glue answers it.
  if (name) m_RequestedFonts.emplace_back(name);
}

u32 MovieClip::FindTagListEnd(u32 position) const {
  // Uses its own reader, so playback is not disturbed. The result is the offset just past the
  // closing tag of code 0, or 0 if the filled bytes hold none.
  StreamReader scan(m_Data, nullptr, position, m_Filled, -1);
  for (;;) {
    const s32 code = scan.ReadTagHeader(m_Filled);
    if (code < 0) return 0;
    scan.ToTagEnd();
    if (code == 0) return scan.Position();
  }
}

s32 MovieClip::ReadDefinition(s32 code) {
  StreamReader& r = m_Reader;
  const s32 kind = MovieCharacterKind(code);
  if (kind >= 0) {
    // ProcessTag has already consumed the tag header, so the reader stands at the id that opens
    // each definition.
    const u16 id = r.ReadU16();
    if (code == 251 || code == 252 || code == 253) return 0;  // host fonts: handled by the caller
    Character* c = DefineCharacter(id);
    // Null also covers a failed allocation; either way the rest of the tag is left for ProcessTag
    // to skip.
    if (!c) return 0;  // a second definition of an id is ignored
    c->kind = static_cast<u8>(kind);
    c->tagCode = static_cast<u8>(code);
    switch (kind) {
      case Character::kShape:
      case Character::kText:
      case Character::kEditText: {
        r.ReadRect(c->bounds);
        if (code == 67 || code == 80 || code == 83) {
          Rect edges;
          // Read only to move past it; the values are not kept.
          r.ReadRect(edges);
          if (code == 83) r.Skip(1);
        }
        break;
      }
      case Character::kMorph: {
        r.ReadRect(c->bounds);
        r.ReadRect(c->endBounds);
        if (code != 46) {
          Rect edges;
          r.ReadRect(edges);
          r.ReadRect(edges);
          if (code == 84) r.Skip(1);
        }
        break;
      }
      case Character::kButton:
        if (code == 34) c->flag = r.ReadU8() ? 1 : 0;
        break;
      case Character::kSprite:
        // The sprite's own tags are not read here; data and length, set below, cover them.
        c->frameCount = r.ReadU16();
        break;
      case Character::kSound:
        if (code == 14) r.Skip(5);
        break;
      case Character::kFont: {
        c->fontFlags = r.ReadU8();
        c->language = r.ReadU8();
        if (!c->language) c->language = 1;
        const u32 nameLength = r.ReadU8();
        const u32 have = r.TagRemaining();
        // A name length of 40 with 12 bytes left in the tag is cut to 12, so the key never takes
        // in bytes of the next tag.
        const u32 n = nameLength < have ? nameLength : have;
        RegisterFont(c, reinterpret_cast<const char*>(r.Data() + r.Position()), n, 0x20 + (c->fontFlags & 0x43));
        r.Skip(n);
        c->glyphCount = r.ReadU16();
        break;
      }
      case Character::kBitmap:
        // In this kind, codes from 243 up carry a size and a host name; the lower codes are left
        // undecoded.
        if (code >= 243) {
          c->width = r.ReadU16();
          c->height = r.ReadU16();
          const char* name = r.ReadStringInPlace();
          c->hostName = name ? name : "";
        }
        break;
      case Character::kHostGradient: {
        const u32 flags = r.ReadU8();
        const u32 count = r.ReadU8();
        r.Skip(3);
        c->gradientFlags = static_cast<u8>(flags & 0x0F);
        // Entries the tag does not supply keep this value.
        for (u32 i = 0; i < 16; ++i) c->hostGradient[i] = 0xFF000000u;
        // At most 16 entries are kept; the rest are skipped.
        for (u32 i = 0; i < count; ++i) {
          r.Skip(1);
          const u32 colour = r.ReadRgba((flags & 0x10) != 0);
          if (i < 16) c->hostGradient[i] = colour;
        }
        break;
      }
      case Character::kHostObject: {
        const char* name = r.ReadStringInPlace();
        c->hostName = name ? name : "";
        break;
      }
      default:
        break;
    }
    // Rectangles are packed in bits, so the reader may stand inside a byte.
    r.Align();
    // Reads may have gone past the tag. With the position at 120 and the end at 100, this gives
    // 100 and a length of 0 instead of a wrapped one.
    const u32 at = r.Position() < r.TagEnd() ? r.Position() : r.TagEnd();
    if (code >= 6 && kind == Character::kBitmap && code < 243) {
      c->data = r.Data() + r.TagStart();
    } else {
      c->data = r.Data() + at;
    }
    c->length = r.TagEnd() - at;
    return 0;
  }
  switch (code) {
    case 17:
    case 23: {
      Character* button = FindCharacter(r.ReadU16());
      if (button && button->kind == Character::kButton) {
        const u8* at = r.Data() + r.Position();
        // The first tag of each code wins. The button must already be defined, otherwise the tag
        // has no effect.
        if (code == 17 && !button->soundData) button->soundData = at;
        if (code == 23 && !button->colorData) button->colorData = at;
      }
      return 0;
    }
    case 56: {
      const u32 count = r.ReadU16();
      for (u32 i = 0; i < count && !r.Overrun(); ++i) {
        Character* c = FindCharacter(r.ReadU16());
        const char* name = r.ReadStringInPlace();
        if (!name) break;
        // Skipped only after the name was read, so the next pair starts at the right byte.
        if (!c) continue;
        // A later export of a name replaces the earlier one.
        for (size_t j = 0; j < m_Exports.size(); ++j)
          if (m_Exports[j]->exportName == name) m_Exports.erase(m_Exports.begin() + static_cast<long>(j--));
        c->exportName = name;
        m_Exports.push_back(c);
      }
      return 0;
    }
    case 65: {
      const u32 depth = r.ReadU16();
      const u32 seconds = r.ReadU16();
      (void)depth;
      // Values up to 120 seconds are taken; a larger one leaves the previous timeout. The product
      // of a 16-bit value and 1000 fits in 32 bits.
      if (seconds * 1000u <= 120000u) m_ScriptTimeout = seconds;
      return 0;
    }
    case 71: {
      // Imports name characters of a library movie; a name already defined here stays.
      r.SkipString();
      r.Skip(2);
      const u32 count = r.ReadU16();
      for (u32 i = 0; i < count && !r.Overrun(); ++i) {
        const u16 id = r.ReadU16();
        const char* name = r.ReadStringInPlace();
        if (!name) break;
        if (FindExport(name) || FindCharacter(id)) continue;
        // The alias only reserves the id: aliasOf is not set here, and a later definition of the
        // same id in this movie is refused.
        if (Character* alias = DefineCharacter(id)) alias->kind = Character::kImportAlias;
      }
      return 0;
    }
    case 249:
      m_HostTagOption = r.ReadU32();
      return 0;
    default:
      return 0;
  }
}

s32 MovieClip::ProcessTag() {
  // Returns 0 for a tag handled, 1 when more data is needed, 2 once the end was already reached
  // and -1 on error.
  if (m_AtEnd) return 2;
  // Tags are read once a movie's header has been parsed; until then the clip waits.
  if (!m_Data || !(m_Flags & kIsMovie) || m_ErrorState) return m_ErrorState ? -1 : 1;
  if (!(m_Flags & kHeaderParsed)) return 1;
  const s32 code = m_Reader.ReadTagHeader(m_Filled);
  if (code == -2) return -1;
  if (code == -1) return 1;
  StreamReader& r = m_Reader;
  // Kept because the cases below move the reader, while queued entries need the offset and length
  // of the whole body.
  const u32 body = r.Position();
  bool definition = true;
  switch (code) {
    case 0:
      m_AtEnd = true;
      break;
    case 57:
    case 69:
    case 244:
      break;
    case 3:
      r.Skip(2);
      break;
    case 251:
    case 252:
    case 253: {
      const u16 id = r.ReadU16();
      const char* name = r.ReadStringInPlace();
      if (code == 251) {
        // This code has a string and a byte between the font name and the locale list, which
        // MatchLocale must not see.
        r.SkipString();
        r.ReadU8();
      }
      if (code == 253) {
        RequestHostFont(id, name);
        break;
      }
      const Character* existing = FindCharacter(id);
      // A font already in the movie under this id makes the request unnecessary.
      if (existing && existing->kind == Character::kFont) break;
      if (m_Locale.empty()) {
        RequestHostFont(id, name);
      } else if (const char* font = MatchLocale()) {
        RequestHostFont(id, font);
      }
      break;
    }
    default:
      if (MovieCharacterKind(code) >= 0 || code == 17 || code == 23 || code == 56 || code == 65 || code == 71 ||
          code == 249)
        ReadDefinition(code);
      else
        definition = false;
      break;
  }
  // In library mode only definitions take effect. m_CurrentFrame then never moves, so RunFrame
  // goes on to the end of the tags or of the data.
  if (!definition && !(m_Flags & kLibraryMode)) {
    switch (code) {
      case 1:
        ++m_CurrentFrame;
        // Tags before a frame's code 1 are queued under m_CurrentFrame + 1. From the start value
        // of -1 that is 0, and this increment brings the closing tag to 0 too.
        m_ControlTags.push_back({m_CurrentFrame, 1, body, r.TagEnd() - body});
        break;
      case 9:
        // Only the first colour is taken, and none if the priority was already 1 or more.
        if (m_BackgroundPriority < 1) {
          m_Background = r.ReadRgba(false);
          m_BackgroundPriority = 1;
        }
        break;
      case 12:
        QueueFrameActions(body, r.TagEnd() - body);
        break;
      case 18:
      case 45:
        r.Skip(2);
        // A nonzero 16-bit value after the first two bytes is recorded as error 7, but the tag
        // still counts as handled.
        if (r.ReadU16() != 0) m_Errors.push_back(7);
        break;
      case 43: {
        const char* label = r.ReadStringInPlace();
        if (label) m_Label = label;
        m_ControlTags.push_back({m_CurrentFrame + 1, 43, body, r.TagEnd() - body});
        break;
      }
      case 59: {
        Character* sprite = FindCharacter(r.ReadU16());
        if (sprite && sprite->kind == Character::kSprite && !sprite->flag) {
          // The flag lets a sprite's actions be queued only once. The queued range starts after
          // the sprite id, unlike the control tags, which keep their whole body.
          sprite->flag = 1;
          m_FrameActions.push_back({m_CurrentFrame + 1, 59, r.Position(), r.TagRemaining()});
        }
        break;
      }
      case 4:
      case 5:
      case 15:
      case 26:
      case 28:
      case 70:
        m_ControlTags.push_back({m_CurrentFrame + 1, static_cast<u16>(code), body, r.TagEnd() - body});
        break;
      default:
        break;
    }
  }
  // Cases may read only part of a tag or nothing; this puts the reader at the next header whatever
  // they did.
  r.ToTagEnd();
  return 0;
}

s32 MovieClip::RunFrame() {
  for (;;) {
    const s32 before = m_CurrentFrame;
    const s32 result = ProcessTag();
    // The tag of code 0 still returns 0 here, through m_AtEnd; the next call gets 2 from
    // ProcessTag.
    if (result != 0 || m_CurrentFrame != before || m_AtEnd) return result;
  }
}

}  // namespace Wisp

/*
 * Turns the bytes of a movie into a running timeline. Data enters through LoadFromMemory,
 * LoadBuiltIn, ShareData or the chunked ReceiveDataCopy; ParseHeader then reads the header once
 * and, while bytes are still arriving, scans ahead to count finished frames. ProcessTag reads one
 * tag at a time: definitions go into the root's character dictionary, control tags change the
 * display list or queue actions, and GotoFrame and AdvanceFrame drive it. Nested clips read the
 * root's bytes, dictionary and flags through m_Root, so the root has to outlive them. Unload
 * undoes a load, and ReleaseMovieData settles who frees the bytes.
 */
#include "wisp/core/movieclip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "wisp/core/displaylist.h"
#include "wisp/display/bitmap.h"
#include "wisp/display/drawinglist.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/runtime/counted.h"

namespace Wisp {

namespace {

// The signature and version take four bytes and the length four more. Positions in the readers are
// offsets into the whole data, so the first byte after this header is at 8.
constexpr u32 kMovieHeaderBytes = 8;
// Movie kinds of the tag codes that define characters.
s32 MovieCharacterKind(s32 code) {
  // A code that answers -1 makes no character: ReadDefinition hands it to its second switch, and
  // ProcessTag takes it for a control tag unless it names it elsewhere.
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

// Needs eight readable bytes. The low byte comes first, so 10 27 00 00 (hex) gives 0x2710, or
// 10000. The top byte is widened to u32 before the shift, which keeps values of 0x80 and more out
// of an int's sign bit.
u32 MovieDeclaredLength(const u8* data) {
  return data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<u32>(data[7]) << 24);
}

}  // namespace

MovieClip::MovieClip() = default;

// Unload comes first because it still uses the display list and the script object. The host fonts
// are released after it, since the font characters it deletes point into their bytes.
MovieClip::~MovieClip() {
  Unload();
  // Host fonts: pending ones go unused, those of defined characters with the dictionary.
  for (PendingHostFont& pending : m_PendingFonts) pending.font->Release();
  for (CountedObject* font : m_HostFonts) font->Release();
  // Others may still hold the self reference. Its clip pointer is cleared before the clip gives up
  // its own count, so that they find null rather than a destroyed clip.
  if (m_Self) {
    m_Self->clip = nullptr;
    ClipSelfReference::Release(m_Self);
    m_Self = nullptr;
  }
  if (m_DisplayList) m_DisplayList->ForgetClip(this);
  if (m_Initial) m_Initial->Release();
  SetScriptObject(nullptr);
  if (m_LoaderHeap) m_Loader.Release(m_LoaderHeap);
  if (m_Subscriptions)
    for (Subscription& subscription : *m_Subscriptions) subscription.event->Release();
}

// Takes over the caller's reference to a non-null event: it is stored in a new entry, or released
// at once when the event is already listed or memory runs out. A repeat only raises uses, so the
// list holds one reference per distinct event and the destructor releases each once.
void MovieClip::Subscribe(CountedObject* event) {
  if (!event) return;
  if (!m_Subscriptions) m_Subscriptions.reset(new (std::nothrow) std::vector<Subscription>());
  if (!m_Subscriptions) {
    event->Release();
    return;
  }
  for (Subscription& subscription : *m_Subscriptions)
    if (subscription.event == event) {
      ++subscription.uses;
      event->Release();
      return;
    }
  m_Subscriptions->push_back({event, 1});
}

// The record starts with a count of 1 for the clip itself, and each call adds one for the caller,
// so the first call hands it out at 2. The clip's own count is given up in the destructor.
ClipSelfReference* MovieClip::GetSelfReference() {
  if (!m_Self) {
    m_Self = new (std::nothrow) ClipSelfReference();
    if (!m_Self) return nullptr;
    m_Self->clip = this;
    m_Self->count = 1;
  }
  ++m_Self->count;
  return m_Self;
}

void MovieClip::SetBytesLoaded(u32 count) {
  // The loader may hold a value that is not an object. The tag is tested before AsObject, and in
  // that case the progress is simply not published.
  if (ScriptObject* loader = m_Loader.Inner().GetTag() == Value::kObject ? m_Loader.AsObject() : nullptr)
    loader->SetNumberMember("_bytesLoaded", count);
}

void MovieClip::SetBytesTotal(u32 count) {
  if (ScriptObject* loader = m_Loader.Inner().GetTag() == Value::kObject ? m_Loader.AsObject() : nullptr)
    loader->SetNumberMember("_bytesTotal", count);
}

// Gives the load event once: kOnLoadGiven is set before sending and stays until InitMovieRoot
// resets the flags. The event waits until the first frame is complete (m_LastLoadedFrame at 0 or
// above) or the whole file is there. The main movie gets none from here.
void MovieClip::CheckProgress() {
  PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr;
  if (services && services->IsMainMovie(this)) return;
  if ((m_Flags & kOnLoadGiven) || (m_LastLoadedFrame < 0 && !IsFullyLoaded())) return;
  m_Flags |= kOnLoadGiven;
  if (m_DisplayList) m_Events.Send(this, kClipEventLoad, m_DisplayList->ActionQueue());
}

// The old value is released on the heap it was assigned with, so m_LoaderHeap may change only
// afterwards; a non-null m_LoaderHeap also marks that there is a value to release. m_LoaderKind
// steers ClassifyContent: 0 for undefined, 1 for an object, 2 for anything else. A null heap
// leaves the kind unchanged.
void MovieClip::SetLoaderValue(Context* heap, const Value& value) {
  if (m_LoaderHeap) m_Loader.Release(m_LoaderHeap);
  m_LoaderHeap = heap;
  if (!heap) return;
  m_Loader.Assign(heap, value);
  const Value& inner = m_Loader.Inner();
  if (inner.word == Value::kUndefined)
    m_LoaderKind = 0;
  else
    m_LoaderKind = inner.GetTag() == Value::kObject ? 1 : 2;
}

// The new object is counted and stored before the old one is detached and released, so whatever
// that release sets off already finds the new object on the clip.
void MovieClip::SetScriptObject(ScriptObject* object) {
  if (object) object->AddRef();
  ScriptObject* old = m_ScriptObject;
  m_ScriptObject = object;
  if (old) {
    // References to the clip that outlive it read as a removed clip.
    old->DetachFromClip();
    old->Release();
  }
}

void MovieClip::Unload() {
  // Loads bound to the clip before the one it now loads for end first.
  if (PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr) services->ClipUnloading(this);
  // The root's own object goes first: its subtree holds the characters released below.
  if (m_Object && m_DisplayList && !m_OwnedByObject) {
    DisplayObject* object = m_Object;
    m_DisplayList->ForceRemove(object);
    m_Object = nullptr;
  }
  // This also empties m_Reader, which must not keep pointing at bytes that are let go further
  // down.
  ResetPlayState();
  ClearScriptMembers();
  for (Character*& head : m_Buckets) {
    while (head) {
      // The successor is read first because ReleaseCharacter unlinks and deletes the head. The
      // force argument makes it ignore use counts, so the dictionary is empty afterwards whatever
      // was still placed.
      Character* next = head->next;
      ReleaseCharacter(head, true);
      head = next;
    }
  }
  m_Fonts.clear();
  m_Exports.clear();
  m_ImportedMovies.clear();
  m_ImportLevel = -1;
  m_ImportRecord = 0;
  m_Flags &= ~kImportsResolving;
  // The parked actions were waiting for the import that has just been called off, so they are
  // dropped and not put back into the queues.
  for (FrameQueue& parked : m_Parked) parked.Clear();
  // The bytes go after the characters, whose data pointers reach into them. For content that is no
  // movie, m_Data points into m_Content, which FreeLoadBuffers empties, so m_Data is nulled right
  // behind it.
  ReleaseMovieData();
  FreeLoadBuffers();
  m_Data = nullptr;
  m_Capacity = m_Filled = 0;
  m_DeclaredLength = -1;
  m_ExpectedTotal = -1;
  m_ContentKind = -1;
  m_HeaderFilled = 0;
  m_LastLoadedFrame = -1;
  // Only the flags that describe the loaded content are cleared. Others, such as kLibraryMode,
  // kOwnsData and kOnLoadGiven, survive an unload and apply to the next movie in this clip.
  m_Flags = (m_Flags & ~(kHeaderParsed | kIsMovie | kCompressed | kVerified | kHeaderValidated | kGathering)) | kFreeData;
}

void MovieClip::ClearScriptMembers() {
  ScriptObject* object = m_ScriptObject;
  ScriptCore* core = object ? object->Player() : nullptr;
  if (!core) return;
  // The old movie's variables go with it; the object keeps its class.
  Context* heap = core->GetContext();
  Value proto;
  // ClearMembers drops the member record as well, so its value is copied out first and put back
  // through SetProto. The local copy has to be released on the same heap.
  if (Member* member = object->FindMember(core->Name(ScriptCore::kProto))) proto.Assign(heap, member->value);
  object->ClearMembers();
  if (proto.word != Value::kUndefined) object->SetProto(proto);
  proto.Release(heap);
}

// Refreshed on each call because the pointer and the byte count change while a movie loads. With
// 5000 bytes filled and 12000 declared the length is 5000; with 4000 declared it is 4000; with no
// declared length (-1) it is what is filled. The keeper field is left alone.
MovieData* MovieClip::DataRecord() {
  MovieData& data = m_MovieData;
  data.start = m_Data;
  // The bytes that are there, never more than the movie declares.
  data.length = m_DeclaredLength >= 0 && static_cast<u32>(m_DeclaredLength) < m_Filled
                    ? static_cast<u32>(m_DeclaredLength)
                    : m_Filled;
  if (!data.start) data.length = 0;
  data.registersFunctions = (m_Flags & kOwnsData) != 0;
  data.allocatedForPlayer = false;  // the clip, or the keeper after it, frees the bytes
  return &data;
}

// Makes this clip a root over the source's bytes without copying them. Both clips count as holders
// of one keeper. The parsed header values are copied, but the dictionary is not: this clip reads
// the definitions again, starting at the source's first tag.
bool MovieClip::ShareData(MovieClip* source, Context* heap) {
  if (!source || source == this || !source->m_Data) return false;
  // This unloads the clip and clears its data record, so it has to run before the keeper and the
  // source's values are stored.
  InitMovieRoot(true);
  // The keeper counts the source too when it is made here, so that the bytes outlive
  // whichever of the two unloads first.
  MovieDataKeeper* keeper = source->m_MovieData.keeper;
  if (!keeper) {
    if (MovieDataKeeper::Acquire(heap, &source->m_MovieData.keeper, MovieDataKeeper::kClips) < 0) return false;
    keeper = source->m_MovieData.keeper;
  }
  m_MovieData.keeper = keeper;
  // When no count can be had the field goes back to null. A keeper left here without its own count
  // would be dropped once too often by ReleaseMovieData.
  if (MovieDataKeeper::Acquire(heap, &m_MovieData.keeper, MovieDataKeeper::kClips) < 0) {
    m_MovieData.keeper = nullptr;
    return false;
  }
  m_Data = source->m_Data;
  m_Filled = m_Capacity = source->m_Filled;
  m_DeclaredLength = source->m_DeclaredLength;
  m_LastLoadedFrame = source->m_LastLoadedFrame;
  m_FrameRect = source->m_FrameRect;
  m_FrameRate = source->m_FrameRate;
  m_FrameDuration = source->m_FrameDuration;
  m_FrameCount = source->m_FrameCount;
  m_TagsStart = m_ScanPosition = source->m_TagsStart;
  m_ContentKind = 1;
  // The bytes are borrowed: the clip frees none of its own.
  m_Flags = (m_Flags & ~kFreeData) | kHeaderParsed | kIsMovie | kVerified | kHeaderValidated;
  std::memcpy(m_Header, source->m_Header, sizeof(m_Header));
  m_HeaderFilled = source->m_HeaderFilled;
  m_Reader.Set(m_Data, this, m_TagsStart, m_Filled, kMovieHeaderBytes);
  return true;
}

// Decides who frees the bytes. Without a keeper the clip frees its own buffer. With one, Drop
// gives up this clip's hold; if other holders remain, the buffer moves into keeper->heldData and
// is freed with the last of them. Borrowed bytes (an empty m_Owned) are not freed here in either
// case.
void MovieClip::ReleaseMovieData() {
  MovieDataKeeper* keeper = m_MovieData.keeper;
  bool noClipLeft = true;
  if (keeper) MovieDataKeeper::Drop(&keeper, MovieDataKeeper::kClips, &noClipLeft);
  // keeper is null now when nobody held the data any more.
  if (keeper && noClipLeft && (m_Flags & kOwnsData)) {
    // The functions defined in the data take copies of their bodies (a movie cut short by a
    // bad tag too: its functions may still be called). When every holder left was a
    // registered function, the keeper goes with the last of them. Bytes the clip borrowed
    // are not kept for functions whose copy failed: those lose their bodies instead.
    const bool lastHolders = keeper->functionCount <= static_cast<s32>(keeper->registered.Count());
    // lastHolders is worked out before this call because DetachAll may take the keeper away with
    // its last function, after which its counts cannot be read. With functionCount 3 and 3
    // registered functions it is true, and the local pointer is nulled so that nothing below
    // touches the keeper.
    if (MovieDataKeeper::DetachAll(keeper, nullptr)) {
      if (lastHolders) keeper = nullptr;
    } else if (!m_Owned) {
      MovieDataKeeper::ReleaseBodies(&keeper);
    }
  }
  if (m_Owned) {
    if (keeper) {
      // Functions or other clips still read the bytes: the last of them frees them.
      delete[] keeper->heldData;
      keeper->heldData = m_Owned.release();
    } else {
      m_Owned.reset();
    }
  }
  // Clearing the whole record forgets the keeper too, so a second call finds nothing to drop.
  m_MovieData = MovieData();
}

void MovieClip::FreeLoadBuffers() {
  m_FirstChunk.clear();
  m_FirstChunk.shrink_to_fit();
  m_Content.clear();
  m_Content.shrink_to_fit();
}

// True means not known to be bad, rather than complete. With 100 bytes of a declared 5000 only the
// signature and the length field are checked; the header itself is validated once length equals
// the declared size. A length above the declared one also passes, so callers handle the surplus
// themselves.
bool MovieClip::CheckContainer(const u8* data, u32 length) {
  if (!data || length < 8 || !MovieStartsWith(data, length, "UEF")) return false;
  const u32 declared = MovieDeclaredLength(data);
  if (declared < 8) return false;
  if (length != declared) return true;  // still arriving
  if (declared < 21) return false;
  return IsValidMovieHeader(data + 8, length - 8);
}

// With owned set the bytes are copied; otherwise they are borrowed and must stay alive and in
// place as long as the clip reads them. The given data must not lie in the clip's present buffer,
// which ReleaseMovieData may free before the copy is made.
bool MovieClip::AttachData(const u8* data, u32 length, bool owned) {
  // Bytes held before go as on an unload: functions defined in them keep working.
  ReleaseMovieData();
  if (owned) {
    m_Owned.reset(new (std::nothrow) u8[static_cast<size_t>(length) + 1]);
    if (!m_Owned) {
      m_ErrorState = -2;
      return false;
    }
    std::memcpy(m_Owned.get(), data, length);
    // The buffer has one byte more than the data, so a string running up to the last byte still
    // finds a terminator inside it.
    m_Owned[length] = 0;
    m_Data = m_Owned.get();
    m_Flags |= kFreeData;
  } else {
    m_Data = data;
    m_Flags &= ~kFreeData;
  }
  m_Capacity = m_Filled = length;
  m_Reader.Set(m_Data, this, kMovieHeaderBytes, length, kMovieHeaderBytes);
  return true;
}

// For a file that is there as a whole. A non-zero mode makes a private copy, zero borrows the
// caller's bytes. Bytes beyond the declared length are ignored, because only the declared count is
// attached.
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
  if (!AttachData(data, declared, mode != 0)) return false;
  // The sandbox is chosen and the URL variables are applied before ParseHeader. ProcessTag waits
  // for a parsed header, so no tag runs before both are settled.
  ChooseSandbox(ReadUseNetwork(m_Data + 8, declared - 8));
  ApplyUrlVariables();
  m_Flags |= kVerified;
  SetBytesLoaded(declared);
  ParseHeader();
  return m_ErrorState == 0;
}

// Leaves out the container check, the sandbox choice and the URL variables of LoadFromMemory. A
// declared length above the given one is cut down, not refused: 900 declared over 600 given is
// read as 600. The bytes are borrowed, and ParseHeader still validates the header.
bool MovieClip::LoadBuiltIn(const u8* data, u32 length) {
  if (!data || length < kMovieHeaderBytes) {
    m_ErrorState = -1;
    return false;
  }
  std::memcpy(m_Header, data, kMovieHeaderBytes);
  m_HeaderFilled = kMovieHeaderBytes;
  u32 declared = MovieDeclaredLength(data);
  if (declared > length) declared = length;
  m_DeclaredLength = static_cast<s32>(declared);
  m_Flags |= kIsMovie | kVerified;
  m_ContentKind = 1;
  if (!AttachData(data, declared, false)) return false;
  ParseHeader();
  return m_ErrorState == 0;
}

// Answers -1 while it needs more bytes; a decision is stored and returned at once from then on.
// Without a loader value the bytes themselves decide: fewer than 3 wait, and a movie signature
// waits until 27 are there, so 26 give -1 and 27 give 1. A loader object gives 1 without setting
// kIsMovie, which keeps such content out of the movie path.
s32 MovieClip::ClassifyContent() {
  if (m_ContentKind >= 0) return m_ContentKind;
  const u8* data = m_FirstChunk.data();
  const u32 n = static_cast<u32>(m_FirstChunk.size());
  if (m_LoaderKind == 0) {
    if (n < 3) return -1;
    // Text opening with <? is ruled out here even when one of the tests before accepts it.
    if ((MovieStartsWith(data, n, "UEF") || IsMovieOrXml(data, n) || IsCompressedMovie(data, n)) &&
        !MovieStartsWith(data, n, "<?")) {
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
    m_ContentKind = 1;
  } else {
    m_ContentKind = (m_RequestFlags & 0x80) ? 0 : IsOtherContent(data, n) ? 2 : 0;
  }
  return m_ContentKind;
}

// Works in two stages. While the kind is open, chunks pile up in m_FirstChunk. Once it is decided,
// a movie gets a buffer of its declared size and later chunks are copied in behind m_Filled, while
// other content grows in m_Content. False means the load cannot go on. The suggested size is 8192,
// or 1 while the kind is still undecided.
bool MovieClip::ReceiveDataCopy(const u8* chunk, u32 length, u32* suggested) {
  if (suggested) *suggested = 8192;
  if (!chunk && length) return false;
  if (m_ContentKind < 0 || (m_Flags & kGathering)) {
    m_Flags |= kGathering;
    m_FirstChunk.insert(m_FirstChunk.end(), chunk, chunk + length);
    if (ClassifyContent() < 0) {
      if (suggested) *suggested = 1;
      return true;
    }
    // The kind is changed from 0 to 2 before MarkOtherContentHolder is called, since that acts on
    // kind 2 alone.
    if (m_ContentKind == 0 && !(m_RequestFlags & 0x80)) m_ContentKind = 2;
    MarkOtherContentHolder();
    if (m_ContentKind == 1 && (m_Flags & kIsMovie)) {
      if (m_FirstChunk.size() < 10) return true;
      if (m_Flags & kCompressed) {
        ApplyUrlVariables();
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
      // This must come before m_Owned is replaced: functions or other clips may still read the old
      // buffer, and it is this call that hands the buffer to their keeper.
      ReleaseMovieData();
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
      // From here on kIsMovie with kGathering off sends later chunks to the direct copy further
      // down.
      m_Flags &= ~kGathering;
      m_FirstChunk.clear();
      // ReadUseNetwork wants at least 19 bytes behind the 8-byte header, 27 in all. With fewer it
      // could not tell whether the movie asks for the network.
      if (m_Filled > 26) ChooseSandbox(ReadUseNetwork(m_Data + 8, m_Filled - 8));
      ApplyUrlVariables();
      SetBytesLoaded(m_Filled);
      ParseHeader();
      return m_ErrorState == 0;
    }
    // Other kinds: what was gathered becomes the content.
    m_Flags &= ~kGathering;
    m_Content.swap(m_FirstChunk);
    m_FirstChunk.clear();
    if (m_ContentKind == 1) SetBytesLoaded(static_cast<u32>(m_Content.size()));
    return true;
  }
  if (m_ContentKind == 1 && (m_Flags & kIsMovie)) {
    // Room is measured against the declared length, not the buffer's capacity. With 900 of 1000
    // bytes filled, a chunk of 300 contributes 100 and the rest is dropped. A filled movie takes
    // nothing more.
    const u32 room = m_Filled < static_cast<u32>(m_DeclaredLength) ? static_cast<u32>(m_DeclaredLength) - m_Filled : 0;
    const u32 take = length < room ? length : room;
    if (take) std::memcpy(m_Owned.get() + m_Filled, chunk, take);
    m_Filled += take;
    SetBytesLoaded(m_Filled);
    ParseHeader();
    return m_ErrorState == 0;
  }
  m_Content.insert(m_Content.end(), chunk, chunk + length);
  if (m_ContentKind == 1) SetBytesLoaded(static_cast<u32>(m_Content.size()));
  return true;
}

// Puts ReceiveDataCopy's outcome into one number, the bytes to ask for next. Zero ends the
// transfer, both on failure and when the expected total is reached; 1 asks for a little more while
// the kind is open. With 1000 expected and 400 held the answer is 600.
u32 MovieClip::ReceiveData(const u8* chunk, u32 length) {
  u32 suggested = 0;
  if (!ReceiveDataCopy(chunk, length, &suggested)) return 0;
  if (m_ContentKind < 0 || (m_Flags & kGathering)) return 1;
  const u32 have = (m_Flags & kIsMovie) ? m_Filled : static_cast<u32>(m_Content.size());
  if (m_ExpectedTotal >= 0) return static_cast<u32>(m_ExpectedTotal) > have ? static_cast<u32>(m_ExpectedTotal) - have : 0;
  return suggested;
}

// To be called after the last chunk. It settles a kind that is still open, gives non-movie content
// to the reader, fills in a missing total and runs the container check for movies that arrived in
// chunks.
void MovieClip::FinishData() {
  if (m_Flags & kGathering) {
    // Fewer bytes than classification wanted: what arrived is decided now.
    m_Flags &= ~kGathering;
    if (m_ContentKind < 0) m_ContentKind = (m_Flags & kIsMovie) ? 1 : 0;
    if (!(m_Flags & kIsMovie)) m_Content.swap(m_FirstChunk);
  }
  if (m_ContentKind == 0 || m_ContentKind == 2) {
    // The pointer goes straight into the vector's storage. Growing m_Content after this would
    // leave m_Data and the reader on freed memory.
    m_Data = m_Content.data();
    m_Filled = static_cast<u32>(m_Content.size());
    m_Reader.Set(m_Data, this, 0, m_Filled, -1);
  }
  if (m_ExpectedTotal < 0) {
    // Without a total from the transport, what arrived is the total.
    const u32 total = m_ContentKind == 1 && (m_Flags & kIsMovie) ? m_Filled : static_cast<u32>(m_Content.size());
    m_ExpectedTotal = static_cast<s32>(total);
    SetBytesTotal(total);
  }
  // kVerified is set whether or not the check passes, so it runs once. A failure lives on in
  // m_ErrorState, which makes ParseHeader return at once.
  if ((m_Flags & kIsMovie) && !(m_Flags & kVerified)) {
    if (!m_Data || !CheckContainer(m_Data, m_Filled)) m_ErrorState = -1;
    m_Flags |= kVerified;
  }
  if (m_Flags & kIsMovie) ParseHeader();
}

// Meant to be called again after each chunk. Validation and the header fields are each done once
// and remembered in a flag; only the frame scan is repeated. Nothing happens before 21 bytes are
// there or once an error is recorded.
void MovieClip::ParseHeader() {
  if (!(m_Flags & kIsMovie) || !m_Data || m_Filled <= 20 || m_ErrorState) return;
  if (!(m_Flags & kHeaderValidated)) {
    BitReader probe(m_Data, kMovieHeaderBytes, m_Filled);
    Rect frame;
    probe.ReadRect(frame);
    // These four bytes are the frame rate and the frame count. Probing them along with the
    // rectangle means the real read below does not start on half a header.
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
    // The stored rate has 8 fraction bits and is shifted to 16. For 25 frames a second the field
    // holds 6400, m_FrameRate becomes 1638400, and 65536000 / 1638400 gives a duration of 40
    // milliseconds. A rate of 0 gets a duration of 1, which avoids a division by zero.
    m_FrameRate = static_cast<u32>(header.ReadU16()) << 8;
    m_FrameDuration = m_FrameRate ? 65536000u / m_FrameRate : 1;
    m_FrameCount = header.ReadU16();
    m_TagsStart = header.Position();
    // The scan that counts frames has a position of its own, so it can run ahead of m_Reader,
    // which plays.
    m_ScanPosition = m_TagsStart;
    m_Reader.SetPosition(m_TagsStart);
    m_CurrentFrame = -1;
    m_Flags |= kHeaderParsed;
  }
  // With the whole file present no frames need counting; the special value stands for all of them.
  if (IsFullyLoaded()) {
    m_LastLoadedFrame = kAllFramesLoaded;
    return;
  }
  // The scan resumes where the last one ended, so no frame is counted twice. m_ScanPosition moves
  // only after a tag header was read; on -1 it stays, and the next chunk tries the same tag again.
  StreamReader scan(m_Data, this, m_ScanPosition, m_DeclaredLength, kMovieHeaderBytes);
  for (;;) {
    const s32 code = scan.ReadTagHeader(m_Filled);
    if (code == -1) break;
    if (code < 0) {
      m_Aborted = true;
      break;
    }
    scan.ToTagEnd();
    m_ScanPosition = scan.Position();
    if (code == 1) {
      // Code 1 ends a frame. The value starts at -1, so the first such tag makes it 0: the index
      // of the last frame that is complete, not a number of frames.
      ++m_LastLoadedFrame;
      if (m_DisplayList) m_Events.Send(this, kClipEventData, m_DisplayList->ActionQueue());
    }
    if (code == 0) break;
  }
}

// Looks at the first tag only and answers the lowest bit of its first byte if the tag has code 69,
// 0 for another tag, and a negative value when bytes are lacking. A tag word holds the code above
// six bits of length: 0x1144 is code 69 with length 4. A length of 63 announces a 32-bit length
// behind the word, which is skipped.
s32 MovieClip::ReadUseNetwork(const u8* afterSignature, u32 length) {
  if (!afterSignature || length < 19) return -1;
  BitReader reader(afterSignature, 0, length);
  Rect frame;
  reader.ReadRect(frame);
  reader.Skip(4);
  const u32 word = reader.ReadU16();
  if ((word & 0x3F) == 63) reader.Skip(4);
  if (reader.Remaining() < 1) return -2;
  if ((word >> 6) != 69) return 0;
  return (reader.ReadU8() & 1) ? 1 : 0;
}

void MovieClip::ApplyUrlVariables() {
  // Cleared first and set again only if the variables still cannot be applied, so the later call
  // from GotoFrame does not repeat work already done.
  m_UrlVariablesPending = false;
  if (!m_Url || !std::strchr(m_Url->Text(), '?')) return;
  // A root loading into a level has no object, so no script object, before its first
  // frame: the variables wait for it (GotoFrame).
  PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr;
  if (!services || !m_Object) {
    m_UrlVariablesPending = true;
    return;
  }
  services->ApplyUrlVariables(this, m_Url->Text());
}

// Answers 3 for a movie that is no local file, 2 for one with a local URL that asks for the
// network, and 1 for other local files. An m_OriginKind of 2 without a local URL gives 1 even with
// the bit set. The negative answers of ReadUseNetwork count as not asking.
u32 MovieClip::ChooseSandbox(s32 useNetwork) {
  // A loaded movie has no origin kind of its own: a local URL makes it a local file (a
  // local file taken as remote would land in the trusted local sandbox).
  const bool localUrl = m_Url && m_Url->IsLocal();
  const bool localFile = m_OriginKind == 2 || (m_OriginKind == 0 && localUrl);
  // The movie's own use-network bit counts only for a local URL: a movie from elsewhere (or
  // one without a URL record) cannot choose the local sandbox with network access.
  m_SandboxType = !localFile ? 3 : useNetwork == 1 && localUrl ? 2 : 1;
  if (PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr)
    services->SandboxChosen(this, m_SandboxType);
  MarkOtherContentHolder();
  return m_SandboxType;
}

void MovieClip::MarkOtherContentHolder() {
  if (m_ContentKind != 2 || !m_ScriptObject) return;
  if (SecurityScope* holder = m_ScriptObject->Holder()) holder->SetFlags(kHolderOtherContent, true);
}

// The low six bits of the id choose the chain, so ids 5 and 69 share chain 5. Null means that the
// id is taken or that memory ran out; callers have to test for it. A new character has only its id
// and root set, and the caller fills in the kind and the rest.
Character* MovieClip::DefineCharacter(u16 id) {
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

// Aliases are resolved here, so the result may belong to another root; its data then points into
// that root's bytes, not into this clip's. An alias that leads nowhere is reported as null, like
// an unknown id.
Character* MovieClip::FindCharacter(u16 id) const {
  for (Character* c = m_Buckets[id & 0x3F]; c; c = c->next) {
    if (c->id != id) continue;
    // An alias stands for a character of another root; a chain of them ends within 16 steps.
    for (u32 hops = 0; c && c->kind == Character::kImportAlias && hops < 16; ++hops) c = c->aliasOf;
    return c && c->kind == Character::kImportAlias ? nullptr : c;
  }
  return nullptr;
}

// Without force a character still in use stays. Before the delete, the clip's own pointers to it
// are removed from the dictionary chain, the font list and the export list; one left behind would
// be followed by the next search by name.
void MovieClip::ReleaseCharacter(Character* character, bool force) {
  if (!character || (!force && character->useCount)) return;
  Character*& head = m_Buckets[character->id & 0x3F];
  for (Character** link = &head; *link; link = &(*link)->next) {
    if (*link == character) {
      *link = character->next;
      break;
    }
  }
  // The index moves on only when nothing was erased, because erase shifts the following entry into
  // the current slot. The export loop below works the same way.
  for (size_t i = 0; i < m_Fonts.size();)
    if (m_Fonts[i] == character) m_Fonts.erase(m_Fonts.begin() + static_cast<long>(i)); else ++i;
  for (size_t i = 0; i < m_Exports.size();)
    if (m_Exports[i].character == character) m_Exports.erase(m_Exports.begin() + static_cast<long>(i)); else ++i;
  // A sound stops before its record goes; shapes and texts give back what the renderer keeps
  // for them.
  const u8 kind = character->kind;
  if (character->sound && m_DisplayList && m_DisplayList->Services())
    m_DisplayList->Services()->StopSound(character->sound.get());
  if ((kind == Character::kShape || kind == Character::kMorph || kind == Character::kText) && m_DisplayList &&
      m_DisplayList->Services())
    m_DisplayList->Services()->CharacterReleased(character);
  delete character;
}

namespace {

bool IsHostBitmapCode(u32 code) { return code == 243 || code == 245 || code == 246 || code == 254; }

}  // namespace

// Answers 0 when the bitmap has a pixel store, 1 when it is no host bitmap and needs none from
// here, and -1 on failure. A new store is zeroed, so it shows as fully transparent until something
// fills it. The clearing goes by stride, which may be larger than the visible row.
s32 MovieClip::PrepareHostBitmap(Character* bitmap) const {
  if (!bitmap || bitmap->kind != Character::kBitmap) return -1;
  if (bitmap->store) return 0;
  if (!IsHostBitmapCode(bitmap->tagCode)) return 1;
  Context* heap = m_DisplayList ? m_DisplayList->GetContext() : nullptr;
  std::unique_ptr<BitmapStore, BitmapStoreDeleter> store(new (std::nothrow) BitmapStore);
  if (!store || !store->Init(nullptr, heap, BitmapStore::kArgb32, bitmap->width, bitmap->height, nullptr, false))
    return -1;
  std::memset(store->pixels, 0, static_cast<size_t>(store->stride) * store->height);
  bitmap->store = std::move(store);
  return 0;
}

// Drops the pixels of unused host bitmaps but keeps their characters. PrepareHostBitmap makes a
// new, blank store when one is needed again, so the pixels have to be filled in once more.
u32 MovieClip::ReleaseIdleHostBitmaps() {
  u32 released = 0;
  for (Character* head : m_Buckets)
    for (Character* c = head; c; c = c->next)
      if (c->kind == Character::kBitmap && IsHostBitmapCode(c->tagCode) && c->store && c->useCount == 0) {
        c->store.reset();
        ++released;
      }
  return released;
}

u32 MovieClip::CharacterCount() const {
  u32 n = 0;
  for (const Character* head : m_Buckets)
    for (const Character* c = head; c; c = c->next) ++n;
  return n;
}

// The key is one style byte followed by the name. Bits 0x43 of the style are kept and 0x20 is
// added, the form in which ReadDefinition and DefineHostFontData register fonts. Style 1 with the
// name Sans becomes !Sans, since 0x21 is the exclamation mark. The name must match in case.
Character* MovieClip::FindFont(const char* name, u32 style) const {
  if (!name) return nullptr;
  std::string key(1, static_cast<char>((style & 0x43) | 0x20));
  key += name;
  for (Character* font : m_Fonts)
    if (font->fontKey == key) return font;
  return nullptr;
}

Character* MovieClip::FindExport(const char* name) const { return FindExportWithin(name, 0); }

// Searches the clip's own exports first, then each imported movie in the order of import, and last
// the parent clip. A name defined here therefore hides the same name in a library.
Character* MovieClip::FindExportWithin(const char* name, u32 depth) const {
  // Movies that import from each other, or clips placed in each other, end the search.
  if (!name || depth > 16) return nullptr;
  for (const Export& e : m_Exports)
    if (e.name == name) return e.character;
  for (const MovieClip* library : m_ImportedMovies)
    if (Character* c = library->FindExportWithin(name, depth + 1)) return c;
  return m_ParentClip ? m_ParentClip->FindExportWithin(name, depth + 1) : nullptr;
}

// Only finds the library, or has it loaded, and notes where the import record lies; the names are
// bound later. An m_ImportLevel of 0 or more marks the wait and makes ProcessTag stop, so a second
// import tag is not read while the first is open.
void MovieClip::ReadImports(StreamReader& r) {
  // Taken before the URL is read, because ResolveImports starts again from the beginning of the
  // record.
  const u32 record = r.Position();
  const char* url = r.ReadStringInPlace();
  const bool loadIfMissing = r.TagRemaining() && r.ReadU8() != 0;
  PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr;
  s32 number = -1;
  if (!url || !services || !services->FindLibrary(url, loadIfMissing, &number) || number < 0) return;
  m_ImportRecord = record;
  m_ImportLevel = number;
  // What the root has queued waits for the imported characters.
  FrameQueue* queues[4] = {&m_DisplayList->InitQueue(), &m_DisplayList->LoadQueue(), &m_DisplayList->ActionQueue(),
                           &m_DisplayList->PriorityQueue()};
  for (u32 i = 0; i < 4; ++i) {
    queues[i]->MoveClipItems(this, m_Parked[i], true);
    queues[i]->MoveClipItems(this, m_Parked[i], false);
  }
}

// Does more than ask: when the library is fully loaded and its own imports are settled, the import
// is resolved on the spot. ProcessTag calls this before each tag and answers 1, meaning wait, as
// long as it is false.
bool MovieClip::ImportsReady() {
  if (m_ImportLevel < 0) return true;
  if ((m_Flags & kImportsResolving) || m_CheckingImports) return false;
  PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr;
  MovieClip* library = services ? services->LibraryRoot(m_ImportLevel) : nullptr;
  if (!library || !library->m_Data || !library->IsFullyLoaded() || library->m_ErrorState) return false;
  if (library != this) {
    // Two movies may import from each other. The mark makes the inner call on this clip answer
    // false at once, where it would otherwise recurse without end.
    m_CheckingImports = true;
    const bool ready = library->ImportsReady();
    m_CheckingImports = false;
    if (!ready) return false;
  }
  StartImportResolution(library);
  // GotoFrame does not run the timeline of a library root, so its remaining definitions are read
  // here. They may contain another import tag and set m_ImportLevel again, which is why the return
  // value tests it anew.
  if (m_Flags & kLibraryMode) RunLibraryDefinitions();
  return m_ImportLevel < 0;
}

void MovieClip::StartImportResolution(MovieClip* library) {
  // Resolution runs at once: no global holder keeps a root from importing.
  m_Flags |= kImportsResolving;
  // The library's characters must be in its dictionary before names are looked up, so a library
  // that has not read itself to the end does so now. Meanwhile kImportsResolving keeps
  // ImportsReady of this clip at false.
  if (library && library != this && (library->m_Flags & kLibraryMode)) library->RunLibraryDefinitions();
  m_Flags &= ~kImportsResolving;
  ResolveImports(library, library != nullptr);
}

void MovieClip::RunLibraryDefinitions() {
  // A library's definitions are all read once its bytes are there (its control tags do
  // nothing); the walk ends at the End tag, a wait or bad data.
  if (m_Root != this || m_RunningDefinitions) return;
  // Stops re-entry: ProcessTag asks ImportsReady, which can lead back to this method while its
  // loop is still running.
  m_RunningDefinitions = true;
  while (!m_AtEnd && ProcessTag() == 0) {
  }
  m_RunningDefinitions = false;
}

void MovieClip::ResolveImports(MovieClip* library, bool binding) {
  if (m_DisplayList) {
    FrameQueue* queues[4] = {&m_DisplayList->InitQueue(), &m_DisplayList->LoadQueue(),
                             &m_DisplayList->ActionQueue(), &m_DisplayList->PriorityQueue()};
    for (u32 i = 0; i < 4; ++i) {
      // Parked items go back behind what the queue holds now.
      m_Parked[i].Prepend(*queues[i]);
      queues[i]->Prepend(m_Parked[i]);
    }
  }
  if (binding && library && m_Data && m_ImportRecord) {
    StreamReader r(m_Data, this, m_ImportRecord, m_Filled, kMovieHeaderBytes);
    // Steps through the same layout as ReadImports: the URL, two bytes of which the first is the
    // load flag, then the count of id and name pairs.
    r.SkipString();
    r.Skip(2);
    const u32 count = r.ReadU16();
    bool imported = false;
    for (u32 i = 0; i < count && !r.Overrun(); ++i) {
      const u16 id = r.ReadU16();
      const char* name = r.ReadStringInPlace();
      if (!name || r.Overrun()) break;
      bool exportedHere = false;
      for (const Export& e : m_Exports) exportedHere = exportedHere || e.name == name;
      if (exportedHere || FindCharacter(id)) continue;  // a name or id defined here stays
      Character* exported = library->FindExport(name);
      // A character that already belongs to this root is not imported back through the library, as
      // the alias would only point home.
      if (!exported || exported->root == this) continue;
      Character* alias = DefineCharacter(id);
      if (!alias) continue;
      // The alias takes the imported id in this dictionary and also enters m_Exports, so that
      // FindExport here, and movies importing from this one, find it by name.
      alias->kind = Character::kImportAlias;
      alias->aliasOf = exported;
      alias->exportName = name;
      m_Exports.push_back({name, alias});
      imported = true;
    }
    // A library named by several import tags is listed once, and its init actions are looked
    // through once.
    if (imported && std::find(m_ImportedMovies.begin(), m_ImportedMovies.end(), library) == m_ImportedMovies.end()) {
      m_ImportedMovies.push_back(library);
      QueueInitActionsOf(library);
    }
  }
  // Ends the wait even when nothing could be bound. Otherwise ImportsReady would stay false and
  // the timeline would stand still over a missing library.
  m_ImportLevel = -1;
  m_ImportRecord = 0;
}

// Walks the library's tags for init actions (code 59) and queues them for this clip, pointing into
// the library's bytes. The sprite's flag marks its actions as handed out. ProcessTag and
// ApplyControlTag use the same mark, so the block is queued once, whoever gets there first. The
// walk ends at the End tag or where the loaded bytes end.
void MovieClip::QueueInitActionsOf(MovieClip* library) {
  if (!m_DisplayList || !library->m_Data) return;
  StreamReader scan(library->m_Data, nullptr, library->m_TagsStart, library->m_Filled, kMovieHeaderBytes);
  for (s32 code; (code = scan.ReadTagHeader(library->m_Filled)) > 0; scan.ToTagEnd()) {
    if (code != 59) continue;
    Character* sprite = library->FindCharacter(scan.ReadU16());
    if (!sprite || sprite->kind != Character::kSprite || sprite->flag || scan.Overrun()) continue;
    sprite->flag = 1;
    m_DisplayList->InitQueue().Append(scan.Data() + scan.Position(), static_cast<s32>(scan.Position()), this, -1,
                                      nullptr, scan.TagRemaining());
  }
}

void MovieClip::RegisterFont(Character* font, const char* name, u32 nameLength, u32 style) {
  std::string key(1, static_cast<char>(style));
  key.append(name, nameLength);
  for (Character* other : m_Fonts)
    if (other->fontKey == key) return;  // the first font of a name and style stays
  font->fontKey = key;
  m_Fonts.push_back(font);
}

// Reads pairs of locale and font name from where m_Reader stands, so the tag's earlier fields must
// have been read. The comparison ignores case. The reader is not put back; ProcessTag moves it to
// the tag's end afterwards.
const char* MovieClip::MatchLocale() {
  const u32 count = m_Reader.ReadU16();
  for (u32 i = 0; i < count && !m_Reader.Overrun(); ++i) {
    const char* locale = m_Reader.ReadStringInPlace();
    const char* font = m_Reader.ReadStringInPlace();
    if (!locale || !font) return nullptr;
    if (strcasecmp(locale, m_Locale.c_str()) == 0) return font;
  }
  return nullptr;
}

// Takes over the reference to the font that the service answers. It ends in m_HostFonts when a
// character uses it, in m_PendingFonts while its state is 1, and is released in the last line
// otherwise. A new way out of this method has to settle it too.
void MovieClip::RequestHostFont(u16 id, const char* name, u8 tagCode, const char* styleName, bool bold, bool italic) {
  if (!name) return;
  m_RequestedFonts.emplace_back(name);
  PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr;
  u32 state = 0;
  CountedObject* font = services ? services->RequestHostFont(name, state) : nullptr;
  if (!font) return;
  // Tag 253 gives a font character of the movie that has none the host font of the name.
  Character* existing = tagCode == 253 ? FindCharacter(id) : nullptr;
  if (existing && existing->kind == Character::kFont && !existing->hostFont) {
    existing->hostFont = font;
    m_HostFonts.push_back(font);
    return;
  }
  if (state == 1) {
    m_PendingFonts.push_back({id, font, tagCode, styleName ? styleName : "", bold, italic, name});
    return;
  }
  if (state == 2 && DefineHostFontData(id, font, name, bold, italic)) return;
  font->Release();
}

// On success the font's reference passes to m_HostFonts; on false it stays with the caller, who
// releases it. With a name of 4 bytes the glyph count lies at bytes 7 and 8 and the glyphs start
// at 9, which is why at least 5 bytes plus the name are demanded.
bool MovieClip::DefineHostFontData(u16 id, CountedObject* font, const char* name, bool bold, bool italic) {
  PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr;
  u32 length = 0;
  const u8* bytes = services && font ? services->HostFontBytes(font, length) : nullptr;
  // The body: flags, language, the name's length and bytes, the glyph count, the glyphs.
  if (!bytes || length < 5) return false;
  const u32 nameLength = bytes[2];
  if (5u + nameLength > length || FindCharacter(id)) return false;
  Character* c = DefineCharacter(id);
  if (!c) return false;
  c->kind = Character::kFont;
  c->tagCode = 75;
  // The two low style bits come from the request and replace those in the font's own bytes. The
  // registered key is built from the result, so FindFont finds the font under the style that was
  // asked for.
  c->fontFlags = static_cast<u8>((bytes[0] & ~0x03u) | (bold ? 0x01u : 0u) | (italic ? 0x02u : 0u));
  c->language = bytes[1] ? bytes[1] : 1;
  const char* key = name ? name : "";
  RegisterFont(c, key, static_cast<u32>(std::strlen(key)), 0x20 + (c->fontFlags & 0x43));
  c->glyphCount = static_cast<u16>(bytes[3 + nameLength] | bytes[4 + nameLength] << 8);
  // Points into the host font's bytes without a copy, so the font has to be held for as long as
  // the character exists.
  c->data = bytes + 5 + nameLength;
  c->length = length - 5 - nameLength;
  c->hostFont = font;
  m_HostFonts.push_back(font);
  return true;
}

void MovieClip::CompletePendingFonts() {
  std::vector<PendingHostFont> pending;
  // The list is swapped out first, so a request made meanwhile goes into a fresh list and does not
  // disturb the walk. The walk runs backwards: when two pending fonts share an id, the later
  // request defines it and the earlier one is released.
  pending.swap(m_PendingFonts);
  for (auto record = pending.rbegin(); record != pending.rend(); ++record)
    if (!DefineHostFontData(record->id, record->font, record->name.c_str(), record->bold, record->italic))
      record->font->Release();
}

// Answers the position just behind the End tag. Zero means that none was found in the loaded
// bytes, and it cannot be a real answer because the End tag itself takes up space.
u32 MovieClip::FindTagListEnd(u32 position) const {
  StreamReader scan(m_Data, nullptr, position, m_Filled, -1);
  for (;;) {
    const s32 code = scan.ReadTagHeader(m_Filled);
    if (code < 0) return 0;
    scan.ToTagEnd();
    if (code == 0) return scan.Position();
  }
}

// Reads just the fields needed to find and place a character. What is left of the body is noted in
// c->data and c->length, which point into the movie's bytes, so the character must not outlive
// them. The reader may stop anywhere inside the tag, as ProcessTag goes to its end.
s32 MovieClip::ReadDefinition(s32 code, StreamReader& r) {
  const s32 kind = MovieCharacterKind(code);
  if (kind >= 0) {
    const u16 id = r.ReadU16();
    if (code == 251 || code == 252 || code == 253) return 0;  // host fonts: handled by the caller
    Character* c = DefineCharacter(id);
    if (!c) return 0;  // a second definition of an id is ignored
    c->kind = static_cast<u8>(kind);
    c->tagCode = static_cast<u8>(code);
    switch (kind) {
      case Character::kShape:
      case Character::kText:
      case Character::kEditText: {
        r.ReadRect(c->bounds);
        if (kind == Character::kEditText) {
          // Without embedded outlines (bit 0 of the second flag byte) the text shows in
          // device fonts.
          r.Align();
          // The flag bytes are peeked at and not consumed, because c->data has to begin with them.
          if (r.TagRemaining() >= 2 && !(r.Data()[r.Position() + 1] & 0x01) && m_DisplayList)
            m_DisplayList->SetFlags(DisplayList::kDeviceFonts);
        }
        // These codes carry a second rectangle, and 83 one more byte. Both are stepped over so
        // that c->data starts behind them, as it starts behind the single rectangle of the older
        // codes.
        if (code == 67 || code == 80 || code == 83) {
          Rect edges;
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
        // Cut to what the tag still holds: a length byte of 40 with 12 bytes left registers a name
        // of 12 bytes and does not run into the next tag.
        const u32 n = nameLength < have ? nameLength : have;
        RegisterFont(c, reinterpret_cast<const char*>(r.Data() + r.Position()), n, 0x20 + (c->fontFlags & 0x43));
        r.Skip(n);
        c->glyphCount = r.ReadU16();
        break;
      }
      case Character::kBitmap:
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
        // Entries the tag does not give keep this value, so a gradient with fewer than 16 colours
        // has no undefined ones.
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
    r.Align();
    // Held at the tag's end, so a body that was read too far gives a length of 0 and not a huge
    // unsigned number.
    const u32 at = r.Position() < r.TagEnd() ? r.Position() : r.TagEnd();
    // Bitmaps of the older codes keep a pointer to the start of the tag, header included, so
    // whoever decodes them has to read past the header and the id first.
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
      // These tags add to a button defined earlier; if it is missing the tag has no effect. The
      // first sound tag and the first colour tag for a button count, later ones are ignored.
      if (button && button->kind == Character::kButton) {
        const u8* at = r.Data() + r.Position();
        const u32 rest = r.TagEnd() > r.Position() ? r.TagEnd() - r.Position() : 0;
        if (code == 17 && !button->soundData) {
          button->soundData = at;
          button->soundLength = rest;
        }
        if (code == 23 && !button->colorData) {
          button->colorData = at;
          button->colorLength = rest;
        }
      }
      return 0;
    }
    case 56: {
      const u32 count = r.ReadU16();
      for (u32 i = 0; i < count && !r.Overrun(); ++i) {
        Character* c = FindCharacter(r.ReadU16());
        const char* name = r.ReadStringInPlace();
        if (!name) break;
        // An unknown id is passed over only after its name was read; otherwise the next entry
        // would begin inside the string.
        if (!c) continue;
        // A later export of a name replaces the earlier one; a character exported under
        // two names is found under both.
        for (size_t j = 0; j < m_Exports.size(); ++j)
          if (m_Exports[j].name == name) m_Exports.erase(m_Exports.begin() + static_cast<long>(j--));
        c->exportName = name;
        m_Exports.push_back({name, c});
      }
      return 0;
    }
    case 65: {
      const u32 depth = r.ReadU16();
      const u32 seconds = r.ReadU16();
      // A limit above 120 seconds leaves the timeout as it is, while the raw values are stored
      // either way. The product cannot overflow, as a 16-bit value times 1000 fits in a u32.
      if (seconds * 1000u <= 120000u) m_ScriptTimeout = seconds;
      m_LimitDepth = depth;
      m_LimitSeconds = seconds;
      m_HasScriptLimits = true;
      return 0;
    }
    case 71:
      // The names are bound once the library movie is there (ResolveImports).
      ReadImports(r);
      return 0;
    case 249:
      m_HostTagOption = r.ReadU32();
      return 0;
    default:
      return 0;
  }
}

// Tells whether a tag has to be held back until the host's resources are there. Missing atlases
// hold the host bitmaps and the import tags; a placeholder holds other tags too, unless the root
// is a library. The codes that answer false pass during either wait.
bool MovieClip::WaitsForHostResources(s32 code) const {
  PlayerServices* services = m_DisplayList ? m_DisplayList->Services() : nullptr;
  const u32 waits = services ? services->TrackerState(this) : 0;
  if (!waits) return false;
  const bool atlas = (waits & PlayerServices::kWaitsForAtlas) != 0;
  const bool general = (waits & PlayerServices::kHasPlaceholder) && !(m_Root->m_Flags & kLibraryMode);
  switch (code) {
    case 57:
    case 71: return atlas || (m_Root->m_HostTagOption <= 1 && general);
    case 243:
    case 245:
    case 246:
    case 254: return atlas;
    case 244:
    case 247:
    case 248:
    case 250:
    case 251:
    case 252:
    case 253: return false;
    default: return general;
  }
}

// Reads one tag and carries it out. Zero means done, 1 wait and try again, 2 the end of the
// timeline, and a negative value bad data. A nested clip moves its own m_Reader but defines
// characters in the root, and it stops when the root has an error.
s32 MovieClip::ProcessTag() {
  if (m_AtEnd) return 2;
  if (m_ErrorState) return m_ErrorState;
  // Tags are read once the movie's header has been parsed; until then the clip waits.
  MovieClip* root = m_Root;
  if (!root->ImportsReady()) return 1;
  if (m_AtEnd) return 2;  // a library root may have read itself to its end meanwhile
  if (!root->m_Data || !(root->m_Flags & kIsMovie) || root->m_ErrorState) return root->m_ErrorState ? -1 : 1;
  if (!(root->m_Flags & kHeaderParsed)) return 1;
  const s32 code = m_Reader.ReadTagHeader(root->m_Filled);
  if (code == -2) return -1;
  if (code == -1) return 1;
  if (WaitsForHostResources(code)) {
    // The header has already been consumed, so the reader goes back to it. Without this the next
    // call would start inside the tag and the tag would be lost.
    m_Reader.SetPosition(m_Reader.TagStart());
    return 1;
  }
  StreamReader& r = m_Reader;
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
      const char* style = nullptr;
      u32 bits = 0;
      if (code == 251) {
        style = r.ReadStringInPlace();
        bits = r.ReadU8();
      }
      const u8 tag = static_cast<u8>(code);
      const bool bold = (bits & 0x01) != 0, italic = (bits & 0x02) != 0;
      if (code == 253) {
        root->RequestHostFont(id, name, tag);
        break;
      }
      const Character* existing = root->FindCharacter(id);
      if (existing && existing->kind == Character::kFont) break;
      // MatchLocale compares with this clip's m_Locale, because it reads from this clip's reader;
      // a nested clip therefore takes over the root's locale first.
      m_Locale = root->m_Locale;
      if (m_Locale.empty()) {
        // Without a locale the name in the tag is requested. With one, the list of pairs behind it
        // decides, and when no pair matches no font is requested.
        root->RequestHostFont(id, name, tag, style, bold, italic);
      } else if (const char* font = MatchLocale()) {
        root->RequestHostFont(id, font, tag, style, bold, italic);
      }
      break;
    }
    default:
      if (MovieCharacterKind(code) >= 0 || code == 17 || code == 23 || code == 56 || code == 65 || code == 71 ||
          code == 249)
        root->ReadDefinition(code, r);
      else
        definition = false;
      break;
  }
  // With a display list, control tags take effect at once. Without one they are only recorded,
  // with frame and position, in m_ControlTags and m_FrameActions. A root in library mode does
  // neither; its definitions are all that counts.
  if (!definition && !(this == root && (m_Flags & kLibraryMode)) && m_DisplayList) {
    ApplyControlTag(code, body);
  } else if (!definition && !(root->m_Flags & kLibraryMode)) {
    switch (code) {
      case 1:
        ++m_CurrentFrame;
        // The tag that ends a frame is filed under the frame it completes, other tags under
        // m_CurrentFrame + 1, the frame being built. At the start m_CurrentFrame is -1: a
        // placement is filed under 0, then this tag raises the number to 0 and is filed under 0 as
        // well.
        m_ControlTags.push_back({m_CurrentFrame, 1, body, r.TagEnd() - body});
        break;
      case 9:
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
        if (r.ReadU16() != 0) m_Errors.push_back(7);
        break;
      case 43: {
        const char* label = r.ReadStringInPlace();
        if (label) m_Label = label;
        m_ControlTags.push_back({m_CurrentFrame + 1, 43, body, r.TagEnd() - body});
        break;
      }
      case 59: {
        Character* sprite = root->FindCharacter(r.ReadU16());
        if (sprite && sprite->kind == Character::kSprite && !sprite->flag) {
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
  // Puts the reader on the next tag however much of the body was read, which lets the handlers
  // stop early or leave fields out.
  r.ToTagEnd();
  return m_ErrorState;
}

// Runs tags until one of them ends a frame. Zero comes back for a finished frame and also when the
// End tag itself was just read; the call after that answers 2.
s32 MovieClip::RunFrame() {
  for (;;) {
    const s32 before = m_CurrentFrame;
    const s32 result = ProcessTag();
    if (result != 0 || m_CurrentFrame != before || m_AtEnd) return result;
  }
}

void MovieClip::InitMovieRoot(bool ownsData) {
  m_Root = this;
  // All earlier flags are overwritten, kLibraryMode and kOnLoadGiven among them, so a caller that
  // wants them sets them after this call.
  m_Flags = kFreeData | (ownsData ? kOwnsData : 0);
  Unload();
}

void MovieClip::AttachRoot(DisplayList* list, s32 level) {
  m_Root = this;
  m_Depth = level;
  if (list && m_DisplayList != list) list->RegisterClip(this);
}

// Gives a clip its place: the root it reads from (itself when null), its parent, its object and
// its depth. It registers only with a list it is not on yet, so binding again to the same list
// adds no second entry.
void MovieClip::Bind(DisplayList* list, MovieClip* root, MovieClip* parentClip, DisplayObject* object, s32 depth) {
  m_Root = root ? root : this;
  m_ParentClip = parentClip;
  m_Object = object;
  m_Depth = depth;
  if (list && m_DisplayList != list) list->RegisterClip(this);
}

// Sets a nested clip on its part of the root's bytes, and has to run after Bind, which sets
// m_Root. The data pointer is copied into the reader, so the clip must be bound again if the
// root's bytes move. An end that would wrap is held at the maximum: 0xFFFFFF00 plus 0x200 would
// otherwise become 0x100.
void MovieClip::BindTimeline(u32 start, u32 length, u16 frameCount) {
  const MovieClip* root = m_Root;
  const u32 end = start + length < start ? 0xFFFFFFFFu : start + length;
  m_Reader.Set(root->m_Data, this, start, end, start);
  m_TagsStart = start;
  m_TimelineStart = start;
  m_TimelineEnd = end;
  m_FrameCount = frameCount;
  m_CurrentFrame = -1;
  m_AtEnd = false;
  m_ErrorState = 0;
}

void MovieClip::BindNoTimeline() {
  m_Reader.Set(nullptr, this, 0, -1, -1);
  m_TagsStart = 0;
  m_FrameCount = 0;
  // ProcessTag and GotoFrame return this value before they touch the empty reader. AdvanceFrame
  // takes 2 as the end of the timeline and, with no frames to loop over, stops the clip.
  m_ErrorState = 2;
}

void MovieClip::ResetPlayState() {
  m_CurrentFrame = -1;
  m_FrameCount = 0;
  m_ErrorState = 0;
  m_Label.clear();
  m_Reader.Set(nullptr, this, 0, -1, -1);
  m_AtEnd = false;
  m_Rotation = 0.0;
  m_XScale = m_YScale = 100.0;
  // The clip starts out playing and looping. Flags not named here, such as kUnloadPending, keep
  // their state.
  m_PlayFlags = (m_PlayFlags & ~(kHostSounds | kSkipNext | kSuppressed | kSeeking | kEndReached)) | kPlaying | kLoop;
}

void MovieClip::StartSoundTag() {
  StreamReader& r = m_Reader;
  Character* sound = m_Root ? m_Root->FindCharacter(r.ReadU16()) : nullptr;
  if (!sound || sound->kind != Character::kSound) return;
  // The SOUNDINFO: the loop count follows the in and out points when flag bit 2 is set.
  const u32 flags = r.ReadU8();
  // Each of the two low bits announces four bytes in front of the loop count. They have to be
  // skipped for the count to be read from the right place.
  if (flags & 0x01) r.Skip(4);
  if (flags & 0x02) r.Skip(4);
  const s32 loops = (flags & 0x04) ? static_cast<s32>(r.ReadU16()) : 0;
  // Only host sounds carry playable data (a DefineSound keeps none).
  if (sound->tagCode != 248 || !sound->data || !sound->length || r.Overrun()) return;
  // The record is made at the first start and used again by later ones. It stays with the
  // character, and ReleaseCharacter passes it to StopSound before it goes.
  if (!sound->sound) {
    sound->sound.reset(new (std::nothrow) SoundRecord);
    if (!sound->sound) return;
    sound->sound->data = sound->data;
    sound->sound->length = sound->length;
    sound->sound->kind = -1;  // an event sound
  }
  if (m_DisplayList && m_DisplayList->Services())
    m_DisplayList->Services()->StartSound(sound->sound.get(), loops, this);
}

// Carries out a control tag on the display list. While GotoFrame passes over frames, kSuppressed
// holds back frame actions and sounds; placements, removals, labels and init actions still take
// effect, because the target frame builds on them.
void MovieClip::ApplyControlTag(s32 code, u32 body) {
  StreamReader& r = m_Reader;
  DisplayList* list = m_DisplayList;
  const bool suppressed = (m_PlayFlags & kSuppressed) != 0;
  switch (code) {
    case 1:
      ++m_CurrentFrame;
      break;
    case 4:
      list->CountPlacement();
      PlaceObjectTag();
      break;
    case 26:
    case 70:
      list->CountPlacement();
      PlaceObject23Tag(code == 26);
      break;
    case 5:
    case 28:
      RemoveObjectTag();
      break;
    case 9:
      list->SetBackgroundColor(r.ReadRgba(false) & 0xFFFFFF, 1);
      break;
    case 12:
      // The block may read up to its tag's end and no further.
      if (!suppressed)
        list->ActionQueue().Append(r.Data() + body, static_cast<s32>(body), this, -1, nullptr, r.TagEnd() - body);
      break;
    case 15:
      if (!suppressed) {
        ++m_SoundsStarted;
        StartSoundTag();
      }
      break;
    case 18:
    case 45:
      r.Skip(2);
      if (r.ReadU16() != 0 && list->Services()) list->Services()->ReportError(7);
      break;
    case 43: {
      const char* label = r.ReadStringInPlace();
      if (label) m_Label = label;
      break;
    }
    case 59: {
      Character* sprite = m_Root->FindCharacter(r.ReadU16());
      if (sprite && sprite->kind == Character::kSprite && !sprite->flag) {
        sprite->flag = 1;
        list->InitQueue().Append(r.Data() + r.Position(), static_cast<s32>(r.Position()), this, -1, nullptr,
                                 r.TagRemaining());
      }
      break;
    }
    default:
      break;
  }
}

void MovieClip::PlaceObjectTag() {
  StreamReader& r = m_Reader;
  PlacementRecord p;
  const u16 id = r.ReadU16();
  p.depth = r.ReadU16();
  p.character = m_Root->FindCharacter(id);
  if (!p.character || !m_Object) return;
  r.ReadMatrix(p.matrix);
  r.Align();
  p.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix;
  // The colour transform has no flag of its own in this tag. Bytes left behind the matrix are the
  // sign that it is there.
  if (r.TagRemaining()) {
    r.ReadColorTransform(p.color, false);
    p.flags |= PlacementRecord::kHasColor;
  }
  m_DisplayList->PlaceObject(m_Object, p);
}

// Code 26 has one byte of flags, code 70 a 16-bit word whose low byte means the same. The fields
// follow in a fixed order, so each one announced has to be consumed even when its value is not
// used.
void MovieClip::PlaceObject23Tag(bool placeObject2) {
  StreamReader& r = m_Reader;
  PlacementRecord p;
  const u32 flags = placeObject2 ? r.ReadU8() : r.ReadU16();
  p.depth = r.ReadU16();
  p.flags = flags & (PlacementRecord::kMove | PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix |
                     PlacementRecord::kHasColor | PlacementRecord::kHasRatio | PlacementRecord::kHasName |
                     PlacementRecord::kHasClipDepth | PlacementRecord::kHasClipActions);
  if (flags & 0x02) {
    p.character = m_Root->FindCharacter(r.ReadU16());
    if (!p.character) return;
  }
  if (flags & 0x04) {
    r.ReadMatrix(p.matrix);
    r.Align();
  }
  if (flags & 0x08) {
    r.ReadColorTransform(p.color, true);
    r.Align();
  }
  if (flags & 0x10) p.ratio = r.ReadU16();
  if (flags & 0x20) p.name = r.ReadStringInPlace();
  if (flags & 0x40) p.clipDepth = r.ReadU16();
  if (!placeObject2) {
    if (flags & 0x100) {
      const u32 used = ParseFilterList(r.Data() + r.Position(), r.TagRemaining());
      r.Skip(used ? used : r.TagRemaining());
    }
    if (flags & 0x200) {
      p.blendMode = r.ReadU8();
      p.flags |= PlacementRecord::kHasBlendMode;
    }
    if (flags & 0x400) r.Skip(1);
  }
  if ((flags & 0x80) && r.TagRemaining()) {
    p.clipActions = r.Data() + r.Position();
    p.clipActionsLength = r.TagRemaining();
  } else {
    // The flag is taken back when no bytes follow, so that the record does not promise clip
    // actions it has no data for.
    p.flags &= ~PlacementRecord::kHasClipActions;
  }
  if (!m_Object) return;
  // Bit 0 changes the object already at the depth, also when the tag names a character; without it
  // a new object is placed.
  if (flags & 0x01) {
    m_DisplayList->ModifyObject(m_Object, p);
  } else {
    m_DisplayList->PlaceObject(m_Object, p);
  }
}

void MovieClip::RemoveObjectTag() {
  StreamReader& r = m_Reader;
  // Code 5 carries a character id before the depth. The depth alone finds the object, so the id is
  // skipped.
  if (r.TagCode() == 5) r.Skip(2);
  const s32 depth = r.ReadU16();
  if (m_Object) m_DisplayList->RemoveObjectAtDepth(m_Object, depth);
}

// Runs tags until the frame is finished. From -1 to frame 3 it passes four frame ends; when the
// clip is there already it reads nothing and answers 0. A wait, an end or an error stops it early,
// and the caller learns this from the result.
s32 MovieClip::RunToFrame(s32 frame) {
  s32 result = 0;
  while (m_CurrentFrame < frame && result == 0) {
    if (m_Root->m_Aborted) break;
    result = ProcessTag();
  }
  return result;
}

// Without seek the clip only moves forwards, and the actions of each frame it passes are queued.
// With seek the frames on the way run suppressed and only the target's actions and sounds are
// given. Results are those of ProcessTag, with -2 when a root cannot get its object.
s32 MovieClip::GotoFrame(s32 frame, bool seek) {
  if (m_ErrorState) return m_ErrorState;
  MovieClip* root = m_Root;
  if (!(root->m_Flags & kHeaderParsed)) return 1;
  if ((IsRoot() && (m_Flags & kLibraryMode)) || (m_PlayFlags & kUnloadPending)) return 0;
  if (!m_Object) {
    // A root playing in a level: its own placeholder object at the level's depth.
    if (!m_DisplayList) return -2;
    Character* c = FindCharacter(0xFFFE);
    if (!c) {
      c = DefineCharacter(0xFFFE);
      if (!c) return -2;
      c->kind = Character::kLevelPlaceholder;
    }
    PlacementRecord p;
    p.character = c;
    p.depth = m_Depth;
    p.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix;
    DisplayObject* o = m_DisplayList->PlaceObject(m_DisplayList->Root(), p);
    if (!o) return -2;
    o->clip = this;
    m_Object = o;
    m_DisplayList->AddActiveClip(this);
    if (m_UrlVariablesPending) ApplyUrlVariables();
    // A reader set up before the header was parsed may still stand in front of the tags; it is
    // moved to the first one.
    if (m_Reader.Position() < m_TagsStart) m_Reader.SetPosition(m_TagsStart);
  }
  if (!seek) return RunToFrame(frame);
  m_PlayFlags |= kSeeking;
  s32 result;
  // Tags can be read only forwards, so going back starts over. From frame 9 to frame 4, frames 0
  // to 3 run suppressed and frame 4 with its actions. BeginRebuild and MergeRebuild form a pair:
  // the merge runs whatever the frames answered, and no return may come between them.
  if (frame < m_CurrentFrame) {
    m_AtEnd = false;
    m_Reader.SetPosition(m_TagsStart);
    m_CurrentFrame = -1;
    m_Label.clear();
    m_DisplayList->BeginRebuild(m_Object);
    m_PlayFlags |= kSuppressed | kPlayRequested;
    RunToFrame(frame - 1);
    m_PlayFlags &= ~kSuppressed;
    result = RunToFrame(frame);
    m_DisplayList->MergeRebuild();
  } else {
    // Forwards the frames simply go on from the present one. A seek to the current frame reads no
    // tag, so its actions are not queued again.
    m_PlayFlags |= kSuppressed | kPlayRequested;
    RunToFrame(frame - 1);
    m_PlayFlags &= ~kSuppressed;
    result = RunToFrame(frame);
  }
  m_PlayFlags &= ~kSeeking;
  return result;
}

void MovieClip::AdvanceFrame(s32 step, bool allClips, bool registerClip, bool* registered) {
  // A clip whose object is no longer in the list's tree is off the stage.
  if (!allClips && m_Object && m_DisplayList) {
    const DisplayObject* o = m_Object;
    while (o->parent) o = o->parent;
    if (o != m_DisplayList->Root()) return;
  }
  if (registerClip && m_DisplayList) {
    m_DisplayList->AddActiveClip(this);
    if (registered) *registered = true;
  }
  // Works for one call: the flag is taken off here, and the next frame advances as usual.
  if (m_PlayFlags & kSkipNext) {
    m_PlayFlags &= ~kSkipNext;
    return;
  }
  if (m_PlayFlags & kUnloadPending) return;
  // When Send answers false the flag is cleared, which spares the attempt on later frames. Whoever
  // adds a handler later has to set kMayEnterFrame again.
  if ((m_PlayFlags & kMayEnterFrame) && m_DisplayList &&
      !m_Events.Send(this, kClipEventEnterFrame, m_DisplayList->ActionQueue()))
    m_PlayFlags &= ~kMayEnterFrame;
  if (!(m_PlayFlags & kPlaying)) return;
  s32 target = m_CurrentFrame + step;
  // A root that is still loading is held at the last complete frame, so playing does not run into
  // half a frame.
  if (IsRoot() && target > m_LastLoadedFrame) target = m_LastLoadedFrame;
  const s32 result = GotoFrame(target, false);
  // A wait is no error: the clip keeps playing and tries the same frame again on the next call.
  if (result == 1) return;
  if (result < 0) {
    Stop();
    return;
  }
  if (result == 2) {
    // A timeline of one frame stops here. Going back to frame 0 each time would run its actions
    // over and over.
    if ((m_PlayFlags & kLoop) && m_FrameCount > 1) GotoFrame(0, true);
    else Stop();
  }
}

void MovieClip::Play(bool rewind) {
  m_PlayFlags |= kPlayRequested;
  // Rewinding matters only for a clip that does not loop and stands on its last frame, such as
  // frame 9 of 10. The count is made signed so that -1 is not compared as a huge unsigned number.
  if (rewind && !(m_PlayFlags & kLoop) && m_CurrentFrame >= s32(m_FrameCount) - 1) {
    m_PlayFlags &= ~kPlaying;
    GotoFrame(0, true);
  }
  m_PlayFlags |= kPlaying;
}

void MovieClip::GotoAndStop(s32 frame) {
  m_PlayFlags &= ~kPlaying;
  GotoFrame(frame < 0 ? 0 : frame, true);
}

// Searches with a reader of its own, so the playing position stays. Frames are counted by their
// end tags: a label before the first one gives 0, a label after two gives 2. The first argument to
// match is the lowest frame accepted. Case is ignored, and only loaded bytes are searched.
s32 MovieClip::FindFrameLabel(const char* label, s32 first) {
  MovieClip* root = m_Root;
  if (!label || !root->m_Data) return -1;
  const u32 end = IsRoot() ? static_cast<u32>(root->m_DeclaredLength < 0 ? 0 : root->m_DeclaredLength) : m_TimelineEnd;
  StreamReader scan(root->m_Data, nullptr, m_TagsStart, end, m_TagsStart);
  s32 frames = 0;
  for (;;) {
    const s32 code = scan.ReadTagHeader(root->m_Filled);
    if (code == -1) return -1;
    if (code < 0) {
      root->m_Aborted = true;
      return -1;
    }
    if (code == 0) return -1;
    if (code == 1) ++frames;
    if (code == 43 && frames >= first) {
      const char* text = scan.ReadStringInPlace();
      if (text && strcasecmp(text, label) == 0) return frames;
    }
    scan.ToTagEnd();
  }
}

// Places a new object of the same character with the source's transform, blend mode, clip depth
// and clip actions. The source's play position is not part of the record. Null is the answer when
// the source has no character or this clip has no object or list.
DisplayObject* MovieClip::Duplicate(DisplayObject* source, const char* name, s32 depth, ScriptObject* initial) {
  if (!source || !m_Object || !m_DisplayList || !source->character) return nullptr;
  PlacementRecord p;
  p.character = source->character;
  p.matrix = source->transform.matrix;
  p.color = source->transform.color;
  p.blendMode = source->blendMode;
  p.clipDepth = source->clipDepth;
  p.name = name;
  p.depth = depth;
  p.ratio = 0xFFFF;
  p.scriptByte = 1;
  p.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix | PlacementRecord::kHasColor |
            PlacementRecord::kHasName | PlacementRecord::kHasClipDepth | PlacementRecord::kHasBlendMode;
  // A loaded movie is copied as a root of its own over the same bytes.
  if (source->Kind() == Character::kLoadedMovie) p.flags |= PlacementRecord::kNewRoot;
  if (MovieClip* own = source->OwnClip(); own && own->Events().Installed()) {
    p.clipActions = own->Events().Data();
    p.clipActionsLength = own->Events().Length();
    p.flags |= PlacementRecord::kHasClipActions;
  }
  m_DisplayList->RemoveObjectAtDepth(m_Object, depth);
  DisplayObject* copy = m_DisplayList->PlaceObject(m_Object, p);
  // What a script drew goes with the copy.
  if (copy && source->drawing) copy->drawing = DrawingList::Copy(copy, *source->drawing);
  // The object is only stored on the new clip here; ApplyInitialObject uses it up later.
  if (copy && initial)
    if (MovieClip* clip = copy->OwnClip()) clip->SetInitialObject(initial);
  return copy;
}

// Puts this movie where the target's object stands. With keep false it only removes that object,
// and the null it returns is then no sign of failure. With keep true a sprite character is laid
// over this movie's own tags and takes the old object's place and bounds.
DisplayObject* MovieClip::ReplaceTarget(MovieClip* target, bool keep) {
  DisplayObject* old = target ? target->Object() : nullptr;
  if (!old || !old->parent || !m_DisplayList) return nullptr;
  DisplayObject* parent = old->parent;
  const s32 depth = old->depth;
  if (!keep) {
    m_DisplayList->RemoveObjectAtDepth(parent, depth);
    return nullptr;
  }
  Character* c = FindCharacter(0xFFFC);
  if (!c) {
    c = DefineCharacter(0xFFFC);
    if (!c) return nullptr;
    c->kind = Character::kSprite;
  }
  // Set anew on each call, because more bytes may have arrived since the character was first made.
  c->data = m_Data + m_TagsStart;
  c->length = m_Filled > m_TagsStart ? m_Filled - m_TagsStart : 0;
  c->frameCount = m_FrameCount;
  if (old->character) c->bounds = old->character->bounds;
  PlacementRecord p;
  p.character = c;
  p.ratio = old->ratio;
  p.flags = PlacementRecord::kHasRatio;
  return m_DisplayList->PlaceInstead(old, p);
}

void MovieClip::SetInitialObject(ScriptObject* object) {
  // Counted before the old one is released, so setting the same object twice does not destroy it
  // in between.
  if (object) object->AddRef();
  if (m_Initial) m_Initial->Release();
  m_Initial = object;
}

void MovieClip::ApplyInitialObject() {
  ScriptObject* initial = m_Initial;
  if (!initial) return;
  // Cleared at once, so the object is applied a single time. The local pointer now holds the
  // reference that is released at the end.
  m_Initial = nullptr;
  ScriptCore* core = m_DisplayList ? m_DisplayList->Names() : nullptr;
  if (core && !m_ScriptObject) m_ScriptObject = core->CreateObject();
  struct Visit {
    MovieClip* clip;
    Context* context;
  } visit{this, core ? core->GetContext() : nullptr};
  // The callback gets its state through the user pointer and captures nothing. Hidden members are
  // passed over; scale, rotation, size and position go to the clip's transform, and other members
  // are copied to its script object. Names are compared without regard to case.
  initial->Enumerate(
      [](Member* member, void* user) {
        auto* v = static_cast<Visit*>(user);
        if (member->flags & ScriptObject::kHidden) return;
        const char* text = member->name ? member->name->GetText() : "";
        static const struct {
          const char* name;
          u32 property;
        } kProperties[] = {{"_xscale", 2}, {"_yscale", 3}, {"_rotation", 10}, {"_width", 8}, {"_height", 9}};
        for (const auto& p : kProperties)
          if (strcasecmp(text, p.name) == 0) {
            v->clip->SetTransformProperty(p.property, member->value.GetNumber(), 0.0);
            return;
          }
        if (strcasecmp(text, "_x") == 0 || strcasecmp(text, "_y") == 0) {
          if (DisplayObject* o = v->clip->Object()) {
            Matrix m = o->transform.matrix;
            const s32 twips = PixelsToTwips(member->value.GetNumber());
            (text[1] == 'x' || text[1] == 'X' ? m.tx : m.ty) = twips;
            o->SetMatrix(m);
          }
          return;
        }
        if (ScriptObject* target = v->clip->GetScriptObject()) {
          Value copy;
          copy.Assign(v->context, member->value);
          target->SetMember(member->name, copy, false, 0, 1);
          copy.Release(v->context);
        }
      },
      &visit);
  initial->Release();
}

// Runs the construct handlers at once and not with the next frame. They are collected in a queue
// of their own, which is simply deleted when there are none, and run in a context whose target is
// this clip.
void MovieClip::SendConstruct() {
  if (!m_DisplayList) return;
  auto* queue = new (std::nothrow) FrameQueue();
  if (!queue) return;
  if (!m_Events.Send(this, kClipEventConstruct, *queue)) {
    delete queue;
    return;
  }
  auto* context = new (std::nothrow) ActionContext(m_DisplayList->Names());
  if (!context) {
    delete queue;
    return;
  }
  context->SetQueue(queue, true);
  context->target = this;
  context->targetValid = true;
  // Kept in a local because the handlers run below may change the clip, and the pushed context has
  // to be popped from the same list.
  DisplayList* list = m_DisplayList;
  list->PushContext(context);
  list->RunQueue(*queue);
  list->PopContext();
}

// Splits the matrix into what scripts read: a and b give the horizontal scale and angle, c and d
// the vertical ones. 65536 stands for 1. With a = 0 and b = 131072 the scale is 200 percent and
// the angle 90 degrees, stored as 90 * 65536 = 5898240. Objects other than the clip's own are
// ignored.
void MovieClip::CacheTransform(DisplayObject* object) {
  if (!object || object != m_Object) return;
  const Matrix& m = object->transform.matrix;
  constexpr double kDegrees = 180.0 / 3.14159265358979323846;
  m_XScale = (m.b ? std::hypot(double(m.a), double(m.b)) : std::fabs(double(m.a))) * 100.0 / 65536.0;
  m_YScale = (m.c ? std::hypot(double(m.c), double(m.d)) : std::fabs(double(m.d))) * 100.0 / 65536.0;
  // Without b there is no need for atan2: a positive a is 0 degrees, anything else 180. A mirrored
  // clip thus keeps a positive scale and carries the mirroring in its angle.
  const double x = m.b ? std::atan2(double(m.b), double(m.a)) * kDegrees : (m.a > 0 ? 0.0 : 180.0);
  const double y = m.c ? std::atan2(-double(m.c), double(m.d)) * kDegrees : (m.d > 0 ? 0.0 : 180.0);
  m_XAngle = static_cast<s32>(x * 65536.0);
  m_YAngle = static_cast<s32>(y * 65536.0);
  m_Rotation = x;
}

// The reverse of CacheTransform. The difference k between the two angles is the skew and is added
// to the vertical axis alone. A rotation of 90 at 200 percent gives b = 131072 and an a of about
// 0. The position is kept, since m starts as a copy of the present matrix.
void MovieClip::RebuildMatrix() {
  DisplayObject* o = m_Object;
  if (!o) return;
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  const double r = m_Rotation * kRadians;
  const double k = (m_YAngle - m_XAngle) / 65536.0 * kRadians;
  const double sx = m_XScale / 100.0, sy = m_YScale / 100.0;
  auto fixed = [](double v) {
    // Held within the range of s32 before the cast, as converting a larger double is undefined.
    const double f = v * 65536.0;
    return static_cast<s32>(f > 2147483647.0 ? 2147483647.0 : f < -2147483648.0 ? -2147483648.0 : f);
  };
  Matrix m = o->transform.matrix;
  m.a = fixed(sx * std::cos(r));
  m.b = fixed(sx * std::sin(r));
  m.c = fixed(-sy * std::sin(r + k));
  m.d = fixed(sy * std::cos(r + k));
  o->SetMatrix(m);
}

// A pixel has 20 twips, and fractions are cut towards zero: 1.27 pixels are 25.4 and become 25.
// Values that do not fit, and NaN, give 0, because the comparison fails for them.
s32 MovieClip::PixelsToTwips(double pixels) {
  const double twips = pixels * 20.0;
  return std::fabs(twips) <= 2147483647.0 ? static_cast<s32>(twips) : 0;
}

// Changes one cached value, or a pair, and rebuilds the matrix from all of them. The second
// argument is read only for 27 and 28, which set both axes. A clip without an object ignores the
// call, and so does an unknown property.
void MovieClip::SetTransformProperty(u32 property, double value, double second) {
  DisplayObject* o = m_Object;
  if (!o) return;
  switch (property) {
    case 2: m_XScale = value; break;
    case 3: m_YScale = value; break;
    case 27:
      m_XScale = value;
      m_YScale = second;
      break;
    case 10: {
      // The difference between the angles is kept, so turning a skewed clip leaves its skew as it
      // was.
      const s32 turn = static_cast<s32>(m_YAngle - m_XAngle);
      m_Rotation = value;
      // 16.16 degrees: a whole number of turns changes nothing, so only the remainder is
      // scaled (any magnitude then fits).
      m_XAngle = static_cast<s32>(std::fmod(std::isfinite(value) ? value : 0.0, 360.0) * 65536.0);
      m_YAngle = m_XAngle + turn;
      break;
    }
    case 8:
    case 9:
    case 28: {
      // A text field is resized by its bounds and not by scaling. The left and top edges stay, and
      // a negative size leaves that direction unchanged. The layout is marked so that the text is
      // broken anew.
      if (o->Kind() == Character::kEditText) {
        if (o->textField) {
          Rect& b = o->textField->MutableBounds();
          if (property != 9 && value >= 0) b.xmax = b.xmin + PixelsToTwips(value);
          const double h = property == 28 ? second : value;
          if (property != 8 && h >= 0) b.ymax = b.ymin + PixelsToTwips(h);
          o->textField->MarkLayout();
          o->Invalidate();
        }
        return;
      }
      const Rect before = o->GetBounds();
      const double oldWidth = before.IsEmpty() ? 0.0 : (before.xmax - before.xmin) / 20.0;
      const double oldHeight = before.IsEmpty() ? 0.0 : (before.ymax - before.ymin) / 20.0;
      const double keepX = m_XScale, keepY = m_YScale;
      // The size is measured at 100 percent with the rotation in place, and the scale follows from
      // it: a width of 150 on a measured 50 gives 300 percent. When one side is set, the other
      // scale is worked out from the old size so that this side tends to stay. A measured side of
      // 0 gives scale 0, not a division by zero.
      m_XScale = m_YScale = 100.0;
      RebuildMatrix();
      const Rect unit = o->GetBounds();
      const double u = unit.IsEmpty() ? 0.0 : (unit.xmax - unit.xmin) / 20.0;
      const double h = unit.IsEmpty() ? 0.0 : (unit.ymax - unit.ymin) / 20.0;
      m_XScale = keepX;
      m_YScale = keepY;
      if (property == 8 || property == 28) m_XScale = u != 0.0 ? value / u * 100.0 : 0.0;
      if (property == 9) m_YScale = h != 0.0 ? value / h * 100.0 : 0.0;
      if (property == 28) m_YScale = h != 0.0 ? second / h * 100.0 : 0.0;
      if (property == 8) m_YScale = h != 0.0 ? oldHeight / h * 100.0 : 0.0;
      if (property == 9) m_XScale = u != 0.0 ? oldWidth / u * 100.0 : 0.0;
      break;
    }
    default:
      return;
  }
  RebuildMatrix();
}

// Gives the size in whole pixels from the root's frame rectangle, so 11000 twips make 550. A
// nested clip answers for its root. Before the header is parsed, or after an error, the answer is
// false and the outputs are left untouched.
bool MovieClip::GetMovieSize(s32& width, s32& height) const {
  const MovieClip* root = m_Root;
  if (!(root->m_Flags & kHeaderParsed) || root->m_ErrorState < 0) return false;
  width = (root->m_FrameRect.xmax - root->m_FrameRect.xmin) / 20;
  height = (root->m_FrameRect.ymax - root->m_FrameRect.ymin) / 20;
  return true;
}

}  // namespace Wisp

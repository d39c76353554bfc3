/*
 * Bitmaps for scripts: a counted record holds a pixel surface and the display objects showing it,
 * and a script object reaches it through its user data. Natives picks a method by index, Reader
 * turns the script arguments into numbers, rectangles and matrices, and the surface does the pixel
 * work. The changed area then goes through NotifyChanged, which invalidates the listeners. Script
 * objects and fills share the record by its reference count, and the last Release destroys it.
 * Dispose frees the surface earlier while the record lives on, so code that uses pixels must first
 * check that they are still there.
 */
#include "wisp/display/bitmapdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "wisp/core/colortransform.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/scriptobject.h"
#include "wisp/display/bitmap.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/geomclasses.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// A surface over a new block of width × height words; null when a side is outside
// 1..2880 (checked before the 64-bit size is formed) or memory runs out.
BitmapSurface* NewSurface(Context* context, void* owner, s32 width, s32 height) {
  if (!context || width < 1 || height < 1 || width > BitmapData::kMaxSide || height > BitmapData::kMaxSide)
    return nullptr;
  // With both sides held to 2880 the largest block is 2880 × 2880 × 4 = 33177600 bytes, so the
  // narrowing to 32 bits below loses nothing.
  const u64 bytes = u64(width) * u64(height) * 4;
  void* block = context->Allocate(sizeof(BitmapSurface));
  void* pixels = block ? context->Allocate(static_cast<u32>(bytes)) : nullptr;
  // Both blocks are obtained before the surface is constructed, so a failure here has only raw
  // memory to give back and no destructor to run.
  if (!pixels) {
    MemFree(block);
    return nullptr;
  }
  auto* surface = new (block) BitmapSurface();
  surface->Init(owner, pixels, width, height, width * 4, false);
  return surface;
}

// Takes the pointer by reference so that the holder's own copy becomes null; Dispose and
// DestroyRecord can then both call it. The pixel block is freed apart because its address has to
// be read while the surface still exists, and the explicit destructor call matches the placement
// new in NewSurface.
void FreeSurface(BitmapSurface*& surface) {
  if (!surface) return;
  MemFree(surface->Pixels());
  surface->~BitmapSurface();
  MemFree(surface);
  surface = nullptr;
}

BitmapData* NewRecord(Context* context) {
  void* block = context ? context->Allocate(sizeof(BitmapData)) : nullptr;
  if (!block) return nullptr;
  auto* record = new (block) BitmapData();
  record->context = context;
  return record;
}

// Reached from Release once the count has run out. The listener list goes as plain memory: the
// display objects in it belong to others and are neither notified nor released here.
void DestroyRecord(BitmapData* record) {
  FreeSurface(record->surface);
  MemFree(record->listeners);
  record->~BitmapData();
  MemFree(record);
}

}  // namespace

// ---- the record ----

BitmapData* BitmapData::Create(Context* context, s32 width, s32 height, bool transparent, u32 colour) {
  // Null is returned only when the record itself could not be allocated. A bad size or a lack of
  // pixel memory still returns a record, but one without a surface, so callers test IsValid as
  // well as the pointer.
  BitmapData* record = NewRecord(context);
  if (!record) return nullptr;
  record->transparent = transparent ? 1 : 0;
  record->surface = NewSurface(context, record, width, height);
  if (record->surface) {
    const u32 word = transparent ? Premultiply(colour | 0xFF000000u, colour >> 24) : colour | 0xFF000000u;
    record->surface->FillWords({0, width, 0, height}, word);
  }
  return record;
}

BitmapData* BitmapData::CreateFromDecoded(Context* context, const DecodedBitmap& decoded) {
  BitmapData* record = NewRecord(context);
  if (!record) return nullptr;
  record->transparent = decoded.hasAlpha || decoded.format == 5;
  record->surface = NewSurface(context, record, decoded.width, decoded.height);
  BitmapSurface* s = record->surface;
  if (!s) return record;
  // The surface starts opaque white, and what the data does not cover stays so: the whole image
  // when there is no data or no positive stride, or the rows from the first one that would run
  // past dataSize.
  s->FillWords(s->Bounds(), 0xFFFFFFFFu);
  if (!decoded.data || decoded.stride <= 0) return record;
  const bool t = record->transparent;
  // Only rows that lie wholly inside the decoded data are read.
  for (s32 y = 0; y < decoded.height; ++y) {
    const u64 start = u64(y) * u64(decoded.stride);
    u64 need = 0;
    switch (decoded.format) {
      case 5: need = u64(decoded.width) * 4; break;
      case 3: need = u64(decoded.width); break;
      default: need = u64(decoded.width) * 2; break;
    }
    // Checked against the bytes the row really uses, not the stride, so a last row without its
    // padding is still read. For example, 3 pixels of format 3 with stride 4 and 2 rows need 4 + 3
    // = 7 bytes, not 8.
    if (start + need > decoded.dataSize) break;
    const u8* row = decoded.data + start;
    u32* out = static_cast<u32*>(s->Pixels()) + s64(y) * decoded.width;
    for (s32 x = 0; x < decoded.width; ++x) {
      switch (decoded.format) {
        case 5:
          std::memcpy(&out[x], row + 4 * x, 4);
          break;
        case 3: {
          const u32 index = row[x];
          // An index past the colour table reads transparent black.
          const u32 colour = decoded.colours && index < decoded.colourCount ? decoded.colours[index] : 0;
          // An opaque bitmap gets its alpha byte forced to 255, so even an index past the table,
          // which reads 0, is stored as opaque black there.
          s->StorePixel(x, y, t, t ? colour : colour | 0xFF000000u, nullptr);
          break;
        }
        default: {
          // Two bytes, low one first, hold 5 bits of red, 6 of green and 5 of blue. Each is
          // widened to 8 bits by repeating its top bits below, so that full strength becomes 255
          // and not 248 or 252. For 0x8410, red 16 gives 128 | 4 = 132, green 32 gives 128 | 2 =
          // 130 and blue 16 gives 132: the word 0xFF848284.
          const u32 c = u32(row[2 * x]) | u32(row[2 * x + 1]) << 8;
          const u32 r = ((c >> 11) << 3) | (c >> 13), g6 = (c >> 5) & 63, g = (g6 << 2) | (g6 >> 4);
          const u32 b = ((c & 31) << 3) | ((c >> 2) & 7);
          out[x] = 0xFF000000u | r << 16 | g << 8 | b;
          break;
        }
      }
    }
  }
  return record;
}

BitmapData* BitmapData::CreateClone(Context* context, const BitmapData& source) {
  BitmapData* record = NewRecord(context);
  if (!record) return nullptr;
  record->hostImage = source.hostImage;
  record->hostImageName = source.hostImageName;
  record->sampling = source.sampling;
  record->transparent = source.transparent;
  // The clone has its own surface and takes over neither listeners nor references. A disposed
  // source, or a failed allocation, gives a record without a surface, which Attach later refuses.
  if (source.IsValid()) {
    record->surface = NewSurface(context, record, source.Width(), source.Height());
    if (record->surface)
      record->surface->CopyFrom(*source.surface, source.transparent, record->transparent, source.surface->Bounds(), 0,
                                0);
  }
  return record;
}

bool BitmapData::IsValid() const {
  // A surface without pixels still counts as valid when a host image stands behind it. That is why
  // code about to read pixels, such as Character and CopyArguments, also tests Pixels().
  return surface && surface->Width() > 0 && surface->Height() > 0 && (surface->Pixels() || hostImage);
}

void BitmapData::Dispose() {
  if (!surface) return;
  // The listeners are told first because the bounds come from the surface about to go. The record,
  // its listeners and its references remain; from here on IsValid is false, and a second call
  // returns at the top.
  NotifyChanged(surface->Bounds());
  FreeSurface(surface);
}

bool BitmapData::AddListener(DisplayObject* listener) {
  if (!listener) return false;
  // A listener is held once however often it is added, and adding it again counts as success.
  // RemoveListener relies on this when it stops at the first match.
  for (u32 i = 0; i < listenerCount; ++i)
    if (listeners[i] == listener) return true;
  if (listenerCount == listenerCapacity) {
    // The list starts with room for 31 and doubles, its size checked.
    const u64 capacity = listenerCapacity ? u64(listenerCapacity) * 2 : kFirstListeners;
    const u64 bytes = capacity * sizeof(DisplayObject*);
    if (bytes > 0x7FFFFFFFu || !context) return false;
    // The new block is filled before the old one is freed, so a failed allocation leaves the
    // present list and its capacity as they were. Capacities run 31, 62, 124 and so on.
    auto* grown = static_cast<DisplayObject**>(context->Allocate(static_cast<u32>(bytes)));
    if (!grown) return false;
    if (listenerCount) std::memcpy(grown, listeners, listenerCount * sizeof(DisplayObject*));
    MemFree(listeners);
    listeners = grown;
    listenerCapacity = static_cast<u32>(capacity);
  }
  listeners[listenerCount++] = listener;
  return true;
}

void BitmapData::RemoveListener(DisplayObject* listener) {
  for (u32 i = 0; i < listenerCount; ++i) {
    if (listeners[i] != listener) continue;
    // The last entry moves into the gap, so the order of listeners is not kept: removing B from A,
    // B, C, D leaves A, D, C.
    listeners[i] = listeners[--listenerCount];
    return;
  }
}

void BitmapData::NotifyChanged(const SurfaceRect& changed) {
  (void)changed;
  for (u32 i = 0; i < listenerCount; ++i) listeners[i]->Invalidate();
}

void BitmapData::Release(DisplayObject* listener) {
  // The listener must leave before the count drops, since the next line may free the record
  // together with its list. Callers must not use the record after giving up their reference.
  if (listener) RemoveListener(listener);
  if (--references <= 0) DestroyRecord(this);
}

void BitmapData::NativeDestructor(ScriptObject*, void* data) {
  if (data) static_cast<BitmapData*>(data)->Release(nullptr);
}

// ---- bitmap fills ----

bool BitmapFill::Init(BitmapData* record, DisplayObject* owning) {
  // A null record leaves the fill untouched. Otherwise the fill takes one reference, which its
  // Release gives back; a record the fill already holds is not released here, so Release has to
  // come first when a fill is used again.
  if (!record) return false;
  bitmap = record;
  ++record->references;
  owner = owning;
  if (owning) record->AddListener(owning);
  matrix.SetIdentity();
  // The matrix holds its scale in 16.16, hence the shift: one bitmap pixel spans kPixelTwips twips
  // in both directions.
  matrix.SetScale(BitmapStore::kPixelTwips << 16, BitmapStore::kPixelTwips << 16);
  Character();
  flag = 1;
  return true;
}

const BitmapRecord* BitmapFill::Character() {
  // The description is rebuilt from the surface at each call, so after a Dispose it is emptied and
  // null is answered. The pixel pointer is borrowed from the surface; ask again rather than keep
  // an earlier answer across a change to the bitmap. The sides fit 16 bits because NewSurface caps
  // them.
  if (!bitmap || !bitmap->IsValid() || !bitmap->surface->Pixels()) {
    character = BitmapRecord();
    return nullptr;
  }
  character.format = kBitmapArgb;
  character.storageMode = 0;
  character.pixels = static_cast<const u8*>(bitmap->surface->Pixels());
  character.stride = bitmap->surface->Stride();
  character.width = static_cast<u16>(bitmap->Width());
  character.height = static_cast<u16>(bitmap->Height());
  return &character;
}

void BitmapFill::SetOwner(DisplayObject* owning) {
  // Only the listener changes hands; the fill's reference to the record stays as it is. Either
  // owner may be null, which means nobody is told of changes on behalf of this fill.
  if (!bitmap || owning == owner) return;
  if (owner) bitmap->RemoveListener(owner);
  owner = owning;
  if (owner) bitmap->AddListener(owner);
}

void BitmapFill::Release() {
  character = BitmapRecord();
  flag = 0;
  // The owner is passed along so that one call both ends its listening and drops the reference.
  // Clearing the pointer afterwards makes a second Release leave the record alone.
  if (bitmap) bitmap->Release(owner);
  bitmap = nullptr;
  owner = nullptr;
}

BitmapData* GetBitmapData(const Value& value) {
  ScriptObject* object = value.AsObject();
  // The kind code is what allows the cast below: user data of an object of another kind may be
  // something else entirely. Attach sets the code only once the record is in place.
  if (!object || object->KindCode() != BitmapData::kObjectKind) return nullptr;
  return static_cast<BitmapData*>(object->GetUserData());
}

// ---- the natives ----

namespace BitmapDataClass {

namespace {

BitmapData* RecordOf(ScriptObject* object) {
  return object && object->KindCode() == BitmapData::kObjectKind ? static_cast<BitmapData*>(object->GetUserData())
                                                                  : nullptr;
}

// Makes the object one of this class over the record; false (the record destroyed) when
// the record is not valid or cannot be attached.
bool Attach(ScriptObject* object, BitmapData* record) {
  if (!record) return false;
  if (!record->IsValid() || !object->SetUserData(record) || !object->SetFinalizer(&BitmapData::NativeDestructor)) {
    // The user data is cleared before the record is released, so the object does not keep a
    // pointer to freed memory. Its kind code is not set on this path, and RecordOf and
    // GetBitmapData go on answering null for it.
    object->SetUserData(nullptr);
    record->Release(nullptr);
    return false;
  }
  object->SetKindCode(BitmapData::kObjectKind);
  return true;
}

// Argument readers over the members of script objects.
class Reader {
 public:
  Reader(Player& p, Value* arguments, u32 count) : m_Player(p), m_Arguments(arguments), m_Count(count) {}

  u32 Count() const { return m_Count; }
  // Not checked against the count, unlike Object, Integer and Word, so the caller must have tested
  // Count() first.
  const Value& At(u32 i) const { return m_Arguments[i]; }
  ScriptObject* Object(u32 i) const { return i < m_Count ? m_Arguments[i].AsObject() : nullptr; }
  s32 Integer(u32 i) const { return i < m_Count ? IntegerOf(m_Player, m_Arguments[i]) : 0; }
  u32 Word(u32 i) const {
    if (i >= m_Count) return 0;
    const double n = m_Player.ToNumber(m_Arguments[i]);
    if (!std::isfinite(n)) return 0;
    // Wraps modulo 2^32, so that colours given as negative numbers work: -1 becomes 0xFFFFFFFF and
    // 4294967297 becomes 1. The step through a signed 64-bit value is needed because fmod keeps
    // the sign and a negative double has no defined conversion to an unsigned type.
    return static_cast<u32>(static_cast<s64>(std::fmod(std::trunc(n), 4294967296.0)));
  }
  bool Absent(u32 i) const { return IsAbsent(m_Arguments, m_Count, i); }
  bool Truth(u32 i, bool fallback) const { return Absent(i) ? fallback : m_Player.ToBoolean(m_Arguments[i]); }

  // A member as a number; false when the object has no such member.
  bool Member(ScriptObject* object, const char* name, double& out) const {
    Value value;
    const bool found = object && m_Player.GetMemberByName(object, name, value, 0);
    // A missing member leaves out as it was; Point, Rectangle and the other readers preset their
    // defaults and count on that.
    if (found) out = m_Player.ToNumber(value);
    value.Release(m_Player.GetContext());
    return found;
  }
  static s32 ToInt(double n) {
    // The range is tested first because converting a double that does not fit an int is undefined.
    // Fractions drop toward zero, so -1.9 gives -1; 3e9 stops at 2147483647.
    if (std::isnan(n)) return 0;
    if (n >= 2147483647.0) return 0x7FFFFFFF;
    if (n <= -2147483648.0) return -0x7FFFFFFF - 1;
    return static_cast<s32>(n);
  }
  bool Point(ScriptObject* object, s32& x, s32& y) const {
    double px = 0, py = 0;
    if (!object) return false;
    Member(object, "x", px);
    Member(object, "y", py);
    x = ToInt(px);
    y = ToInt(py);
    return true;
  }
  bool IsRectangle(ScriptObject* object) const {
    double v;
    // Tests only that the four members exist; their values are thrown away. HitTest uses this to
    // tell a rectangle from a point.
    return object && Member(object, "x", v) && Member(object, "y", v) && Member(object, "width", v) &&
           Member(object, "height", v);
  }
  bool Rectangle(ScriptObject* object, SurfaceRect& out) const {
    double x = 0, y = 0, w = 0, h = 0;
    if (!object) return false;
    Member(object, "x", x);
    Member(object, "y", y);
    Member(object, "width", w);
    Member(object, "height", h);
    // The far edges are summed in 64 bits and then held to ±0x40000000. With x = 2147483647 and
    // width 10 the sum is 2147483657; left and right both end at 1073741824, and the rectangle has
    // no width. A negative width is passed on as right below left.
    const s64 left = ToInt(x), top = ToInt(y);
    const s64 right = left + ToInt(w), bottom = top + ToInt(h);
    auto hold = [](s64 v) { return static_cast<s32>(v < -0x40000000 ? -0x40000000 : v > 0x40000000 ? 0x40000000 : v); };
    out = {hold(left), hold(right), hold(top), hold(bottom)};
    return true;
  }
  // 16.16 linear part, translation in twips; identity for members that are missing.
  bool ReadMatrix(ScriptObject* object, Matrix& out) const {
    if (!object) return false;
    double v[6] = {1, 0, 0, 1, 0, 0};
    const char* names[6] = {"a", "b", "c", "d", "tx", "ty"};
    for (u32 i = 0; i < 6; ++i) Member(object, names[i], v[i]);
    for (double n : v)
      if (!std::isfinite(n)) return false;
    // Rounds to the nearest unit and stops at the 32-bit limits. A scale of 1.5 becomes 98304, and
    // a tx of 2.5 pixels becomes 50 twips.
    auto fixed = [](double n, double scale) {
      const double s = std::round(n * scale);
      return static_cast<s32>(s > 2147483647.0 ? 2147483647.0 : s < -2147483648.0 ? -2147483648.0 : s);
    };
    out = {fixed(v[0], 65536), fixed(v[1], 65536), fixed(v[2], 65536), fixed(v[3], 65536), fixed(v[4], 20),
           fixed(v[5], 20)};
    return true;
  }
  // Multipliers as 8.8, offsets as integers; missing members are neutral.
  bool ReadColorTransform(ScriptObject* object, ColorTransform& out) const {
    if (!object) return false;
    static const char* const kMultipliers[4] = {"redMultiplier", "greenMultiplier", "blueMultiplier",
                                                "alphaMultiplier"};
    static const char* const kOffsets[4] = {"redOffset", "greenOffset", "blueOffset", "alphaOffset"};
    out.Reset();
    for (u32 i = 0; i < 4; ++i) {
      double m = 1, o = 0;
      Member(object, kMultipliers[i], m);
      Member(object, kOffsets[i], o);
      if (!std::isfinite(m)) m = 0;
      if (!std::isfinite(o)) o = 0;
      // In 8.8 a multiplier of 1 is 256 and 0.5 is 128. The field has 16 bits, so 200, which would
      // be 51200, stops at 32767.
      out.channels[i].multiplier = static_cast<s16>(std::clamp(std::lround(m * 256), -32768L, 32767L));
      out.channels[i].add = static_cast<s16>(std::clamp(std::lround(o), -32768L, 32767L));
    }
    // Has to follow the loop, as it works from the channels just written.
    out.ComputeFlags();
    return true;
  }
  // The source bitmap, source rectangle and destination point of a copy: 0, or -2 (no
  // usable source), -3 (bad rectangle), -4 (bad point).
  s32 CopyArguments(BitmapData*& source, SurfaceRect& rect, s32& x, s32& y) const {
    // Reads the first argument without a count test; the callers have already made sure of at
    // least three arguments.
    source = GetBitmapData(m_Arguments[0]);
    if (!source || !source->IsValid() || !source->surface->Pixels()) return -2;
    if (!Rectangle(Object(1), rect)) return -3;
    if (!Point(Object(2), x, y)) return -4;
    return 0;
  }

 private:
  Player& m_Player;
  Value* m_Arguments;
  u32 m_Count;
};

void AnswerRectangle(Player& p, const SurfaceRect& r, Value& result) {
  if (r.IsEmpty())
    Geom::NewRectangle(p, 0, 0, 0, 0, result);
  else
    Geom::NewRectangle(p, r.left, r.top, r.right - r.left, r.bottom - r.top, result);
}

// A new object of the prototype's class over the record (the record destroyed when it
// cannot be attached); the object stays plain then.
void AnswerNewBitmap(Player& p, ScriptObject* prototype, BitmapData* record, Value& result) {
  Context* heap = p.GetContext();
  ScriptObject* object = p.CreateObject();
  if (!object) {
    // This function owns the record from the start: it is released here, or handed to Attach,
    // which releases it on failure. Result is left untouched when no object could be made.
    if (record) record->Release(nullptr);
    return;
  }
  if (prototype) {
    Value proto;
    proto.InitObject(heap, prototype);
    object->SetProto(proto);
    proto.Release(heap);
  }
  Attach(object, record);
  result.SetObject(heap, object);
  // Gives up the reference from CreateObject, now that result refers to the object.
  object->Release();
}

bool HitTest(Player& p, BitmapData& self, const Reader& args, Value& result) {
  Context* heap = p.GetContext();
  s32 x = 0, y = 0;
  if (!args.Point(args.Object(0), x, y)) {
    result.SetInteger(heap, -2);
    return false;
  }
  // Clamped to a byte, so 300 acts as 255 and -5 as 0. At 0 even a fully transparent pixel counts
  // as a hit.
  const u32 threshold = static_cast<u32>(std::clamp(args.Integer(1), 0, 255));
  const BitmapSurface& s = *self.surface;
  const SurfaceRect placed{x, x + s.Width(), y, y + s.Height()};
  ScriptObject* other = args.Object(2);
  auto answer = [&](bool truth) {
    result.SetBoolean(heap, truth);
    return true;
  };
  // The third argument is tried as a rectangle, then as a bitmap, then as a point. Result is a
  // boolean once a test could be made, and a negative code when an argument was unusable.
  if (args.IsRectangle(other)) {
    SurfaceRect r;
    args.Rectangle(other, r);
    const SurfaceRect overlap = SurfaceRect::Intersect(placed, r);
    if (overlap.IsEmpty()) return answer(false);
    if (!self.transparent) return answer(true);
    // The overlap is moved into the bitmap's own coordinates: for a bitmap placed at x = 10, an
    // overlap from 12 to 20 covers its columns 2 to 9.
    return answer(s.AnyAlphaAtLeast({overlap.left - x, overlap.right - x, overlap.top - y, overlap.bottom - y},
                                    threshold));
  }
  Value otherValue;
  if (args.Count() > 2) otherValue.Assign(heap, args.At(2));
  BitmapData* second = GetBitmapData(otherValue);
  otherValue.Release(heap);
  double px, py;
  if (!second && other && args.Member(other, "x", px) && args.Member(other, "y", py)) {
    s32 qx = 0, qy = 0;
    args.Point(other, qx, qy);
    // Right and bottom edges are outside: a bitmap 5 wide at x = 10 is hit from 10 to 14.
    if (qx < placed.left || qx >= placed.right || qy < placed.top || qy >= placed.bottom) return answer(false);
    if (!self.transparent) return answer(true);
    return answer((s.PixelAt(qx - x, qy - y) >> 24) >= threshold);
  }
  if (!second || !second->IsValid()) {
    result.SetInteger(heap, -3);
    return false;
  }
  s32 sx = 0, sy = 0;
  if (args.Count() > 3 && !args.Point(args.Object(3), sx, sy)) {
    result.SetInteger(heap, -4);
    return false;
  }
  const u32 threshold2 = static_cast<u32>(std::clamp(args.Count() > 4 ? args.Integer(4) : 1, 0, 255));
  const BitmapSurface& t = *second->surface;
  const SurfaceRect placed2{sx, sx + t.Width(), sy, sy + t.Height()};
  if (!self.transparent && !second->transparent) {
    // Touching edges count as overlapping.
    return answer(placed.left <= placed2.right && placed2.left <= placed.right && placed.top <= placed2.bottom &&
                  placed2.top <= placed.bottom);
  }
  const SurfaceRect overlap = SurfaceRect::Intersect(placed, placed2);
  if (overlap.IsEmpty()) return answer(false);
  // An opaque bitmap passes every pixel; a transparent one tests its own pixel at its own place.
  for (s32 j = overlap.top; j < overlap.bottom; ++j) {
    for (s32 i = overlap.left; i < overlap.right; ++i) {
      const bool first = !self.transparent || (s.PixelAt(i - x, j - y) >> 24) >= threshold;
      const bool other2 = !second->transparent || (t.PixelAt(i - sx, j - sy) >> 24) >= threshold2;
      if (first && other2) return answer(true);
    }
  }
  return answer(false);
}

void Draw(Player& p, BitmapData& self, const Reader& args, Value& result) {
  Context* heap = p.GetContext();
  Matrix matrix;
  if (!args.Absent(1) && !args.ReadMatrix(args.Object(1), matrix)) {
    result.SetInteger(heap, -4);
    return;
  }
  // Without a clip argument the whole surface may be drawn on; a given rectangle replaces these
  // bounds.
  SurfaceRect clip = self.surface->Bounds();
  if (args.Count() > 4 && args.Object(4)) args.Rectangle(args.Object(4), clip);
  const bool smoothing = args.Truth(5, false);
  // The colour transform (argument 2) and the blend mode (argument 3) are not applied.
  if (BitmapData* source = GetBitmapData(args.At(0))) {
    if (!source->IsValid() || !source->surface->Pixels()) {
      result.SetInteger(heap, -3);
      return;
    }
    result.SetInteger(heap, self.DrawBitmap(*source, matrix, clip, smoothing));
    return;
  }
  ScriptObject* object = args.Object(0);
  // The source may be a movie clip value or a script object that belongs to a display object; with
  // neither, the answer is -2.
  DisplayObject* node = args.At(0).GetMovieClip();
  if (!node && object) node = object->GetDisplayObject();
  if (!node) {
    result.SetInteger(heap, -2);
    return;
  }
  result.SetInteger(heap, self.DrawDisplayObject(*node, matrix, clip));
}

}  // namespace

// The entry for the constructor (0), the static loadBitmap (40), and the methods and property
// getters. The first two are handled before the record lookup because they make a record rather
// than work on one.
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  const Reader args(p, arguments, count);
  if (index == 0) {
    if (!IsNativeConstruction(p, self) || count < 2) return;
    const s32 width = args.Integer(0), height = args.Integer(1);
    const bool transparent = args.Truth(2, true);
    const u32 colour = args.Absent(3) ? 0xFFFFFFFFu : args.Word(3);
    // Attach takes over the new record. With sides out of range the object ends up without one,
    // and its methods then answer -1.
    Attach(self, BitmapData::Create(heap, width, height, transparent, colour));
    return;
  }
  if (index == 40) {
    // loadBitmap(name): the bitmap character the calling movie exports under the name. A
    // host bitmap (the player's tags from 243) gives a bitmap of its size, its pixels
    // transparent black (the host keeps the image); the movie's own bitmap tags would need
    // decoding the player does not do, and answer nothing.
    if (count < 1) return;
    MovieClip* caller = p.NativeCaller();
    // The export is looked up in the movie the calling script belongs to; without a calling clip,
    // level 0 is used.
    MovieClip* movie = caller ? caller->Root() : p.FindLevel(0);
    char* text = p.ValueToString(arguments[0]);
    Character* c = movie && text && *text ? movie->FindExport(text) : nullptr;
    MemFree(text);
    while (c && c->aliasOf) c = c->aliasOf;
    if (!c || c->kind != Character::kBitmap || c->tagCode < 243 || !c->width || !c->height) return;
    BitmapData* record = BitmapData::Create(heap, c->width, c->height, true, 0);
    // Sides above the limit show up here, as a record without a surface.
    if (!record || !record->IsValid()) {
      if (record) record->Release(nullptr);
      return;
    }
    // The new object takes the prototype of the constructor it was called on.
    Member* prototype = self ? self->FindMemberByText("prototype") : nullptr;
    AnswerNewBitmap(p, prototype ? prototype->value.AsObject() : nullptr, record, result);
    return;
  }
  // The answer stands at -1 unless a case below replaces it, which covers too few arguments, bad
  // rectangles and disposed bitmaps: width after dispose is -1. Cases that set nothing, such as
  // colorTransform, leave -1 even when they did their work.
  result.SetInteger(heap, -1);
  BitmapData* record = RecordOf(self);
  if (!record || !record->surface || (!record->surface->Pixels() && !record->hostImage) || index > 106) return;
  BitmapSurface& s = *record->surface;
  const bool t = record->transparent != 0;
  auto changed = [&](const SurfaceRect& r) {
    if (!r.IsEmpty()) record->NotifyChanged(r);
  };
  switch (index) {
    case 1:   // getPixel
    case 10:  // getPixel32
      if (count < 2) return;
      {
        const s32 x = args.Integer(0), y = args.Integer(1);
        if (x < 0 || y < 0 || x >= s.Width() || y >= s.Height()) return;
        const u32 colour = s.ReadPixel(x, y, t);
        // getPixel drops the alpha byte. getPixel32 keeps it and answers a signed number, so
        // opaque black, 0xFF000000, comes out as -16777216.
        result.SetInteger(heap, index == 1 ? s32(colour & 0xFFFFFF) : static_cast<s32>(colour));
      }
      return;
    case 2:   // setPixel
    case 11:  // setPixel32
      if (count < 3) return;
      {
        const s32 x = args.Integer(0), y = args.Integer(1);
        u32 colour = args.Word(2);
        // setPixel keeps the alpha already there: 0x445566 over 0x80112233 gives 0x80445566.
        // setPixel32 takes the given alpha, except on an opaque bitmap, where it is forced to 255.
        if (index == 2)
          colour = (colour & 0xFFFFFF) | (s.ReadPixel(x, y, t) & 0xFF000000u);
        else if (!t)
          colour |= 0xFF000000u;
        SurfaceRect r = SurfaceRect::Empty();
        s.StorePixel(x, y, t, colour, &r);
        changed(r);
        result.SetInteger(heap, 0);
      }
      return;
    case 3:  // fillRect
      if (count < 2) return;
      {
        SurfaceRect rect;
        if (!args.Rectangle(args.Object(0), rect)) return;
        const u32 colour = args.Word(1);
        const u32 word = t ? Premultiply(colour | 0xFF000000u, colour >> 24) : colour | 0xFF000000u;
        changed(s.FillWords(rect, word));
        result.SetInteger(heap, 0);
      }
      return;
    case 4:  // copyPixels (the alpha bitmap and its point are read and not used)
      if (count < 3) return;
      {
        BitmapData* source;
        SurfaceRect rect;
        s32 x, y;
        if (const s32 code = args.CopyArguments(source, rect, x, y)) {
          result.SetInteger(heap, code);
          return;
        }
        changed(s.CopyFrom(*source->surface, source->transparent, t, rect, x, y));
        result.SetInteger(heap, 0);
      }
      return;
    case 8:  // draw
      if (count < 1) return;
      Draw(p, *record, args, result);
      return;
    case 12:  // floodFill
      if (count < 3) return;
      {
        SurfaceRect r = SurfaceRect::Empty();
        const bool any = s.FloodFill(args.Integer(0), args.Integer(1), t, args.Word(2), &r);
        changed(r);
        result.SetInteger(heap, any ? 1 : -1);
      }
      return;
    case 13:  // getColorBoundsRect
      if (count < 2) return;
      AnswerRectangle(p, s.ColorBounds(args.Word(0), args.Word(1), args.Truth(2, true), t), result);
      return;
    case 15:  // colorTransform
      if (count != 2) return;
      {
        SurfaceRect rect;
        ColorTransform transform;
        if (!args.Rectangle(args.Object(0), rect)) {
          result.SetInteger(heap, -2);
          return;
        }
        if (!args.ReadColorTransform(args.Object(1), transform)) {
          result.SetInteger(heap, -3);
          return;
        }
        changed(s.TransformColors(rect, t, transform));
      }
      return;
    case 16:  // hitTest
      if (count < 3) return;
      HitTest(p, *record, args, result);
      return;
    case 18:  // merge
    case 20:  // copyChannel
      // merge may leave out its seventh argument, the alpha multiplier, which then counts as 256;
      // the given ones are clamped to 0 to 256.
      if (count < (index == 18 ? 6u : 5u)) return;
      {
        BitmapData* source;
        SurfaceRect rect;
        s32 x, y;
        if (const s32 code = args.CopyArguments(source, rect, x, y)) {
          result.SetInteger(heap, code);
          return;
        }
        if (index == 20) {
          changed(s.CopyChannelFrom(*source->surface, source->transparent, t, rect, x, y, args.Word(3), args.Word(4)));
          return;
        }
        auto clamp = [](s32 v) { return static_cast<u32>(std::clamp(v, 0, 256)); };
        const u32 multipliers[4] = {clamp(args.Integer(3)), clamp(args.Integer(4)), clamp(args.Integer(5)),
                                    count > 6 ? clamp(args.Integer(6)) : 256u};
        changed(s.MergeFrom(*source->surface, source->transparent, t, rect, x, y, multipliers));
      }
      return;
    case 21: {  // clone
      ScriptObject* prototype = self->GetPrototype();
      // Replaces the preset -1, because AnswerNewBitmap may return without an answer; clone then
      // gives undefined.
      result.SetUndefined(heap);
      AnswerNewBitmap(p, prototype, BitmapData::CreateClone(heap, *record), result);
      return;
    }
    case 22:  // dispose
      record->Dispose();
      return;
    case 100:
      result.SetInteger(heap, s.Width());
      return;
    case 102:
      result.SetInteger(heap, s.Height());
      return;
    case 104:
      AnswerRectangle(p, s.Bounds(), result);
      return;
    case 106:
      result.SetBoolean(heap, t);
      return;
    default:
      // applyFilter, scroll, threshold, pixelDissolve, perlinNoise, paletteMap, noise,
      // generateFilterRect and the accessors' setters do nothing.
      return;
  }
}

}  // namespace BitmapDataClass

}  // namespace Wisp

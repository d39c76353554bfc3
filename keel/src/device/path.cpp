/*
 * Keeps a path as text together with what the device manager made of it: a device, a resolved text
 * and a stamp that is compared with the manager's change count. The text constructor and both
 * Append methods go through Set, which classifies and trims the text, drops the old device and
 * asks the manager to resolve again. The name and folder queries just cut the stored text at
 * separators or colons and involve no device. AbsoluteText and ComputeRelative split their texts
 * into components behind the last colon and join the result with '/', whichever separator came in.
 */
#include "keel/device/path.h"

#include "keel/core/assert.h"
#include "keel/device/devicemanager.h"
#include "keel/core/memalloc.h"
#include "keel/string/str.h"
#include "keel/string/tokenizer.h"

namespace Keel {

namespace {
constexpr const char* kPathFile = "src\\device\\path";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Position of the last '/' or '\', or -1.
s32 LastSeparator(const String& text) {
  const char* c = text.CStr();
  for (s32 i = static_cast<s32>(text.Length()) - 1; i >= 0; --i)
    if (IsSeparator(c[i])) return i;
  return -1;
}

s32 LastOf(const String& text, char wanted) {
  const char* c = text.CStr();
  for (s32 i = static_cast<s32>(text.Length()) - 1; i >= 0; --i)
    if (c[i] == wanted) return i;
  return -1;
}

// Steps over the drive part: "C:\Game" gives "\Game", and a text without a colon comes back whole.
// The result points into the argument, so it lives no longer than that.
const char* BehindLastColon(const char* text) {
  const char* behind = text;
  for (const char* c = text; *c; ++c)
    if (*c == ':') behind = c + 1;
  return behind;
}

// The components of a text cut at '/' and '\': consecutive separators count as one,
// a separator at the start gives one empty first component. The pointers stay valid
// while the tokenizer lives.
class Components {
 public:
  explicit Components(const char* text) : m_Tokenizer(text, "\\/", nullptr) {
    // Each component beyond the first needs a separator character, so a text of n characters has
    // at most n + 1 of them; "a/b" has length 3, room for 5 and 2 components.
    const u32 capacity = Str::Length(text) + 2;
    m_pItems = static_cast<const char**>(KEEL_ALLOC(capacity * sizeof(const char*)));
    // Without memory the count stays 0, so loops over the components do nothing; Ok() tells this
    // case from a text without components.
    if (!m_pItems) return;
    while (const char* token = m_Tokenizer.NextToken()) {
      if (m_Count == capacity) break;
      m_pItems[m_Count++] = token;
    }
  }
  ~Components() { KEEL_FREE(m_pItems); }
  // A copy would free the same array twice and hold pointers into another object's tokenizer.
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  bool Ok() const { return m_pItems != nullptr; }
  u32 Count() const { return m_Count; }
  const char* operator[](u32 i) const { return m_pItems[i]; }

 private:
  Tokenizer m_Tokenizer;
  const char** m_pItems = nullptr;
  u32 m_Count = 0;
};

void JoinFrom(String& out, const Components& parts, u32 first) {
  for (u32 i = first; i < parts.Count(); ++i) {
    if (i > first) out.Append("/");
    out.Append(parts[i]);
  }
}

}  // namespace

Path::Path(const String& text) { Set(text); }

// The stamp and device travel with the text, so a copy keeps the resolution it was copied with and
// does not ask the manager again.
Path::Path(const Path& other)
    : m_Stamp(other.m_Stamp),
      m_pDevice(other.m_pDevice),
      m_DriveNameLength(other.m_DriveNameLength),
      m_Relative(other.m_Relative),
      m_Text(other.m_Text),
      m_Resolved(other.m_Resolved) {}

Path& Path::operator=(const Path& other) {
  m_Stamp = other.m_Stamp;
  m_pDevice = other.m_pDevice;
  m_DriveNameLength = other.m_DriveNameLength;
  m_Relative = other.m_Relative;
  m_Text = other.m_Text;
  m_Resolved = other.m_Resolved;
  return *this;
}

Path* Path::Clone() const { return MemNew<Path>(DefaultAllocator(), *this); }

// Counterpart of Clone: the object must come from the default allocator, and nothing may touch it
// after this call.
void Path::Destroy() {
  this->~Path();
  MemFree(MEM_TAG_DELETE, this, DefaultAllocator());
}

bool Path::CopyTo(char* buffer, u32 capacity) const {
  const u32 length = m_Text.Length();
  // The terminating zero needs its own place: a text of 5 characters takes a capacity of 6. On
  // failure the buffer is left untouched.
  if (!buffer || capacity < length + 1) return false;
  Str::Copy(buffer, m_Text.CStr(), capacity);
  return true;
}

// A leading '.' decides first, so ".\a:b" is relative in spite of its colon. Otherwise a colon
// anywhere or a leading separator makes the text not relative: "data\x" is relative, "game:x" and
// "\x" are not.
bool Path::IsRelativeText(const char* text) {
  if (!text || !text[0]) return false;
  if (text[0] == '.') return true;
  return !Str::FindChar(text, ':') && !IsSeparator(text[0]);
}

// Removes one trailing separator, so "C:\Game\" and "C:\Game" are stored alike. Relative texts
// skip the device lookup, since they cannot be a drive name.
void Path::Trim(String& text) const {
  const u32 length = text.Length();
  if (length == 0 || !IsSeparator(text.CStr()[length - 1])) return;
  const char* c = text.CStr();
  const bool absolute = c[0] != '.' && (Str::FindChar(c, ':') || IsSeparator(c[0]));
  if (absolute) {
    // A drive name such as C:\ or / keeps its separator.
    if (DeviceInterface* device = KEEL_GOBJ(DeviceManager)->FindDevice(c, 0, nullptr)) {
      for (u32 i = 0; i < device->GetDriveNameCount(); ++i)
        if (Str::ComparePathNoCase(c, device->GetDriveName(i), length) == 0) return;
    }
  }
  text.Erase(length - 1, String::kWhole);
}

bool Path::Set(const String& text) {
  m_Text = text;
  if (!m_Text.IsEmpty()) {
    m_Relative = IsRelativeText(m_Text.CStr());
    Trim(m_Text);
  } else {
    m_Relative = false;
  }
  // The stamp and device belong to the previous text and must be cleared before the manager sees
  // this path again.
  m_Stamp = kUnresolved;
  m_pDevice = nullptr;
  return KEEL_GOBJ(DeviceManager)->Resolve(*this);
}

void Path::SetResolvedPath(const char* text) {
  m_Resolved = String(text);
  if (!m_Resolved.IsEmpty()) Trim(m_Resolved);
}

void Path::Append(const char* text) {
  if (!text || !text[0]) return;
  if (m_Text.IsEmpty()) {
    Set(String(text));
    return;
  }
  // The new text is built in a separate string because Set replaces m_Text. The argument is thus
  // read completely before m_Text changes, even when it points into this path.
  String joined(m_Text.CStr(), m_Text.Length());
  const char last = m_Text.CStr()[m_Text.Length() - 1];
  // No separator goes behind a colon: "game:" and "x" give "game:x", while "C:\a" and "b" give
  // "C:\a\b".
  if (!IsSeparator(text[0]) && last != '/' && last != ':' && last != '\\') joined.Append("\\");
  joined.Append(text);
  Set(joined);
}

void Path::Append(const Path& path) {
  if (path.m_Text.IsEmpty()) return;
  if (m_Text.IsEmpty()) {
    Set(path.m_Text);
    return;
  }
  KEEL_ASSERT_TEXT(path.IsRelative(), "path.IsRelative()", "", kPathFile);
  Append(path.m_Text.CStr());
}

// Cuts at the first colon and leaves it out: "C:\x" gives "C". A text without a colon gives an
// empty string.
String Path::GetDrive() const {
  const s32 colon = m_Text.Find(':', 0);
  return colon < 0 ? String() : m_Text.Substring(0, static_cast<u32>(colon));
}

// Without a separator the whole text comes back, so "game:x" stays "game:x"; GetParentText gives
// "game:" for it.
String Path::GetDirectory() const {
  const s32 separator = LastSeparator(m_Text);
  return separator < 0 ? m_Text : m_Text.Substring(0, static_cast<u32>(separator));
}

// A cut at a separator drops the separator, but a cut at a colon keeps the colon, because "game"
// without it would read as a relative name.
String Path::GetParentText() const {
  const s32 separator = LastSeparator(m_Text);
  if (separator >= 0) return m_Text.Substring(0, static_cast<u32>(separator));
  const s32 colon = LastOf(m_Text, ':');
  if (colon >= 0) return m_Text.Substring(0, static_cast<u32>(colon) + 1);
  return String();
}

Path Path::GetParent() const {
  const String text = GetParentText();
  if (text.IsEmpty()) return Path();
  return Path(text);
}

// Falls back to the whole text: a bare "x.bin" is its own file name, whereas GetLeafName gives an
// empty string for it. Both agree once there is a separator or a colon.
String Path::GetFileName() const {
  s32 cut = LastSeparator(m_Text);
  if (cut < 0) cut = LastOf(m_Text, ':');
  if (cut < 0) return m_Text;
  return m_Text.Substring(static_cast<u32>(cut) + 1, m_Text.Length());
}

String Path::GetLeafName() const {
  s32 cut = LastSeparator(m_Text);
  if (cut < 0) cut = LastOf(m_Text, ':');
  if (cut < 0) return String();
  return m_Text.Substring(static_cast<u32>(cut) + 1, m_Text.Length());
}

namespace {
// Takes a bare name, not a path, so that a dot in a folder name does not count: "a.d/file" has no
// extension. Just the last dot matters: "a.tar.gz" gives "gz".
String ExtensionOf(const String& name) {
  const s32 dot = LastOf(name, '.');
  if (dot < 0) return String();
  return name.Substring(static_cast<u32>(dot) + 1, name.Length());
}
}  // namespace

String Path::GetExtension() const { return ExtensionOf(GetFileName()); }
String Path::GetLeafExtension() const { return ExtensionOf(GetLeafName()); }

// Uses the base's components as a stack and applies the relative ones to it. Base "C:\Game" gives
// "" and "Game"; relative ".\data\..\x" skips ".", pushes "data", pops it and pushes "x". The
// drive and a colon go in front, giving "C:/Game/x". An empty base or failed memory gives an empty
// string.
String Path::AbsoluteText(const char* relative, const char* base) {
  String result;
  if (!base || !base[0]) {
    AssertFailed("basePath.Length() > 0", "", kPathFile, __LINE__);
    return result;
  }
  Components baseParts(BehindLastColon(base));
  Components relativeParts(BehindLastColon(relative ? relative : ""));
  // Room for both lists in full, as if no component were "." or ".."; the extra one keeps the size
  // above zero when both are empty.
  const u32 capacity = baseParts.Count() + relativeParts.Count() + 1;
  auto* stack = static_cast<const char**>(KEEL_ALLOC(capacity * sizeof(const char*)));
  if (!stack || !baseParts.Ok() || !relativeParts.Ok()) {
    KEEL_FREE(stack);
    return result;
  }
  u32 top = 0;
  for (u32 i = 0; i < baseParts.Count(); ++i) stack[top++] = baseParts[i];
  for (u32 i = 0; i < relativeParts.Count(); ++i) {
    const char* part = relativeParts[i];
    if (Str::Compare(part, ".") == 0) continue;
    if (Str::Compare(part, "..") == 0) {
      // The count is unsigned, so a surplus ".." on an empty stack is ignored instead of wrapping
      // round.
      if (top > 0) --top;
      continue;
    }
    stack[top++] = part;
  }
  const char* colon = Str::FindChar(base, ':');
  if (colon && colon > base) {
    result.Append(base, static_cast<u32>(colon - base));
    result.Append(":");
  }
  for (u32 i = 0; i < top; ++i) {
    if (i > 0) result.Append("/");
    result.Append(stack[i]);
  }
  // The stack holds pointers into the two tokenizers, so the result had to be joined before
  // baseParts and relativeParts end with this scope.
  KEEL_FREE(stack);
  return result;
}

Path Path::MakeAbsolute(const Path& relativePath, const Path& basePath) {
  KEEL_ASSERT_TEXT(relativePath.m_Relative, "relativePath.m_Relative", "", kPathFile);
  return Path(AbsoluteText(relativePath.m_Text.CStr(), basePath.m_Text.CStr()));
}

// The result leads from toPath to fromPath: one ".." for each component toPath has beyond the
// common start, then the rest of fromPath. With toPath "C:/a/b" and fromPath "C:/a/c/d" the common
// part is "" and "a", so the text is "../c/d". Equal paths give ".", different drives an empty
// path.
Path Path::ComputeRelative(const Path& toPath, const Path& fromPath) {
  KEEL_ASSERT_TEXT(!toPath.IsRelative(), "!toPath.IsRelative()", "", kPathFile);
  KEEL_ASSERT_TEXT(!fromPath.IsRelative(), "!fromPath.IsRelative()", "", kPathFile);
  if (Str::ComparePathNoCase(toPath.GetDrive().CStr(), fromPath.GetDrive().CStr()) != 0) return Path();

  DeviceManager* manager = KEEL_GOBJ(DeviceManager);
  // The stored device counts just while the stamp matches the manager's change count; after a
  // change the pointer may be out of date and the device is looked up again.
  DeviceInterface* device = toPath.m_Stamp == manager->GetChangeCount() ? toPath.m_pDevice : nullptr;
  if (!device) device = manager->FindDevice(toPath.CStr(), 0, nullptr);
  // With no device found, components are compared without regard to case.
  const bool caseSensitive = device && device->IsCaseSensitive();

  Components to(BehindLastColon(toPath.CStr()));
  Components from(BehindLastColon(fromPath.CStr()));
  u32 i = 0;
  while (i < to.Count() && i < from.Count() &&
         (caseSensitive ? Str::Compare(to[i], from[i]) : Str::ComparePathNoCase(to[i], from[i])) == 0)
    ++i;

  String text;
  if (i == to.Count() && i == from.Count()) {
    text.Append(".");
  } else if (i == to.Count()) {
    JoinFrom(text, from, i);
  } else {
    for (u32 k = i; k < to.Count(); ++k) text.Append(k == i ? ".." : "/..");
    if (i < from.Count()) {
      text.Append("/");
      JoinFrom(text, from, i);
    }
  }
  Path result(text);
  // Set has judged the text by its look; the result counts as relative whatever it found.
  result.m_Relative = true;
  return result;
}

}  // namespace Keel

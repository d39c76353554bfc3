/*
 * Turns path texts into a bound handler and a resolved text. Path asks the process-wide
 * PathRegistry to resolve its text: aliases are expanded, a handler is sought by prefix and mask,
 * and a relative path without one is joined to the base folder and tried again. Changes to
 * handlers, aliases or base raise a generation number, which makes Path::Bind resolve again. Start
 * and Stop are counted and must be paired; the registry exists between the first and the last.
 * Cached system information serves the spin lock here.
 */
#include "wisp/runtime/paths.h"

#include <pthread.h>

#include <thread>

#include "engine/base/file/fileutil.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"

namespace Wisp {

PathRegistry* PathRegistry::s_Registry = nullptr;
u32 PathRegistry::s_StartCount = 0;

namespace {

// After the last stop the registry pointer holds all ones, as the runtime marks it.
PathRegistry* const kStopped = reinterpret_cast<PathRegistry*>(~Keel::uptr(0));

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Length of the prefix when it matches the start of the path, else -1. An empty
// prefix matches only the empty path.
int PrefixMatch(const char* prefix, const char* path, bool caseSensitive) {
  if (!*prefix) return *path ? -1 : 0;
  int i = 0;
  for (; prefix[i]; ++i) {
    const char a = prefix[i], b = path[i];
    if (!b) return -1;
    // Either separator matches the other, so without case sensitivity the prefix "data:/" matches
    // "DATA:\x" and gives 6.
    if (IsSeparator(a) && IsSeparator(b)) continue;
    if (caseSensitive ? a != b : Fold(a) != Fold(b)) return -1;
  }
  return i;
}

u32 Bits(u32 mask) { return static_cast<u32>(__builtin_popcount(mask)); }

u64 ThisThread() { return static_cast<u64>(pthread_self()); }

}  // namespace

// ---- handlers and the lock ----

bool PathHandler::Accept(Path&, const char*) { return true; }

// The prefixes lie end to end, each closed by its NUL. The result points into the handler's own
// list, so it is usable just as long as that list.
const char* PathHandler::MatchingPrefix(const char* path) const {
  const char* prefix = m_Prefixes;
  for (u32 i = 0; i < m_Count; ++i) {
    if (PrefixMatch(prefix, path, m_CaseSensitive) >= 0) return prefix;
    prefix += StrLen(prefix) + 1;
  }
  return nullptr;
}

void RecursiveSpinLock::Acquire() {
  const u64 self = ThisThread();
  // This read is sound without holding the word: a thread's own id is stored here by that thread
  // alone, so a match means it already holds the lock.
  if (m_Owner.load(std::memory_order_acquire) == self) {
    ++m_Count;
    return;
  }
  m_Waiting.fetch_add(1);
  for (;;) {
    u32 expected = 0;
    if (m_Word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) break;
    // m_Waiting includes this thread, so more than 1 means that others wait too. Then, or on a
    // single processor, yielding lets the holder run; otherwise the thread spins.
    if (SystemInfo::Get().processorCount <= 1 || m_Waiting.load() > 1) std::this_thread::yield();
  }
  m_Owner.store(self, std::memory_order_release);
  m_Count = 1;
  m_Waiting.fetch_sub(1);
}

void RecursiveSpinLock::Release() {
  if (--m_Count) return;
  // The owner is cleared before the word is released. In the other order this store could wipe out
  // the id of the next holder.
  m_Owner.store(0, std::memory_order_release);
  m_Word.store(0, std::memory_order_release);
}

// Holds the lock for a scope, so early returns release it too. Nested guards on one thread work
// because the lock counts its acquisitions.
struct SpinGuard {
  explicit SpinGuard(RecursiveSpinLock& lock) : lock(lock) { lock.Acquire(); }
  ~SpinGuard() { lock.Release(); }
  RecursiveSpinLock& lock;
};

// ---- the registry ----

PathRegistry::PathRegistry() = default;
PathRegistry::~PathRegistry() = default;

bool PathRegistry::Start() {
  // Later starts just raise the count. A start after the last stop finds the count at 0 and builds
  // a new registry over the stopped mark.
  if (s_StartCount++ && Get()) return true;
  void* memory = MemAlloc(nullptr, nullptr, sizeof(PathRegistry), 0, 0);
  if (!memory) {
    // A failed start takes its count back, so it must not be matched by a Stop.
    --s_StartCount;
    return false;
  }
  s_Registry = new (memory) PathRegistry();
  s_Registry->SetBase(GetExecutableFolder());
  return true;
}

void PathRegistry::Stop() {
  // A surplus stop is ignored, and so is one that leaves other starts outstanding.
  if (!s_StartCount || --s_StartCount) return;
  if (PathRegistry* registry = Get()) {
    registry->~PathRegistry();
    MemFree(registry);
  }
  s_Registry = kStopped;
}

PathRegistry* PathRegistry::Get() { return s_Registry == kStopped ? nullptr : s_Registry; }

void PathRegistry::AddHandler(PathHandler* handler) {
  SpinGuard guard(m_Lock);
  // The keys rise with each registration, so FindHandler's in-order walk visits handlers in the
  // order they were added.
  m_Handlers.Insert(m_NextHandler++, handler);
  ++m_Generation;
}

bool PathRegistry::AddAlias(const char* prefix, const char* target) {
  SpinGuard guard(m_Lock);
  PathAlias alias;
  alias.prefix.Assign(prefix, StrLen(prefix));
  alias.target.Assign(target, StrLen(target));
  ++m_Generation;
  return m_Aliases.Push(alias);
}

void PathRegistry::SetBase(const char* folder) {
  const u32 n = StrCopyBounded(m_Base, folder ? folder : "", kMaxBase + 1);
  // A bare drive such as "C:" becomes "C:\"; the capacity of 2 covers the backslash and its NUL.
  if (n == 2 && m_Base[1] == ':') StrCopyBounded(m_Base + 2, "\\", 2);
  ++m_Generation;
}

PathHandler* PathRegistry::FindHandler(const char* path, u32 mask) {
  SpinGuard guard(m_Lock);
  PathHandler* chosen = nullptr;
  for (OrderedTree::Link* link = m_Handlers.Begin(); link != m_Handlers.End(); link = OrderedTree::Next(link)) {
    auto* handler = static_cast<PathHandler*>(static_cast<OrderedTree::Node*>(link)->value);
    if (!handler->MatchingPrefix(path)) continue;
    // A handler qualifies when its mask has no bit outside the requested one: for mask 3, masks 1
    // and 2 pass and 4 does not. A prefix match with a wrong mask sets the flag that Path::Bind
    // uses to choose its error code.
    if ((handler->Mask() & ~mask) != 0) {
      m_Error = true;
      continue;
    }
    // The handler with the most mask bits wins, and on a tie the earlier one stays.
    if (!chosen || Bits(handler->Mask()) > Bits(chosen->Mask())) chosen = handler;
    // Qualifying masks are subsets of the request, so an equal number of bits means a full match
    // that later handlers cannot beat.
    if (Bits(chosen->Mask()) == Bits(mask)) break;
  }
  return chosen;
}

void PathRegistry::ExpandAliases(const char* path, char* out, u32 capacity) const {
  for (u32 i = 0; i < m_Aliases.Count(); ++i) {
    const PathAlias& alias = m_Aliases[i];
    const char* prefix = alias.prefix.Data() ? alias.prefix.Data() : "";
    const int matched = PrefixMatch(prefix, path, false);
    // Zero is an empty prefix meeting an empty path, which is left unexpanded. The first alias
    // that matches decides; later ones are not tried on this path.
    if (matched <= 0) continue;
    char expanded[kMaxPath + 1];
    // The target is expanded once more; an alias naming itself stops there.
    const char* target = alias.target.Data() ? alias.target.Data() : "";
    if (PrefixMatch(prefix, target, false) > 0) StrCopyBounded(expanded, target, sizeof expanded);
    else ExpandAliases(target, expanded, sizeof expanded);
    // With "ui:" standing for "data/ui", "ui:/a.png" becomes "data/ui/a.png". out is written
    // before the rest of path is read, so the two must not overlap.
    StrCopyBounded(out, expanded, capacity);
    StrAppendCount(out, path + matched, kMaxPath, capacity);
    return;
  }
  StrCopyBounded(out, path, capacity);
}

PathHandler* PathRegistry::Resolve(const char* path, u32 mask, char* out, u32 capacity) {
  ExpandAliases(path, out, capacity);
  if (PathHandler* handler = FindHandler(out, mask)) return handler;
  const char* colon = StrChrNull(out, ':');
  if (colon) {
    // A colon counts as a device or scheme mark just when no separator precedes it. Such a path,
    // "ui:x" for example, is not joined to the base when it has no handler.
    for (const char* c = out; c < colon; ++c)
      if (IsSeparator(*c)) colon = nullptr;
    if (colon) return nullptr;
  }
  const bool relative = out[0] == '.' || (!StrChrNull(out, ':') && !IsSeparator(out[0]));
  if (!relative) return nullptr;
  char before[kMaxPath + 1];
  // The text is copied because out is overwritten by the second expansion.
  StrCopyBounded(before, out, sizeof before);
  char joined[kMaxPath + 1];
  // An installed resolver gets the first try; Join steps in when there is none or it returns
  // false.
  if (!(m_Resolver && m_Resolver(before, joined, sizeof joined))) Join(before, m_Base, joined, sizeof joined);
  // If joining changed nothing, a second search would repeat the first.
  if (!StrNCmp(before, joined, kMaxPath)) return nullptr;
  ExpandAliases(joined, out, capacity);
  return FindHandler(out, mask);
}

// Stacks the segments of base and path as spans into the two texts, then writes them out. Base
// "/opt/game" with path "../data/./x" stacks opt and game, drops game for "..", skips "." and
// gives "/opt/data/x".
void PathRegistry::Join(const char* path, const char* base, char* out, u32 capacity) {
  struct Span {
    const char* start;
    u32 length;
  } stack[kMaxPath];
  u32 depth = 0;
  auto push = [&](const char* text) {
    const char* p = text;
    while (*p) {
      while (IsSeparator(*p)) ++p;
      const char* start = p;
      while (*p && !IsSeparator(*p)) ++p;
      const u32 length = static_cast<u32>(p - start);
      if (!length || (length == 1 && start[0] == '.')) continue;
      if (length == 2 && start[0] == '.' && start[1] == '.') {
        // A ".." with nothing left to drop is ignored, so the path cannot climb above the root.
        if (depth) --depth;
        continue;
      }
      if (depth < kMaxPath) stack[depth++] = {start, length};
    }
  };
  const char* baseColon = StrChrNull(base, ':');
  push(baseColon ? baseColon + 1 : base);
  // The path's text up to its last colon is dropped; the result takes its device part from the
  // base.
  const char* pathColon = nullptr;
  for (const char* c = path; *c; ++c)
    if (*c == ':') pathColon = c;
  push(pathColon ? pathColon + 1 : path);

  u32 n = 0;
  auto put = [&](char c) {
    // One byte is held back for the NUL, and characters that do not fit are dropped silently.
    if (n + 1 < capacity) out[n++] = c;
  };
  if (baseColon) {
    for (const char* c = base; c < baseColon; ++c) put(*c);
    if (baseColon != base) put(':');
  }
  const char* root = baseColon ? baseColon + 1 : base;
  // Base "C:\" with path "." leaves no segments, and this restores the root: "C:\".
  if (!depth && StrLen(base) > 2) put('\\');
  else if (!baseColon && IsSeparator(root[0])) put('/');  // an absolute POSIX base keeps its root
  for (u32 i = 0; i < depth; ++i) {
    if (i) put('/');
    for (u32 k = 0; k < stack[i].length; ++k) put(stack[i].start[k]);
  }
  if (capacity) out[n] = 0;
}

// ---- path objects ----

Path* Path::Clone() const {
  void* memory = MemAlloc(nullptr, nullptr, sizeof(Path), 0, 0);
  if (!memory) return nullptr;
  auto* copy = new (memory) Path();
  copy->m_Text = m_Text;
  copy->m_Handler = m_Handler;
  // The stamp is copied with the handler, so the clone counts as bound until the registry's
  // generation changes.
  copy->m_Stamp = m_Stamp;
  copy->m_OnError = m_OnError;
  return copy;
}

// The object must have come from MemAlloc, as Clone's result does, and must not be touched
// afterwards.
void Path::DestroyAndFree() {
  this->~Path();
  MemFree(this);
}

bool Path::SetFromCString(const char* text) {
  char canonical[PathRegistry::kMaxPath + 1];
  const u32 length = StrCopyBounded(canonical, text ? text : "", sizeof canonical);
  const bool relative = canonical[0] == '.' || (!StrChrNull(canonical, ':') && !IsSeparator(canonical[0]));
  u32 n = length;
  // Relative paths lose all trailing separators, so "a//" becomes "a"; an absolute path loses one
  // at most, and a lone "/" is kept.
  if (relative) {
    while (n && IsSeparator(canonical[n - 1])) --n;
  } else if (n > 1 && IsSeparator(canonical[n - 1])) {
    // An absolute path keeps its trailing separator only when it is its handler's prefix.
    PathRegistry* registry = PathRegistry::Get();
    PathHandler* handler = registry ? registry->FindHandler(canonical, PathRegistry::kBindMask) : nullptr;
    const char* prefix = handler ? handler->MatchingPrefix(canonical) : nullptr;
    if (!prefix || StrLen(prefix) != n) --n;
  }
  canonical[n] = 0;
  m_Text.Assign(canonical, n);
  // Clearing the stamp makes Bind resolve the new text instead of accepting the old binding. The
  // text stays set even if Bind fails.
  m_Stamp = kUnbound;
  m_Handler = nullptr;
  return Bind();
}

bool Path::Bind() {
  PathRegistry* registry = PathRegistry::Get();
  if (registry && m_Stamp == registry->Generation()) return true;
  char resolved[PathRegistry::kMaxPath + 1];
  PathHandler* handler = registry ? registry->Resolve(GetText(), PathRegistry::kBindMask, resolved, sizeof resolved) : nullptr;
  // Accept can still refuse the resolved text. On failure this method leaves the text, handler and
  // stamp as they were.
  if (!handler || !handler->Accept(*this, resolved)) {
    if (m_OnError) m_OnError(*this, registry && registry->ErrorFlag() ? kRegistryError : kNoHandler);
    return false;
  }
  m_Handler = handler;
  // The resolved text replaces the original, so a later rebinding starts from it and not from what
  // the caller first gave.
  m_Text.Assign(resolved, StrLen(resolved));
  m_Stamp = registry->Generation();
  return true;
}

bool Path::Append(const char* tail) {
  char text[PathRegistry::kMaxPath + 1];
  StrCopyBounded(text, GetText(), sizeof text);
  const u32 n = StrLen(text);
  // A slash goes in when neither side supplies one: "a" and "b" give "a/b". An empty path gets
  // none, so the tail does not become absolute.
  if (n && !IsSeparator(text[n - 1]) && tail && !IsSeparator(tail[0])) StrAppendCount(text, "/", 1, sizeof text);
  StrAppendCount(text, tail ? tail : "", PathRegistry::kMaxPath, sizeof text);
  return SetFromCString(text);
}

// Cuts at the last separator after dropping one trailing separator: "a/b/" gives "a". Without a
// separator the text up to the first colon remains, so "data:x" gives "data:", and a plain "x"
// gives "".
void Path::ParentOf(const char* text, char* out, u32 capacity) {
  char work[PathRegistry::kMaxPath + 1];
  u32 n = StrCopyBounded(work, text, sizeof work);
  if (n && IsSeparator(work[n - 1])) work[--n] = 0;
  const char* cut = nullptr;
  for (const char* c = work; *c; ++c)
    if (IsSeparator(*c)) cut = c;
  if (cut) {
    work[cut - work] = 0;
  } else if (const char* colon = StrChrNull(work, ':')) {
    work[colon - work + 1] = 0;
  } else {
    work[0] = 0;
  }
  StrCopyBounded(out, work, capacity);
}

void Path::GetParent(Path& parent) const {
  char text[PathRegistry::kMaxPath + 1];
  ParentOf(GetText(), text, sizeof text);
  parent.SetFromCString(text);
}

// ---- system information ----

const SystemInfo& SystemInfo::Get() {
  // The query runs once, on first use; C++ makes other threads wait for a function's static to be
  // initialised.
  static const SystemInfo info = [] {
    SystemInfo i{};
    QuerySystemInfo(i);
    return i;
  }();
  return info;
}

u32 SystemInfo::VendorOf(const char* text) {
  static const struct {
    const char* name;
    u32 number;
  } kVendors[] = {{"GenuineIntel", 1}, {"UMC UMC UMC ", 3}, {"AuthenticAMD", 0}, {"AMD ISBETTER", 0},
                  {"CyrixInstead", 4}, {"NexGenDriven", 5}, {"CentaurHauls", 6}, {"RiseRiseRise", 7},
                  {"GenuineTMx86", 8}, {"TransmetaCPU", 8}, {"Geode By NSC", 9}};
  // The comparison is exact, so the trailing space in one of the names counts. Unlisted or null
  // text gives 2.
  for (const auto& v : kVendors)
    if (!StrCmp(v.name, text)) return v.number;
  return 2;
}

}  // namespace Wisp

#include "wisp/core/scriptobject.h"

#include <cstdint>
#include <new>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/security.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {

namespace {

using Word = HashTable::Word;

Word KeyOf(const InternedName* name) { return reinterpret_cast<Word>(name); }

// Clip event names by bit; null marks the index that is no clip event (17). The table
// goes on with the names of text fields and the clip loader past the clip events.
constexpr const char* kEventNames[] = {
    "onLoad",      "onEnterFrame",   "onUnload",         "onMouseMove", "onMouseDown", "onMouseUp",
    "onKeyDown",   "onKeyUp",        "onData",           "onInitialize", "onPress",    "onRelease",
    "onReleaseOutside", "onRollOver", "onRollOut",       "onDragOver",  "onDragOut",   nullptr,
    "onConstruct", "onChanged",      "onScroller",       "onLoadStart", "onLoadComplete", "onLoadError",
    "onLoadProgress", "onLoadInit"};
constexpr u32 kEventNameCount = sizeof(kEventNames) / sizeof(kEventNames[0]);
constexpr u32 kClipEventCount = 19;  // the names a member write maps to handler bits

s32 EventIndex(const char* text) { return ClipEventIndexOfName(text); }

bool IsFunction(const Value& value) {
  ScriptObject* object = value.AsObject();
  return object && object->IsCallable();
}

// The watch table: its entries give back their name and both values when they go.
class WatchTable : public PtrHashMap {
 public:
  using PtrHashMap::PtrHashMap;
  ~WatchTable() override { Clear(); }

 protected:
  void ReleaseEntry(Word, Word value) override {
    auto* entry = reinterpret_cast<WatchEntry*>(value);
    if (!entry) return;
    entry->callback.Release(entry->heap);
    entry->userData.Release(entry->heap);
    InternedName::Release(entry->name);
    MemFree(entry);
  }
};

// The member index: name records are pool slots a fixed stride apart, so the hash mixes the
// high product bits down instead of masking the low ones (a plain multiply by an odd number
// would leave most buckets of a power-of-two table unused).
class MemberIndex : public PtrHashMap {
 public:
  using PtrHashMap::PtrHashMap;

 protected:
  bool Hash(Word key, u32 n, u32& index) const override {
    if (!key) return false;
    const u32 h = static_cast<u32>(key >> 3) * 2654435761u;
    index = (h ^ (h >> 15)) & (n - 1);
    return true;
  }
};

template <class T>
void DestroyTable(T*& table) {
  if (!table) return;
  T* gone = table;
  table = nullptr;
  gone->~T();
  MemFree(gone);
}

// A name held for the length of a call.
struct NameHold {
  InternedName* name;
  ~NameHold() { InternedName::Release(name); }
};

}  // namespace

const char* ClipEventName(u32 index) {
  return index < kEventNameCount && kEventNames[index] ? kEventNames[index] : "";
}

s32 ClipEventIndexOfName(const char* text) {
  if (!text || (text[0] | 0x20) != 'o' || (text[1] | 0x20) != 'n') return -1;
  for (u32 k = 0; k < kClipEventCount; ++k)
    if (kEventNames[k] && StrEqualNoCase(text, kEventNames[k])) return static_cast<s32>(k);
  return -1;
}

void ValueList::Clear() {
  Value* gone = values;
  const u32 n = count;
  values = nullptr;
  count = 0;
  for (u32 i = 0; i < n; ++i) gone[i].Release(owner);
  MemFree(gone);
}

void ValuePair::Clear() {
  if (!player) return;
  Context* context = player->GetContext();
  first.Release(context);
  second.Release(context);
}

ObjectExtension* ObjectExtension::Empty() {
  static ObjectExtension empty;
  return &empty;
}

void ObjectExtension::Init() { *this = ObjectExtension(); }

bool ObjectExtension::SetText(Context* context, const char* text) {
  char* copy = text ? Context::DuplicateString(context, text) : nullptr;
  if (text && !copy) return false;
  MemFree(variableKey);
  variableKey = copy;
  return true;
}

bool ObjectExtension::CreateTable(Context* context, u32 size) {
  void* block = context->Allocate(sizeof(WatchTable));
  if (!block) return false;
  ClearTable();
  watches = new (block) WatchTable(context, size);
  return true;
}

void ObjectExtension::ClearTable() { DestroyTable(watches); }

void ObjectExtension::Clear(Context* context) {
  MemFree(variableKey);
  variableKey = nullptr;
  ClearTable();
  boundObject.Release(context);
}

void ObjectExtension::SetUserObject(Context* context, const Value& object) { boundObject.Assign(context, object); }

ScriptObject* ObjectExtension::GetUserObject() const {
  if (DisplayObject* object = boundObject.GetMovieClip()) {
    MovieClip* clip = object->OwnClip();
    return clip ? clip->GetScriptObject() : nullptr;
  }
  return boundObject.AsObject();
}

// Counts and life.

ScriptObject::ScriptObject(ScriptCore* player, u32 kind)
    : m_Extension(ObjectExtension::Empty()), m_Player(player), m_Kind(static_cast<u8>(kind & kKindMask)) {}

ScriptObject* ScriptObject::Create(ScriptCore* player, u32 kind) {
  Context* context = player ? player->GetContext() : nullptr;
  // Plain objects come and go with every script call (its activation object): their blocks
  // are kept while the interpreter runs.
  void* block = context ? context->AllocateKept(sizeof(ScriptObject)) : nullptr;
  if (!block) return nullptr;
  auto* object = new (block) ScriptObject(player, kind);
  object->m_State = kPlainBlock;
  object->m_ScriptCount = 1;
  // An object of a special kind may take the place (and the address) of a plain one.
  if (kind) player->NoteNamesChanged();
  player->Objects().Add(object);
  object->SetHolder(player->CurrentHolder());
  return object;
}

ScriptObject::~ScriptObject() {
  m_State |= kTornDown | kDestroying;
  if (Finalizer finalizer = m_Extension->finalizer) {
    // The finaliser runs inside the object's own global holder.
    ScopeGuard guard(m_Player ? m_Player->SecurityHostOf() : nullptr, this);
    m_Extension->finalizer = nullptr;
    finalizer(this, m_Extension->userData);
  }
  ClearMembers();
  DetachHandle();
  if (m_Extension != ObjectExtension::Empty()) {
    ObjectExtension* extension = m_Extension;
    m_Extension = ObjectExtension::Empty();
    // A global object that goes first leaves its domain without one.
    if (SecurityDomain* domain = extension->ownerDomain) {
      extension->ownerDomain = nullptr;
      domain->ForgetGlobalObject(this);
    }
    MemFree(extension->className);
    extension->arguments.Clear();
    extension->Clear(GetContext());
    extension->~ObjectExtension();
    MemFree(extension);
  }
  if ((m_Kind & kListed) && m_Player) m_Player->Objects().Remove(this);
  SetHolder(nullptr);
}

void ScriptObject::SetHolder(SecurityScope* holder) {
  if (holder == m_Holder) return;
  if (holder) holder->AddRef();
  SecurityScope* old = m_Holder;
  m_Holder = holder;
  SecurityScope::Release(old);
}

SecurityDomain* ScriptObject::OwnerDomain() const { return m_Extension->ownerDomain; }

void ScriptObject::SetOwnerDomain(SecurityDomain* domain) {
  if (domain ? EnsureExtension() : m_Extension != ObjectExtension::Empty()) m_Extension->ownerDomain = domain;
}

void ScriptObject::DeleteSelf() {
  Context* context = (m_State & kPlainBlock) ? GetContext() : nullptr;
  this->~ScriptObject();
  if (context)
    context->FreeKept(this, sizeof(ScriptObject));
  else
    MemFree(this);
}

bool ScriptObject::IsCallable() const { return m_Extension->nativeHandler != nullptr; }

ScriptObjectHandle* ScriptObject::CachedHandle() const { return m_Extension->handle; }

void ScriptObject::AddRef() {
  if (!AsMovieClip()) ++m_ScriptCount;
}

void ScriptObject::Release() {
  if ((m_State & kTornDown) || AsMovieClip()) return;
  if (--m_ScriptCount > 0 || m_HostCount) return;
  m_State |= kTornDown;  // releases that reach back during destruction do nothing
  if (m_Player) m_Player->Objects().Remove(this);
  DeleteSelf();
}

void ScriptObject::ReleaseHostRef() {
  if (!m_HostCount || --m_HostCount || m_ScriptCount > 0 || (m_State & kTornDown)) return;
  m_State |= kTornDown;
  if (m_Player) m_Player->Objects().Remove(this);
  DeleteSelf();
}

void ScriptObject::AddHandleRef() {
  if (EnsureExtension()) ++m_Extension->handleCount;
  AddHostRef();
}

void ScriptObject::ReleaseHandleRef() {
  if (m_Extension != ObjectExtension::Empty() && m_Extension->handleCount > 0) --m_Extension->handleCount;
  ReleaseHostRef();
}

Context* ScriptObject::GetContext() const { return m_Player ? m_Player->GetContext() : nullptr; }

// Members.

void ScriptObject::FreeMember(Member* member, Value* out) {
  Context* context = GetContext();
  if (out)
    out->Move(context, member->value);
  else
    member->value.Release(context);
  if (AccessorPair* pair = member->accessors) {
    member->accessors = nullptr;
    pair->getter.Release(context);
    pair->setter.Release(context);
    MemFree(pair);
  }
  InternedName::Release(member->name);
  MemFree(member);
}

void ScriptObject::ClearMembers() {
  m_Cached = m_Resolve = m_Proto = m_Length = nullptr;
  // Nothing to free (a call's activation object that held no local, most often).
  if (!m_Members && !m_Dense && !m_Index && !m_Elements) {
    m_Count = m_Capacity = m_DenseCount = m_DenseCapacity = m_DenseBase = m_IndexBound = m_ElementSlots = 0;
    m_State &= static_cast<u8>(~kFarElements);
    return;
  }
  DestroyTable(m_Index);
  DropElementSlots(false);
  Member** members = m_Members;
  const u32 count = m_Count;
  Value* part = m_Dense;
  const u32 partCount = m_DenseCount;
  if ((count || partCount) && m_Player) m_Player->NoteNamesChanged();
  // The table is emptied first: a release that reaches back into this object finds nothing.
  m_Members = nullptr;
  m_Count = m_Capacity = 0;
  m_Dense = nullptr;
  m_DenseCount = m_DenseCapacity = m_DenseBase = m_IndexBound = 0;
  for (u32 i = 0; i < count; ++i) FreeMember(members[i], nullptr);
  MemFree(members);
  Context* context = GetContext();
  for (u32 i = 0; i < partCount; ++i) part[i].Release(context);
  MemFree(part);
}

const Value& ScriptObject::ElementPartAt(u32 i) const { return m_Dense[i]; }

void ScriptObject::ClearForCollection() {
  ClearMembers();
  if (m_Extension == ObjectExtension::Empty()) return;
  m_Extension->arguments.Clear();
  m_Extension->boundObject.Release(GetContext());
  DestroyTable(m_Extension->watches);
}

bool ScriptObject::Holds(const Member* member) const {
  for (u32 i = m_Count; i-- > 0;)
    if (m_Members[i] == member) return true;
  return false;
}

Member* ScriptObject::FindMember(InternedName* name, s32* position) {
  if (position) *position = -1;
  if (!name) return nullptr;
  if (m_Cached && m_Cached->name == name) return m_Cached;
  Member* found = nullptr;
  if (m_Elements && name->IsInteger() && name->IntegerValue() >= 0 &&
      static_cast<u32>(name->IntegerValue()) < m_ElementSlots) {
    found = m_Elements[name->IntegerValue()];
  } else if (m_Index) {
    Word value = 0;
    u32 bucket = 0;
    if (m_Index->Find(KeyOf(name), &value, &bucket)) found = reinterpret_cast<Member*>(value);
    if (position) *position = static_cast<s32>(bucket);
  } else {
    for (u32 i = 0; i < m_Count; ++i)
      if (m_Members[i]->name == name) {
        found = m_Members[i];
        break;
      }
  }
  // An element of the part (never in the table) becomes a member before anyone holds it as
  // one; the look-up then runs again over the table.
  if (!found && InElementPart(name)) [[unlikely]]
    return FindSpilled(name, position);
  m_Cached = found;
  return found;
}

Member* ScriptObject::FindSpilled(InternedName* name, s32* position) {
  if (!SpillElements() && InElementPart(name)) return nullptr;
  return FindMember(name, position);
}

Member* ScriptObject::GetMemberByName(const char* text) {
  if (!m_Player) return nullptr;
  NameHold name{m_Player->InternName(text)};
  return FindMember(name.name);
}

Member* ScriptObject::FindMemberByText(const char* text) {
  if (!text) return nullptr;
  if (m_DenseCount) SpillElements();
  for (u32 i = 0; i < m_Count; ++i)
    if (StrCmp(m_Members[i]->name->GetText(), text) == 0) return m_Members[i];
  return nullptr;
}

ScriptObject* ScriptObject::GetPrototype() {
  // A link marked for version 7 and above (kNotPrototype) is cut for older movies only.
  if (!m_Proto || !VisibleToVersion(m_Proto->flags, m_Player ? m_Player->ScriptVersion() : 0)) return nullptr;
  return m_Proto->value.AsObject();
}

ScriptObject* ScriptObject::NextInWalk(ScriptObject* current, u32& steps) {
  if (steps >= kMaxPrototypeSteps) {
    if (m_Player) m_Player->SetPrototypeLoop(true);
    return nullptr;
  }
  ++steps;
  return current->GetPrototype();
}

Member* ScriptObject::FindMemberInChain(InternedName* name) {
  if (Member* own = FindMember(name)) return own;
  u32 steps = 0;
  for (ScriptObject* p = NextInWalk(this, steps); p; p = NextInWalk(p, steps))
    if (Member* found = p->FindMember(name)) return found;
  return nullptr;
}

bool ScriptObject::HasPrototype(ScriptObject* prototype) {
  u32 steps = 0;
  for (ScriptObject* p = NextInWalk(this, steps); p; p = NextInWalk(p, steps))
    if (p == prototype) return true;
  return false;
}

void ScriptObject::Enumerate(void (*visit)(Member* member, void* user), void* user) {
  ScriptObject* chain[kMaxPrototypeSteps + 1];
  u32 length = 0;
  u32 steps = 0;
  for (ScriptObject* p = this; p; p = NextInWalk(p, steps)) chain[length++] = p;
  for (u32 k = 0; k < length; ++k)
    if (chain[k]->m_DenseCount) chain[k]->SpillElements();
  for (u32 k = 0; k < length; ++k) {
    ScriptObject* object = chain[k];
    for (u32 i = 0; i < object->m_Count; ++i) {
      Member* member = object->m_Members[i];
      if (member->flags & kHidden) continue;
      bool shadowed = false;
      for (u32 j = 0; j < k && !shadowed; ++j) shadowed = chain[j]->FindMember(member->name) != nullptr;
      if (!shadowed) visit(member, user);
    }
  }
}

u32 ScriptObject::GetEventMask() {
  u32 mask = m_EventMask;
  u32 steps = 0;
  for (ScriptObject* p = NextInWalk(this, steps); p; p = NextInWalk(p, steps)) mask |= p->m_EventMask;
  const DisplayObject* shown = GetDisplayObject();
  if (!shown) return mask;
  constexpr u32 kConstruct = 1u << 18;
  switch (shown->Kind()) {
    case Character::kButton:
      return mask & ~(0x3Fu | 0x300u | kConstruct);
    case Character::kSprite:
    case Character::kLoadedMovie:
    case Character::kLevelPlaceholder:
      return mask;
    default:
      return mask & ~(0x3FFu | kConstruct);
  }
}

Member* ScriptObject::AppendMember(InternedName* name, u32 flags, s32 position, bool& indexFailed) {
  // The element part comes after every table member: it moves in first, and the bucket
  // found before may have moved with a rebuilt index.
  if (m_DenseCount) {
    if (!SpillElements()) return nullptr;
    position = -1;
  }
  return AppendToTable(name, flags, position, indexFailed);
}

Member* ScriptObject::AppendToTable(InternedName* name, u32 flags, s32 position, bool& indexFailed) {
  Context* context = GetContext();
  auto* member = static_cast<Member*>(context ? context->Allocate(sizeof(Member)) : nullptr);
  if (!member) return nullptr;
  if (m_Count == m_Capacity) {
    // Half again as many slots: arrays built one element at a time stay linear.
    const u32 grown = m_Capacity < 4 ? 4 : m_Capacity + m_Capacity / 2;
    auto** larger = static_cast<Member**>(context->Allocate(grown * sizeof(Member*)));
    if (!larger) {
      MemFree(member);
      return nullptr;
    }
    if (m_Members) MemCopy(larger, m_Members, m_Count * sizeof(Member*));
    MemFree(m_Members);
    m_Members = larger;
    m_Capacity = grown;
  }
  name->AddRef();
  new (member) Member{Value{}, name, nullptr, flags};
  m_Members[m_Count++] = member;
  if (m_Player) m_Player->NoteNamesChanged();
  // An Array's element with a slot is found through the slot, not the index (built over
  // the other members once there are enough of them). Slots that went for lack of memory
  // rebuilt the index with every member, this one included.
  bool indexed = false;
  if (name->IsInteger() && name->IntegerValue() >= 0 && static_cast<u32>(name->IntegerValue()) >= m_IndexBound)
    m_IndexBound = static_cast<u32>(name->IntegerValue()) + 1;
  if (name->IsInteger() && IsArray()) {
    const bool hadSlots = m_Elements != nullptr;
    const bool hadIndex = m_Index != nullptr;
    indexed = NoteElement(name, member) || (hadSlots && !m_Elements && hadIndex);
  }
  if (indexed) {
    if (!m_Index && m_Count >= kIndexThreshold) BuildIndex(indexFailed);
  } else if (m_Index) {
    const bool inserted = position >= 0 ? m_Index->InsertAt(KeyOf(name), reinterpret_cast<Word>(member), u32(position))
                                        : m_Index->Insert(KeyOf(name), reinterpret_cast<Word>(member));
    if (!inserted) indexFailed = true;
  } else if (m_Count >= kIndexThreshold) {
    BuildIndex(indexFailed);
  }
  if (name == m_Player->Name(ScriptCore::kLength)) m_Length = member;
  const char* text = name->GetText();
  if (text[0] == '_') {
    if (StrEqual(text, "__resolve")) m_Resolve = member;
    if (name == m_Player->Name(ScriptCore::kProto)) m_Proto = member;
  }
  return member;
}

void ScriptObject::SetKindCode(u32 kind) {
  m_Kind = static_cast<u8>((m_Kind & kListed) | (kind & kKindMask));
  if (m_Player) m_Player->NoteNamesChanged();
  // Only Arrays note their elements as they are added, and only they keep an element part.
  if (!IsArray() && m_DenseCount) SpillElements();
  if (!IsArray() && m_Elements) DropElementSlots(true);
}

bool ScriptObject::InSlot(const Member* member) const {
  const InternedName* name = member->name;
  if (!m_Elements || !name->IsInteger() || name->IntegerValue() < 0) return false;
  const u32 at = static_cast<u32>(name->IntegerValue());
  return at < m_ElementSlots && m_Elements[at] == member;
}

void ScriptObject::BuildIndex(bool& failed) {
  DestroyTable(m_Index);
  Context* context = GetContext();
  void* block = context ? context->Allocate(sizeof(MemberIndex)) : nullptr;
  m_Index = block ? new (block) MemberIndex(context, m_Count) : nullptr;
  bool built = m_Index && m_Index->BucketCount();
  for (u32 i = 0; built && i < m_Count; ++i)
    if (!InSlot(m_Members[i])) built = m_Index->Insert(KeyOf(m_Members[i]->name), reinterpret_cast<Word>(m_Members[i]));
  if (!built) {
    DestroyTable(m_Index);
    failed = true;
  }
}

void ScriptObject::DropElementSlots(bool rebuildIndex) {
  MemFree(m_Elements);
  m_Elements = nullptr;
  m_ElementSlots = 0;
  m_State &= static_cast<u8>(~kFarElements);
  // The elements the slots held join the index; without memory for it every lookup scans.
  if (rebuildIndex && m_Index) {
    bool failed = false;
    BuildIndex(failed);
  }
}

bool ScriptObject::NoteElement(InternedName* name, Member* member) {
  const s32 index = name->IntegerValue();
  if (index < 0) return false;
  const u32 at = static_cast<u32>(index);
  if (at < m_ElementSlots) {
    m_Elements[at] = member;
    return true;
  }
  // The slots grow by half while the indices stay dense; a far index stays a plain member
  // (its lookups hash as before) until the slots reach it.
  if (at > 2 * m_Count + 64) {
    m_State |= kFarElements;
    return false;
  }
  u32 grown = m_ElementSlots < 8 ? 8 : m_ElementSlots + m_ElementSlots / 2;
  if (grown <= at) grown = at + 1;
  Context* context = GetContext();
  auto** slots = static_cast<Member**>(context ? context->Allocate(grown * sizeof(Member*)) : nullptr);
  if (!slots) {
    if (m_Elements) DropElementSlots(true);  // no slots: every lookup hashes
    return false;
  }
  const u32 old = m_ElementSlots;
  if (old) MemCopy(slots, m_Elements, old * sizeof(Member*));
  for (u32 i = old; i < grown; ++i) slots[i] = nullptr;
  // Members named in the new range that came before it (far indices, or elements of an
  // object that became an Array) join their slots; they stay in the index too.
  if (old == 0 || (m_State & kFarElements))
    for (u32 i = 0; i < m_Count; ++i) {
      const InternedName* n = m_Members[i]->name;
      if (n->IsInteger() && n->IntegerValue() >= 0 && static_cast<u32>(n->IntegerValue()) >= old &&
          static_cast<u32>(n->IntegerValue()) < grown)
        slots[n->IntegerValue()] = m_Members[i];
    }
  MemFree(m_Elements);
  m_Elements = slots;
  m_ElementSlots = grown;
  slots[at] = member;
  return true;
}

void ScriptObject::RemoveMemberAt(u32 slot) {
  if (m_Player) m_Player->NoteNamesChanged();
  for (u32 i = slot + 1; i < m_Count; ++i) m_Members[i - 1] = m_Members[i];
  --m_Count;
}

void ScriptObject::NotifyWatch(Member* member, Value& slot, bool isNew) {
  PtrHashMap* watches = m_Extension->watches;
  if (!watches || (member->flags & kNoWatch) || member->Depth() >= 15) return;
  Word found = 0;
  if (!watches->Find(KeyOf(member->name), &found)) return;
  const auto* entry = reinterpret_cast<const WatchEntry*>(found);
  if (!IsFunction(entry->callback)) return;
  Context* context = GetContext();
  // Copies: the callback may unwatch or delete the member while it runs.
  Value callback;
  callback.Assign(context, entry->callback);
  Value arguments[4];
  arguments[0].SetString(context, member->name->GetText());
  arguments[1].AssignThroughBox(context, member->value);
  if (isNew && arguments[1].GetType() == 2) {
    u32 steps = 0;
    for (ScriptObject* p = NextInWalk(this, steps); p; p = NextInWalk(p, steps))
      if (Member* inherited = p->FindMember(member->name)) {
        arguments[1].AssignThroughBox(context, inherited->value);
        break;
      }
  }
  arguments[2].AssignThroughBox(context, slot);
  arguments[3].Assign(context, entry->userData);
  Value result;
  member->flags += kDepthUnit;
  const bool ran = m_Player->CallFunction(this, callback, arguments, 4, result);
  if (Holds(member)) member->flags -= kDepthUnit;
  if (ran)
    slot.MoveThroughBox(context, result);
  else
    result.Release(context);
  for (Value& argument : arguments) argument.Release(context);
  callback.Release(context);
}

Member* ScriptObject::SetMember(InternedName* name, Value& value, bool clipBinding, u32 flags, u32 mode) {
  if (!name || !*name->GetText() || !m_Player) return nullptr;
  Context* context = GetContext();
  if (IsArray()) {
    if (name->IsInteger()) {
      const s32 index = name->IntegerValue();
      if (index >= GetLength() && index < 0x7FFFFFFF) SetLength(index + 1, false);
    } else if (name == m_Player->Name(ScriptCore::kLength)) {
      // A length outside 0 to 2^28 (negative, NaN, huge) is refused: the element services
      // would otherwise walk that many indices.
      const double length = value.IsNumber() ? value.GetNumber() : 0;
      if (!(length >= 0 && length <= kMaxArrayLength)) return nullptr;
      SetLength(static_cast<s32>(length), false);
    }
  }
  s32 position = -1;
  Member* member = FindMember(name, &position);
  ScriptObject* owner = this;
  bool isNew = false;
  if (member) {
    if ((member->flags & kReadOnly) && !(flags & kWriteReadOnly)) return nullptr;
  } else {
    if (!(flags & kOwnProperty)) {
      u32 steps = 0;
      for (ScriptObject* p = NextInWalk(this, steps); p; p = NextInWalk(p, steps)) {
        if (!(p->m_State & kHasAccessors)) continue;
        Member* candidate = p->FindMember(name);
        if (candidate && candidate->accessors) {
          member = candidate;
          owner = p;
          break;
        }
      }
    }
    if (!member) {
      bool indexFailed = false;
      member = AppendMember(name, flags & kCallerFlagMask & ~u32(kWriteReadOnly), position, indexFailed);
      if (!member || indexFailed) return nullptr;
      isNew = true;
    }
  }
  const bool inherited = owner != this;
  bool swallowed = false;
  if ((member->flags & kSwallowNext) && !(flags & kSwallowNext)) {
    member->flags &= ~u32(kSwallowNext);
    swallowed = true;
  }
  member->flags += kStoreUnit;  // the store counter wraps from 15 to 0 by overflow

  // The value to store: the caller's own unless a watch or a setter may see or change it.
  Value work;
  const bool watched = m_Extension->watches != nullptr;
  if (swallowed)
    work.AssignThroughBox(context, member->value);
  else if (mode == 1)
    work.MoveThroughBox(context, value);
  else
    work.AssignThroughBox(context, value);
  if (watched) {
    NotifyWatch(member, work, isNew);
    if (!owner->Holds(member)) {
      work.Release(context);
      return nullptr;  // the watch deleted the member
    }
  }
  if (member->accessors && !(member->flags & kNoSetter) && member->Depth() < 15 && !swallowed &&
      IsFunction(member->accessors->setter)) {
    Value setter;
    setter.Assign(context, member->accessors->setter);
    Value argument;
    argument.Assign(context, work);
    Value result;
    member->flags += kDepthUnit;
    m_Player->CallFunction(this, setter, &argument, 1, result);
    const bool held = owner->Holds(member);
    if (held) member->flags -= kDepthUnit;
    result.Release(context);
    argument.Release(context);
    setter.Release(context);
    if (!held) {
      work.Release(context);
      return nullptr;  // the setter deleted the member
    }
  }
  if (!inherited && !swallowed) {
    member->value.MoveThroughBox(context, work);
    // A member no store had written shows from now on; a prototype link leads elsewhere.
    if ((member->flags & kStoreClears) || member == m_Proto) m_Player->NoteNamesChanged();
    member->flags &= ~u32(kStoreClears);
  }
  work.Release(context);

  // Event names are never integers: elements skip the look-up.
  const s32 event = name->IsInteger() ? -1 : EventIndex(name->GetText());
  if (event >= 0) {
    m_EventMask |= 1u << event;
    if (event == 1) NoteEnterFrame();
  }
  // A clip's variable that a text field shows: the field takes the value after the scripts.
  if (!inherited && NoteVariableChanged(name, false) && Holds(member)) {
    member->flags |= kTextVariable;
    if (clipBinding) member->flags |= kClipBound;
  }
  return member;
}

Member* ScriptObject::SetMemberByName(const char* text, Value& value, bool clipBinding, u32 flags, u32 mode) {
  if (!m_Player) return nullptr;
  NameHold name{m_Player->InternName(text)};
  return SetMember(name.name, value, clipBinding, flags, mode);
}

Member* ScriptObject::SetNumberMember(const char* text, double number, u32 flags) {
  Value value;
  value.SetNumber(GetContext(), number);
  Member* member = SetMemberByName(text, value, false, flags, 1);
  value.Release(GetContext());
  return member;
}

Member* ScriptObject::SetBooleanMember(const char* text, bool truth, u32 flags) {
  Value value;
  value.SetBoolean(GetContext(), truth);
  return SetMemberByName(text, value, false, flags, 1);
}

Member* ScriptObject::SetStringMember(const char* text, const char* string, u32 flags) {
  Value value;
  value.SetString(GetContext(), string);
  Member* member = SetMemberByName(text, value, false, flags, 1);
  value.Release(GetContext());
  return member;
}

bool ScriptObject::GetValue(InternedName* name, Value& out) {
  Context* context = GetContext();
  out.Release(context);
  // An element of the part is an own member with no getter.
  if (InElementPart(name)) {
    out.AssignThroughBox(context, m_Dense[static_cast<u32>(name->IntegerValue()) - m_DenseBase]);
    return true;
  }
  Member* member = FindMemberInChain(name);
  if (!member) return false;
  if (member->accessors && member->Depth() < 15 && IsFunction(member->accessors->getter)) {
    Value getter;
    getter.Assign(context, member->accessors->getter);
    member->flags += kDepthUnit;
    m_Player->CallFunction(this, getter, nullptr, 0, out);
    // The getter may have deleted the member: its depth is lowered only while it exists.
    if (FindMemberInChain(name) == member) member->flags -= kDepthUnit;
    getter.Release(context);
    return true;
  }
  out.AssignThroughBox(context, member->value);
  return true;
}

bool ScriptObject::DeleteMember(InternedName* name, Value* out) {
  Member* member = FindMember(name);
  if (!member || (member->flags & kPermanent)) return false;
  for (u32 i = m_Count; i-- > 0;)
    if (m_Members[i] == member) {
      RemoveMemberAt(i);
      break;
    }
  if (m_Index) m_Index->Remove(KeyOf(name));
  if (m_Elements && name->IsInteger() && name->IntegerValue() >= 0 &&
      static_cast<u32>(name->IntegerValue()) < m_ElementSlots)
    m_Elements[name->IntegerValue()] = nullptr;
  if (m_Cached == member) m_Cached = nullptr;
  if (m_Resolve == member) m_Resolve = nullptr;
  if (m_Proto == member) m_Proto = nullptr;  // the prototype link goes with its member
  if (m_Length == member) m_Length = nullptr;
  const s32 event = EventIndex(name->GetText());
  if (event >= 0) m_EventMask &= ~(1u << event);
  // The name may be the member's own: the text fields hear of it before the member goes.
  NoteVariableChanged(name, true);
  FreeMember(member, out);
  return true;
}

bool ScriptObject::SetProto(const Value& prototype, u32 extraFlags) {
  if (!m_Player || !prototype.AsObject()) return false;
  Value copy;
  copy.Assign(GetContext(), prototype);
  Member* member = SetMember(m_Player->Name(ScriptCore::kProto), copy, false, kHidden | kPermanent | extraFlags, 1);
  copy.Release(GetContext());
  if (member) m_Proto = member;
  return member != nullptr;
}

// Properties and watches.

bool ScriptObject::AddProperty(const char* text, const Value& getter, const Value& setter) {
  if (!m_Player || !text || !*text || !IsFunction(getter)) return false;
  NameHold name{m_Player->InternName(text)};
  return name.name && AddProperty(name.name, getter, setter);
}

bool ScriptObject::AddProperty(InternedName* name, const Value& getter, const Value& setter) {
  if (!m_Player || !name || !*name->GetText() || !IsFunction(getter)) return false;
  const u32 setterType = setter.GetType();
  if (setterType != Value::kNull && setterType != Value::kUndefined && !IsFunction(setter)) return false;
  Context* context = GetContext();
  auto* pair = static_cast<AccessorPair*>(context->Allocate(sizeof(AccessorPair)));
  if (!pair) return false;
  new (pair) AccessorPair{};
  s32 position = -1;
  Member* member = FindMember(name, &position);
  bool indexFailed = false;
  if (!member) member = AppendMember(name, kOwnProperty, position, indexFailed);
  if (!member) {
    MemFree(pair);
    return false;
  }
  pair->getter.Assign(context, getter);
  if (IsFunction(setter)) pair->setter.Assign(context, setter);
  if (AccessorPair* old = member->accessors) {
    old->getter.Release(context);
    old->setter.Release(context);
    MemFree(old);
  }
  member->accessors = pair;
  m_State |= kHasAccessors;
  m_Player->NoteNamesChanged();
  if (name->IsInteger()) m_State |= kIndexAccessors;
  return true;
}

namespace {

// A new native function object of the player holding the handler and the data word.
bool MakeNative(ScriptCore* player, ScriptObject::NativeHandler handler, s32 data, Value& out) {
  ScriptObject* function = player->CreateObject();
  if (!function) return false;
  const bool made = function->SetNativeHandler(handler) &&
                    function->SetUserData(reinterpret_cast<void*>(static_cast<std::intptr_t>(data)));
  if (made) out.InitObject(player->GetContext(), function);
  function->Release();
  return made;
}

bool AddNativePair(ScriptObject* object, const char* text, ScriptObject::NativeHandler getterHandler,
                   ScriptObject::NativeHandler setterHandler, s32 getterData, s32 setterData) {
  ScriptCore* player = object->Player();
  if (!player || !getterHandler) return false;
  Context* context = player->GetContext();
  Value getter, setter;
  bool added = MakeNative(player, getterHandler, getterData, getter);
  if (added && setterHandler) added = MakeNative(player, setterHandler, setterData, setter);
  if (added) added = object->AddProperty(text, getter, setter);
  getter.Release(context);
  setter.Release(context);
  return added;
}

}  // namespace

bool ScriptObject::AddNativeProperty(const char* text, NativeHandler handler, s32 getterData, s32 setterData) {
  return AddNativePair(this, text, handler, handler, getterData, setterData);
}

bool ScriptObject::AddNativeProperties(const char* const* names, NativeHandler handler, s32 firstData, bool mark) {
  if (!names || !m_Proto || (m_Proto->flags & kNotPrototype)) return false;
  ScriptObject* prototype = m_Proto->value.AsObject();
  if (!prototype || (prototype->m_State & kNativeAccessors)) return false;
  s32 data = firstData;
  for (const char* const* name = names; *name && **name; ++name, data += 2)
    if (!prototype->AddNativeProperty(*name, handler, data, data + 1)) return false;
  if (mark) prototype->m_State |= kNativeAccessors;
  return true;
}

bool ScriptObject::Watch(InternedName* name, const Value& callback, const Value& userData) {
  if (!name || !*name->GetText() || !IsFunction(callback) || !EnsureExtension()) return false;
  Context* context = GetContext();
  if (!m_Extension->watches && !m_Extension->CreateTable(context, 8)) return false;
  auto* entry = static_cast<WatchEntry*>(context->Allocate(sizeof(WatchEntry)));
  if (!entry) return false;
  name->AddRef();
  new (entry) WatchEntry{context, name, Value{}, Value{}};
  entry->callback.Assign(context, callback);
  entry->userData.Assign(context, userData);
  if (m_Extension->watches->Set(KeyOf(name), reinterpret_cast<Word>(entry))) return true;
  entry->callback.Release(context);
  entry->userData.Release(context);
  InternedName::Release(name);
  MemFree(entry);
  return false;
}

bool ScriptObject::Unwatch(InternedName* name) {
  return name && m_Extension->watches && m_Extension->watches->Remove(KeyOf(name));
}

// Arrays.

s32 ScriptObject::GetLength() {
  const Member* length = m_Length;
  if (!length) return 0;
  const u32 word = length->value.word;
  if ((word & 7) == Value::kInteger) return static_cast<s32>(word >> 3);  // the usual inline length
  return length->value.IsNumber() ? length->value.GetInteger() : 0;
}

void ScriptObject::SetLength(s32 length, bool create) {
  // The usual growth of an Array by one push: an inline length, no watch, nothing to
  // delete; the word is written in place.
  if (Member* kept = m_Length; kept && m_Player && !m_Extension->watches && length >= 0 &&
      static_cast<u32>(length) <= Value::kMaxInline && (kept->value.word & 7) == Value::kInteger &&
      length >= static_cast<s32>(kept->value.word >> 3)) {
    kept->value.word = static_cast<u32>(length) << 3;
    return;
  }
  InternedName* name = m_Player ? m_Player->Name(ScriptCore::kLength) : nullptr;
  if (!name) return;
  Context* context = GetContext();
  Member* member = m_Length;
  if (!member) {
    if (!create) return;
    bool indexFailed = false;
    member = AppendMember(name, kHidden | kPermanent, -1, indexFailed);
    if (!member) return;
    member->value.SetInteger(context, length);
  }
  const s32 old = member->value.IsNumber() ? member->value.GetInteger() : 0;
  Value stored;
  stored.SetInteger(context, length);
  if (m_Extension->watches) NotifyWatch(member, stored, false);
  if (length < old && IsArray()) {
    // Only the elements present are visited, however far the old length reached: the
    // element part's from its last (it comes last in the table's order), then the table's.
    const s32 first = length > 0 ? length : 0;
    // A part reaching past the old length (a watch kept a shorter one) joins the table, whose
    // walk deletes what lies in the range.
    if (m_DenseCount && static_cast<s64>(m_DenseBase) + m_DenseCount > old && static_cast<s64>(m_DenseBase) < old)
      SpillElements();
    while (m_DenseCount && m_DenseBase + m_DenseCount - 1 >= static_cast<u32>(first) &&
           static_cast<s64>(m_DenseBase) + m_DenseCount - 1 < old) {
      Value gone = m_Dense[--m_DenseCount];
      gone.Release(context);
    }
    for (u32 i = m_Count; i-- > 0;) {
      if (i >= m_Count) continue;
      InternedName* element = m_Members[i]->name;
      if (element->IsInteger() && element->IntegerValue() >= first && element->IntegerValue() < old)
        DeleteMember(element);
    }
  }
  member = m_Length;  // a watch may have deleted it
  if (member) member->value.MoveThroughBox(context, stored);
  stored.Release(context);
}

bool ScriptObject::GetElement(s32 index, Value& out) {
  out.Release(GetContext());
  if (index < 0 || index >= GetLength()) return false;
  if (static_cast<u32>(index) - m_DenseBase < m_DenseCount) {
    out.AssignThroughBox(GetContext(), m_Dense[static_cast<u32>(index) - m_DenseBase]);
    return true;
  }
  // An Array's slot answers without interning the index's name.
  if (static_cast<u32>(index) < m_ElementSlots) {
    const Member* member = m_Elements[index];
    if (member) out.AssignThroughBox(GetContext(), member->value);
    return member != nullptr;
  }
  NameHold name{m_Player->InternIndex(index)};
  Member* member = FindMember(name.name);
  if (!member) return false;
  out.AssignThroughBox(GetContext(), member->value);
  return true;
}

bool ScriptObject::SetElement(s32 index, Value& value, u32 mode) {
  if (!m_Player) return false;
  // A store at the length is a push. One to the part's last element takes its place: the
  // plain path's delete and append leave it at the end of the order too.
  const s32 length = GetLength();
  if (index == length && TakesElement(length, 0) && PushToPart(length, value, mode)) return true;
  if (m_DenseCount && index == length - 1 && m_DenseBase + m_DenseCount == static_cast<u32>(length) &&
      PartWritable(0)) {
    Context* context = GetContext();
    Value work;
    if (mode == 1)
      work.MoveThroughBox(context, value);
    else
      work.AssignThroughBox(context, value);
    // The old element goes first, as the delete frees it before the store.
    Value old = m_Dense[--m_DenseCount];
    old.Release(context);
    if (m_DenseCount < m_DenseCapacity && m_DenseBase + m_DenseCount == static_cast<u32>(index) &&
        GetLength() == length) {
      m_Dense[m_DenseCount++].word = work.word;
      return true;
    }
    if (!m_DenseCount) m_DenseBase = 0;
    // The release changed the array: the plain store of what was asked.
    NameHold name{m_Player->InternIndex(index)};
    const bool stored = name.name && SetMember(name.name, work, false, 0, 1) != nullptr;
    work.Release(context);
    return stored;
  }
  NameHold name{m_Player->InternIndex(index)};
  if (!name.name) return false;
  DeleteMember(name.name);
  return SetMember(name.name, value, false, 0, mode) != nullptr;
}

bool ScriptObject::PartWritable(u32 flags) {
  // The plain path's store of a new index name makes a member with these flags and no
  // watch, setter or text field to hear of it; a setter of an index on the chain keeps the
  // plain path.
  if (flags || !IsArray() || !m_Length || !m_Player || m_Extension->watches) return false;
  u32 steps = 0;
  for (ScriptObject* p = NextInWalk(this, steps); p; p = NextInWalk(p, steps))
    if (p->m_State & kIndexAccessors) return false;
  return true;
}

bool ScriptObject::TakesElement(s32 length, u32 flags) {
  // The index must follow the part's last, or (no part yet) lie past every index the table
  // may hold.
  if (length < 0 || length >= kMaxArrayLength) return false;
  if (m_DenseCount ? m_DenseBase + m_DenseCount != static_cast<u32>(length) : static_cast<u32>(length) < m_IndexBound)
    return false;
  return PartWritable(flags);
}

bool ScriptObject::PushToPart(s32 length, Value& value, u32 mode) {
  Context* context = GetContext();
  if (m_DenseCount == m_DenseCapacity) {
    // Half again as many values, as the member table grows.
    const u32 grown = m_DenseCapacity < 8 ? 8 : m_DenseCapacity + m_DenseCapacity / 2;
    auto* larger = static_cast<Value*>(context ? context->Allocate(grown * sizeof(Value)) : nullptr);
    if (!larger) return false;
    // The value pushed may be one of the part's own: it moves with them.
    Value* source = &value;
    if (source >= m_Dense && source < m_Dense + m_DenseCount) source = larger + (source - m_Dense);
    if (m_DenseCount) MemCopy(larger, m_Dense, m_DenseCount * sizeof(Value));
    MemFree(m_Dense);
    m_Dense = larger;
    m_DenseCapacity = grown;
    if (source != &value) return PushToPart(length, *source, mode);
  }
  if (!m_DenseCount) m_DenseBase = static_cast<u32>(length);
  SetLength(length + 1, false);
  // As the plain store: the value taken through any box, then stored in the new slot.
  Value work;
  if (mode == 1)
    work.MoveThroughBox(context, value);
  else
    work.AssignThroughBox(context, value);
  m_Dense[m_DenseCount++].word = work.word;
  m_Player->NoteNamesChanged();
  return true;
}

bool ScriptObject::SpillElements() {
  // Each element becomes the member the plain path would have made: its index name, plain
  // flags with one store counted, appended in index order after the table's members.
  u32 moved = 0;
  bool complete = true;
  for (; moved < m_DenseCount; ++moved) {
    InternedName* name = m_Player ? m_Player->InternIndex(static_cast<s32>(m_DenseBase + moved)) : nullptr;
    bool indexFailed = false;
    Member* member = name ? AppendToTable(name, 0, -1, indexFailed) : nullptr;
    InternedName::Release(name);
    if (!member) {
      complete = false;
      break;
    }
    member->flags = kStoreUnit;
    member->value.word = m_Dense[moved].word;
    m_Dense[moved].word = Value::kUndefined;
  }
  m_DenseCount -= moved;
  m_DenseBase += moved;
  if (m_DenseCount) {
    for (u32 i = 0; i < m_DenseCount; ++i) m_Dense[i] = m_Dense[i + moved];
  } else {
    MemFree(m_Dense);
    m_Dense = nullptr;
    m_DenseCapacity = m_DenseBase = 0;
  }
  return complete;
}

bool ScriptObject::PushElement(Value& value, u32 flags, u32 mode) {
  if (!m_Player) return false;
  const s32 length = GetLength();
  if (TakesElement(length, flags) && PushToPart(length, value, mode)) return true;
  NameHold name{m_Player->InternIndex(length)};
  if (!SetMember(name.name, value, false, flags, mode)) return false;
  if (!IsArray()) SetLength(length + 1, true);
  return true;
}

bool ScriptObject::PopElement(Value* out) {
  const s32 length = GetLength();
  if (length <= 0 || !m_Player) return false;
  if (m_DenseCount && m_DenseBase + m_DenseCount == static_cast<u32>(length) && IsArray()) {
    Value element = m_Dense[--m_DenseCount];
    if (!m_DenseCount) m_DenseBase = 0;
    m_Player->NoteNamesChanged();
    if (out)
      out->Move(GetContext(), element);
    else
      element.Release(GetContext());
    SetLength(length - 1, false);
    return true;
  }
  NameHold name{m_Player->InternIndex(length - 1)};
  Value element;
  DeleteMember(name.name, &element);
  if (out)
    out->Move(GetContext(), element);
  else
    element.Release(GetContext());
  if (IsArray()) SetLength(length - 1, false);
  return true;
}

void ScriptObject::ShiftElements(s32 count) {
  const s32 length = GetLength();
  if (!length || !count || !m_Player) return;
  Context* context = GetContext();
  auto move = [&](s32 from, s32 to) {
    NameHold source{m_Player->InternIndex(from)};
    NameHold target{m_Player->InternIndex(to)};
    if (!source.name || !target.name) return;
    DeleteMember(target.name);
    Value element;
    if (DeleteMember(source.name, &element)) SetMember(target.name, element, false, 0, 1);
    element.Release(context);
  };
  if (count > 0) {
    if (s64(length) + count > 0x7FFFFFFF) return;
    for (s32 i = length - 1; i >= 0; --i) move(i, i + count);
    for (s32 i = 0; i < count; ++i) {
      Value undefined;
      SetElement(i, undefined, 1);
    }
    if (IsArray()) SetLength(length + count, false);
  } else {
    if (count == -0x7FFFFFFF - 1) count = -0x7FFFFFFF;
    for (s32 j = -count; j < length; ++j) move(j, j + count);
    if (IsArray()) SetLength(length + count > 0 ? length + count : 0, false);
  }
}

// The extension record.

bool ScriptObject::EnsureExtension() {
  if (m_Extension != ObjectExtension::Empty()) return true;
  Context* context = GetContext();
  void* block = context ? context->Allocate(sizeof(ObjectExtension)) : nullptr;
  if (!block) return false;
  m_Extension = new (block) ObjectExtension{};
  m_Extension->arguments.owner = context;
  return true;
}

bool ScriptObject::SetNativeHandler(NativeHandler handler) {
  if (m_Extension->nativeHandler == handler) return true;
  if (!EnsureExtension()) return false;
  m_Extension->nativeHandler = handler;
  return true;
}

bool ScriptObject::SetFinalizer(Finalizer finalizer) {
  if (m_Extension->finalizer == finalizer) return true;
  if (!EnsureExtension()) return false;
  m_Extension->finalizer = finalizer;
  return true;
}

bool ScriptObject::SetWatchTable(PtrHashMap* table) {
  if (m_Extension->watches == table) return true;
  if (!EnsureExtension()) return false;
  PtrHashMap* old = m_Extension->watches;
  m_Extension->watches = table;
  DestroyTable(old);  // its entries are released with it
  return true;
}

bool ScriptObject::SetUserData(void* data) {
  if (m_Extension->userData == data) return true;
  if (!EnsureExtension()) return false;
  m_Extension->userData = data;
  return true;
}

bool ScriptObject::SetClassName(const char* text) {
  if (!EnsureExtension()) return false;
  char* copy = text ? Context::DuplicateString(GetContext(), text) : nullptr;
  if (text && !copy) return false;
  MemFree(m_Extension->className);
  m_Extension->className = copy;
  return true;
}

bool ScriptObject::SetBoundObject(const Value& value) {
  if (m_Extension->boundObject.word == value.word) return true;
  if (!EnsureExtension()) return false;
  m_Extension->SetUserObject(GetContext(), value);
  return true;
}

bool ScriptObject::SetArgumentValues(Value* values, u32 count) {
  if (!EnsureExtension()) return false;
  m_Extension->arguments.Clear();
  m_Extension->arguments.values = values;
  m_Extension->arguments.count = values ? count : 0;
  return true;
}

u32 ScriptObject::InterfaceCount() const { return m_Extension->arguments.count; }

ScriptObject* ScriptObject::GetArgumentObject(u32 index) {
  const ValueList& list = m_Extension->arguments;
  return index < list.count ? list.values[index].AsObject() : nullptr;
}

ScriptObject::NativeHandler ScriptObject::GetNativeHandler() const { return m_Extension->nativeHandler; }
void* ScriptObject::GetUserData() const { return m_Extension->userData; }

// What values make of names and objects.

bool Value::BindName(ScriptCore* player, const char* text) {
  Context* context = player ? player->GetContext() : nullptr;
  if (!text) return BindName(context, static_cast<InternedName*>(nullptr));
  InternedName* name = player ? player->InternName(text) : nullptr;
  if (!name) return false;
  const bool bound = BindName(context, name);
  InternedName::Release(name);
  return bound;
}

void Value::SetNewObject(ScriptCore* player) {
  ScriptObject* object = player ? player->CreateObject() : nullptr;
  Context* context = player ? player->GetContext() : nullptr;
  SetObject(context, object);
  if (object) object->Release();
  else Release(context);
}

void Value::SetNewArray(ScriptCore* player) {
  ScriptObject* array = player ? player->CreateArray() : nullptr;
  Context* context = player ? player->GetContext() : nullptr;
  SetObject(context, array);
  if (array) array->Release();
  else Release(context);
}

}  // namespace Wisp

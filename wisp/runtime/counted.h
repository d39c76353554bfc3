// Intrusive reference counting shared by the player, the host API and the engine: the
// count lives in the object (after its virtual table), and IntrusivePtr holds one
// reference in one 32-bit word (the object's reference into the engine arena). Every
// holder operation is atomic and takes no lock; the release slot is called only by the
// thread whose decrement takes the count from 1 to 0.
// Taking a reference from a holder reads the count of an object that another thread may
// be releasing at that moment: the taker first posts the object's word in a small table
// of guards, and the thread that drops the last count waits until no guard shows its
// object before it calls the release slot, so the count is never read in freed memory.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "keel/memory/ref32.h"

namespace Wisp {

// The guards of AcquireAtomic (see the file head). Enter posts a word in a free entry and
// answers the entry; Leave frees it; WaitUnguarded returns once no entry shows the word.
namespace CountGuard {
u32 Enter(u32 word);
void Leave(u32 entry);
void WaitUnguarded(const void* object);
}  // namespace CountGuard

class CountedObject {
 public:
  CountedObject() = default;
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
  virtual ~CountedObject() = default;
  // Called when the count falls to 0. The player's own classes run the destructor and
  // give the memory back to the player heap; other owners put their own release here.
  virtual void DestroyAndFree();

  s32 RefCount() const { return m_RefCount.load(std::memory_order_seq_cst); }
  void AddRef() { m_RefCount.fetch_add(1, std::memory_order_seq_cst); }
  // One more reference only while the count is above 0: an object whose last reference
  // went on another thread is never revived. True when the count was raised.
  bool TryAddRef() {
    s32 count = m_RefCount.load(std::memory_order_seq_cst);
    while (count > 0)
      if (m_RefCount.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst)) return true;
    return false;
  }
  // Drops one reference; the last one calls the release slot once no taker reads the count.
  void Release() {
    if (m_RefCount.fetch_sub(1, std::memory_order_seq_cst) != 1) return;
    CountGuard::WaitUnguarded(this);
    DestroyAndFree();
  }
  std::atomic<s32>& CountWord() { return m_RefCount; }

 private:
  std::atomic<s32> m_RefCount{0};
};

// A counted object made in the player heap: New places it there, DestroyAndFree frees it.
template <class T, class... Args>
T* NewCounted(Args&&... args);

template <class T>
class IntrusivePtr {
 public:
  IntrusivePtr() = default;
  explicit IntrusivePtr(T* object) { Reset(object); }
  IntrusivePtr(const IntrusivePtr& other) { m_Word.store(ToWord(AcquireAtomic(other)), std::memory_order_seq_cst); }
  IntrusivePtr(IntrusivePtr&& other) noexcept { m_Word.store(other.m_Word.exchange(0), std::memory_order_seq_cst); }
  IntrusivePtr& operator=(const IntrusivePtr& other) {
    Assign(other);
    return *this;
  }
  IntrusivePtr& operator=(IntrusivePtr&& other) noexcept {
    if (this != &other) {
      const u32 taken = other.m_Word.exchange(0);
      Drop(m_Word.exchange(taken));
    }
    return *this;
  }
  ~IntrusivePtr() { ReleaseAtomic(); }

  // The holder's target with one more reference, or null. The target's word is guarded
  // before its count is read, and the count is raised only while the holder still shows
  // the same target and the count read is above 0, so an object whose last reference
  // went is never read after its release nor revived.
  static T* AcquireAtomic(const IntrusivePtr& holder) {
    for (;;) {
      const u32 word = holder.m_Word.load(std::memory_order_seq_cst);
      if (!word) return nullptr;
      const u32 guard = CountGuard::Enter(word);
      if (holder.m_Word.load(std::memory_order_seq_cst) != word) {
        CountGuard::Leave(guard);
        continue;
      }
      T* object = FromWord(word);
      s32 count = object->CountWord().load(std::memory_order_seq_cst);
      const bool taken = count > 0 && holder.m_Word.load(std::memory_order_seq_cst) == word &&
                         object->CountWord().compare_exchange_strong(count, count + 1, std::memory_order_seq_cst);
      CountGuard::Leave(guard);
      if (taken) return object;
    }
  }
  // Empties the holder, dropping its reference.
  void ReleaseAtomic() { Drop(m_Word.exchange(0, std::memory_order_seq_cst)); }
  // Takes the source's target: nothing changes when both show the same one.
  void Assign(const IntrusivePtr& source) {
    if (source.m_Word.load(std::memory_order_seq_cst) == m_Word.load(std::memory_order_seq_cst)) return;
    T* object = AcquireAtomic(source);
    Drop(m_Word.exchange(ToWord(object), std::memory_order_seq_cst));
  }
  // Stores a plain object (constructors): its count is raised before it is published.
  void Reset(T* object) {
    const u32 old = m_Word.exchange(0, std::memory_order_seq_cst);
    if (object) object->AddRef();
    m_Word.exchange(ToWord(object), std::memory_order_seq_cst);
    Drop(old);
  }

  T* Get() const { return FromWord(m_Word.load(std::memory_order_seq_cst)); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return m_Word.load(std::memory_order_seq_cst) != 0; }
  u32 Word() const { return m_Word.load(std::memory_order_seq_cst); }

 private:
  static u32 ToWord(T* object) { return Keel::Ref32<T>(object).GetRef(); }
  static T* FromWord(u32 word) { return Keel::Ref32<T>::FromRef(word).Get(); }
  static void Drop(u32 word) {
    if (T* object = FromWord(word)) object->Release();
  }

  std::atomic<u32> m_Word{0};
};
static_assert(sizeof(IntrusivePtr<CountedObject>) == 4, "a holder is one 32-bit word");

// Tells holders that an object has gone without keeping it alive: the owner keeps one
// reference and clears the target when it is destroyed; others test the target for null.
class LivenessToken : public CountedObject {
 public:
  explicit LivenessToken(void* target) : m_Target(target) {}
  ~LivenessToken() override { Clear(); }
  // A token made in the player heap (count 0; store it with IntrusivePtr::Reset). Null on no memory.
  static LivenessToken* Create(void* target);

  void* Target() const { return m_Target.load(std::memory_order_acquire); }
  void Clear() { m_Target.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<void*> m_Target;
};

// A counted object with a pointer to one of its secondary interfaces (a base inside the
// same object); the interface pointer is null exactly when the holder is.
template <class T, class Interface>
class InterfaceRef {
 public:
  InterfaceRef() = default;
  // Takes a reference into the holder; the argument's reference goes with it.
  explicit InterfaceRef(IntrusivePtr<T> object) {
    m_Object.Assign(object);
    m_Interface = m_Object.Get() ? static_cast<Interface*>(m_Object.Get()) : nullptr;
  }
  InterfaceRef(const InterfaceRef& other) : m_Object(other.m_Object), m_Interface(m_Object.Get() ? other.m_Interface : nullptr) {}
  InterfaceRef& operator=(const InterfaceRef& other) {
    if (other.m_Object.Word() != m_Object.Word()) m_Object.Assign(other.m_Object);
    m_Interface = other.m_Interface;
    return *this;
  }

  T* Object() const { return m_Object.Get(); }
  Interface* Get() const { return m_Interface; }
  Interface* operator->() const { return m_Interface; }
  explicit operator bool() const { return m_Interface != nullptr; }

 private:
  IntrusivePtr<T> m_Object;
  Interface* m_Interface = nullptr;
};

}  // namespace Wisp

#include "wisp/runtime/heap.h"

namespace Wisp {

template <class T, class... Args>
T* NewCounted(Args&&... args) {
  void* memory = MemAlloc(nullptr, nullptr, sizeof(T), 0, 0);
  return memory ? new (memory) T(static_cast<Args&&>(args)...) : nullptr;
}

}  // namespace Wisp

/*
 * Answers the online-service slots with fixed values, cleared records or small new objects, or
 * does nothing at all. What the bodies do carry out is ownership: buffers and strings passed by
 * value are freed before the return, so a caller must not touch them afterwards, while objects
 * made with new pass to the caller. The macro at the top defines the class records, and LinkAnchor
 * refers to them together with those of award and presence.
 */
#include "engine/app/services/rendezvous.h"

#include <cstring>

#include "engine/app/services/award.h"
#include "engine/app/services/presence.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"

namespace rendezvous {

// One use defines a class's static record and a link object that takes it. The class name goes
// into both the registered name and the link's variable name, so many uses fit in one file:
// FriendImplementation gives "rendezvous::FriendImplementation" and s_LinkFriendImplementation.
#define RENDEZVOUS_RECORD(Class)                                                                            \
  com::ClassRecord Class::s_ClassRecord = {"rendezvous::" #Class, &Class::Create, sizeof(Class), nullptr, \
                                           nullptr, nullptr};                                               \
  namespace {                                                                                               \
  com::ClassRecordLink s_Link##Class(Class::s_ClassRecord);                                                 \
  }

RENDEZVOUS_RECORD(Implementation)
RENDEZVOUS_RECORD(UserStorageImplementation)
RENDEZVOUS_RECORD(UserContentStoreImplementation)
RENDEZVOUS_RECORD(TitleStorageImplementation)
RENDEZVOUS_RECORD(TrackingImplementation)
RENDEZVOUS_RECORD(MessageStoreImplementation)
RENDEZVOUS_RECORD(LeaderboardImplementation)
RENDEZVOUS_RECORD(FriendImplementation)
RENDEZVOUS_RECORD(NotificationImplementation)
RENDEZVOUS_RECORD(SkiffImplementation)
RENDEZVOUS_RECORD(ProfileImplementation)

#undef RENDEZVOUS_RECORD

namespace {
// Written once per call, so that the references are kept.
const com::ClassRecord* volatile g_Anchored = nullptr;
}  // namespace

// Takes the addresses of thirteen records, two from other services and eleven from this file. When
// the services sit in a static library, a linker takes in an object file only if something refers
// to it, and this function supplies that reference. A service defined in another file needs its
// own line here to be held the same way.
void LinkAnchor() {
  const com::ClassRecord* records[] = {
      &award::Manager::s_ClassRecord,
      &presence::Manager::s_ClassRecord,
      &Implementation::s_ClassRecord,
      &UserStorageImplementation::s_ClassRecord,
      &UserContentStoreImplementation::s_ClassRecord,
      &TitleStorageImplementation::s_ClassRecord,
      &TrackingImplementation::s_ClassRecord,
      &MessageStoreImplementation::s_ClassRecord,
      &LeaderboardImplementation::s_ClassRecord,
      &FriendImplementation::s_ClassRecord,
      &NotificationImplementation::s_ClassRecord,
      &SkiffImplementation::s_ClassRecord,
      &ProfileImplementation::s_ClassRecord,
  };
  // A volatile store cannot be optimised away, so the addresses stay in the program; the pointer's
  // final value is not read.
  for (const com::ClassRecord* r : records) g_Anchored = r;
}

namespace {

// An engine buffer handed over by value.
void ReleaseBuffer(void* buffer) {
  if (buffer) mem::AllocatorFree(buffer);
}

// An engine string handed over by value.
void ReleaseText(char* text) { FreeAndClear(&text); }

// Null when memory runs out, which the leaderboard slots pass on to their caller.
platform::OperationHandle* NewHandle(u32 a, u32 b, u32 c) { return new (std::nothrow) platform::OperationHandle(a, b, c); }

}  // namespace

// --- root ---
void Implementation::Call3(u32) {}
u32 Implementation::Call4(u32) { return 0; }
void Implementation::Call5(u32) {}
void Implementation::Call6() {}
bool Implementation::Call7() { return true; }
u32 Implementation::Call8() { return 0; }
u32 Implementation::Call9() { return 0; }
u32 Implementation::Call10() { return 0; }
u32* Implementation::GetKey(u32* key) {
  *key = 0;
  return key;
}

// --- user storage ---
u32 UserStorageImplementation::Call3(u32, char* text, u32, u32, u32, u32, u32) {
  // The text came by value: freeing clears just the helper's parameter, and the caller's copy of
  // the pointer is stale from here on.
  ReleaseText(text);
  return 0;
}
u32 UserStorageImplementation::Call4(u32, u32, u32) { return 0; }
u32 UserStorageImplementation::Call5(u32, u32, u32) { return 0; }
u32 UserStorageImplementation::Call6(u32, u32) { return 0; }
u32 UserStorageImplementation::Call7(u32, u32) { return 0; }
u32 UserStorageImplementation::Call8(u32, u32, u32) { return 0; }
u32 UserStorageImplementation::Call9(u32, u32, u32) { return 0; }
u32 UserStorageImplementation::Call10(u32, u32) { return 0; }
u32 UserStorageImplementation::Call11(void* buffer, u32, u32, u32, u32, u32) {
  ReleaseBuffer(buffer);
  return 0;
}

// --- user content store ---
u32 UserContentStoreImplementation::Call3(u32, u32, u32) { return 0; }
u32 UserContentStoreImplementation::Call4(u32, u32) { return 0; }
u32 UserContentStoreImplementation::Call5(u32, u32, u32) { return 0; }
u32 UserContentStoreImplementation::Call6(u32, u32) { return 0; }
u32 UserContentStoreImplementation::Call7(u32, u32) { return 0; }
u32 UserContentStoreImplementation::Call8(u32, u32) { return 0; }
u32 UserContentStoreImplementation::Call9(u32) { return 0; }
u32 UserContentStoreImplementation::Call10(u32) { return 0; }

// --- title storage ---
u32 TitleStorageImplementation::Call3(u32, u32, char* text, u32) {
  ReleaseText(text);
  return 0;
}
u32 TitleStorageImplementation::Call4(u32, u32, u32) { return 0; }
u32 TitleStorageImplementation::Call5(u32, u32) { return 0; }
u32 TitleStorageImplementation::Call6(u32, u32) { return 0; }

// --- tracking ---
void TrackingImplementation::Call3() {}
void TrackingImplementation::Call4(u32, u32, u32) {}
char** TrackingImplementation::GetName(char** text) {
  // The caller supplies the string slot and gets the slot's address back, not that of the
  // characters.
  StrAssign(text, "unknown");
  return text;
}
u32* TrackingImplementation::GetKey(u32* key) {
  *key = 0;
  return key;
}

// --- message store ---
u32 MessageStoreImplementation::Call3(u32, u32, u32) { return 0; }
u32 MessageStoreImplementation::Call4(u32, u32) { return 0; }
u32 MessageStoreImplementation::Call5(u32) { return 0; }
u32 MessageStoreImplementation::Call6(u32, u32) { return 0; }
u32 MessageStoreImplementation::Call7(u32, u32) { return 0; }
u32 MessageStoreImplementation::Call8(u32, u32) { return 0; }
u32 MessageStoreImplementation::Call9(u32, u32) { return 0; }
u32 MessageStoreImplementation::Call10(u32, u32) { return 0; }
u32 MessageStoreImplementation::Call11() { return 0; }

// --- leaderboard ---
void LeaderboardImplementation::Call3() {}
u32 LeaderboardImplementation::Call4(u32, u32, u32, void* buffer, u32, u32) {
  ReleaseBuffer(buffer);
  return 0;
}
// Builds a row from the first entry of kind kRankKind and frees the list it was given. With value
// 7 and entries {5, 1}, {103, 42}, {103, 9} the loop stops at the second entry and the row is {7,
// 42}. A word of 0 means no such entry, or one whose value is 0. The caller owns the row, which is
// null when memory runs out.
LeaderboardRow* LeaderboardImplementation::FindRank(u32 value, u32, LeaderboardEntry* entries, u32 count, u32) {
  u32 word = 0;
  // A null list is read as empty, whatever count says.
  for (u32 i = 0; entries && i < count; ++i) {
    if (entries[i].kind == kRankKind) {
      word = entries[i].value;
      break;
    }
  }
  // Freed only now, after the value has been copied out of the list.
  ReleaseBuffer(entries);
  return new (std::nothrow) LeaderboardRow{value, word};
}
LeaderboardImplementation::Handle* LeaderboardImplementation::Call6(u32 a, u32 b, u32 c, u32, void* buffer, u32,
                                                                    u32, u32, u32, u32) {
  ReleaseBuffer(buffer);
  return NewHandle(a, b, c);
}
LeaderboardImplementation::Handle* LeaderboardImplementation::Call7(u32 a, u32 b, u32 c, u32, void* buffer, u32,
                                                                    u32, u32, u32) {
  ReleaseBuffer(buffer);
  return NewHandle(a, b, c);
}
LeaderboardImplementation::Handle* LeaderboardImplementation::Call8(u32 a, u32 b, u32, u32, void* buffer, u32, u32,
                                                                    u32) {
  ReleaseBuffer(buffer);
  // The third word is a constant, not an argument; the handle still counts three words.
  return NewHandle(a, b, 100);
}
u32 LeaderboardImplementation::Call9(u32, u32, u32, u32, void* buffer, u32, u32, u32, u32, u32) {
  ReleaseBuffer(buffer);
  return 0;
}
u32 LeaderboardImplementation::Call10(u32, u32, u32, u32, void* first, u32, u32, u32, void* second, u32, u32, u32) {
  // Each buffer is freed by itself, so either may be null, but they must not be the same block.
  ReleaseBuffer(first);
  ReleaseBuffer(second);
  return 0;
}
LeaderboardImplementation::Handle* LeaderboardImplementation::Call11(u32 word) {
  // With this constructor GetWordCount answers 1, and GetWord gives 0 for the indexes 1 and 2.
  return new (std::nothrow) platform::OperationHandle(word);
}
void LeaderboardImplementation::Call12() {}
u32 LeaderboardImplementation::Call13() { return 0; }
bool LeaderboardImplementation::Call14() { return true; }

// --- friends ---
u32 FriendImplementation::Call3() { return 0; }

// --- notifications ---
u32 NotificationImplementation::Call3() { return 0; }
void NotificationImplementation::Call4() {}
u32 NotificationImplementation::Call5() { return 0; }
void NotificationImplementation::Call6() {}
u32 NotificationImplementation::Call7() { return 0; }
void NotificationImplementation::Call8() {}
u32 NotificationImplementation::Call9() { return 0; }
void NotificationImplementation::Call10() {}
u32 NotificationImplementation::Call11(u32) { return 0; }

// --- launcher platform ---
u32 SkiffImplementation::Call3(u32, u32) { return 0; }
void SkiffImplementation::Call4(u32, u32) {}
void SkiffImplementation::Call5() {}
u32 SkiffImplementation::Call6() { return 0; }
u32 SkiffImplementation::Call7() { return 0; }
u32 SkiffImplementation::Call8() { return 0; }
u32 SkiffImplementation::Call9(void* buffer) {
  // This slot gives the buffer back by a resize to 0 bytes instead of AllocatorFree.
  if (buffer) mem::AllocatorRealloc(buffer, 0, alignof(u32));
  return 0;
}
u32 SkiffImplementation::Call10(char* text, u32, u32, u32) {
  ReleaseText(text);
  return 0;
}
u32 SkiffImplementation::Call11(u32) { return 0; }
u32 SkiffImplementation::Call12(u32) { return 0; }
u32 SkiffImplementation::Call13(u32) { return 0; }
u32 SkiffImplementation::Call14(u32) { return 0; }

// --- profiles ---
ProfileSummary* ProfileImplementation::GetSummary(ProfileSummary* summary) {
  // Clears all 20 bytes: the flags, the two padding bytes after them and the four words.
  std::memset(summary, 0, sizeof(*summary));
  return summary;
}
u32 ProfileImplementation::Call4(u32) { return 0; }
u32 ProfileImplementation::Call5(u32, u32) { return 0; }
u32 ProfileImplementation::Call6(u32, char* text, u32, u32, u32) {
  ReleaseText(text);
  return 0;
}
u32 ProfileImplementation::Call7() { return 0; }
u32 ProfileImplementation::Call8() { return 0; }
void ProfileImplementation::Call9() {}
ProfileRecord* ProfileImplementation::NewRecord() {
  auto* record = new (std::nothrow) ProfileRecord;
  // Plain new leaves the bytes unset, so they are zeroed here; the caller owns the record.
  if (record) std::memset(record, 0, sizeof(*record));
  return record;
}

}  // namespace rendezvous

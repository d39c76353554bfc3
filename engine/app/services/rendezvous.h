// The online-platform services of the "rendezvous::" family (the root service, user and
// title storage, user content, tracking, messages, leaderboards, friends, notifications,
// the launcher platform, profiles). On this platform each is a stub without data: its
// operations accept their arguments, release what they receive by value (engine buffers
// and engine strings, through the engine allocator), and answer fixed values or small
// operation handles that report no result. Game code calls them through the registry;
// their operation names are this file's own, only the slot order, the arguments and the
// answers matter. Argument words named `buffer` or `text` are owned by the callee.
#pragma once

#include <new>

#include "engine/app/services/profiletasks.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace rendezvous {

// One entry of a leaderboard request's list: a kind and a value word.
struct LeaderboardEntry {
  u32 kind;
  u32 value;
};
// The answer of Leaderboard slot 5: the request's value and the value of its first
// entry of kind kRankKind (0 when none).
struct LeaderboardRow {
  u32 value;
  u32 word;
};
constexpr u32 kRankKind = 103;

// The caller's record Profile slot 3 clears.
struct ProfileSummary {
  u16 flags;
  u32 words[4];
};
static_assert(sizeof(ProfileSummary) == 20, "the profile summary is 20 bytes");
// The record Profile slot 10 answers, zero-filled.
struct ProfileRecord {
  u8 bytes[28];
};
static_assert(sizeof(ProfileRecord) == 28, "the profile record is 28 bytes");

// What every stub class shares: its version and class record.
template <class Self, u32 Version>
class Stub : public com::Interface {
 public:
  static constexpr u32 kVersion = Version;
  static com::Interface* Create(void* memory) {
    return memory ? static_cast<com::Interface*>(new (memory) Self())
                  : static_cast<com::Interface*>(new (std::nothrow) Self());
  }
  u32 GetInterfaceVersion() const override { return Version; }
  com::ClassRecord* GetClassRecord() const override { return &Self::s_ClassRecord; }
};

// "rendezvous::Interface", version 2.
class Implementation : public Stub<Implementation, 2> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::Interface";
  virtual void Call3(u32);              // 3
  virtual u32 Call4(u32);               // 4: 0
  virtual void Call5(u32);              // 5
  virtual void Call6();                 // 6
  virtual bool Call7();                 // 7: true
  virtual u32 Call8();                  // 8: 0
  virtual u32 Call9();                  // 9: 0
  virtual u32 Call10();                 // 10: 0
  virtual u32* GetKey(u32* key);        // 11: writes 0
};

// "rendezvous::UserStorageInterface", version 0.
class UserStorageImplementation : public Stub<UserStorageImplementation, 0> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::UserStorageInterface";
  virtual u32 Call3(u32, char* text, u32, u32, u32, u32, u32);  // 3: releases text, 0
  virtual u32 Call4(u32, u32, u32);                             // 4-10: 0
  virtual u32 Call5(u32, u32, u32);
  virtual u32 Call6(u32, u32);
  virtual u32 Call7(u32, u32);
  virtual u32 Call8(u32, u32, u32);
  virtual u32 Call9(u32, u32, u32);
  virtual u32 Call10(u32, u32);
  virtual u32 Call11(void* buffer, u32, u32, u32, u32, u32);  // 11: releases buffer, 0
};

// "rendezvous::UserContentStoreInterface", version 0: every slot answers 0.
class UserContentStoreImplementation : public Stub<UserContentStoreImplementation, 0> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::UserContentStoreInterface";
  virtual u32 Call3(u32, u32, u32);
  virtual u32 Call4(u32, u32);
  virtual u32 Call5(u32, u32, u32);
  virtual u32 Call6(u32, u32);
  virtual u32 Call7(u32, u32);
  virtual u32 Call8(u32, u32);
  virtual u32 Call9(u32);
  virtual u32 Call10(u32);
};

// "rendezvous::TitleStorageInterface", version 0.
class TitleStorageImplementation : public Stub<TitleStorageImplementation, 0> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::TitleStorageInterface";
  virtual u32 Call3(u32, u32, char* text, u32);  // 3: releases text, 0
  virtual u32 Call4(u32, u32, u32);              // 4-6: 0
  virtual u32 Call5(u32, u32);
  virtual u32 Call6(u32, u32);
};

// "rendezvous::TrackingInterface", version 1.
class TrackingImplementation : public Stub<TrackingImplementation, 1> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::TrackingInterface";
  virtual void Call3();                   // 3
  virtual void Call4(u32, u32, u32);      // 4
  virtual char** GetName(char** text);    // 5: "unknown"
  virtual u32* GetKey(u32* key);          // 6: the null key
};

// "rendezvous::MessageStoreInterface", version 0: every slot answers 0.
class MessageStoreImplementation : public Stub<MessageStoreImplementation, 0> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::MessageStoreInterface";
  virtual u32 Call3(u32, u32, u32);
  virtual u32 Call4(u32, u32);
  virtual u32 Call5(u32);
  virtual u32 Call6(u32, u32);
  virtual u32 Call7(u32, u32);
  virtual u32 Call8(u32, u32);
  virtual u32 Call9(u32, u32);
  virtual u32 Call10(u32, u32);
  virtual u32 Call11();
};

// "rendezvous::LeaderboardInterface", version 1. Handles are the caller's to mark done
// and delete; null when one cannot be allocated.
class LeaderboardImplementation : public Stub<LeaderboardImplementation, 1> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::LeaderboardInterface";
  using Handle = platform::OperationHandle;
  virtual void Call3();                                                                  // 3
  virtual u32 Call4(u32, u32, u32, void* buffer, u32, u32);                              // 4: 0
  // 5: a new row {value, first kind-103 entry's value}; releases the entry list.
  virtual LeaderboardRow* FindRank(u32 value, u32, LeaderboardEntry* entries, u32 count, u32);
  virtual Handle* Call6(u32 a, u32 b, u32 c, u32, void* buffer, u32, u32, u32, u32, u32);  // 6: {a, b, c}
  virtual Handle* Call7(u32 a, u32 b, u32 c, u32, void* buffer, u32, u32, u32, u32);       // 7: {a, b, c}
  virtual Handle* Call8(u32 a, u32 b, u32, u32, void* buffer, u32, u32, u32);              // 8: {a, b, 100}
  virtual u32 Call9(u32, u32, u32, u32, void* buffer, u32, u32, u32, u32, u32);           // 9: 0
  virtual u32 Call10(u32, u32, u32, u32, void* first, u32, u32, u32, void* second, u32, u32, u32);  // 10: 0
  virtual Handle* Call11(u32 word);                                                      // 11: {word}
  virtual void Call12();                                                                 // 12
  virtual u32 Call13();                                                                  // 13: 0
  virtual bool Call14();                                                                 // 14: true
};

// "rendezvous::FriendInterface", version 0.
class FriendImplementation : public Stub<FriendImplementation, 0> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::FriendInterface";
  virtual u32 Call3();  // 0
};

// "rendezvous::NotificationInterface", version 1.
class NotificationImplementation : public Stub<NotificationImplementation, 1> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::NotificationInterface";
  virtual u32 Call3();   // the odd slots 3-9 answer 0, the even ones do nothing
  virtual void Call4();
  virtual u32 Call5();
  virtual void Call6();
  virtual u32 Call7();
  virtual void Call8();
  virtual u32 Call9();
  virtual void Call10();
  virtual u32 Call11(u32);  // 0
};

// "rendezvous::SkiffInterface", version 0.
class SkiffImplementation : public Stub<SkiffImplementation, 0> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::SkiffInterface";
  virtual u32 Call3(u32, u32);                  // 3: 0
  virtual void Call4(u32, u32);                 // 4
  virtual void Call5();                         // 5
  virtual u32 Call6();                          // 6-8: 0
  virtual u32 Call7();
  virtual u32 Call8();
  virtual u32 Call9(void* buffer);              // 9: releases buffer by reallocating it to 0 bytes, 0
  virtual u32 Call10(char* text, u32, u32, u32);  // 10: destroys the engine string given by value, 0
  virtual u32 Call11(u32);                      // 11-14: 0
  virtual u32 Call12(u32);
  virtual u32 Call13(u32);
  virtual u32 Call14(u32);
};

// "rendezvous::ProfileInterface", version 2.
class ProfileImplementation : public Stub<ProfileImplementation, 2> {
 public:
  static com::ClassRecord s_ClassRecord;
  static constexpr const char* kInterfaceName = "rendezvous::ProfileInterface";
  virtual ProfileSummary* GetSummary(ProfileSummary* summary);  // 3: cleared
  virtual u32 Call4(u32);                                       // 4, 5: 0
  virtual u32 Call5(u32, u32);
  virtual u32 Call6(u32, char* text, u32, u32, u32);            // 6: releases text, 0
  virtual u32 Call7();                                          // 7, 8: 0
  virtual u32 Call8();
  virtual void Call9();                                         // 9
  virtual ProfileRecord* NewRecord();                           // 10: zero-filled, null when out of memory
};

// Refers to the class records of the award, presence and online-platform services, so
// that every program keeps them in the class-record chain; start-up calls it once.
void LinkAnchor();

}  // namespace rendezvous

/*
 * Queues award and telemetry requests from the game and passes them to the Skiff launcher, and
 * translates the launcher's language names into engine codes. Callers on any thread add to the
 * queue, while Pump on the main thread takes the launcher's events and then empties the queue from
 * the head. Requests can be queued before Start, but nothing is sent until Start has set up the
 * client and a connected event has arrived. The lock covers the queue and the connection flags,
 * and is released while a request is being sent.
 */
#include "engine/online/corvservices.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/modules/classmanager.h"
#include "keel/thread/spinlock.h"
#include "platform/launcher/skiff.h"

namespace qexutils {

namespace {

using Guard = Keel::ScopedLock<Keel::CriticalSection>;

constexpr u32 kKindAward = 1;
constexpr u32 kKindTelemetry = 2;

struct LanguageName {
  const char* name;
  u32 code;
};

// Portuguese is listed only with its region, so "pt" and "pt-PT" both end as
// kLauncherLanguageNone.
const LanguageName kLanguages[] = {
    {"en", 0}, {"fr", 2}, {"it", 3}, {"es", 4}, {"de", 5}, {"nl", 6}, {"ja", 7}, {"pt-BR", 11}, {"ru", 26},
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF.
char Fold(char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The code of the first length characters of the name; case and "_" against "-" do not matter.
u32 FindLanguage(const char* name, size_t length) {
  for (const LanguageName& entry : kLanguages) {
    // Equal lengths rule out prefix matches and keep the comparison inside the entry. The name
    // itself need not end at length, which lets a caller pass just the "de" of "de-AT".
    if (std::strlen(entry.name) != length) continue;
    size_t i = 0;
    while (i < length && Fold(entry.name[i]) == Fold(name[i])) ++i;
    if (i == length) return entry.code;
  }
  return kLauncherLanguageNone;
}

CorvServicesInterface* g_Service = nullptr;

}  // namespace

com::ClassRecord CorvServicesImplementation::s_ClassRecord = {
    "qexutils::CorvServicesImplementation", &CorvServicesImplementation::Create, sizeof(CorvServicesImplementation),
    nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_CorvServicesImplementationLink(CorvServicesImplementation::s_ClassRecord);
}  // namespace

com::Interface* CorvServicesImplementation::Create(void* memory) {
  return memory ? new (memory) CorvServicesImplementation() : new CorvServicesImplementation();
}

CorvServicesInterface* GetCorvServices() {
  if (g_Service) return g_Service;
  return static_cast<CorvServicesInterface*>(com::FindService(kInterfaceName));
}
void SetCorvServices(CorvServicesInterface* service) { g_Service = service; }

CorvServicesImplementation::CorvServicesImplementation() { m_Lock.Init(); }

CorvServicesImplementation::~CorvServicesImplementation() {
  // Clears the shortcut when this object is the one callers would get, so they are not left with a
  // dangling pointer; destroying another instance leaves the shortcut alone.
  if (GetCorvServices() == this) SetCorvServices(nullptr);
  if (m_ClientSetUp) SKIFF_Uninitialize();
  m_Lock.Destroy();
}

void CorvServicesImplementation::Start(u32 language) {
  m_Language = language;
  // A later call changes the language and nothing else. The flag is set before the launcher is
  // tried, so a failed set-up is not tried again.
  if (m_Started) return;
  m_Started = true;
  const bool setUp = SKIFF_Initialize(kGameId) == SKIFF_OK;
  // The lock is taken after the launcher call, so threads asking for the state do not wait for the
  // set-up.
  Guard guard(m_Lock);
  m_ClientSetUp = setUp;
}

bool CorvServicesImplementation::IsLauncherRunning() {
  Guard guard(m_Lock);
  return m_ClientSetUp;
}

bool CorvServicesImplementation::IsOverlayShown() {
  Guard guard(m_Lock);
  return m_OverlayShown;
}

bool CorvServicesImplementation::IsConnected() {
  Guard guard(m_Lock);
  return m_Connected;
}

u32 CorvServicesImplementation::QueuedCount() {
  Guard guard(m_Lock);
  return m_QueueCount;
}

u32 CorvServicesImplementation::DroppedCount() {
  Guard guard(m_Lock);
  return m_Dropped;
}

void CorvServicesImplementation::EarnAward(u32 award) { Queue(Request{kKindAward, award, 0, 0}); }

void CorvServicesImplementation::QueueAwardTelemetry(u32 award, u32 flag) {
  Queue(Request{kKindTelemetry, award, flag, 0});
}

void CorvServicesImplementation::Queue(const Request& request) {
  Guard guard(m_Lock);
  for (u32 i = 0; i < m_QueueCount; ++i) {
    const Request& queued = m_Queue[i];
    // Attempts are not compared, so a request waiting for a retry still counts as a duplicate.
    // Once it has left the queue, the same request can be added again.
    if (queued.kind == request.kind && queued.award == request.award && queued.flag == request.flag) return;
  }
  // Duplicates were turned away above, so repeating a queued request does not raise the dropped
  // count even when the queue is full.
  if (m_QueueCount == kQueueCapacity) {
    ++m_Dropped;
    return;
  }
  m_Queue[m_QueueCount++] = request;
}

bool CorvServicesImplementation::Send(const Request& request) {
  if (request.kind == kKindAward) return SKIFF_AWARD_Earn(request.award) == SKIFF_OK;
  const char* name = m_AwardName ? m_AwardName(request.award) : nullptr;
  // Declared outside the if because name may point into it until the send. The longest result is 6
  // characters, 10 digits and the terminator, 17 of the 24 bytes; award 7 gives "AWARD_07".
  char fallback[24];
  if (!name) {
    std::snprintf(fallback, sizeof(fallback), "AWARD_%02u", request.award);
    name = fallback;
  }
  return SKIFF_TELEMETRY_Send(name, request.flag) == SKIFF_OK;
}

void CorvServicesImplementation::Pump() {
  if (!IsLauncherRunning()) return;
  SKIFF_EVENT event{};
  while (SKIFF_PollEvent(&event)) {
    Guard guard(m_Lock);
    switch (event.type) {
      case SKIFF_EVENT_CONNECTED: m_Connected = true; break;
      case SKIFF_EVENT_DISCONNECTED: m_Connected = false; break;
      case SKIFF_EVENT_OVERLAY_SHOWN: m_OverlayShown = true; break;
      case SKIFF_EVENT_OVERLAY_HIDDEN: m_OverlayShown = false; break;
      default: break;
    }
  }
  // Sends from the head; a request the launcher refuses stays first and is tried again next
  // frame, until it has failed kSendAttempts times.
  for (;;) {
    Request request;
    {
      Guard guard(m_Lock);
      if (!m_Connected || m_QueueCount == 0) return;
      // Copied because the lock is released before the send.
      request = m_Queue[0];
    }
    // Other threads may append meanwhile, but only Pump removes entries, so the head is still this
    // request when the lock is taken again.
    const bool sent = Send(request);
    Guard guard(m_Lock);
    // The first and second failures end this frame's sending with the request still at the head.
    // The third makes attempts 3, so the request is removed like a sent one and the loop goes on
    // to the next.
    if (!sent && ++m_Queue[0].attempts < kSendAttempts) return;
    // The ranges overlap, hence memmove. The count is at least 1 here, so the size cannot wrap; a
    // single entry moves nothing.
    std::memmove(&m_Queue[0], &m_Queue[1], (m_QueueCount - 1) * sizeof(Request));
    --m_QueueCount;
  }
}

u32 LanguageOfLauncherName(const char* name) {
  if (!name || !name[0]) return kLauncherLanguageNone;
  const size_t length = std::strlen(name);
  // The full name goes first so that a listed region wins: "pt_br" gives 11. "de-AT" is not
  // listed, is cut at the separator and gives 5 for "de".
  const u32 code = FindLanguage(name, length);
  if (code != kLauncherLanguageNone) return code;
  const char* region = std::strpbrk(name, "-_");
  return region ? FindLanguage(name, static_cast<size_t>(region - name)) : kLauncherLanguageNone;
}

u32 LauncherLanguage() {
  char name[32];
  if (SKIFF_GetLanguage(name, sizeof(name)) != SKIFF_OK) return kLauncherLanguageNone;
  return LanguageOfLauncherName(name);
}

}  // namespace qexutils

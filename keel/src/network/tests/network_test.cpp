/*
 * Tests HostAddress on its own, Network through the library's start-up and shutdown, and the error
 * mapping tables. The dotted-address cases need no forward lookup. Tests that do need one first
 * ask the system resolver directly and are skipped if it gives no answer, so a machine without
 * name resolution does not count as a failure.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#include "../../core/tests/capture.h"
#include "keel/core/error.h"
#include "keel/core/initializer.h"
#include "keel/network/network.h"
#include "network/posix/socketerrors.h"

using namespace Keel;

namespace {

// Whether the machine resolves the name at all: a minimal system (no /etc/hosts, no
// resolver) does not, and the tests that need it are skipped there.
bool Resolves(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &result) != 0) return false;
  ::freeaddrinfo(result);
  return true;
}

bool OwnNameResolves() {
  char name[256] = {};
  // The size passed is one less than the buffer, so the last zero byte ends the name even if it
  // was cut.
  return ::gethostname(name, sizeof(name) - 1) == 0 && Resolves(name);
}

// Ties shutdown to scope, so it also runs when an ASSERT leaves the test early.
struct Library {
  Library() { KeelStartUp(); }
  ~Library() { KeelShutdown(); }
};

TEST(HostAddress, DottedAddressNeedsNoLookup) {
  HostAddress host("127.0.0.1");
  EXPECT_EQ(host.GetError(), 0u);
  // Addresses are held in network byte order, so the expected value is converted too.
  EXPECT_EQ(host.GetAddress(), htonl(0x7F000001u));
  EXPECT_STREQ(host.GetName(), "");
  EXPECT_STREQ(host.GetAddressText(), "127.0.0.1");
  // The reverse lookup of the loopback address fills the name.
  EXPECT_STRNE(host.ResolveName(), "");
  EXPECT_EQ(host.GetError(), 0u);
}

TEST(HostAddress, BadAddressesGiveBadParameter) {
  // An octet over 255, five parts, no digits at all, and an address whose bits equal the parser's
  // failure value.
  for (const char* text : {"300.1.1.1", "1.2.3.4.5", "..", "255.255.255.255"}) {
    HostAddress host(text);
    EXPECT_EQ(host.GetError(), u32(ERR_BAD_PARAMETER)) << text;
    EXPECT_EQ(host.GetAddress(), 0u) << text;
    // No reverse lookup after a failed resolution.
    EXPECT_STREQ(host.ResolveName(), "") << text;
  }
  // Null has its own check, made before the text is scanned.
  HostAddress none(nullptr);
  EXPECT_EQ(none.GetError(), u32(ERR_BAD_PARAMETER));
}

TEST(HostAddress, NamesAreLookedUp) {
  EXPECT_TRUE(HostAddress::IsNumericAddress("10.0.0.1"));
  // True only because it has no letters; this does not mean it would parse as an IPv4 address.
  EXPECT_TRUE(HostAddress::IsNumericAddress("::1"));
  EXPECT_FALSE(HostAddress::IsNumericAddress("host1"));
  if (!Resolves("localhost")) GTEST_SKIP() << "this machine does not resolve \"localhost\"";
  HostAddress host("localhost");
  EXPECT_EQ(host.GetError(), 0u);
  EXPECT_EQ(host.GetAddress(), htonl(0x7F000001u));
  EXPECT_STRNE(host.GetName(), "");
}

TEST(Network, StartsOnceAndStops) {
  if (!OwnNameResolves()) GTEST_SKIP() << "this machine does not resolve its own name";
  KeelTest::AssertCapture capture;
  // Declared after the capture, so shutdown runs while reports are still being captured.
  Library library;
  Network* network = KEEL_GOBJ(Network);
  ASSERT_TRUE(network->IsInitialized());
  EXPECT_STRNE(network->GetHostAddressText(), "");
  EXPECT_STRNE(network->GetHostName(), "");
  // A nonzero marker: had the second start cleared the error number, the check below would see 0.
  SetLastError(ERR_CONFLICT);
  EXPECT_TRUE(network->Start());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "!m_Initialized");
  EXPECT_EQ(capture.reports()[0].message, "Network already initialized!");
  EXPECT_EQ(GetLastError(), u32(ERR_CONFLICT));  // the second start touches nothing
  EXPECT_TRUE(network->Stop());
  EXPECT_FALSE(network->IsInitialized());
  // Stopping when already stopped succeeds and does nothing.
  EXPECT_TRUE(network->Stop());
  // The same object can be started again after a stop, and this takes the full path, not the
  // "already initialized" one.
  EXPECT_TRUE(network->Start());
  EXPECT_EQ(GetLastError(), 0u);  // a real start clears the error number
  EXPECT_EQ(capture.reports().size(), 1u);
}

TEST(Network, ErrorTables) {
  using namespace Sockets;
  // One row checks both tables. A number listed in only one of them must give ERR_UNKNOWN in the
  // other, as WSAEPROCLIM does for stop, and 12345 is in neither.
  struct Row {
    u32 platform, start, stop;
  } rows[] = {
      {WSAEINPROGRESS, ERR_PROCESSING, ERR_PROCESSING},
      {WSAEPROCLIM, ERR_OVERFLOW, ERR_UNKNOWN},
      {WSASYSNOTREADY, ERR_DEVICE_NOT_READY, ERR_UNKNOWN},
      {WSAVERNOTSUPPORTED, ERR_UNSUPPORTED, ERR_UNKNOWN},
      {WSAENETDOWN, ERR_UNKNOWN, ERR_DEVICE_NOT_READY},
      {WSANOTINITIALISED, ERR_UNKNOWN, ERR_NOT_INITIALIZED},
      {12345, ERR_UNKNOWN, ERR_UNKNOWN},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MapStartError(r.platform), r.start) << r.platform;
    EXPECT_EQ(MapStopError(r.platform), r.stop) << r.platform;
  }
  // WSAENOBUFS is not in the resolve table, so its row checks the fallback, ERR_UNSUPPORTED.
  struct Resolve {
    u32 platform, error;
  } resolve[] = {
      {WSAEFAULT, ERR_BAD_PARAMETER},   {WSANO_DATA, ERR_BAD_PARAMETER},      {WSAEINPROGRESS, ERR_CONFLICT},
      {WSAENETDOWN, ERR_LOW_LEVEL_ERROR}, {WSANO_RECOVERY, ERR_LOW_LEVEL_ERROR}, {WSAEINTR, ERR_LOW_LEVEL_ERROR},
      {WSANOTINITIALISED, ERR_NOT_INITIALIZED}, {WSAHOST_NOT_FOUND, ERR_NOT_FOUND}, {WSATRY_AGAIN, ERR_DEVICE_NOT_READY},
      {WSAENOBUFS, ERR_UNSUPPORTED},
  };
  for (const Resolve& r : resolve) EXPECT_EQ(MapResolveError(r.platform), r.error) << r.platform;
}

}  // namespace

// The first instance's window word as a Unix socket in the user's runtime folder.
#include "platform/win32/firstinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/winbase.h"
#include "runtimefiles.h"

namespace pwin32 {

namespace {

constexpr int kMaxPeers = 8;
constexpr int kMaxRemoteWindows = 4;
constexpr int kAnswerWaitMs = 1000;

// A listener of -1 means that nothing is published. Free peer slots hold -1 as well, which is why
// the array is spelled out: raising kMaxPeers without adding entries would leave zeros, and 0 is a
// valid descriptor.
struct Server {
  int listener = -1;
  HWND window = nullptr;
  std::string path;
  int peers[kMaxPeers] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
Server g_Server;

// The stand-in handles of a later instance: each is the address of one of these.
struct RemoteWindow {
  // -1 marks a slot that ReadFirstInstanceWindow may fill.
  int socket = -1;
};
RemoteWindow g_Remote[kMaxRemoteWindows];

bool SocketAddress(const char* name, sockaddr_un* address, std::string* path) {
  char folder[256];
  if (!name || !GetUserRuntimeFolder(folder, sizeof(folder))) return false;
  *path = std::string(folder) + "/" + RuntimeFileName(name, ".window");
  // sun_path is a fixed array that must also hold the closing zero, so a path of exactly its size
  // is refused too.
  if (path->size() >= sizeof(address->sun_path)) return false;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path->c_str(), path->size() + 1);
  return true;
}

void ClosePeer(int& peer) {
  if (peer >= 0) ::close(peer);
  peer = -1;
}

// The kernel records these credentials when the connection is made, so the peer cannot name
// another user itself.
bool SameUser(int peer) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

// Reads until the socket would block, so requests queued by one peer are handled in order within a
// pump pass. A recv of 0 means that the peer closed its end. ClosePeer works through the
// reference, so the slot becomes -1 and can take a later connection.
void Answer(int& peer) {
  char requests[16];
  for (;;) {
    const ssize_t n = ::recv(peer, requests, sizeof(requests), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ClosePeer(peer);
      return;
    }
    if (n < 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      switch (requests[i]) {
        case 'F': SetForegroundWindow(g_Server.window); break;
        case 'R': ShowWindow(g_Server.window, SW_RESTORE); break;
        case 'I': {
          const char answer = IsIconic(g_Server.window) ? '1' : '0';
          // With MSG_NOSIGNAL a peer that has gone shows up as a failed send; otherwise SIGPIPE
          // could end the program.
          if (::send(peer, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) {
            ClosePeer(peer);
            return;
          }
          break;
        }
        default: ClosePeer(peer); return;  // not a request of ours
      }
    }
  }
}

// Compares addresses only, so an ordinary window handle can be passed in and is not dereferenced.
RemoteWindow* RemoteOf(HWND window) {
  for (RemoteWindow& r : g_Remote)
    if (reinterpret_cast<HWND>(&r) == window) return &r;
  return nullptr;
}

}  // namespace

bool StoreFirstInstanceWindow(const char* name, HWND window) {
  sockaddr_un address;
  std::string path;
  // One window at a time: a second publish is refused until ReleaseFirstInstanceWindow has reset
  // the listener.
  if (!window || g_Server.listener >= 0 || !SocketAddress(name, &address, &path)) return false;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  // This process holds the single-instance lock, so a socket under the name is stale.
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0) {
    ::close(listener);
    return false;
  }
  g_Server.listener = listener;
  g_Server.window = window;
  g_Server.path = path;
  return true;
}

HWND ReadFirstInstanceWindow(const char* name) {
  sockaddr_un address;
  std::string path;
  if (!SocketAddress(name, &address, &path)) return nullptr;
  RemoteWindow* slot = nullptr;
  for (RemoteWindow& r : g_Remote)
    if (r.socket < 0) {
      slot = &r;
      break;
    }
  if (!slot) return nullptr;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(s);
    return nullptr;
  }
  slot->socket = s;
  return reinterpret_cast<HWND>(slot);
}

void ServeFirstInstanceRequests() {
  if (g_Server.listener < 0) return;
  for (;;) {
    const int peer = ::accept4(g_Server.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The listener is non-blocking, so accept4 fails once no connection waits, and the pump is not
    // held up.
    if (peer < 0) break;
    int* slot = nullptr;
    for (int& p : g_Server.peers)
      if (p < 0) {
        slot = &p;
        break;
      }
    // A peer that finds no free slot or belongs to another user is closed at once, and the loop
    // goes on to the next one waiting.
    if (!slot || !SameUser(peer)) {
      ::close(peer);
      continue;
    }
    *slot = peer;
  }
  for (int& peer : g_Server.peers)
    if (peer >= 0) Answer(peer);
}

void ReleaseFirstInstanceWindow(HWND window) {
  if (g_Server.listener < 0 || window != g_Server.window) return;
  for (int& peer : g_Server.peers) ClosePeer(peer);
  ::close(g_Server.listener);
  ::unlink(g_Server.path.c_str());
  // A fresh Server puts -1 back into the listener and the peer slots, so a new window can be
  // published.
  g_Server = Server{};
}

bool RemoteWindowRequest(HWND window, char request, BOOL* result) {
  RemoteWindow* remote = RemoteOf(window);
  if (!remote) return false;
  *result = FALSE;
  if (remote->socket < 0 || ::send(remote->socket, &request, 1, MSG_NOSIGNAL) != 1) return true;
  // 'F' and 'R' are not answered, so TRUE means that the request was sent, not that the window
  // changed.
  if (request != 'I') {
    *result = TRUE;
    return true;
  }
  pollfd wait{remote->socket, POLLIN, 0};
  char answer = 0;
  if (::poll(&wait, 1, kAnswerWaitMs) == 1 && ::recv(remote->socket, &answer, 1, 0) == 1) *result = answer == '1';
  return true;
}

}  // namespace pwin32

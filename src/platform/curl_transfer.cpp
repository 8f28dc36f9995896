#include "platform/curl_transfer.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/sockets.h"
#include "platform/unique_fd.h"

namespace tvl::platform {
namespace {

curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int mark_close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  set_close_on_exec(fd);
  return CURL_SOCKOPT_OK;
}

// The descriptors this process has open now, in order.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && fd != own) fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// curl_multi_init, and the descriptors it opened marked close-on-exec,
// before a fork can take them. Another thread's descriptor opened meanwhile
// may be marked too, which every descriptor of the program is anyway.
CURLM* open_multi() {
  const ForkBarrier no_fork_meanwhile;
  const std::vector<int> before = open_descriptors();
  CURLM* multi = curl_multi_init();
  for (const int fd : open_descriptors()) {
    if (fd > STDERR_FILENO && !std::binary_search(before.begin(), before.end(), fd)) set_close_on_exec(fd);
  }
  return multi;
}

}  // namespace

void keep_curl_sockets_from_children(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_close_on_exec);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, mark_close_on_exec);
}

CurlTransfer::CurlTransfer(CURL* easy) : easy_(easy), multi_(open_multi()) {
  added_ = multi_ != nullptr && curl_multi_add_handle(multi_, easy_) == CURLM_OK;
}

CurlTransfer::~CurlTransfer() {
  if (added_) curl_multi_remove_handle(multi_, easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

std::optional<CURLcode> CurlTransfer::run(const std::stop_token& stop) {
  if (!added_) return CURLE_OUT_OF_MEMORY;
  // Unregistered when this call returns, before the multi handle goes.
  std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_); });
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    if (stop.stop_requested()) return std::nullopt;
    // The time-outs are libcurl's own; the poll's bound only limits a
    // missed wake-up.
    if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
    if (stop.stop_requested()) return std::nullopt;
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) return msg->data.result;
  }
  return CURLE_FAILED_INIT;
}

}  // namespace tvl::platform

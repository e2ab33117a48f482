#include "hal/socketcan/RawCanSocket.h"

#include <fmt/format.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HalLine.h"
#include "ReceiveClock.h"

namespace orlix::socketcan {

namespace {

int64_t clockMicroseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string failure(const std::string& interfaceName, const char* call, int error) {
  if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT) {
    return fmt::format("CAN interface '{}': this kernel offers no CAN sockets ({}: {}); "
                       "load them with 'modprobe can-raw'",
                       interfaceName, call, std::strerror(error));
  }
  return fmt::format("CAN interface '{}': {} failed: {}", interfaceName, call,
                     std::strerror(error));
}

}  // namespace

// The 2027 line's streams carry CAN FD frames; the 2024 line's socket takes
// classic frames only, as its HAL does.
constexpr bool kReceivesFdFrames = halline::kMaxDataSize > CAN_MAX_DLEN;

RawCanSocket::RawCanSocket(std::string interfaceVariable)
    : interfaceVariable_(std::move(interfaceVariable)) {}

RawCanSocket::~RawCanSocket() { close(); }

std::string RawCanSocket::open(const std::string& interfaceName) {
  close();
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
    return fmt::format("CAN interface '{}': not a valid interface name", interfaceName);
  }
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) return failure(interfaceName, "socket", errno);

  ifreq request{};
  std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == ENODEV) {
      return fmt::format("CAN interface '{}' not found (see 'ip link show'; {} names another)",
                         interfaceName, interfaceVariable_);
    }
    return failure(interfaceName, "SIOCGIFINDEX", error);
  }
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = request.ifr_ifindex;

  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    const int error = errno;
    ::close(fd);
    return failure(interfaceName, "SIOCGIFFLAGS", error);
  }
  if ((request.ifr_flags & IFF_UP) == 0) {
    ::close(fd);
    return fmt::format("CAN interface '{}' is down (bring it up with 'ip link set {} up', "
                       "with its bitrate for a real adapter)",
                       interfaceName, interfaceName);
  }

  const can_err_mask_t allErrors = CAN_ERR_MASK;
  const int on = 1;
  struct Option {
    int level, name;
    const void* value;
    socklen_t size;
    const char* what;
    bool wanted;
  };
  const Option options[] = {
      {SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &allErrors, sizeof allErrors, "CAN_RAW_ERR_FILTER", true},
      {SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on, "SO_TIMESTAMP", true},
      {SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on, "SO_RXQ_OVFL", true},
      {SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on, "CAN_RAW_FD_FRAMES", kReceivesFdFrames},
  };
  for (const Option& option : options) {
    if (!option.wanted) continue;
    if (::setsockopt(fd, option.level, option.name, option.value, option.size) != 0) {
      const int error = errno;
      ::close(fd);
      return failure(interfaceName, option.what, error);
    }
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return failure(interfaceName, "bind", error);
  }
  fd_ = fd;
  return {};
}

bool RawCanSocket::waitReadable(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd waiting{fd_, POLLIN, 0};
  return ::poll(&waiting, 1, timeoutMs) > 0;
}

void RawCanSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int RawCanSocket::send(const canfd_frame& frame) {
  if (fd_ < 0) return ENETDOWN;
  // A classic frame goes as a can_frame: the first CAN_MTU bytes of its canfd_frame.
  const size_t size = isFdFrame(frame) ? CANFD_MTU : CAN_MTU;
  for (;;) {
    const ssize_t written = ::send(fd_, &frame, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written == static_cast<ssize_t>(size)) return 0;
    if (written < 0 && errno == EINTR) continue;
    return written < 0 ? errno : EIO;
  }
}

int RawCanSocket::receive(ReceivedFrame& received) {
  if (fd_ < 0) return ENETDOWN;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval)) + CMSG_SPACE(sizeof(uint32_t))];
  iovec buffer{&received.frame, sizeof received.frame};
  msghdr message{};
  message.msg_iov = &buffer;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t size;
  do {
    size = ::recvmsg(fd_, &message, MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  if (size < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  if (size == static_cast<ssize_t>(CANFD_MTU)) {
    received.frame.flags |= CANFD_FDF;
  } else if (size == static_cast<ssize_t>(CAN_MTU)) {
    // The bytes past a classic frame and its flags byte (a can_frame's padding) mean nothing.
    received.frame.flags = 0;
  } else {
    return EAGAIN;  // neither a classic nor an FD frame
  }

  const int64_t nowRealtime = clockMicroseconds(CLOCK_REALTIME);
  const int64_t nowMonotonic = clockMicroseconds(CLOCK_MONOTONIC);
  int64_t receivedRealtime = nowRealtime;
  // The kernel adds the drop count only once it is above 0.
  received.kernelDropCount = 0;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
       item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level != SOL_SOCKET) continue;
    if (item->cmsg_type == SO_TIMESTAMP) {
      timeval stamp{};
      std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
      receivedRealtime = static_cast<int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_usec;
    } else if (item->cmsg_type == SO_RXQ_OVFL) {
      std::memcpy(&received.kernelDropCount, CMSG_DATA(item), sizeof received.kernelDropCount);
    }
  }
  received.timeStampUs = monotonicReceiveUs(receivedRealtime, nowRealtime, nowMonotonic);
  return 0;
}

}  // namespace orlix::socketcan

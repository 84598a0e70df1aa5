/*
 * Takes a non-blocking flock on the file and retries it only while the note inside says that the
 * holder is closing. The note is advice to waiting starts; the flock alone decides who holds. A
 * lock that was taken keeps its descriptor, because the flock lasts only while that open file
 * stays open.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace qv::platform {

namespace {

constexpr std::string_view kClosingMark = " closing";

// On false, errno still tells why: take() reads EWOULDBLOCK as another holder and anything else as
// a failure.
bool try_lock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The holder's note: "<pid>" while it runs, "<pid> closing" once it closes.
bool holder_is_closing(int fd) {
    char buf[64] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    // An empty or unreadable note counts as not closing, so the caller gives way at once.
    return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).find(kClosingMark) !=
                        std::string_view::npos;
}

void write_note(int fd, const std::string& note) {
    // Emptied first, or a shorter note would keep the old tail: "4400" over "4312 closing" would
    // read "4400 closing".
    if (::ftruncate(fd, 0) != 0) return;
    (void)::pwrite(fd, note.data(), note.size(), 0);
}

}  // namespace

InstanceLock InstanceLock::take(const std::filesystem::path& file,
                                std::chrono::milliseconds closing_wait) {
    InstanceLock lock;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Close-on-exec: a child that inherited the descriptor would hold the lock after a crash.
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        lock.error_ = file.string() + ": " + std::strerror(errno);
        return lock;
    }
    const auto until = std::chrono::steady_clock::now() + closing_wait;
    while (!try_lock(fd.get())) {
        if (errno != EWOULDBLOCK) {
            lock.error_ = file.string() + ": " + std::strerror(errno);
            return lock;
        }
        if (!holder_is_closing(fd.get()) || std::chrono::steady_clock::now() >= until) {
            lock.state_ = State::HeldElsewhere;
            return lock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    write_note(fd.get(), std::to_string(::getpid()));
    lock.state_ = State::Held;
    lock.fd_ = std::move(fd);
    return lock;
}

void InstanceLock::note_closing() {
    if (state_ == State::Held)
        write_note(fd_.get(), std::to_string(::getpid()) + std::string(kClosingMark));
}

}  // namespace qv::platform

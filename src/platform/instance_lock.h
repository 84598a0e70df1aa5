#pragma once
// The lock that keeps a second copy of the program off one data folder when the session bus
// cannot say that a copy runs: an flock on a file in the folder, which the kernel lets go when
// its holder ends, however it ends, so a crash never leaves it stale. The holder writes its pid
// there and, once it begins to close, that it is closing: a start meanwhile waits for the lock
// instead of giving way to a copy that is about to be gone.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/beneath.h"

namespace qv::platform {

class InstanceLock {
  public:
    enum class State {
        Held,           // this process holds the lock
        HeldElsewhere,  // another process holds it and is not closing (or did not close in time)
        Unavailable,    // the file cannot be made or locked: nothing keeps a second copy off
    };

    // Takes the lock on `file` (made with its folders when missing). When a closing holder has
    // it, waits up to `closing_wait` for it to be let go.
    static InstanceLock take(const std::filesystem::path& file,
                             std::chrono::milliseconds closing_wait);

    State state() const { return state_; }
    // Why the lock is unavailable; empty otherwise.
    const std::string& error() const { return error_; }
    // Notes in the file that this holder is closing. Only for a held lock.
    void note_closing();

  private:
    State state_ = State::Unavailable;
    std::string error_;
    FileDescriptor fd_;
};

}  // namespace qv::platform

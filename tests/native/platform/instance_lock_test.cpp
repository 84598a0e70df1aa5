// The data folder's one-copy lock against another process holding the same file (flock(1) takes
// the same kind of lock): free, held by a running copy, held by one that is closing.

#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::platform::InstanceLock;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another process that holds the lock on `file` until release() (its standard input closes).
class Holder {
  public:
    Holder(const fs::path& file, const fs::path& ready) {
        const std::string cmd = "exec flock -n '" + file.string() + "' sh -c 'touch \"" +
                                ready.string() + "\"; read x'";
        pipe_ = ::popen(cmd.c_str(), "w");
        for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(5ms);
    }
    bool holding(const fs::path& ready) const { return pipe_ != nullptr && fs::exists(ready); }
    void release() {
        if (pipe_ != nullptr) ::pclose(pipe_);
        pipe_ = nullptr;
    }
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

  private:
    FILE* pipe_ = nullptr;
};

}  // namespace

TEST(InstanceLock, TakesAFreeLockMakingItsFolderAndNotesItsPidThenThatItCloses) {
    qv::test::TempDir t("qv-lock-");
    const fs::path file = t.path / "data/folder/instance.lock";
    InstanceLock lock = InstanceLock::take(file, 0ms);
    ASSERT_EQ(lock.state(), InstanceLock::State::Held) << lock.error();
    EXPECT_EQ(read_all(file), std::to_string(::getpid()));
    lock.note_closing();
    EXPECT_EQ(read_all(file), std::to_string(::getpid()) + " closing");
}

TEST(InstanceLock, GivesWayToARunningCopyAtOnceAndWaitsForOneThatCloses) {
    qv::test::TempDir t("qv-lock-");
    const fs::path file = t.path / "instance.lock";
    const fs::path ready = t.path / "ready";
    {
        std::ofstream(file) << "4242";
        Holder running(file, ready);
        ASSERT_TRUE(running.holding(ready));
        // However long it could wait for a closing copy, a running one is not waited for.
        EXPECT_EQ(InstanceLock::take(file, 600s).state(), InstanceLock::State::HeldElsewhere);
    }
    fs::remove(ready);
    std::ofstream(file) << "4242 closing";
    Holder closing(file, ready);
    ASSERT_TRUE(closing.holding(ready));
    EXPECT_EQ(InstanceLock::take(file, 0ms).state(), InstanceLock::State::HeldElsewhere);
    std::optional<InstanceLock> taken;
    std::thread start([&] { taken.emplace(InstanceLock::take(file, 600s)); });
    closing.release();
    start.join();
    EXPECT_EQ(taken->state(), InstanceLock::State::Held);
    EXPECT_EQ(read_all(file), std::to_string(::getpid()));
}

TEST(InstanceLock, AFileThatCannotBeMadeLeavesTheLockUnavailable) {
    qv::test::TempDir t("qv-lock-");
    std::ofstream(t.path / "plain") << "a file where the folder belongs";
    InstanceLock lock = InstanceLock::take(t.path / "plain/instance.lock", 0ms);
    EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable);
    EXPECT_NE(lock.error().find("instance.lock"), std::string::npos) << lock.error();
}

/*
 * Children are started with posix_spawn through SpawnSetup, and processes are ended by pid tree or
 * by matching their command line. A child that is let go is handed to the ChildReaper singleton,
 * whose thread collects its exit status, while run_hidden_capture keeps its child to itself and
 * waits for the status directly. Kills and liveness checks go through read_proc_info, and a pid is
 * compared with a recorded start time because the system reuses pids. The kill functions first
 * collect their victims, then signal them, then poll gone() until a deadline.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/text_util.h"
#include "platform/folders.h"
#include "platform/proc_table.h"

extern char** environ;

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Reaps the children that were let go, so an ended gateway never lingers as a zombie. The
// thread starts with the first such child and polls a few times a second.
class ChildReaper {
  public:
    static ChildReaper& instance() {
        static ChildReaper reaper;
        return reaper;
    }

    // The thread is started under the lock, so its first sweep waits until this pid is in the set.
    // Once a pid is adopted its exit status is lost to everyone else, so a child whose status is
    // still wanted must not be passed in here.
    void adopt(pid_t pid) {
        std::lock_guard lock(mu_);
        pids_.insert(pid);
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }

    // Does one sweep in the caller's thread, without waiting for the next poll.
    void reap_now() {
        std::lock_guard lock(mu_);
        sweep_locked();
    }

    ~ChildReaper() {
        {
            // The flag is set under the lock so that the loop cannot test it, miss the
            // notification and sleep on; the lock is then dropped because the thread needs it to
            // wake up and finish before the join.
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    ChildReaper() = default;

    // The caller must hold mu_. Each pid is waited for by number, never with -1, since that would
    // also take the status of children that run_hidden_capture is waiting for.
    void sweep_locked() {
        for (auto it = pids_.begin(); it != pids_.end();) {
            int status = 0;
            pid_t r = ::waitpid(*it, &status, WNOHANG);
            // waitpid gives 0 while the child still runs, so it stays in the set. ECHILD means
            // there is nothing left to collect under that pid, and keeping it would make the set
            // grow for good.
            if (r == *it || (r < 0 && errno == ECHILD)) {
                it = pids_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void loop() {
        std::unique_lock lock(mu_);
        while (!stop_) {
            sweep_locked();
            // wait_for releases mu_ while it sleeps, which is when adopt and reap_now get their
            // turn. The stop flag cuts the 200 ms short at shutdown.
            cv_.wait_for(lock, 200ms, [this] { return stop_; });
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::set<pid_t> pids_;
    std::thread thread_;
    bool stop_ = false;
};

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind in the source, so a
// descriptor is closed once; a second close could hit an unrelated file that was given the same
// number.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read, write;
    bool open() {
        int fds[2];
        // Close-on-exec keeps both ends out of other children started meanwhile; a stray copy of a
        // write end would hold back the end-of-file the reader waits for. The copy that dup2 makes
        // on the target number does not carry the flag, so the intended child keeps its end.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = Fd(fds[0]);
        write = Fd(fds[1]);
        return true;
    }
};

// Inherited entries whose key is overridden are left out and the overrides added at the end, so no
// key appears with both values: A=1 and B=2 with an override B=3 give A=1, B=3. An empty override
// value sets the variable to empty, it does not remove it.
std::vector<std::string> build_env(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // An entry without '=' gives npos here, and the whole entry then counts as the key.
        std::string key(entry.substr(0, eq));
        if (overrides.count(key) == 0) out.emplace_back(entry);
    }
    for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
    return out;
}

// The pointers borrow the strings' own buffers, so `items` must outlive the result and stay
// unchanged while it is in use. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // A child starts with default signal handling and nothing blocked, whatever the
        // calling thread had.
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        // Flags are gathered here and in new_session, and reach the attributes in start(), so
        // new_session has to be called before start().
        flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void open(int fd, const char* path, int oflag) {
        ::posix_spawn_file_actions_addopen(&actions_, fd, path, oflag, 0600);
    }
    // File actions run in the child in the order they were added, so a dup must be added after the
    // open that creates its source.
    void dup(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
    void chdir(const fs::path& dir) {
        ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
    }
    void new_session() { flags_ |= POSIX_SPAWN_SETSID; }

    Result<pid_t> start(const fs::path& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
        ::posix_spawnattr_setflags(&attr_, static_cast<short>(flags_));
        // argv_s and envs own the text that argv and envp point into, and therefore live until
        // posix_spawn has returned.
        std::vector<std::string> argv_s;
        argv_s.push_back(program.string());
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        auto envs = build_env(env);
        auto argv = c_strings(argv_s);
        auto envp = c_strings(envs);
        pid_t pid = 0;
        int rc = ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), envp.data());
        // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
        if (rc != 0) return make_error(program.string() + ": " + std::strerror(rc));
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    int flags_ = 0;
};

// True when the pid cannot be read, has ended, or has a different start time, which means another
// process now has the number. The kill loops ask this before each SIGKILL so that such a newcomer
// is spared.
bool gone(const ProcInfo& victim) {
    auto now = read_proc_info(victim.pid);
    return !now || now->ended() || now->start != victim.start;
}

// Waits for our own child, up to the deadline. Returns the wait status, or none at the deadline.
std::optional<int> wait_child(pid_t pid, Clock::time_point until) {
    // The pause doubles up to a cap: 1, 2, 4, 8, 16, then 20 ms. A quick child is noticed at once
    // and a slow one costs little polling.
    auto pause = 1ms;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        // With -1 as the status, WIFEXITED is false, so the caller reports no exit code.
        if (r < 0 && errno != EINTR) return -1;
        // Tested after waitpid, so a deadline that has already passed still gets one try.
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, 20ms);
    }
}

// A detached child reads nothing and writes to its log file, or to nowhere.
void detached_stdio(SpawnSetup& setup, const SpawnOptions& options) {
    setup.open(0, "/dev/null", O_RDONLY);
    if (options.output_file) {
        setup.open(1, options.output_file->c_str(), O_WRONLY | O_CREAT | O_APPEND);
        // Sharing one open file, rather than opening it twice, keeps output and errors in the
        // order they were written.
        setup.dup(1, 2);
    } else {
        setup.open(1, "/dev/null", O_WRONLY);
        setup.open(2, "/dev/null", O_WRONLY);
    }
}

}  // namespace

std::optional<fs::path> resolve_program(const std::string& program) {
    if (program.empty()) return std::nullopt;
    // The path is not checked here; a missing or non-executable file shows up as the error of
    // posix_spawn.
    if (program.find('/') != std::string::npos) return fs::path(program);
    auto hits = find_on_path(program);
    if (hits.empty()) return std::nullopt;
    return hits.front();
}

Result<ProcessHandle> spawn_detached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const SpawnOptions& options) {
    auto exe = resolve_program(program);
    if (!exe) return make_error("program not found: " + program);
    SpawnSetup setup;
    detached_stdio(setup, options);
    // Added after the output file is opened, so a relative output_file is resolved from this
    // program's folder and not from the child's new one.
    if (options.cwd) setup.chdir(*options.cwd);
    if (options.new_session) setup.new_session();
    auto pid = setup.start(*exe, args, options.env);
    if (!pid) return std::move(pid).take_error();
    ChildReaper::instance().adopt(*pid);
    auto info = read_proc_info(*pid);
    // A start of 0 means the process could not be read; is_process_alive and kill_process_tree
    // then go by the pid alone.
    return ProcessHandle{static_cast<std::uint32_t>(*pid), info ? info->start : 0};
}

// Starts the child like spawn_detached, then polls the read end of the pipe until a newline
// arrives. Success returns the handle; timeout, end-of-file and a poll or read error all leave the
// loop and lead to the kill below it.
Result<ProcessHandle> spawn_detached_when_ready(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options,
                                                std::chrono::milliseconds deadline) {
    auto exe = resolve_program(program);
    if (!exe) return make_error("program not found: " + program);
    Pipe ready;
    if (!ready.open()) return make_error(std::strerror(errno));
    if (ready.write.fd == 3) {
        // dup2 onto itself would keep close-on-exec: move it out of the way first.
        Fd moved(::fcntl(ready.write.fd, F_DUPFD_CLOEXEC, 10));
        if (moved.fd < 0) return make_error(std::strerror(errno));
        ready.write = std::move(moved);
    }
    SpawnSetup setup;
    detached_stdio(setup, options);
    setup.dup(ready.write.fd, 3);
    if (options.cwd) setup.chdir(*options.cwd);
    if (options.new_session) setup.new_session();
    auto pid = setup.start(*exe, args, options.env);
    // Our own copy of the write end has to go, or a child that dies early would never produce
    // end-of-file and the loop would sit out the full deadline.
    ready.write.reset();
    if (!pid) return std::move(pid).take_error();
    // Adopted before the wait for the line, so the child is collected on the failure path as well.
    ChildReaper::instance().adopt(*pid);
    auto info = read_proc_info(*pid);
    ProcessHandle handle{static_cast<std::uint32_t>(*pid), info ? info->start : 0};

    const auto until = Clock::now() + deadline;
    std::string got;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // The cast drops fractions, so with 0.4 ms left the count is 0 and the wait ends.
        if (left.count() <= 0) break;
        pollfd fd{ready.read.fd, POLLIN, 0};
        int rc = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char buf[64];
        ssize_t n = ::read(ready.read.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end-of-file: the child ended or closed descriptor 3 before it sent a full line.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        // The text is collected across reads, so a line that arrives in pieces still counts.
        // Returning closes the read end, and a child that writes to descriptor 3 after that has no
        // reader any more.
        if (got.find('\n') != std::string::npos) return handle;
    }
    (void)kill_process_tree(handle);
    return make_error(program + " did not report that it started");
}

// Connects the wanted streams to pipes, serves them all from one poll loop, then waits for the
// exit status. The child is not given to ChildReaper, because its sweep could take the status
// before wait_child sees it.
RunOutput run_hidden_capture(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options) {
    RunOutput result;
    auto exe = resolve_program(program);
    if (!exe) {
        result.start_error = "program not found: " + program;
        return result;
    }
    Pipe out_pipe, err_pipe, in_pipe;
    if (!out_pipe.open() || (options.capture_stderr && !err_pipe.open()) ||
        (options.input && !in_pipe.open())) {
        result.start_error = std::strerror(errno);
        return result;
    }
    SpawnSetup setup;
    if (options.input) {
        setup.dup(in_pipe.read.fd, 0);
    } else {
        setup.open(0, "/dev/null", O_RDONLY);
    }
    setup.dup(out_pipe.write.fd, 1);
    if (options.capture_stderr) {
        setup.dup(err_pipe.write.fd, 2);
    } else {
        setup.open(2, "/dev/null", O_WRONLY);
    }
    if (options.cwd) setup.chdir(*options.cwd);
    auto pid = setup.start(*exe, args, options.env);
    // Closes the child's ends on our side whether or not the start worked. With a write end still
    // open here, the reads below would never see end-of-file.
    out_pipe.write.reset();
    err_pipe.write.reset();
    in_pipe.read.reset();
    if (!pid) {
        result.start_error = pid.error();
        return result;
    }
    result.started = true;
    auto start_info = read_proc_info(*pid);
    const auto until = Clock::now() + options.deadline;

    std::string_view pending_input = options.input ? std::string_view(*options.input) : "";
    // Non-blocking, because a child may stop reading its input while it waits for us to empty its
    // output; a blocking write would then leave both sides stuck. Empty input closes the pipe at
    // once, so the child reads end-of-file.
    if (in_pipe.write.fd >= 0) {
        ::fcntl(in_pipe.write.fd, F_SETFL, O_NONBLOCK);
        if (pending_input.empty()) in_pipe.write.reset();
    }
    std::string out_raw, err_raw;
    char buf[65536];
    // Runs until the output pipes reach end-of-file, not until the child exits, so a grandchild
    // that inherited standard output can keep it going up to the deadline. An err_pipe that was
    // never opened holds -1 and takes no part.
    while (out_pipe.read.fd >= 0 || err_pipe.read.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        // Open descriptors are packed to the front and their places remembered. With no stderr
        // capture but pending input, out_i is 0, in_i is 1, err_i stays -1 and n is 2.
        if (out_pipe.read.fd >= 0) fds[out_i = n++] = {out_pipe.read.fd, POLLIN, 0};
        if (err_pipe.read.fd >= 0) fds[err_i = n++] = {err_pipe.read.fd, POLLIN, 0};
        if (in_pipe.write.fd >= 0) fds[in_i = n++] = {in_pipe.write.fd, POLLOUT, 0};
        int rc = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        auto drain = [&](int idx, Fd& fd, std::string& into) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone,
            // and it takes the read of 0 bytes to close the descriptor and drop it from the next
            // poll.
            if (idx < 0 || fds[idx].revents == 0) return;
            ssize_t got = ::read(fd.fd, buf, sizeof buf);
            if (got > 0) {
                into.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        };
        drain(out_i, out_pipe.read, out_raw);
        drain(err_i, err_pipe.read, err_raw);
        if (in_i >= 0 && fds[in_i].revents != 0) {
            ssize_t put = ::write(in_pipe.write.fd, pending_input.data(), pending_input.size());
            // A pipe may accept part of the data; the view moves past what was written and the
            // rest follows in a later round.
            if (put > 0) pending_input.remove_prefix(static_cast<std::size_t>(put));
            if (put < 0 && errno != EAGAIN && errno != EINTR) pending_input = {};
            if (pending_input.empty()) in_pipe.write.reset();
        }
    }
    in_pipe.write.reset();
    std::optional<int> status;
    // The child may close its output and go on running, so the exit is awaited separately, against
    // the same deadline.
    if (!result.timed_out) status = wait_child(*pid, until);
    if (!status) {
        result.timed_out = true;
        (void)kill_process_tree(static_cast<std::uint32_t>(*pid),
                                start_info ? std::optional(start_info->start) : std::nullopt);
        // Collects the status of a child stopped by the kill, which would otherwise stay a zombie,
        // since ChildReaper does not know this pid.
        status = wait_child(*pid, Clock::now() + 5s);
    }
    // A raw status of 768 (0x300) is a normal exit with code 3. Death by a signal leaves exit_code
    // at its -1.
    if (status && WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
    result.out = sanitize_utf8(out_raw);
    result.err = sanitize_utf8(err_raw);
    return result;
}

RunOutput spawn_hidden(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds deadline) {
    RunOptions options;
    options.deadline = deadline;
    // Output still flows through a pipe and is thrown away afterwards; start errors, the exit code
    // and timed_out are kept.
    auto r = run_hidden_capture(program, args, options);
    r.out.clear();
    return r;
}

std::optional<ProcessHandle> process_handle(std::uint32_t pid) {
    auto info = read_proc_info(static_cast<pid_t>(pid));
    if (!info || info->ended()) return std::nullopt;
    return ProcessHandle{pid, info->start};
}

bool is_process_alive(std::uint32_t pid) {
    if (pid == 0) return false;
    auto info = read_proc_info(static_cast<pid_t>(pid));
    return info && !info->ended();
}

bool is_process_alive(const ProcessHandle& handle) {
    if (handle.pid == 0) return false;
    auto info = read_proc_info(static_cast<pid_t>(handle.pid));
    return info && !info->ended() && (handle.start == 0 || info->start == handle.start);
}

// Works in three steps: checks that refuse or return early before any signal is sent, a collection
// phase that stops the tree, then SIGKILL and a wait. A stopped process still dies from SIGKILL,
// so nothing has to be resumed.
Status kill_process_tree(std::uint32_t pid_u, std::optional<std::uint64_t> expected_start,
                         std::chrono::milliseconds deadline) {
    if (pid_u == 0) return {};
    const auto pid = static_cast<pid_t>(pid_u);
    if (pid <= 1 || pid == ::getpid()) {
        return make_error("refusing to kill process " + std::to_string(pid_u));
    }
    auto root = read_proc_info(pid);
    if (!root || root->ended()) {
        ChildReaper::instance().reap_now();
        return {};
    }
    // An expected start of 0 means it was unknown, and the comparison is skipped.
    if (expected_start && *expected_start != 0 && root->start != *expected_start) {
        return {};  // the process we started has ended; the pid now names another one
    }
    const uid_t me = ::geteuid();
    if (root->uid != me) {
        return make_error("process " + std::to_string(pid_u) + " belongs to another user");
    }
    // Freeze the tree from the top down so nothing forks away while we collect it.
    std::vector<ProcInfo> victims{*root};
    ::kill(pid, SIGSTOP);
    // Each round takes a fresh process list, since a child may have forked just before its stop
    // arrived. If round 0 finds A, and A had already started B, round 1 finds B and round 2 adds
    // nothing, which ends the loop. Four rounds are the limit.
    for (int round = 0; round < 4; ++round) {
        bool grew = false;
        for (const auto& d : descendants_of(pid, me, list_processes())) {
            bool known = std::any_of(victims.begin(), victims.end(),
                                     [&](const ProcInfo& v) { return v.pid == d.pid; });
            if (known) continue;
            ::kill(d.pid, SIGSTOP);
            victims.push_back(d);
            grew = true;
        }
        if (!grew) break;
    }
    std::vector<std::string> failures;
    for (const auto& v : victims) {
        if (gone(v)) continue;
        // ESRCH means the process ended between the check and the signal, which is the wanted
        // result.
        if (::kill(v.pid, SIGKILL) != 0 && errno != ESRCH) {
            failures.push_back("cannot kill process " + std::to_string(v.pid) + ": " +
                               std::strerror(errno));
        }
    }
    const auto until = Clock::now() + deadline;
    auto pause = 1ms;
    for (;;) {
        ChildReaper::instance().reap_now();
        // Checked before the deadline, so even a deadline of 0 gets one look at the result.
        bool all_gone = std::all_of(victims.begin(), victims.end(), gone);
        if (all_gone) break;
        if (Clock::now() >= until) {
            for (const auto& v : victims) {
                if (!gone(v))
                    failures.push_back("process " + std::to_string(v.pid) +
                                       " still running after kill");
            }
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, 20ms);
    }
    if (failures.empty()) return {};
    std::string text = failures.front();
    for (std::size_t i = 1; i < failures.size(); ++i) text += "; " + failures[i];
    return make_error(text);
}

namespace {

std::string file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What follows "python" may hold digits and dots alone: "python" and "python3.11" pass,
// "python3-config" and "pythonw" do not.
bool is_python_name(std::string_view name) {
    if (!name.starts_with("python")) return false;
    name.remove_prefix(6);
    return name.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The two paths name one file (the same text, or the same file once links are resolved).
bool same_file(const std::string& arg, const fs::path& path) {
    if (arg == path.native()) return true;
    // A relative argument belongs to the other process's working folder, so resolving it from ours
    // could name the wrong file; it matches by equal text or not at all.
    if (arg.empty() || arg.front() != '/') return false;
    std::error_code ec_a, ec_b;
    const fs::path a = fs::weakly_canonical(arg, ec_a);
    const fs::path b = fs::weakly_canonical(path, ec_b);
    return !ec_a && !ec_b && a == b;
}

// What the system puts before a "#!" script's path when it starts it: the interpreter's file
// name (argv[0] carries it, with or without its folder) and the arguments of the "#!" line.
struct ScriptStart {
    std::string interpreter;
    std::vector<std::string> args;
};

// Splits on runs of spaces and tabs. For " a  b", begin and stop are 1 and 2, then 4 and 5, and
// the next search finds nothing and returns both words. The min turns npos into the text's end for
// the last word.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        const auto begin = text.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) return words;
        const auto stop = std::min(text.find_first_of(" \t", begin), text.size());
        words.emplace_back(text.substr(begin, stop - begin));
        at = stop;
    }
}

// Reads the first line and predicts the arguments that come before the script's path.
// "#!/usr/bin/python3 -u -B" gives python3 with the single argument "-u -B"; "#!/usr/bin/env -S
// python3 -u" gives python3 with "-u". A file that cannot be read or has no "#!" gives none.
std::optional<ScriptStart> script_start(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || !line.starts_with("#!")) return std::nullopt;
    const std::string_view text = trim_view(std::string_view(line).substr(2));
    const auto split = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view path = text.substr(0, split);
    const std::string_view rest = trim_view(text.substr(split));
    if (path.empty()) return std::nullopt;
    ScriptStart start;
    if (file_name_of(path) != "env") {
        // The system hands the rest of the line over as one argument.
        start.interpreter = file_name_of(path);
        if (!rest.empty()) start.args.emplace_back(rest);
        return start;
    }
    // "env [options] name args...": env starts the interpreter by that name.
    auto words = words_of(rest);
    std::size_t i = 0;
    while (i < words.size() && words[i].starts_with('-')) ++i;
    // Nothing but options after env: there is no interpreter name to compare with.
    if (i == words.size()) return std::nullopt;
    start.interpreter = file_name_of(words[i]);
    start.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    return start;
}

}  // namespace

ArgvMatch runs_python_script(std::string file_name) {
    return [file_name = std::move(file_name)](const std::vector<std::string>& argv) {
        // The script must come directly after the interpreter: "python3 /opt/a/run.py" matches
        // run.py, while "python3 -u run.py" does not, because argv[1] is an option.
        return argv.size() >= 2 && is_python_name(file_name_of(argv[0])) &&
               !argv[1].starts_with('-') && file_name_of(argv[1]) == file_name;
    };
}

ArgvMatch runs_program(const fs::path& program) {
    // The "#!" line is read once, when the matcher is made, so a later change to the file does not
    // alter what it matches.
    return [program, start = script_start(program)](const std::vector<std::string>& argv) {
        if (argv.empty()) return false;
        if (same_file(argv[0], program)) return true;
        if (!start || file_name_of(argv[0]) != start->interpreter) return false;
        // Position of the script's path: with one "#!" argument it is 2, so argv needs at least
        // three entries.
        const std::size_t at = 1 + start->args.size();
        if (argv.size() <= at) return false;
        for (std::size_t i = 0; i < start->args.size(); ++i) {
            if (argv[1 + i] != start->args[i]) return false;
        }
        return same_file(argv[at], program);
    };
}

KillReport end_processes(const ArgvMatch& matches, std::chrono::milliseconds grace,
                         std::chrono::milliseconds deadline) {
    KillReport report;
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    // One snapshot serves both the matching and the search for descendants, so the two agree on
    // who started whom.
    const auto table = list_processes();
    std::vector<ProcInfo> victims;
    for (const auto& p : table) {
        if (p.pid <= 1 || p.pid == self || p.uid != me || p.ended()) continue;
        // A process whose arguments cannot be read is passed over, never ended on a guess.
        auto argv = read_argv(p.pid);
        if (argv && matches(*argv)) victims.push_back(p);
    }
    // What each of them started, taken before anything ends: a child that outlives its parent's
    // stop is no longer found below it.
    std::vector<ProcInfo> started;
    for (const auto& v : victims) {
        for (const auto& d : descendants_of(v.pid, me, table)) {
            if (d.pid != self) started.push_back(d);
        }
    }
    // Only the matched processes are asked to stop, which gives them the chance to shut down their
    // own children.
    for (const auto& v : victims) ::kill(v.pid, SIGTERM);
    const auto wait_until = [&](Clock::time_point until, const std::vector<ProcInfo>& which) {
        auto pause = 1ms;
        for (;;) {
            ChildReaper::instance().reap_now();
            if (std::all_of(which.begin(), which.end(), gone) || Clock::now() >= until) return;
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::milliseconds>(pause * 2, 20ms);
        }
    };
    // Waits for the matched processes alone, so a child that lingers does not use up the grace.
    wait_until(Clock::now() + grace, victims);
    std::vector<ProcInfo> all = victims;
    // A match that was started by another match is listed twice here; a repeated SIGKILL changes
    // nothing, and the report below goes through `victims`, where each pid appears once.
    all.insert(all.end(), started.begin(), started.end());
    for (const auto& p : all) {
        if (gone(p)) continue;
        if (::kill(p.pid, SIGKILL) != 0 && errno != ESRCH) {
            report.failures.push_back("cannot kill process " + std::to_string(p.pid) + ": " +
                                      std::strerror(errno));
        }
    }
    wait_until(Clock::now() + deadline, all);
    for (const auto& v : victims) {
        if (gone(v)) {
            report.killed.push_back(static_cast<std::uint32_t>(v.pid));
        } else {
            report.failures.push_back("process " + std::to_string(v.pid) +
                                      " still running after kill");
        }
    }
    return report;
}

// Walks PATH entry by entry. With "/usr/bin::bin:/bin" it tries /usr/bin and /bin and skips the
// empty and the relative entry. An unset PATH gives an empty result.
std::vector<fs::path> find_on_path(const std::string& name) {
    std::vector<fs::path> out;
    if (name.empty() || name.find('/') != std::string::npos) return out;
    auto path = env_text("PATH");
    if (!path) return out;
    std::string_view rest(*path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(std::string(dir)) / name;
            struct stat st {};
            // stat follows links, so a link to a regular file counts, while a folder, which often
            // has the execute bit too, does not. The search in `out` drops a folder that PATH
            // lists twice.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0 &&
                std::find(out.begin(), out.end(), candidate) == out.end()) {
                out.push_back(candidate);
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

void reap_detached_children() {
    ChildReaper::instance().reap_now();
}

}  // namespace qv::platform

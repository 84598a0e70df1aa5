// Port listeners from the kernel's socket tables, and what the process table tells of a process.

#include "platform/listeners.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <thread>

#include "platform/proc_table.h"
#include "platform/process.h"

using namespace qv::platform;

TEST(ListeningSocketInodes, ReadsListenLinesOfBothTableFormats) {
    // Ports are in hex: 21C2 is 8642 and 22A2 is 8866; state 0A is listening. For 8642 only rows 0
    // and 3 count, the latter with an IPv6 address. Row 1 is a connected socket, row 2 has a
    // five-digit port whose low 16 bits would equal 8642, row 5 breaks off before the inode and
    // row 6 has no number there.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:21C2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 111 "
        "1\n"
        "   1: 0100007F:21C2 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000 0 222 "
        "1\n"
        "   2: 00000000:221C2 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0 333 "
        "1\n"
        "   3: 00000000000000000000000000000000:21C2 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000 1000 0 444 1\n"
        "   4: 0100007F:22A2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 555 "
        "1\n"
        "   5: 0100007F:21C2 00000000:0000 0A short\n"
        "   6: 0100007F:21C2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 x 1\n";
    EXPECT_EQ(listening_socket_inodes(table, 8642), (std::vector<std::uint64_t>{111, 444}));
    EXPECT_EQ(listening_socket_inodes(table, 8866), (std::vector<std::uint64_t>{555}));
    EXPECT_TRUE(listening_socket_inodes(table, 80).empty());
    // The first line is the header, whatever it holds.
    EXPECT_TRUE(listening_socket_inodes(
                    "   0: 0100007F:21C2 00000000:0000 0A 0:0 0:0 0 1000 0 111 1\n", 8642)
                    .empty());
}

TEST(PortListenerPids, FindsThisProcessOwnListener) {
    asio::io_context io;
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    asio::ip::tcp::acceptor acceptor(io,
                                     asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = acceptor.local_endpoint().port();
    EXPECT_TRUE(port_has_listener(port));
    EXPECT_EQ(port_listener_pids(port),
              (std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())}));
    // Closing must show in the next query; a result remembered from before would fail here.
    acceptor.close();
    EXPECT_FALSE(port_has_listener(port));
    EXPECT_TRUE(port_listener_pids(port).empty());
    EXPECT_TRUE(port_listener_pids(0).empty());
}

TEST(ProcTable, ArgumentsFolderAndEnvironmentOfAProcess) {
    SpawnOptions options;
    options.env = {{"QV_PROC_TABLE_TEST", "a b=c"}};
    options.cwd = "/tmp";
    // The trailing ":" keeps the shell from replacing itself with sleep as its last command, which
    // would change the arguments read below. "qv" becomes $0, and "two words" must stay one
    // argument.
    auto child = spawn_detached("/bin/sh", {"-c", "sleep 30; :", "qv", "two words"}, options);
    ASSERT_TRUE(child.ok()) << child.error();
    const auto pid = static_cast<pid_t>(child->pid);
    // Between fork and exec the table still shows the spawner's image; wait for the shell's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The arguments may be missing or empty at first, so both are checked before front(). After 30
    // s the loop gives up and the comparison below reports the failure.
    for (auto argv = read_argv(pid); (!argv || argv->empty() || argv->front() != "/bin/sh") &&
                                     std::chrono::steady_clock::now() < until;
         argv = read_argv(pid)) {
        std::this_thread::yield();
    }
    EXPECT_EQ(read_argv(pid),
              (std::vector<std::string>{"/bin/sh", "-c", "sleep 30; :", "qv", "two words"}));
    EXPECT_EQ(read_cwd(pid), std::filesystem::path("/tmp"));
    // The value holds an equals sign itself, so an entry may be split only at its first one.
    EXPECT_EQ(read_environ_value(pid, "QV_PROC_TABLE_TEST"), std::string("a b=c"));
    // The start of a variable's name must not match the longer name.
    EXPECT_EQ(read_environ_value(pid, "QV_PROC_TABLE"), std::nullopt);
    EXPECT_TRUE(kill_process_tree(*child).ok());
    EXPECT_EQ(read_argv(0), std::nullopt);
    EXPECT_EQ(read_cwd(0), std::nullopt);
}

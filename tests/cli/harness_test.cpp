// Checks of the harness itself, with /bin/sh as the program: the two output
// streams are kept apart, large outputs on both streams do not deadlock,
// stdin is fed, exit statuses and signals are reported, the timeout kills a
// hung child (and its process group), rlimits and cwd reach the child.
#include "harness.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

using namespace clitest;

namespace {
RunResult sh(const std::string &script, const RunOptions &opt = {}) {
    return run_program("/bin/sh", {"-c", script}, opt);
}
}  // namespace

TEST(Harness, SeparatesStreamsAndStatus) {
    auto r = sh("printf 'o\\n'; printf 'e\\n' >&2; exit 3");
    EXPECT_EQ(r.out, "o\n");
    EXPECT_EQ(r.err, "e\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
}

TEST(Harness, LargeOutputOnBothStreamsAndStdin) {
    RunOptions o;
    o.stdin_data = std::string(300000, 'i');
    // cat copies stdin to stdout while another writer floods stderr.
    auto r = sh("head -c 400000 /dev/zero >&2 & cat; wait", o);
    EXPECT_EQ(r.out, o.stdin_data);
    EXPECT_EQ(r.err, std::string(400000, '\0'));
    EXPECT_EQ(r.status, 0);
}

TEST(Harness, SignalAndTimeout) {
    auto r = sh("kill -TERM $$");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);

    RunOptions o;
    o.timeout_seconds = 1;
    auto t = sh("sleep 30 & sleep 30", o);  // the background sleep holds the pipes too
    EXPECT_TRUE(t.timed_out);
    EXPECT_EQ(t.signal, SIGKILL);
}

TEST(Harness, CwdRlimitsPrivileges) {
    TempDir d;
    RunOptions o;
    o.cwd = d.path();
    o.rlimits.push_back({RLIMIT_NOFILE, 17, 17});
    o.drop_privileges = true;
    auto r = sh("pwd; ulimit -n; id -u", o);
    std::string uid = running_as_root() ? std::to_string(nobody_id) : std::to_string(getuid());
    EXPECT_EQ(r.out, d.path() + "\n17\n" + uid + "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Harness, TempDirBuildersAndCleanup) {
    std::string root;
    {
        TempDir d;
        root = d.path();
        d.mkdirs("a/b/c");
        d.file("a/b/c/f", "x");
        d.symlink("nowhere", "a/dangling");
        d.fifo("a/fifo");
        d.socket("a/sock");
        d.file(std::string("a/\x01\xff name"));
        d.chmod("a/b", 0);  // cleanup must restore it
        auto r = sh("ls -A a | sort | od -An -c | tr -s ' '", in_dir(d.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("377"), std::string::npos);
        EXPECT_EQ(sh("test -p a/fifo && test -S a/sock && test -L a/dangling",
                     in_dir(d.path())).status, 0);
    }
    EXPECT_NE(access(root.c_str(), F_OK), 0);
}

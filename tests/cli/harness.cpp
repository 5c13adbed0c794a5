// Command-line test harness (see harness.h for the contract).
//
// run_program: three pipes (stdin, stdout, stderr), fork, and in the child
// dup2 + chdir + setrlimit + optional privilege drop + execve. The child
// makes itself a process-group leader so that the timeout kills whatever it
// started too (e.g. the shells of sarn -c). The parent polls both output
// pipes and the stdin pipe until both outputs reach EOF, then reaps the
// child; while a signal is to be sent (RunOptions::signal_number) the poll
// wakes every 10 ms to look for its file. Cost: linear in the bytes
// transferred.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace clitest {

namespace {

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void child_fail(const char *what) {
    // Only async-signal-safe calls between fork and exec.
    const char *e = std::strerror(errno);
    ssize_t r = write(2, "harness: ", 9);
    r = write(2, what, std::strlen(what));
    r = write(2, ": ", 2);
    r = write(2, e, std::strlen(e));
    r = write(2, "\n", 1);
    (void)r;
    _exit(127);
}

}  // namespace

RunResult run_program(const std::string &binary, const std::vector<std::string> &args,
                      const RunOptions &opt) {
    int in_p[2], out_p[2], err_p[2];
    if (pipe2(in_p, O_CLOEXEC) != 0) fail("pipe");
    if (pipe2(out_p, O_CLOEXEC) != 0) fail("pipe");
    if (pipe2(err_p, O_CLOEXEC) != 0) fail("pipe");

    // Everything the child needs is prepared before fork.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(binary.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        bool replaced = false;
        for (const auto &o : opt.env) {
            auto eq = o.find('=');
            if (s.compare(0, eq + 1, o, 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) env_store.push_back(s);
    }
    for (const auto &o : opt.env) env_store.push_back(o);
    std::vector<char *> envp;
    for (auto &s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    const bool drop = opt.drop_privileges && running_as_root();

    // A child that exits before reading stdin must not kill us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        if (dup2(in_p[0], 0) < 0 || dup2(out_p[1], 1) < 0 || dup2(err_p[1], 2) < 0)
            child_fail("dup2");
        // The child starts with standard input, output and error only.
        close_range(3, ~0U, 0);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) child_fail("chdir");
        for (const auto &l : opt.rlimits) {
            struct rlimit rl = {l.soft, l.hard};
            if (setrlimit(l.resource, &rl) != 0) child_fail("setrlimit");
        }
        if (drop) {
            if (setgroups(0, nullptr) != 0) child_fail("setgroups");
            if (setgid(opt.drop_uid) != 0) child_fail("setgid");
            if (setuid(opt.drop_uid) != 0) child_fail("setuid");
        }
        for (int sig : opt.ignored_signals) signal(sig, SIG_IGN);
        execve(binary.c_str(), argv.data(), envp.data());
        child_fail("execve");
    }
    close(in_p[0]);
    close(out_p[1]);
    close(err_p[1]);

    RunResult r;
    size_t in_off = 0;
    int in_fd = in_p[1];
    if (opt.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
    int out_fd = out_p[0], err_fd = err_p[0];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_seconds);
    char buf[65536];
    // The signal of opt.signal_number: when its file was first seen, and
    // whether it was sent.
    bool signal_pending = opt.signal_number != 0;
    std::chrono::steady_clock::time_point signal_file_seen{};
    bool signal_file_found = false;
    while (out_fd >= 0 || err_fd >= 0) {
        if (signal_pending) {
            const auto now = std::chrono::steady_clock::now();
            if (!signal_file_found && access(opt.signal_when.c_str(), F_OK) == 0) {
                signal_file_found = true;
                signal_file_seen = now;
            }
            if (signal_file_found && now >= signal_file_seen + std::chrono::milliseconds(opt.signal_delay_ms)) {
                kill(-pid, opt.signal_number);
                signal_pending = false;
            }
        }
        struct pollfd fds[3];
        int n = 0;
        int i_out = -1, i_err = -1, i_in = -1;
        if (out_fd >= 0) { i_out = n; fds[n++] = {out_fd, POLLIN, 0}; }
        if (err_fd >= 0) { i_err = n; fds[n++] = {err_fd, POLLIN, 0}; }
        if (in_fd >= 0) { i_in = n; fds[n++] = {in_fd, POLLOUT, 0}; }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        const long most_ms = signal_pending ? 10 : 1000;
        int pr = poll(fds, n, static_cast<int>(left > most_ms ? most_ms : left));
        if (pr < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        auto drain = [&](int idx, int &fd, std::string &dst) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                dst.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        };
        drain(i_out, out_fd, r.out);
        drain(i_err, err_fd, r.err);
        if (i_in >= 0 && (fds[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in_fd, opt.stdin_data.data() + in_off, opt.stdin_data.size() - in_off);
            if (w > 0) in_off += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_off == opt.stdin_data.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);

    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    if (WIFEXITED(ws)) {
        r.status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        r.status = -1;
        r.signal = WTERMSIG(ws);
    }
    return r;
}

std::string lines(const std::vector<std::string> &ls) {
    std::string s;
    for (const auto &l : ls) s += l + "\n";
    return s;
}

}  // namespace clitest

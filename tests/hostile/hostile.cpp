// hostile.cpp: see hostile.h.
//
// traced_run: a tree changed in the middle of a walk, deterministically.
// sarn examines an entry, opens a directory and reads its listing with
// system calls and runs nothing of ours in between, so the command line has
// no hook; a background process racing the walk would make a flaky test.
// Instead the test traces sarn with ptrace, stopping it at every system
// call, and when sarn makes the chosen call on the chosen path, the change is
// made exactly there, before or after the kernel runs the call. sarn is then detached and runs to its
// end untraced (so LeakSanitizer, which needs ptrace itself, still works).
//
// run_with_failing_listings: a listing whose reading fails, in any of
// sarn's threads. ptrace stops one thread, and a walk's workers are others;
// a seccomp filter installed before exec covers them all: each getdents64
// call waits for this process (SECCOMP_RET_USER_NOTIF), which lets it go on
// (SECCOMP_USER_NOTIF_FLAG_CONTINUE) unless its descriptor, resolved in the
// calling thread's own table (/proc/TID/fd: a worker may have a table of
// its own), is a listing made to fail. That call this process makes itself
// on a copy of sarn's descriptor (pidfd_getfd on the thread's pidfd: the
// same open directory, so the same position), and writes into sarn's
// buffer the records up to the limit (listing_fault.h), or answers with the
// error once the limit was delivered. A listing starts anew when read from
// position 0.
#include "hostile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#include "listing_fault.h"

namespace hostile {

void expected_walk(const std::string &cwd, const std::string &path, int fd_budget, LISTING &l) {
  l.out += path + "\n";
  const std::string real = path[0] == '/' ? path : cwd + "/" + path;
  struct stat st;
  if (lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  if (fd_budget == 0) {
    l.err += clitest::sarn_msg("can't open " + path + ": out of resource");
    return;
  }
  for (const std::string &name : clitest::readdir_names(real)) {
    const std::string child = (path.back() == '/' ? path : path + "/") + name;
    if (child.size() + 1 > PATH_SIZE) {
      l.err += clitest::sarn_msg("path too long: " + child);
      continue;
    }
    expected_walk(cwd, child, fd_budget < 0 ? -1 : fd_budget - 1, l);
  }
}

namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("hostile: " + what + ": " + std::strerror(errno));
}

int scratch_file() {
  char name[] = "/tmp/hostile_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0)
    fail("mkstemp");
  unlink(name);
  return fd;
}

std::string slurp(int fd) {
  std::string s;
  if (lseek(fd, 0, SEEK_SET) != 0)
    fail("lseek");
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    s.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return s;
}

std::vector<std::string> argv_strings(const std::vector<std::string> &args) {
  std::vector<std::string> strings{sarn_binary};
  strings.insert(strings.end(), args.begin(), args.end());
  return strings;
}

std::vector<char *> argv_of(std::vector<std::string> &strings) {
  std::vector<char *> argv;
  for (std::string &s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

clitest::RunResult run_with_stdout(const std::vector<std::string> &args, const std::string &cwd,
                                   const std::string &stdout_path) {
  const int err_fd = scratch_file();
  const int out_fd = stdout_path.empty() ? -1 : open(stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (!stdout_path.empty() && out_fd < 0)
    fail("open " + stdout_path);
  std::vector<std::string> strings = argv_strings(args);
  std::vector<char *> argv = argv_of(strings);
  const pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    if (dup2(err_fd, 2) < 0 || (out_fd >= 0 ? dup2(out_fd, 1) < 0 : close(1) != 0))
      _exit(126);
    close_range(3, ~0U, 0);
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (out_fd >= 0)
    close(out_fd);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    fail("waitpid");
  clitest::RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.err = slurp(err_fd);
  return r;
}

#if defined(__linux__) && defined(__x86_64__)

// Whether this process may trace a child: a sandbox (a container's seccomp
// profile, a Yama policy) can forbid ptrace.
bool traced_run_supported() {
  const pid_t pid = fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return false;
  if (WIFEXITED(status))
    return false;  // PTRACE_TRACEME was refused
  const bool stopped = WIFSTOPPED(status);
  const bool detached = stopped && ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
  if (!detached)
    kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return detached && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// A NUL-terminated string from the traced process's memory.
std::string peek_string(pid_t pid, unsigned long long addr) {
  std::string s;
  while (s.size() < 8192) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, pid, addr + s.size(), nullptr);
    if (errno != 0)
      break;
    for (unsigned i = 0; i < sizeof word; ++i) {
      const char c = static_cast<char>((static_cast<unsigned long>(word) >> (8 * i)) & 0xff);
      if (c == '\0')
        return s;
      s += c;
    }
  }
  return s;
}

std::string read_link(const std::string &link) {
  char buf[8192];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// `path` as the kernel resolves it for the traced process: absolute as it
// is, or relative to the directory of descriptor `dirfd` (AT_FDCWD: the
// working directory).
std::string resolve(pid_t pid, int dirfd, const std::string &path) {
  if (!path.empty() && path[0] == '/')
    return path;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string base = read_link(dirfd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dirfd));
  return path.empty() ? base : base + "/" + path;
}

// The resolved path of the call being entered, if it is a call of `kind`.
bool call_path(pid_t pid, CALL kind, std::string &path) {
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
    return false;
  const auto nr = static_cast<long>(regs.orig_rax);
  const int fd_arg = static_cast<int>(regs.rdi);
  if ((kind == CALL::OPEN && (nr == SYS_openat || nr == SYS_openat2)) ||
      (kind == CALL::STAT && (nr == SYS_newfstatat || nr == SYS_statx)))
    path = resolve(pid, fd_arg, peek_string(pid, regs.rsi));
  else if ((kind == CALL::OPEN && nr == SYS_open) || (kind == CALL::STAT && (nr == SYS_stat || nr == SYS_lstat)))
    path = resolve(pid, AT_FDCWD, peek_string(pid, regs.rdi));
  else if (kind == CALL::LIST && nr == SYS_getdents64)
    path = resolve(pid, fd_arg, "");
  else
    return false;
  return true;
}

}  // namespace

TRACED_RESULT traced_run(const std::vector<std::string> &args, const std::string &cwd, const TRIGGER &t,
                         const std::function<void()> &change, unsigned drop_uid) {
  const int out_fd = scratch_file();
  const int err_fd = scratch_file();
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in_fd < 0)
    fail("open /dev/null");
  std::vector<std::string> strings = argv_strings(args);
  std::vector<char *> argv = argv_of(strings);
  const bool drop = clitest::running_as_root();

  const pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
      _exit(126);
    close_range(3, ~0U, 0);
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    if (drop && (setgroups(0, nullptr) != 0 || setgid(drop_uid) != 0 || setuid(drop_uid) != 0))
      _exit(126);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(126);
    raise(SIGSTOP);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_fd);

  char real_cwd[PATH_MAX];
  if (realpath(cwd.c_str(), real_cwd) == nullptr)
    fail("realpath " + cwd);
  const std::string wanted = std::string(real_cwd) + "/" + t.path;

  TRACED_RESULT r;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
    fail("the child did not stop before exec");
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0)
    fail("PTRACE_SETOPTIONS");
  bool in_call = false;     // between a call's entry stop and its exit stop
  bool change_at_exit = false;
  int deliver = 0;          // the signal to pass on at the next resume
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0)
      fail("PTRACE_SYSCALL");
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid)
      fail("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status))
      break;
    const int sig = WSTOPSIG(status);
    if (sig != (SIGTRAP | 0x80)) {
      if (status >> 16 == 0)  // a signal for the child, not a ptrace event
        deliver = sig;
      continue;
    }
    in_call = !in_call;
    bool now = false;
    std::string path;
    if (in_call && call_path(pid, t.call, path) && path == wanted) {
      if (t.when == WHEN::ENTRY)
        now = true;
      else
        change_at_exit = true;
    } else if (!in_call && change_at_exit) {
      now = true;
    }
    if (now) {
      change();
      r.triggered = true;
      if (ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0)
        fail("PTRACE_DETACH");
      if (waitpid(pid, &status, 0) != pid)
        fail("waitpid");
      break;
    }
  }
  r.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.run.out = slurp(out_fd);
  r.run.err = slurp(err_fd);
  return r;
}

namespace {

#if !defined(PIDFD_THREAD)
constexpr unsigned PIDFD_THREAD = O_EXCL;  // Linux 6.9: a pidfd of the thread itself
#endif

// Installs the filter that hands every getdents64 call to a supervisor and
// returns the descriptor the supervisor listens on, or -1.
int install_listing_filter() {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getdents64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

// One byte over the socket, carrying the descriptor `fd` (send, fd >= 0)
// or bringing one (receive: the result, or -1).
int pass_fd(int sock, int fd) {
  char byte = 0;
  struct iovec io = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
  struct msghdr m = {};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  if (fd >= 0) {
    struct cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(sock, &m, 0) == 1 ? fd : -1;
  }
  if (recvmsg(sock, &m, 0) != 1)
    return -1;
  struct cmsghdr *c = CMSG_FIRSTHDR(&m);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS)
    return -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

// A failing listing as the supervisor follows it.
struct FOLLOWED {
  FAILING_LISTING f;
  std::string real;   // the directory's real path
  int delivered = 0;  // names the listing being read has given
};

// Answers one stopped getdents64 call, whose request is `req`, in `resp`;
// counts the calls failed in *failed.
void answer(const struct seccomp_notif &req, struct seccomp_notif_resp &resp, std::vector<FOLLOWED> &failing,
            int *failed) {
  resp.id = req.id;
  resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  const int fd = static_cast<int>(req.data.args[0]);
  const std::string dir = read_link("/proc/" + std::to_string(req.pid) + "/fd/" + std::to_string(fd));
  FOLLOWED *l = nullptr;
  for (FOLLOWED &c : failing)
    if (c.real == dir)
      l = &c;
  if (l == nullptr)
    return;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, req.pid, PIDFD_THREAD));
  const int copy = pidfd < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
  if (pidfd >= 0)
    close(pidfd);
  if (copy < 0)
    return;  // the thread is gone: nothing waits for the answer
  resp.flags = 0;
  if (lseek(copy, 0, SEEK_CUR) == 0)
    l->delivered = 0;
  if (l->delivered >= l->f.names) {
    resp.error = -l->f.error;
    ++*failed;
  } else {
    static char records[65536];
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(req.data.args[2]), sizeof records);
    const ssize_t n = getdents64(copy, records, want);
    if (n < 0) {
      resp.error = -errno;
    } else {
      const std::size_t kept =
          testsupport::keep_records(records, static_cast<std::size_t>(n), l->f.names, &l->delivered);
      struct iovec local = {records, kept};
      struct iovec remote = {reinterpret_cast<void *>(req.data.args[1]), kept};
      if (kept > 0 && process_vm_writev(req.pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(kept))
        resp.error = -EFAULT;
      else
        resp.val = static_cast<long long>(kept);
    }
  }
  close(copy);
}

}  // namespace

bool failing_listings_supported() {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, gettid(), PIDFD_THREAD));
  if (pidfd < 0)
    return false;
  const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, 0, 0));
  close(pidfd);
  if (copy < 0)
    return false;
  close(copy);
  const pid_t pid = fork();
  if (pid < 0)
    return false;
  if (pid == 0)
    _exit(install_listing_filter() >= 0 ? 0 : 1);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

clitest::RunResult run_with_failing_listings(const std::vector<std::string> &args, const std::string &cwd,
                                             const std::vector<FAILING_LISTING> &failing,
                                             const std::vector<std::string> &env, int *failed) {
  char real_cwd[PATH_MAX];
  if (realpath(cwd.c_str(), real_cwd) == nullptr)
    fail("realpath " + cwd);
  std::vector<FOLLOWED> followed;
  for (const FAILING_LISTING &f : failing)
    followed.push_back(FOLLOWED{f, std::string(real_cwd) + "/" + f.dir});
  // The kernel's sizes of the records of a stopped call and its answer.
  struct seccomp_notif_sizes sizes = {};
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
    fail("SECCOMP_GET_NOTIF_SIZES");
  std::vector<char> req_buf(std::max<std::size_t>(sizes.seccomp_notif, sizeof(struct seccomp_notif)));
  std::vector<char> resp_buf(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(struct seccomp_notif_resp)));

  const int out_fd = scratch_file();
  const int err_fd = scratch_file();
  int socks[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks) != 0)
    fail("socketpair");
  std::vector<std::string> strings = argv_strings(args);
  std::vector<char *> argv = argv_of(strings);
  // The inherited environment, less the names `env` sets or removes.
  std::vector<std::string> env_strings;
  auto name_of = [](const std::string &e) { return e.substr(0, e.find('=')); };
  for (char **e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string &x : env)
      replaced = replaced || name_of(x) == name_of(*e);
    if (!replaced)
      env_strings.emplace_back(*e);
  }
  for (const std::string &x : env)
    if (x.find('=') != std::string::npos)
      env_strings.push_back(x);
  std::vector<char *> envp;
  for (std::string &e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || chdir(cwd.c_str()) != 0)
      _exit(126);
    const int listener = install_listing_filter();
    if (listener < 0 || pass_fd(socks[1], listener) < 0)
      _exit(126);
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(socks[1]);
  const int listener = pass_fd(socks[0], -1);
  close(socks[0]);
  const int child = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int count = 0;
  // Every stopped call is answered until sarn has ended (its pidfd reads).
  while (listener >= 0 && child >= 0) {
    struct pollfd p[2] = {{listener, POLLIN, 0}, {child, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      fail("poll");
    }
    if ((p[0].revents & POLLIN) != 0) {
      std::memset(req_buf.data(), 0, req_buf.size());
      auto &req = *reinterpret_cast<struct seccomp_notif *>(req_buf.data());
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0)
        continue;  // the calling thread went away
      std::memset(resp_buf.data(), 0, resp_buf.size());
      auto &resp = *reinterpret_cast<struct seccomp_notif_resp *>(resp_buf.data());
      answer(req, resp, followed, &count);
      (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
      continue;
    }
    if ((p[1].revents & POLLIN) != 0 || (p[0].revents & (POLLHUP | POLLERR)) != 0)
      break;
  }
  if (listener >= 0)
    close(listener);
  if (child >= 0)
    close(child);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    fail("waitpid");
  if (failed != nullptr)
    *failed = count;
  clitest::RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.out = slurp(out_fd);
  r.err = slurp(err_fd);
  return r;
}

#else

bool traced_run_supported() { return false; }

bool failing_listings_supported() { return false; }

clitest::RunResult run_with_failing_listings(const std::vector<std::string> &, const std::string &,
                                             const std::vector<FAILING_LISTING> &,
                                             const std::vector<std::string> &, int *) {
  return {};
}

TRACED_RESULT traced_run(const std::vector<std::string> &, const std::string &, const TRIGGER &,
                         const std::function<void()> &, unsigned) {
  return {};
}

#endif

}  // namespace hostile

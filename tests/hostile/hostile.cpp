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
#include "hostile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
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

#else

bool traced_run_supported() { return false; }

TRACED_RESULT traced_run(const std::vector<std::string> &, const std::string &, const TRIGGER &,
                         const std::function<void()> &, unsigned) {
  return {};
}

#endif

}  // namespace hostile

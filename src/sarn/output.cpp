// output.cpp: the output stage: split and join, case and slashes, and the -c
// commands; with the front end's in-place string operations.
//
// sort_matches (match_table.cpp) has sorted the stored paths by strcmp
// (unsigned bytes, so "B" before "a") before anything is formatted. Each
// entry is split into drive (non-UNIX: a letter and a colon, upper-cased),
// directory part (up to and including the last separator), name and
// extension (from the last dot of what follows the directory part), the
// parts not selected by the output letters are emptied, the rest joined; l
// (winning over u) forces the case, / or Tessel output (winning over \) the
// slashes; a Tessel line replaces the text when asked. The text is printed,
// or substituted for every "#" of the -c template, quoted for the command
// processor, within a budget of 1000 characters that counts the quotes, and
// run by /bin/sh -c, which system_shell starts itself (posix_spawn) so that
// a shell that cannot be started is told apart from a command's own exit
// status, and a command ended by SIGINT or SIGQUIT (Ctrl-C) ends the run by
// that signal (end_by_signal).
//
// Quoting (decision): UNIX, the POSIX shell's: the text in apostrophes, each
// inner apostrophe written as '\''. Non-UNIX: the text in double quotes,
// which DOS and OS/2 names cannot hold; a text that holds one anyway is
// reported ("can't quote %s for the command processor", unless -q) and its
// entry skipped.
//
// The letters and the command are the run record's, read by const
// reference; the buffers are the calls' own (a path buffer for each part
// and text, a command buffer), so the stage keeps no state between calls.
// Standard output is fully buffered (main sets a large buffer), flushed
// before every command and at the end; a fatal error leaves everything
// before it printed and nothing after it. Every buffer is a path buffer and
// no part or formatted text is longer than its stored path, which the walk
// keeps shorter than a path buffer. Linear in the total length of the
// paths. Covered by tests/sarn/output_test.cpp and tests/cli/command_test.cpp
// (the commands, the interrupt with a real child in a process group).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sarn.h"

extern char **environ;

namespace {

[[maybe_unused]] bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The one splitting routine of both flavours; `drive` is null on UNIX.
void split_parts(const char *path, char *drive, char *dir, char *name, char *ext) {
  const char *rest = path;
  if constexpr (SARN_IS_NONUNIX) {
    drive[0] = '\0';
    if (is_ascii_letter(path[0]) && path[1] == ':') {
      drive[0] = path[0];
      drive[1] = ':';
      drive[2] = '\0';
      toupper_str(drive);
      rest = path + 2;
    }
  } else {
    (void)drive;
  }
  const char *sep = std::strrchr(rest, SARN_SEPARATOR);
  if (sep != nullptr) {
    const std::size_t n = static_cast<std::size_t>(sep + 1 - rest);
    std::memcpy(dir, rest, n);
    dir[n] = '\0';
    rest = sep + 1;
  } else {
    dir[0] = '\0';
  }
  const char *dot = std::strrchr(rest, '.');
  if (dot != nullptr) {
    const std::size_t n = static_cast<std::size_t>(dot - rest);
    std::memcpy(name, rest, n);
    name[n] = '\0';
    std::strcpy(ext, dot);
  } else {
    std::strcpy(name, rest);
    ext[0] = '\0';
  }
}

// Runs `cmd` through /bin/sh -c, started with posix_spawn: SIGINT and
// SIGQUIT are ignored while the shell runs and SIGCHLD is blocked; the shell
// gets the signal dispositions and mask the program had. Returns the shell's
// wait status, or -1 when the shell cannot be started or its status cannot
// be had.
//
// A shell that cannot be started (no process left to create, no /bin/sh)
// must never pass for a command that ran: it gives -1, not an exit status a
// command could give too (127 is also "command not found"), and the run
// ends with "unable to execute command". Covered by
// tests/cli/command_test.cpp (UnableToExecuteWhenNoShellCanStart).
int system_shell(const char *cmd) {
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old_mask);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t to_default;
  sigemptyset(&to_default);
  if (old_int.sa_handler != SIG_IGN)
    sigaddset(&to_default, SIGINT);
  if (old_quit.sa_handler != SIG_IGN)
    sigaddset(&to_default, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &to_default);
  posix_spawnattr_setsigmask(&attr, &old_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char sh[] = "sh", dash_c[] = "-c", end_of_options[] = "--";
  char *argv[] = {sh, dash_c, end_of_options, const_cast<char *>(cmd), nullptr};
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) == 0) {
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) == -1 && errno == EINTR) {
    }
    if (got == -1)
      status = -1;
  }
  posix_spawnattr_destroy(&attr);

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return status;
}

// Ends the run as the user's interrupt (SIGINT) or quit (SIGQUIT) that
// ended a command asked: what was printed stays (flushed), no further
// command runs, and the process ends of the same signal, so that its own
// caller (a shell, make, xargs) sees it and stops too; a shell reports
// that as status 130 (131). Decision: the signal is raised rather than
// exit(128 + sig) taken, which a caller would take for a command's own
// status and go on; no core is dumped for SIGQUIT (the quit was the
// command's, sarn's memory holds nothing to look at). Where the signal
// cannot end the process, the status is 128 + sig all the same.
[[noreturn]] void end_by_signal(int sig) {
  std::fflush(stdout);
  if (sig == SIGQUIT) {
    const struct rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  }
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Runs the command of one entry. A text that cannot be quoted for the
// command processor is reported (unless -q) and its entry gets no command;
// a command over its budget or a shell that cannot be started ends the run,
// and so does a command ended by SIGINT or SIGQUIT (end_by_signal).
void run_command(const SARN_RUN &run, const char *path, const char *text) {
  std::string quoted;
  if (std::strchr(run.command, '#') != nullptr && !quote_for_command(text, quoted)) {
    info(run, "can't quote %s for the command processor", path);
    return;
  }
  char command_buf[SARN_COMMAND_MAX + 1];
  if (!expand_command(run.command, quoted.c_str(), command_buf))
    fatal("command too long");
  std::fflush(stdout);
  const int status = system_shell(command_buf);
  if (status == -1)
    fatal("unable to execute command %-200s", command_buf);
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT))
    end_by_signal(WTERMSIG(status));
}

}  // namespace

void tolower_str(char *s) {
  for (; *s != '\0'; ++s)
    if (*s >= 'A' && *s <= 'Z')
      *s = static_cast<char>(*s - 'A' + 'a');
}

void toupper_str(char *s) {
  for (; *s != '\0'; ++s)
    if (*s >= 'a' && *s <= 'z')
      *s = static_cast<char>(*s - 'a' + 'A');
}

void forward_slash(char *s) {
  for (; *s != '\0'; ++s)
    if (*s == '\\')
      *s = '/';
}

void backward_slash(char *s) {
  for (; *s != '\0'; ++s)
    if (*s == '/')
      *s = '\\';
}

#if SARN_NONUNIX
void splitpath(const char *path, char *drive, char *dir, char *name, char *ext) {
  split_parts(path, drive, dir, name, ext);
}

void makepath(char *out, std::size_t out_size, const char *drive, const char *dir,
              const char *name, const char *ext) {
  std::snprintf(out, out_size, "%s%s%s%s", drive, dir, name, ext);
}
#else
void splitpath(const char *path, char *dir, char *name, char *ext) {
  split_parts(path, nullptr, dir, name, ext);
}

void makepath(char *out, std::size_t out_size, const char *dir, const char *name,
              const char *ext) {
  std::snprintf(out, out_size, "%s%s%s", dir, name, ext);
}
#endif

bool quote_for_command(const char *text, std::string &out) {
  out.clear();
  if constexpr (SARN_IS_NONUNIX) {
    if (std::strchr(text, '"') != nullptr)
      return false;
    out += '"';
    out += text;
    out += '"';
  } else {
    out += '\'';
    for (const char *p = text; *p != '\0'; ++p) {
      if (*p == '\'')
        out += "'\\''";
      else
        out += *p;
    }
    out += '\'';
  }
  return true;
}

bool expand_command(const char *templ, const char *quoted, char *out) {
  const std::size_t quoted_len = std::strlen(quoted);
  std::size_t budget = SARN_COMMAND_MAX;
  std::size_t len = 0;
  for (const char *p = templ; *p != '\0'; ++p) {
    if (*p == '#') {
      if (quoted_len > budget)
        return false;
      std::memcpy(out + len, quoted, quoted_len);
      len += quoted_len;
      budget -= quoted_len;
    } else {
      if (budget == 0)
        return false;
      out[len++] = *p;
      --budget;
    }
  }
  out[len] = '\0';
  return true;
}

void format_path(const SARN_RUN &run, const char *path, char *text) {
  char part_dir[SARN_PATH_SIZE];
  char part_name[SARN_PATH_SIZE];
  char part_ext[SARN_PATH_SIZE];
#if SARN_NONUNIX
  char part_drive[3];
  splitpath(path, part_drive, part_dir, part_name, part_ext);
  if (!run.o_drive)
    part_drive[0] = '\0';
#else
  splitpath(path, part_dir, part_name, part_ext);
#endif
  if (!run.o_path)
    part_dir[0] = '\0';
  if (!run.o_name)
    part_name[0] = '\0';
  if (!run.o_ext)
    part_ext[0] = '\0';
#if SARN_NONUNIX
  makepath(text, SARN_PATH_SIZE, part_drive, part_dir, part_name, part_ext);
#else
  makepath(text, SARN_PATH_SIZE, part_dir, part_name, part_ext);
#endif
  if (run.o_lower)
    tolower_str(text);
  else if (run.o_upper)
    toupper_str(text);
  if (run.o_forwardslash || run.o_tessel)
    forward_slash(text);
  else if (run.o_backwardslash)
    backward_slash(text);
}

void process_matches(const SARN_RUN &run) {
  char entry_path[SARN_PATH_SIZE];  // the table entry being output, copied out
  char formatted[SARN_PATH_SIZE];   // its text
  for (int i = 0; i < n_filenames; ++i) {
    if (match_length(i) >= SARN_PATH_SIZE) {
      // Only a path the walk did not store can be this long.
      info(run, "path too long: %s", match_path(i).c_str());
      continue;
    }
    match_copy(i, entry_path);
    const char *path = entry_path;
    format_path(run, path, formatted);
    if (run.o_tessel) {
      switch (make_tessel_line(formatted, sizeof formatted, run.o_tesselopen)) {
      case TESSEL_QUOTE_FAILED:
        fatal("unable to create quoted filename");
      case TESSEL_TOO_LONG:
        // Decision: a link line that does not fit the formatted-text buffer
        // is reported and its entry skipped; the output goes on.
        info(run, "link line too long: %s", path);
        continue;
      default:
        break;
      }
    }
    if (run.command == nullptr) {
      std::fputs(formatted, stdout);
      std::putc('\n', stdout);
    } else {
      run_command(run, path, formatted);
    }
  }
}

void finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fatal("can't write standard output: %s", std::strerror(errno));
}

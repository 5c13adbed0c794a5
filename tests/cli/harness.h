// Command-line test harness: run a program, capture what it writes; the
// fixture trees are those of every suite.
//
// run_program() forks and execs the program directly (no shell), with
// standard output and standard error on two separate pipes and standard
// input on a third (fed from RunOptions::stdin_data, then closed). Both
// output pipes are drained with poll() while stdin is fed, so a child that
// writes megabytes to either stream cannot deadlock against the parent.
// In the child, before exec, every descriptor above 2 is closed, then the
// options are applied in this order: chdir(cwd), setrlimit() for each entry of rlimits, then (only when the
// parent is root and drop_privileges is set) setgroups(0), setgid(drop_uid),
// setuid(drop_uid), then the ignored_signals are set to SIG_IGN. A signal
// may be sent to the child's process group once a file exists
// (RunOptions::signal_number). Note for
// RLIMIT_NPROC: the count is per real uid, so a test that limits processes
// should drop to a uid of its own (drop_uid) that no other test uses.
// A child that runs longer than timeout_seconds is killed with SIGKILL
// (with its whole process group) and the result has timed_out set; the
// timeout is only a safety net against hangs, never a measure of speed.
//
// TempDir (the fixture trees), readdir_names, running_as_root and
// nobody_id come from tests/support/temp_dir.h and are named here too.
//
// Nothing here knows about a particular program except the small message
// helpers at the end, which build the "<progname>: <text>\n" lines that
// the sarn programs write on standard error.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace clitest {

using testsupport::nobody_id;
using testsupport::readdir_names;
using testsupport::running_as_root;
using testsupport::TempDir;

// What a finished child left behind.
struct RunResult {
    std::string out;       // everything written on standard output
    std::string err;       // everything written on standard error
    int status = -1;       // exit status, or -1 when killed by a signal
    int signal = 0;        // the terminating signal, or 0
    bool timed_out = false;  // killed by run_program after the timeout
};

struct RLimit {
    int resource;  // RLIMIT_NOFILE, RLIMIT_NPROC, ...
    rlim_t soft;
    rlim_t hard;
};

struct RunOptions {
    std::string cwd;               // working directory of the child; empty: inherit
    bool drop_privileges = false;  // when root: become uid/gid drop_uid before exec
    unsigned drop_uid = 65534;     // the uid and gid drop_privileges switches to
    std::vector<RLimit> rlimits;   // applied in the child before exec
    std::string stdin_data;        // written to the child's stdin, then EOF
    int timeout_seconds = 120;     // safety net: SIGKILL after this long
    // Extra environment entries "NAME=value" added to (or replacing in) the
    // inherited environment.
    std::vector<std::string> env;
    // Signals whose disposition is set to SIG_IGN in the child (an ignored
    // disposition survives exec; e.g. SIGCHLD ignored makes waitpid fail).
    std::vector<int> ignored_signals;
    // When signal_number is set: that signal is sent to the child's process
    // group (the child leads one of its own, so whatever it started gets it
    // too, as a terminal's Ctrl-C would) signal_delay_ms after the file
    // signal_when came to exist, looked for every 10 ms; at most once.
    int signal_number = 0;
    std::string signal_when;
    int signal_delay_ms = 0;
};

// RunOptions with only the working directory set.
inline RunOptions in_dir(const std::string &cwd) {
    RunOptions o;
    o.cwd = cwd;
    return o;
}

// Runs binary with args (args[0] is NOT the program name; argv[0] is set to
// binary). Throws std::runtime_error when the child cannot be started at
// all (fork or pipe failure); an exec failure shows as status 127 with a
// message on err.
RunResult run_program(const std::string &binary, const std::vector<std::string> &args,
                      const RunOptions &opt = {});

// Message helpers: "<progname>: <text>\n" lines.
inline std::string msg_line(const std::string &progname, const std::string &text) {
    return progname + ": " + text + "\n";
}
inline std::string sarn_msg(const std::string &text) { return msg_line("sarn", text); }
inline std::string cant_stat(const std::string &path, const std::string &progname = "sarn") {
    return msg_line(progname, "can't stat " + path);
}
inline std::string cant_open(const std::string &path, const std::string &why = "access denied",
                             const std::string &progname = "sarn") {
    return msg_line(progname, "can't open " + path + ": " + why);
}

// Joins lines, each followed by "\n".
std::string lines(const std::vector<std::string> &ls);

}  // namespace clitest

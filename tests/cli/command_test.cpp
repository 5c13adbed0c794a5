// -c: the template is run through /bin/sh once per entry, each "#"
// replaced by the formatted text quoted for the POSIX shell ('...', each
// inner apostrophe written '\''). The expansion is limited to 1000
// characters, quotes included ("command too long", status 1, earlier
// entries' commands have run, later ones do not). The command's own status
// is ignored. When the shell cannot be started the run ends with "unable
// to execute command %-200s" (the command padded to 200, never cut).
#include "sarn_cli.h"

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace clitest;

namespace {

// printf's format is in apostrophes, so the template itself holds quotes.
const std::string print_arg = "printf '%s\\n' #";

std::string padded_200(const std::string &cmd) {
    return cmd.size() >= 200 ? cmd : cmd + std::string(200 - cmd.size(), ' ');
}

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Command, RunsPerEntry) {
    TempDir d;
    d.file("a", "content of a\n");
    d.file("b");
    d.dir("dd");
    d.file("dd/x.c");
    struct Row {
        std::vector<std::string> args;
        Expected e;
    };
    const std::vector<Row> rows = {
        {{"-c", "echo hi", "a", "b"}, {"hi\nhi\n", "", 0}},  // no "#": the same command each time
        {{"-c", "printf '<%s|%s>\\n' # #", "a", "b"}, {"<a|a>\n<b|b>\n", "", 0}},
        {{"-c", "", "a", "b"}, {"", "", 0}},  // an empty command, run and silent
        {{"-c", print_arg + "; exit 3", "a", "b"}, {"a\nb\n", "", 0}},  // status ignored
        {{"-c", "echo err >&2", "a"}, {"", "err\n", 0}},
        {{"-c", "cat #", "a"}, {"content of a\n", "", 0}},  // runs in sarn's directory
        {{"-o", "n", "-c", print_arg, "dd/x.c"}, {"x\n", "", 0}},  // the formatted text
        {{"-o", "pneu", "-c", print_arg, "dd/x.c"}, {"DD/X.C\n", "", 0}},
        {{"-o", "l", "-c", "printf '[%s]\\n' #", "a"}, {"[]\n", "", 0}},  // empty text: ''
        {{"-s", "-c", print_arg, "b", "a"}, {"a\nb\n", "", 0}},
        {{"-r", "-t", "f", "-c", print_arg, "dd"}, {"dd/x.c\n", "", 0}},
        {{"-c", print_arg, "missing", "a"}, {"a\n", cant_stat("missing"), 0}},
        // With Tessel output "#" stands for the link line.
        {{"-o", "pnev", "-c", print_arg, "dd/x.c"}, {"/*...vdd\\47\\x\\46\\c:0:*/\n", "", 0}},
    };
    for (const auto &row : rows) check(d, row.args, row.e);
}

// The exact quoted word: inside double quotes the shell keeps apostrophes
// and backslashes as they are, so the quoting itself is printed.
TEST(Command, QuotingIsPosixShell) {
    TempDir d;
    struct Row {
        std::string name, quoted;
    };
    const std::vector<Row> rows = {
        {"a", "'a'"},
        {"it's", "'it'\\''s'"},
        {"a b", "'a b'"},
        {"'", "''\\'''"},
        {"x''y", "'x'\\'''\\''y'"},
    };
    for (const auto &r : rows) {
        d.file(r.name);
        check(d, {"-c", "printf '%s\\n' \"#\"", "--", r.name}, {r.quoted + "\n", "", 0});
    }
}

// Any name reaches the command as one literal word: no expansion, no word
// splitting, no second substitution of a "#" inside the name.
TEST(Command, NamesReachTheCommandAsOneWord) {
    std::string every;
    for (int c = 1; c < 256; ++c)
        if (c != '/') every += static_cast<char>(c);
    const std::vector<std::string> names = {
        "a b", "it's", "new\nline", "-lead", "\x80\xff", "tab\there", "back\\slash", "*",
        "$(echo x)", "`echo x`", "$HOME", "\"q\"", "a#b", "#", " lead", "trail ", "'", "''",
        "a;b", "a|b", "a&b", "(x)", "!x", "~", every,
    };
    for (const auto &n : names) {
        TempDir d;
        d.file("other");  // a "*" that the shell expanded would show it
        d.file(n);
        check(d, {"-c", "printf '%s\\0' #", "--", n}, {n + std::string(1, '\0'), "", 0});
    }
}

// The 1000-character budget of the expansion, the quotes included.
TEST(Command, TooLong) {
    TempDir d;
    d.file("a");
    d.file("bb");
    const Expected too_long = {"", sarn_msg("command too long"), 1};
    // Without "#": 1000 characters run, 1001 do not.
    const std::string echo = "printf x";
    check(d, {"-c", echo + std::string(1000 - echo.size(), ' '), "a", "bb"}, {"xx", "", 0});
    check(d, {"-c", echo + std::string(1001 - echo.size(), ' '), "a", "bb"}, too_long);
    check(d, {"-c", std::string(1001, ':'), "a"}, too_long);
    check(d, {"-q", "-c", std::string(1001, ':'), "a"}, too_long);  // fatal: never hidden
    // With "#": the quoted text counts, quotes and '\'' included.
    struct Row {
        std::string name, quoted;
    };
    const std::vector<Row> rows = {
        {"a", "'a'"}, {"it's", "'it'\\''s'"}, {"'", "''\\'''"}, {"a b", "'a b'"},
    };
    for (const auto &r : rows) {
        if (r.name != "a") d.file(r.name);
        size_t fixed = print_arg.size() - 1 + r.quoted.size();  // "#" replaced
        check(d, {"-c", print_arg + std::string(1000 - fixed, ' '), r.name}, {r.name + "\n", "", 0});
        check(d, {"-c", print_arg + std::string(1001 - fixed, ' '), r.name}, too_long);
    }
    // A template that fits for "a" (3 quoted characters) but not for "bb"
    // (4): the command for a runs, the run ends at bb, the last a never runs.
    size_t fixed_a = print_arg.size() - 1 + 3;
    check(d, {"-c", print_arg + std::string(1000 - fixed_a, ' '), "a", "bb", "a"},
          {"a\n", sarn_msg("command too long"), 1});
    // A "#" that does not fit with less budget left than its text.
    check(d, {"-c", "true" + std::string(994, ' ') + "#", "a"}, too_long);
    check(d, {"-c", "true" + std::string(993, ' ') + "#", "a"}, {"", "", 0});
}

// An ignored SIGCHLD survives exec; under it the shell's status cannot be
// collected although the command ran, which once ended such runs with
// "unable to execute command" (main sets SIGCHLD back to its default).
// The commands must run and the run succeed all the same.
TEST(Command, IgnoredSigchldInheritedDoesNotBreakCommands) {
    TempDir d;
    d.file("a");
    d.file("b");
    RunOptions o;
    o.ignored_signals.push_back(SIGCHLD);
    check(d, {"-c", print_arg, "a", "b"}, {"a\nb\n", "", 0}, o);
}

// When the shell cannot be started at all (no process may be created) the
// command was not run: that must end the run, not pass as success. (The C
// library's system(), through which commands once ran, reports this case as
// a shell exit status of 127, not as -1, and such runs ended with status 0.)
// The process limit is per real uid, so the run drops to a uid of
// its own when the tests run as root; a normal user's limit of 1 is below
// the processes the user already has.
TEST(Command, UnableToExecuteWhenNoShellCanStart) {
    TempDir d;
    d.file("a");
    d.file("b");
    RunOptions o;
    o.drop_privileges = true;
    o.drop_uid = 64999;
    o.rlimits.push_back({RLIMIT_NPROC, 1, 1});
    // LeakSanitizer needs a thread of its own at exit, which this limit
    // forbids; the sanitizer builds check leaks everywhere else.
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    check(d, {"-c", print_arg, "a", "b"},
          {"", sarn_msg("unable to execute command " + padded_200("printf '%s\\n' 'a'")), 1}, o);
    // A command longer than 200 characters is written whole.
    std::string longcmd = "true " + std::string(300, 'y');
    check(d, {"-c", longcmd, "a", "b"}, {"", sarn_msg("unable to execute command " + longcmd), 1}, o);
}

// Ctrl-C while the commands run: the terminal sends SIGINT (or SIGQUIT) to
// the whole foreground process group, sarn and the command alike. A command
// ended by it ends sarn by the same signal (a shell's 130 or 131): no
// further command runs, and what came before stays. A command that catches
// the signal and exits on its own is a command's result, and the run goes
// on. Each command appends its entry to a trace file; the first one alone
// makes the file the signal waits for and then sleeps, so a run that went on
// after the signal shows in the trace, not in a timeout.
TEST(Command, InterruptEndsTheRun) {
    const std::string first_sleeps = "if [ ! -e started ]; then : > started; sleep 2; fi";
    struct Row {
        int sig;
        std::string body;  // what the command does, with "#" its entry
        std::string trace;
        int signal, status;  // sarn's end
    };
    const std::vector<Row> rows = {
        {SIGINT, first_sleeps, "a\n", SIGINT, -1},
        {SIGQUIT, first_sleeps, "a\n", SIGQUIT, -1},
        // sh -c runs the trap once sleep has died of the signal.
        {SIGINT, "trap 'exit 0' INT; " + first_sleeps, "a\nb\nc\nd\ne\n", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.sig)) + " with " + row.body);
        TempDir d;
        for (const char *n : {"a", "b", "c", "d", "e"}) d.file(n);
        RunOptions o;
        o.signal_number = row.sig;
        o.signal_when = d / "started";
        o.signal_delay_ms = 300;
        const std::string cmd = "printf '%s\\n' # >> trace; printf 'ran %s\\n' #; " + row.body;
        const RunResult r = sarn_in(d, {"-c", cmd, "missing", "a", "b", "c", "d", "e"}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, row.signal);
        EXPECT_EQ(r.status, row.status);
        std::string ran;
        for (char c = 'a'; c < 'a' + static_cast<char>(row.trace.size() / 2); ++c) ran += std::string("ran ") + c + "\n";
        EXPECT_EQ(r.out, ran);
        EXPECT_EQ(r.err, cant_stat("missing"));
        EXPECT_EQ(file_text(d / "trace"), row.trace);
    }
}

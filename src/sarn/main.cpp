// main.cpp: the run of sarn, one straight pass through five phases.
//
//   1. Options   options.cpp  parse_options reads argv into the run record
//                             (SARN_RUN), which the later phases read;
//                glob.cpp     -N/-X/-Y globs are translated as they are met;
//                report.cpp   usage/fatal end the run with status 1.
//   2. Patterns  options.cpp  compile_patterns: the record's match, file
//                             exclusion and directory exclusion patterns, in
//                             that order (the record owns the handles).
//   3. Walk      walk.cpp     walk_filespec/process_filespec per filespec:
//                             stat, kind, exclusion, selection, -r descent
//                             (UNIX: walk_emit.cpp and its files) over dirt
//                             (src/dirt/dirt_unix.cpp or the non-UNIX back
//                             ends); fills the match table.
//   4. Sort      match_table.cpp  sort_matches, with -s, by strcmp.
//   5. Output    output.cpp   process_matches: split, select parts, case,
//                tessel.cpp   slashes, Tessel lines, print or run -c.
// flavour.h holds the differences between the UNIX program (sarn) and the
// non-UNIX ones (sarn-dos, sarn-os2); sarn.h is the interface between the
// files. Messages: "sarn: <text>" on standard error; exit status 0 after a
// complete run, 1 after usage or a fatal error; a -c command ended by
// SIGINT or SIGQUIT ends sarn by the same signal (output.cpp).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "sarn.h"
#include "walk_plan.h"

int main(int argc, char **argv) {
  // One write per many lines; flushed before each command and at the end.
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  // SIGCHLD must not be ignored, or the shell of a -c command cannot be
  // waited for: an ignored SIGCHLD survives exec, and under it the shell's
  // status is lost although the command ran, which would end the run with
  // "unable to execute command". With the default disposition that message
  // is kept for a shell that truly cannot be started (output.cpp). Covered
  // by tests/cli/command_test.cpp (IgnoredSigchldInheritedDoesNotBreakCommands).
  std::signal(SIGCHLD, SIG_DFL);

  // An allocation that fails in a phase ends the run like any other failure
  // of memory (the walk acts on its own before its threads could see this).
  try {
    SARN_RUN run = parse_options(argc, argv);
    compile_patterns(run);
    if constexpr (!SARN_IS_NONUNIX) {
      const WALK_THREAD_COUNT count = walk_thread_count(std::getenv("SARN_THREADS"));
      walk_threads = count.threads;
      walk_threads_io = count.threads_io;
    }
    for (int i = run.first_filespec; i < argc; ++i)
      walk_filespec(run, argv[i]);
    walk_finish();
    if (run.sort)
      sort_matches();
    process_matches(run);
    finish_output();
  } catch (const std::bad_alloc &) {
    fatal("out of memory");
  }
  return 0;
}

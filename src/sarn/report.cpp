// report.cpp: the front end's three ways of reporting: usage, fatal and info.
//
// Every message is written as "sarn: <text>\n" on standard error, with the
// fixed name progname. The line is formatted on the stack when it fits 512
// bytes, so that "out of memory" is said without memory, else into a buffer
// sized to it (vsnprintf measures first), so a message built from a long
// path or command is never cut; "unable to execute command %-200s" pads to at least 200
// characters and keeps the whole command. The line goes out in one write.
// fatal flushes standard output before it writes, so everything printed for
// the entries before the failure is out, and nothing after it; info writes
// nothing under -q, for every caller: it takes the run record and reads
// its quiet itself (decision: the record, not a setting of report.cpp's
// made from it, so that no state outside the record says -q and a test
// of -q builds a record instead of setting and restoring a global; every
// caller of info has the record already). Covered by
// tests/sarn/options_test.cpp (usage texts, exit statuses) and
// tests/sarn/report_test.cpp (long messages).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "sarn.h"

const char *const progname = "sarn";

namespace {

// Formats the message and writes "sarn: <text>\n" in one write. A line that
// fits SHORT_LINE bytes is built on the stack, so that a run with no memory
// left can still say "out of memory"; a longer one in a buffer sized to it.
constexpr std::size_t SHORT_LINE = 512;

void write_message(const char *fmt, va_list ap) {
  char line[SHORT_LINE];
  const int head = std::snprintf(line, sizeof line, "%s: ", progname);
  va_list measure;
  va_copy(measure, ap);
  int n = std::vsnprintf(line + head, sizeof line - static_cast<std::size_t>(head), fmt, measure);
  va_end(measure);
  if (n < 0) {
    // An encoding error: the format itself is better than nothing.
    n = std::snprintf(line + head, sizeof line - static_cast<std::size_t>(head), "%s", fmt);
    if (n < 0)
      n = 0;
  }
  const std::size_t len = static_cast<std::size_t>(head) + static_cast<std::size_t>(n);
  if (len + 1 < sizeof line) {
    line[len] = '\n';
    std::fwrite(line, 1, len + 1, stderr);
    return;
  }
  std::string text(len + 2, '\0');
  std::memcpy(text.data(), line, static_cast<std::size_t>(head));
  std::vsnprintf(text.data() + head, text.size() - static_cast<std::size_t>(head), fmt, ap);
  text[len] = '\n';
  std::fwrite(text.data(), 1, len + 1, stderr);
}

}  // namespace

void usage() {
  std::fflush(stdout);
  std::span<const char *const> lines;
  if constexpr (SARN_IS_NONUNIX)
    lines = SARN_USAGE_NONUNIX;
  else
    lines = SARN_USAGE_UNIX;
  std::string text;
  bool first = true;
  for (const char *line : lines) {
    if (first) {
      // The first line names the program: "usage: %s [-n ere|...".
      std::string head = line;
      const auto at = head.find("%s");
      head.replace(at, 2, progname);
      text += head;
      first = false;
    } else {
      text += line;
    }
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::exit(1);
}

void fatal(const char *fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  write_message(fmt, ap);
  va_end(ap);
  std::exit(1);
}

void info(const SARN_RUN &run, const char *fmt, ...) {
  // -q hides every message that does not end the run, here for every
  // caller (a job's run only skips recording the text, to save memory).
  if (run.quiet)
    return;
  // Keep the order of standard output and standard error where both go to
  // one place (a terminal, or 2>&1): what was printed before comes first.
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  write_message(fmt, ap);
  va_end(ap);
}

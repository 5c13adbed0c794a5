// report.cpp: the front end's three ways of reporting: usage, fatal and info.
//
// Every message is written as "sarn: <text>\n" on standard error, with the
// fixed name progname. The text is formatted into a buffer sized to it
// (vsnprintf measures first), so a message built from a long path or command
// is never cut; "unable to execute command %-200s" pads to at least 200
// characters and keeps the whole command. The line goes out in one write.
// fatal flushes standard output before it writes, so everything printed for
// the entries before the failure is out, and nothing after it. Covered by
// tests/sarn/options_test.cpp (usage texts, exit statuses) and
// tests/sarn/report_test.cpp (long messages).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "sarn.h"

const char *const progname = "sarn";

namespace {

std::string format_message(const char *fmt, va_list ap) {
  va_list measure;
  va_copy(measure, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (n < 0)
    return fmt;  // an encoding error: the format itself is better than nothing
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, ap);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void write_message(const std::string &text) {
  std::string line;
  line.reserve(text.size() + 8);
  line += progname;
  line += ": ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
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
  va_list ap;
  va_start(ap, fmt);
  std::string text = format_message(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
  write_message(text);
  std::exit(1);
}

void info(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = format_message(fmt, ap);
  va_end(ap);
  // Keep the order of standard output and standard error where both go to
  // one place (a terminal, or 2>&1): what was printed before comes first.
  std::fflush(stdout);
  write_message(text);
}

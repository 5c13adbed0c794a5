// report_double.cpp: see report_double.h.
#include "report_double.h"

#include <cstdarg>
#include <cstdio>

#include "sarn.h"

const char *const progname = "sarn";
std::string last_info;

namespace {

std::string format_message(const char *fmt, va_list ap) {
  va_list measure;
  // vsnprintf uses up the list it reads, so the measuring pass gets a copy and ap stays fresh for
  // the writing pass.
  va_copy(measure, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (n < 0)
    return fmt;
  // The extra byte takes vsnprintf's terminator: "%d" with 42 gives n = 2, three bytes here, then
  // two after the resize.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, ap);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

void usage() { throw RUN_ENDED{true, ""}; }

void fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = format_message(fmt, ap);
  va_end(ap);
  throw RUN_ENDED{false, text};
}

void info(const SARN_RUN &run, const char *fmt, ...) {
  // Returning here leaves last_info with any earlier call's text.
  if (run.quiet)
    return;  // -q, as the real info applies it
  va_list ap;
  va_start(ap, fmt);
  last_info = format_message(fmt, ap);
  va_end(ap);
}

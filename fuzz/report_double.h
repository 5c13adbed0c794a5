// report_double.h: the front end's reporting functions as the fuzz targets
// link them (report_double.cpp in place of src/sarn/report.cpp).
//
// In the program, usage() and fatal() end the process with status 1, which a
// fuzz target must not do: libFuzzer would take every badly formed command
// line for a crash. Here both throw a RUN_ENDED instead, so the code paths
// that end the run (a lone "-", an option without its value, a badly formed
// glob, a refused pattern, a quoting budget exhausted) are fuzzed too, and the
// target catches it where main would have ended. info() applies -q and formats its
// message like the real one (sized to the message) and keeps only the last one.
#ifndef SARN_FUZZ_REPORT_DOUBLE_H
#define SARN_FUZZ_REPORT_DOUBLE_H

#include <string>

struct RUN_ENDED {
  bool by_usage;        // usage(), or fatal()
  std::string message;  // the text of fatal, without "sarn: "
};

extern std::string last_info;  // the text of the last info() call

#endif

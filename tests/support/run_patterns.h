// run_patterns.h: a run record's pattern texts set and compiled as main
// does, for the front end's suites that build records by hand.
#pragma once

#include <optional>
#include <string>

#include "sarn.h"

// Gives `run` the pattern texts (null: none) and compiles them
// (compile_patterns: fatal for a refused one); handles compiled before are
// discarded.
inline void set_patterns(SARN_RUN &run, const char *name, const char *exclude, const char *exclude_dir) {
  const auto text = [](const char *t) { return t == nullptr ? std::optional<std::string>() : std::string(t); };
  run.name_text = text(name);
  run.exclude_text = text(exclude);
  run.exclude_dir_text = text(exclude_dir);
  compile_patterns(run);
}

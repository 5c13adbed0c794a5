// walk_tree.h: the fixture of the front end's walk tests, in either flavour
// (tests/sarn, tests/sarn_nonunix, and the walk's other suites).
//
// walk_filespecs walks filespecs into an empty match table as main does
// (walk_finish included), by a given run record, and gives the table in the
// order the walk filled it, with what the walk wrote on standard error.
// WalkTreeTest gives each test a tree of its own (temp_dir.h) and a fresh
// run record (`run`: the options of a run without any, no pattern), and
// empties the match table before and after it, as main finds it at the
// start of a run. Header-only: each flavour compiles it against its own
// sarn.h.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_patterns.h"
#include "sarn.h"
#include "temp_dir.h"

struct WALKED {
  std::vector<std::string> table;
  std::string messages;
};

// The match table and the messages of a walk of `filespecs` by the run's
// options and patterns; the table is left empty.
inline WALKED walk_filespecs(const SARN_RUN &run, const std::vector<std::string> &filespecs) {
  WALKED w;
  clear_filenames();
  testing::internal::CaptureStderr();
  for (const std::string &f : filespecs)
    walk_filespec(run, f.c_str());
  walk_finish();
  w.messages = testing::internal::GetCapturedStderr();
  w.table = match_paths();
  clear_filenames();
  return w;
}

class WalkTreeTest : public ::testing::Test {
protected:
  // `prefix` names the tree under /tmp (temp_dir.h).
  explicit WalkTreeTest(const std::string &prefix) : tree(prefix) {}

  void SetUp() override { clear_filenames(); }
  void TearDown() override { clear_filenames(); }

  // The match table after a walk of `filespec` alone by `run`, and its
  // messages in *messages when asked.
  std::vector<std::string> walk_table(const std::string &filespec, std::string *messages = nullptr) const {
    WALKED w = walk_filespecs(run, {filespec});
    if (messages != nullptr)
      *messages = w.messages;
    return w.table;
  }

  testsupport::TempDir tree;
  const std::string root = tree.path();
  SARN_RUN run;  // this test's own, fresh for each
};

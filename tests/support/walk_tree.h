// walk_tree.h: the fixture of the front end's walk tests, in either flavour
// (tests/sarn, tests/sarn_nonunix, and the walk's other suites).
//
// walk_filespecs walks filespecs into an empty match table as main does
// (walk_finish included) and gives the table in the order the walk filled
// it, with what the walk wrote on standard error. WalkTreeTest gives each
// test a tree of its own (temp_dir.h) and resets the options, the patterns
// and the match table before and after it, as main finds them at the start
// of a run. Header-only: each flavour compiles it against its own sarn.h.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarn.h"
#include "temp_dir.h"

struct WALKED {
  std::vector<std::string> table;
  std::string messages;
};

// The match table and the messages of a walk of `filespecs` with the
// options and patterns set now; the table is left empty.
inline WALKED walk_filespecs(const std::vector<std::string> &filespecs) {
  WALKED w;
  clear_filenames();
  testing::internal::CaptureStderr();
  for (const std::string &f : filespecs)
    walk_filespec(f.c_str());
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

  void SetUp() override {
    reset_options();
    clear_filenames();
  }
  void TearDown() override {
    clear_filenames();
    discard_patterns();
    reset_options();
  }

  // The match table after a walk of `filespec` alone, and its messages in
  // *messages when asked.
  static std::vector<std::string> walk_table(const std::string &filespec, std::string *messages = nullptr) {
    WALKED w = walk_filespecs({filespec});
    if (messages != nullptr)
      *messages = w.messages;
    return w.table;
  }

  testsupport::TempDir tree;
  const std::string root = tree.path();
};

// walk_tree.h: the fixture of the front end's walk tests, in either flavour
// (tests/sarn, tests/sarn_nonunix, and the walk's other suites).
//
// WalkTreeTest gives each test a tree of its own (temp_dir.h) and resets the
// options, the patterns and the match table before and after it, as main
// finds them at the start of a run; walk_table walks one filespec into an
// empty match table and gives the table in the order the walk filled it,
// with what the walk wrote on standard error. Header-only: each flavour
// compiles it against its own sarn.h.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarn.h"
#include "temp_dir.h"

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
    clear_filenames();
    testing::internal::CaptureStderr();
    walk_filespec(filespec.c_str());
    const std::string written = testing::internal::GetCapturedStderr();
    if (messages != nullptr)
      *messages = written;
    return match_paths();
  }

  testsupport::TempDir tree;
  const std::string root = tree.path();
};

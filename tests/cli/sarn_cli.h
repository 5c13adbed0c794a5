// Shared pieces of the sarn command-line tests: running the UNIX program
// in a fixture directory, the usage text, comparing a run with a table row,
// and a reference pre-order listing for fixtures whose directories hold
// several entries (the program lists names in readdir order, so expected
// outputs for such trees are computed from readdir, not written out).
#pragma once

#include "harness.h"
#include "usage_texts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <string>
#include <vector>

namespace clitest {

inline const std::string sarn_binary = SARN_BINARY;

inline RunResult sarn(const std::vector<std::string> &args, const RunOptions &opt = {}) {
    return run_program(sarn_binary, args, opt);
}

// Runs sarn with the fixture directory as its working directory (unless
// opt names another one).
inline RunResult sarn_in(const TempDir &d, const std::vector<std::string> &args,
                         RunOptions opt = {}) {
    if (opt.cwd.empty()) opt.cwd = d.path();
    return run_program(sarn_binary, args, opt);
}

// What one run is expected to leave behind.
struct Expected {
    std::string out;
    std::string err;
    int status = 0;
};

// A printable form of an argument vector for failure messages.
inline std::string show_args(const std::vector<std::string> &args) {
    std::string s = "sarn";
    for (const auto &a : args) {
        s += " '";
        for (unsigned char c : a) {
            if (c >= 32 && c < 127) {
                s += static_cast<char>(c);
            } else {
                char b[8];
                snprintf(b, sizeof b, "\\x%02x", c);
                s += b;
            }
        }
        s += "'";
    }
    return s;
}

// Compares everything a run left with the expectation; never timed out.
inline void expect_run(const RunResult &r, const Expected &e) {
    EXPECT_FALSE(r.timed_out) << "the run was killed after its safety timeout";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.status, e.status);
}

inline void check(const TempDir &d, const std::vector<std::string> &args, const Expected &e,
                  RunOptions opt = {}) {
    SCOPED_TRACE(show_args(args));
    expect_run(sarn_in(d, args, std::move(opt)), e);
}

// Splits output into lines (each must end in "\n"); a missing final newline
// shows as a last element without one so that it cannot go unnoticed.
inline std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> v;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) {
            v.push_back(s.substr(start) + "<no newline>");
            break;
        }
        v.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return v;
}

// Empty when the texts are equal, else the first line where they differ.
inline std::string first_difference(const std::string &got, const std::string &want) {
    if (got == want)
        return "";
    const std::vector<std::string> g = split_lines(got), w = split_lines(want);
    std::size_t i = 0;
    while (i < g.size() && i < w.size() && g[i] == w[i])
        ++i;
    return "line " + std::to_string(i + 1) + " of " + std::to_string(g.size()) + " (" +
           std::to_string(w.size()) + " wanted): got \"" + (i < g.size() ? g[i] : "<end>") + "\", wanted \"" +
           (i < w.size() ? w[i] : "<end>") + "\"";
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The child path rule of the walk: a "/" is added unless the directory path
// already ends in "/" or "\".
inline std::string join_child(const std::string &dir, const std::string &name) {
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + name;
    return dir + "/" + name;
}

// Reference pre-order listing of everything below the directory `path`
// (as sarn -r would name it), taking names in readdir order; `path` itself is
// included first. `cwd` is the directory that relative paths start from.
// Symbolic links are not followed: use it on trees without links to
// directories.
inline void preorder_into(const std::string &cwd, const std::string &path,
                          std::vector<std::string> &out) {
    out.push_back(path);
    std::string real = path[0] == '/' ? path : cwd + "/" + path;
    struct stat st;
    if (lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    for (const auto &n : readdir_names(real)) preorder_into(cwd, join_child(path, n), out);
}

inline std::vector<std::string> preorder(const std::string &cwd, const std::string &path) {
    std::vector<std::string> v;
    preorder_into(cwd, path, v);
    return v;
}
inline std::vector<std::string> preorder(const TempDir &d, const std::string &path) {
    return preorder(d.path(), path);
}

}  // namespace clitest

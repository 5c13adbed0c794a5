// dirt.h: directory traversal, one listing at a time.
//
//   int err;
//   DIRT *d = dirt_open("src", &err);        // null, with err set, on failure
//   for (const char *name; (name = dirt_next(d)) != nullptr;)
//     ...;                                   // name is valid until the next call
//   if (dirt_failure(d) != DIRT_ERR_OK) ...  // the listing failed, not ended
//   dirt_close(d);
//
// Contract every back end keeps:
//  1. After a null dirt_open, err holds a code from 1 to 6.
//  2. Names come in the platform's order, unsorted and unfiltered; "." and
//     ".." are included wherever the platform lists them.
//  3. A returned name stays valid until the next dirt_next or dirt_close on
//     the same handle.
//  4. Any number of handles may be open at once, each with its own position.
//     (UNIX: once its listing has been read, one handle may serve
//     dirt_open_at, dirt_open_steps and dirt_stat_at in several threads
//     at once.)
//  5. A name is a bare entry name; the caller builds the entry's path.
// A failure while reading ends the listing too (dirt_next returns null), and
// dirt_failure then tells it from the end; an open that could not have its
// memory fails with DIRT_ERR_MEMORY, and a listing that opened is read to
// its end without asking for more. The module prints nothing and keeps no
// state outside its handles.
#ifndef SARN_DIRT_H
#define SARN_DIRT_H

#include <sys/stat.h>

struct DIRT;

constexpr int DIRT_ERR_OK = 0;
constexpr int DIRT_ERR_GENERAL = 1;    // "general error"
constexpr int DIRT_ERR_MEMORY = 2;     // "out of memory"
constexpr int DIRT_ERR_NOT_FOUND = 3;  // "not found"
constexpr int DIRT_ERR_NOT_DIR = 4;    // "not a directory"
constexpr int DIRT_ERR_ACCESS = 5;     // "access denied"
constexpr int DIRT_ERR_RESOURCE = 6;   // "out of resource"

DIRT *dirt_open(const char *path, int *err);
const char *dirt_next(DIRT *handle);
// How the listing ended, once dirt_next has returned null: DIRT_ERR_OK at
// its end, else the code of the failure that cut it short (the codes of
// dirt_open; UNIX keeps the system's errno in the handle and gives its code,
// an input/output error is DIRT_ERR_GENERAL; a directory removed while open
// has come to its end). DIRT_ERR_OK while it is read.
// The DOS and OS/2 back ends end a listing at any failure of find-next as at
// its end, and always give DIRT_ERR_OK.
int dirt_failure(const DIRT *handle);
void dirt_close(DIRT *handle);
const char *dirt_error(int code);

// ---- UNIX back end only (dirt_unix.cpp) -----------------------------------
// The DOS and OS/2 back ends do not define these; the front end calls them
// only in its UNIX flavour. They let a walk work relative to an open listing
// instead of by path, and take an entry's kind from the listing itself.

// Opens `name` relative to the open listing `parent` as a directory listing,
// rather than by path: an entry of the parent, or a relative path below it
// (resolved in one lookup, as dirt_open would resolve it from there). Same
// handle, same codes and same contract as dirt_open on the whole path.
DIRT *dirt_open_at(DIRT *parent, const char *name, int *err);

// Ends the handle's listing unread: dirt_next returns null from now on, and
// the listing's buffer is let go; the handle stays open for dirt_open_at,
// dirt_open_steps and dirt_stat_at (a directory held only to open below it).
void dirt_end_listing(DIRT *handle);

// Opens the directory `path` relative to the open listing `from` (null: the
// working directory; an absolute path starts at "/"), one component at a
// time: each lookup is made in the directory the one before reached, as a
// chain of dirt_open_at would make it, so that no single resolution crosses
// more than one symbolic link. Where a path crosses more links than the
// system lets one resolution cross, this gives the answer of the walk that
// reached the directory step by step (dirt_open would fail). The
// directories passed through are opened only as places (no listing, where
// the system allows that) and closed again. Same handle, codes and
// contract as dirt_open; a component that fails gives its code.
DIRT *dirt_open_steps(DIRT *from, const char *path, int *err);

// The kind that the listing gives for the name dirt_next returned last, as
// the S_IFMT bits of a status (S_IFREG, S_IFDIR, S_IFCHR, S_IFBLK, S_IFIFO,
// S_IFSOCK), or 0 when only a status call can tell: a symbolic link (a
// status follows it), a type the file system leaves unknown, or any other
// value. Only valid while that name is.
unsigned dirt_kind(const DIRT *handle);

// The inode number that the listing gives for the name dirt_next returned
// last (d_ino). Only valid while that name is.
ino_t dirt_ino(const DIRT *handle);

// Opens `path` relative to the open listing `parent` as dirt_open_at does,
// but only where its resolution stays on the parent's mount (Linux's
// openat2 with RESOLVE_NO_XDEV: no mount point crossed, bind mounts
// included). Null with DIRT_ERR_OK stored where it would leave the mount,
// fails for any other reason, or the system cannot tell: the caller then
// opens it with dirt_open_at, whose answer stands; DIRT_ERR_MEMORY where
// the handle could not have its memory.
DIRT *dirt_open_within(DIRT *parent, const char *path, int *err);

// Whether the listing's file system is one whose listings give each entry's
// own inode number, as its status would (ext2/3/4, XFS, tmpfs); false for
// any other and where the system cannot tell. Asks the system each time.
bool dirt_lists_status_inodes(const DIRT *handle);

// The kind of a listing's type value (d_type), as dirt_kind gives it.
unsigned dirt_kind_of_type(unsigned char d_type);

// Whether the entries of the listing's directory can be reached, that is
// whether the directory may be searched: a status call on an entry of a
// directory that can be read but not searched fails, so an entry's listed
// kind stands for its status only when this is true. Asked of the system
// the first time (not when the directory is opened, so that a change of its
// permissions while it is open shows), and known without asking after
// dirt_stat or a successful dirt_stat_at on the handle.
bool dirt_searchable(DIRT *handle);

// The status of the entry `name` of the listing, following symbolic links:
// what stat gives on the entry's path, asked relative to the open directory.
// 0 with *st filled, or -1.
int dirt_stat_at(DIRT *handle, const char *name, struct stat *st);

// The status of the listing's own directory, 0 with *st filled, or -1. It
// is read as the directory's entry "." where the directory may be searched,
// so that the one call also answers dirt_searchable; where it may not, a
// second call reads it from the open directory itself.
int dirt_stat(DIRT *handle, struct stat *st);

// The status of the listing's own directory read from the open directory
// itself (no lookup), 0 with *st filled, or -1. Where the system has statx,
// it is asked not to synchronise with a remote server (AT_STATX_DONT_SYNC),
// and *st holds the kind and permission bits, owner, group, device and
// inode number, the rest zero; elsewhere it is fstat's whole status. When `euid` (the process's
// effective user id, which the caller knows) owns the directory and the
// owner may search it, that is known at once; otherwise dirt_searchable
// asks the system when it is needed. Cheaper than dirt_stat where the
// directories are the caller's own.
int dirt_fstat(DIRT *handle, struct stat *st, uid_t euid);

#endif

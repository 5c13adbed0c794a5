// walk_sched.h: where the UNIX walk's jobs wait to be begun (walk_sched.cpp):
// a lane per thread, the jobs its runs made, which its owner takes from the
// top (going on in the subtree it just listed) and idle threads take from
// the lane whose top comes first in the walk's order (the rest of a subtree
// there, or the job nearest the emitter); and the records'
// ends, each freed by the thread that ran it.
#ifndef SARN_WALK_SCHED_H
#define SARN_WALK_SCHED_H

#include <vector>

struct POOL_JOB;

// The calling thread's lane: 0 for the emitter (and any thread that is no
// worker), a worker's own from its start.
extern thread_local int sched_lane;

// Sets how what a run made and records are freed (once, before anything
// is queued).
void sched_set_destroy(void (*clear)(POOL_JOB *job), void (*destroy)(POOL_JOB *job));
// Makes lane `lane` ready for a thread that runs from now on (its record
// is made once and kept); false for want of memory.
bool sched_open_lane(int lane);
// The lane's thread has left: records it ran are freed by whoever lets go
// of them last.
void sched_close_lane(int lane);
// Whether the lane's thread sleeps (records it ran are then freed by whoever
// lets go of them last, not handed back to it).
void sched_set_idle(int lane, bool idle);

// Queues the jobs made by one run (in the walk's order) in the caller's
// lane, each with a reference of the lane's: all or, for want of memory,
// none (then they stay pending, for the emitter to run when it reaches
// them). Returns how many were queued.
int sched_push(const std::vector<POOL_JOB *> &made);
// Claims the top pending job of the caller's own lane: the first child of
// the job it ran last, or the next of its subtree. Null when there is none.
POOL_JOB *sched_pop_own();
// What a thread with nothing of its own takes (sched_steal): of the lane
// whose top comes first in the walk's order (read without the lanes'
// locks: by a rank of the key's first levels), the lane nearest the
// emitter's place, its top (STEAL_NEAREST: the job nearest the emitter,
// whose record the emitter frees soonest) or, a worker's, its bottom
// (STEAL_REST: the oldest job there, the largest part of that subtree
// left, which keeps the thief busy in a subtree of its own; from the
// emitter's lane, whose oldest is the far end of the walk, its top); or the
// bottom of the lane whose
// bottom is shallowest (STEAL_OLDEST: the largest part of a subtree left
// anywhere, more directories to list at once where listings wait).
enum STEAL { STEAL_NEAREST, STEAL_REST, STEAL_OLDEST };
// Claims a pending job of another lane, as `how` says; null when none was
// found.
POOL_JOB *sched_steal(STEAL how);
// Takes a job the emitter claimed out of the lane it waits in (its record
// no longer held by the lane).
void sched_unqueue(POOL_JOB *job);
// Whether some lane holds a job.
bool sched_any_queued();
// The jobs queued in every lane (a snapshot).
long sched_queued();
// Lets go of every queued job (no worker is left, or the workers stopped).
void sched_drain_all();

// One reference to the record let go; the last frees what its run made in
// the thread that ran it, then the record in the thread that made it (each
// handed back to that thread when it is a worker that runs and is not
// asleep, and the budget is not full; else freed here).
void sched_drop(POOL_JOB *job);
// Destroys the records handed back to the caller's lane.
void sched_free_returned();
// Destroys the records handed back to every lane (the emitter, while the
// budget is full or the workers are stopped).
void sched_free_all_returned();

#endif

#pragma once

// POSIX only: how this process starts a child, for the process runner and the detached start
// (the platform layer's own files).

#include <sys/types.h>

#include <string>
#include <vector>

// Where a child's standard output and error go: a descriptor of this process each (the same one
// for both is fine), or /dev/null for -1. Its input is always /dev/null.
struct ChildStreams {
    int output = -1;
    int error = -1;
};

// A child as it began: its process id, or -1 with the errno of why it could not start (such a
// child has been reaped already).
struct ChildStart {
    pid_t pid = -1;
    int error = 0;
};

// Starts `argv` with vfork and execve, never a shell; argv[0] without a slash is searched for on
// the search path as execvp would, without its shell fallback. The child inherits descriptors
// 0-2 only (every other is closed before execve), gets the soft open-files limit of
// children_open_files_limit(), an empty signal mask, and its caught signals and SIGPIPE at their
// defaults. `own_session`: it leads a session of its own (setsid), with every signal at its
// default, ignored ones too. The caller reaps a child that started.
[[nodiscard]] ChildStart start_child(const std::vector<std::string>& argv, ChildStreams streams,
                                     bool own_session);

#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The stack that this process's threads get when they ask for none of their own size, as
// std::thread's don't: a farm holds two relay pumps per attached phone, and each new thread's
// stack is a mapping of its own that the system sets up page table by page table. Linux's default
// (the stack limit, often 8 MiB) cost a press of 400 phones about 0.5 s of CPU more than this.
inline constexpr std::size_t worker_thread_stack_size = 512 * 1024;

// Sets that stack size for the threads started from now on (Linux); Windows threads take the
// program's own stack reserve and commit pages only as used, so nothing changes there. Nothing
// when set; otherwise the diagnostic line that says why not. Call once, at start, before any
// thread.
[[nodiscard]] std::optional<std::string> set_worker_thread_stack_size();

// Windows threads reserve the program's stack size and commit pages only as used (see
// thread_stack.h): nothing to set.
#include "platform/thread_stack.h"

std::optional<std::string> set_worker_thread_stack_size() { return std::nullopt; }

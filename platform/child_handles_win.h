#pragma once

// Windows only: the handles a child is given, for the process runner and the detached start (the
// platform layer's own files).

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// One owned handle, closed exactly once.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void reset() {
        if (m_handle != nullptr) CloseHandle(m_handle);
        m_handle = nullptr;
    }

  private:
    HANDLE m_handle = nullptr;
};

// A process-thread attribute list naming the only handles the child may inherit.
class InheritedHandleList {
  public:
    // The list of `handles`, each created inheritable.
    explicit InheritedHandleList(std::vector<HANDLE> handles);
    ~InheritedHandleList();
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;

    // Null when the list could not be built.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

  private:
    std::vector<HANDLE> m_handles;  // must outlive the list
    std::vector<unsigned char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// The start-up information of a child whose standard handles are these and that inherits only
// the handles `inherited` names (which must outlive the start).
[[nodiscard]] STARTUPINFOEXW startup_with_handles(HANDLE input, HANDLE output, HANDLE error,
                                                  const InheritedHandleList& inherited);

// Security attributes that make a new handle inheritable. Handles made inheritable are still
// given only to the child whose list names them (InheritedHandleList).
[[nodiscard]] SECURITY_ATTRIBUTES inheritable();

// The null device for reading and writing, inheritable; empty on failure.
[[nodiscard]] Handle open_null_device();

// Lets `started`, created with CREATE_SUSPENDED, run in a new job whose limit ends it at once when
// it crashes (JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION) and that leaves it running when this
// program ends (no kill-on-close). The child runs either way; the reason it runs outside that
// job, or empty.
[[nodiscard]] std::string run_in_crash_ending_job(const PROCESS_INFORMATION& started);

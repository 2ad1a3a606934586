// The handles a child is given (see child_handles_win.h).
#include "platform/child_handles_win.h"

#include <utility>

#include "platform/windows_text.h"

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

Handle open_null_device() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

InheritedHandleList::InheritedHandleList(std::vector<HANDLE> handles)
    : m_handles(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    m_storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    m_list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                   m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(m_list);
        m_list = nullptr;
    }
}
STARTUPINFOEXW startup_with_handles(HANDLE input, HANDLE output, HANDLE error,
                                    const InheritedHandleList& inherited) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = inherited.get();
    return startup;
}

InheritedHandleList::~InheritedHandleList() {
    if (m_list != nullptr) DeleteProcThreadAttributeList(m_list);
}

// A child inherits this program's error mode, but this program keeps Windows Error Reporting for
// itself (no SEM_NOGPFAULTERRORBOX): a crashing adb server would wait for its report, or for a
// click, with its port still taken. The job's limit ends a crash of every process in the job at
// once, whatever their error mode (JOBOBJECT_BASIC_LIMIT_INFORMATION's page). Since Windows 8 a
// new job nests inside a job this program may run in (AssignProcessToJobObject's page). The job
// lives on while its processes run, after its handle here is closed.
std::string run_in_crash_ending_job(const PROCESS_INFORMATION& started) {
    std::string failure;
    Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!job) {
        failure = "no job: " + windows_error_text(GetLastError());
    } else if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits)) {
        failure = "its job takes no limit: " + windows_error_text(GetLastError());
    } else if (!AssignProcessToJobObject(job.get(), started.hProcess)) {
        failure = "it can't join its job: " + windows_error_text(GetLastError());
    }
    ResumeThread(started.hThread);
    return failure;
}

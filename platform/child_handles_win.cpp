// The handles a child is given (see child_handles_win.h).
#include "platform/child_handles_win.h"

#include <utility>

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
InheritedHandleList::~InheritedHandleList() {
    if (m_list != nullptr) DeleteProcThreadAttributeList(m_list);
}

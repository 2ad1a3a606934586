#include <windows.h>

#include "platform/operating_system.h"

std::string operating_system_name() {
    // ntdll's own version call: GetVersionExW answers only what a manifest allows it to.
    // The cast passes through void (*)(), the type GCC takes for "any function".
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get_version = ntdll == nullptr
                                 ? nullptr
                                 : reinterpret_cast<RtlGetVersion>(reinterpret_cast<void (*)()>(
                                       GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (get_version == nullptr || get_version(&version) != 0) return "Windows";
    return "Windows " + std::to_string(version.dwMajorVersion) + "." +
           std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
}

// winsock2.h before windows.h, and both before iphlpapi.h (the notification's types).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <utility>

#include "platform/address_changes.h"

namespace {

class WindowsNotice final : public AddressChangeNotice {
  public:
    explicit WindowsNotice(std::function<void()> changed) : m_changed(std::move(changed)) {}

    // NotifyUnicastIpAddressChange: the callback runs on a thread of the system's, with `this`.
    [[nodiscard]] bool start() {
        return NotifyUnicastIpAddressChange(AF_INET, &WindowsNotice::on_change, this, FALSE,
                                            &m_handle) == NO_ERROR;
    }

    // CancelMibChangeNotify2 returns once no callback runs any more, so `this` may go then; it
    // must not run on the callback's own thread (the callback only calls m_changed).
    ~WindowsNotice() override {
        if (m_handle != nullptr) CancelMibChangeNotify2(m_handle);
    }

  private:
    static VOID NETIOAPI_API_ on_change(PVOID notice, PMIB_UNICASTIPADDRESS_ROW,
                                        MIB_NOTIFICATION_TYPE) {
        static_cast<WindowsNotice*>(notice)->m_changed();
    }

    std::function<void()> m_changed;
    HANDLE m_handle = nullptr;
};

}  // namespace

std::unique_ptr<AddressChangeNotice> notify_address_changes(std::function<void()> changed) {
    auto notice = std::make_unique<WindowsNotice>(std::move(changed));
    if (!notice->start()) return nullptr;
    return notice;
}

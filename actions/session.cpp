#include "actions/session.h"

#include <memory>
#include <utility>
#include <variant>

#include "actions/load_tokens.h"
#include "actions/revocation_watcher.h"
#include "actions/window_commands.h"
#include "adb/adb_command_slots.h"
#include "adb/device_commands.h"
#include "relay/relay_worker.h"
#include "service/token_file.h"

namespace {

// The phones a rented-phone result lists, by their address text.
std::vector<std::string> listed_phones(const RentalResult& result) {
    std::vector<std::string> phones;
    for (const RentalEntry& entry : result.entries) {
        if (const auto* plan = std::get_if<RelayPlan>(&entry)) phones.push_back(plan->phone_text);
    }
    return phones;
}

}  // namespace

Session::Session(SessionDeps deps)
    : m_deps(std::move(deps)), m_connects(m_deps.start_thread, "connect", kAdbCommandsAtOnce) {
    if (!m_deps.keeper_adb_port) return;
    KeeperDeps keeper{*m_deps.keeper_adb_port,
                      m_presses,
                      [token_file = m_deps.token_file] {
                          return read_tokens_within(token_file, keeper_token_file_limit);
                      },
                      m_marks,
                      [this] { return m_deps.commands.adb_version(); },
                      [this] { m_deps.commands.start_server(); },
                      [] { return KeeperClock::now(); },
                      m_deps.keeper_times};
    keeper.take_unreachable = [this] { return m_unreachable.take(); };
    m_keeper = std::make_unique<AttachmentKeeper>(std::move(keeper));
}

void Session::start_revocation_watcher() {
    m_deps.start_thread("revocation watcher", [this] {
        const auto start_disconnect = [this](const std::string& relay_address) {
            m_deps.start_thread("disconnect", [this, relay_address] {
                m_deps.commands.Disconnect_Device(relay_address);
            });
        };
        CheckliveToken(m_deps.tokens, m_deps.service, m_registry, m_marks, start_disconnect,
                       m_deps.sleeper);
    });
}

void Session::load_tokens(DeviceRowSink& rows) {
    const std::uint64_t press = m_presses.begin_press();
    ::load_tokens(m_deps.tokens, m_deps.service,
                  [this, press, &rows](RentalResult result, const std::string& token) {
                      m_presses.plan(press, token, listed_phones(result));
                      m_deps.start_thread(
                          "relay worker", [this, press, &rows, result = std::move(result), token] {
                              RelayWorkerDeps worker{
                                  m_deps.own_ipv4, m_registry, rows,
                                  [this, press, token](const std::string& relay_address,
                                                       const std::string& phone) {
                                      m_presses.add(press, token, phone, relay_address);
                                      start_keeper_once();
                                      start_connect(relay_address);
                                  },
                                  m_deps.relay_stop};
                              worker.phone_unreachable = [this](const std::string& relay_address,
                                                                auto /*dial_began*/) {
                                  m_unreachable.report(relay_address);
                              };
                              start_proxy(result.entries, token, worker);
                          });
                  });
}

void Session::start_connect(const std::string& relay_address) {
    // Tells the keeper when the work is dropped, run or not: a connect that never ran has ended
    // as well.
    class ConnectEnded {
      public:
        ConnectEnded(PressRelays& presses, std::string relay_address)
            : m_presses(presses), m_relay_address(std::move(relay_address)) {}
        ConnectEnded(const ConnectEnded&) = delete;
        ConnectEnded& operator=(const ConnectEnded&) = delete;
        ~ConnectEnded() { m_presses.connect_ended(m_relay_address, KeeperClock::now()); }

      private:
        PressRelays& m_presses;
        std::string m_relay_address;
    };
    auto ended = std::make_shared<ConnectEnded>(m_presses, relay_address);
    m_connects.submit([this, relay_address, ended = std::move(ended)] {
        m_deps.commands.Connect_Device(relay_address);
    });
}

void Session::start_keeper_once() {
    if (!m_keeper) return;
    std::call_once(m_keeper_started, [this] {
        m_deps.start_thread("attachment keeper", [this] { m_keeper->run(); });
    });
}

void Session::reattach(std::vector<std::string> relay_addresses) {
    if (relay_addresses.empty()) return;
    m_marks.clear(relay_addresses);
    m_deps.start_thread("re-attach", [this, relay_addresses = std::move(relay_addresses)] {
        forrwws(relay_addresses, m_deps.commands);
    });
}

void Session::close() {
    // First, so that the keeper attaches nothing again between the disconnects and the end; a
    // connect under way gets a moment to finish, so that the disconnects see it.
    if (m_keeper) m_keeper->stop(keeper_stop_limit);
    killer(m_deps.commands);
}

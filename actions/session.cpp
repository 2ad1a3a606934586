#include "actions/session.h"

#include <memory>
#include <utility>
#include <variant>

#include "actions/load_tokens.h"
#include "actions/revocation_watcher.h"
#include "actions/window_commands.h"
#include "adb/adb_request_slots.h"
#include "adb/device_commands.h"
#include "common/diagnostic.h"
#include "relay/relay_worker.h"
#include "service/token_file.h"

namespace {

// The token file as the keeper and the question of what is wanted read it: every second, so a
// file far larger than a real one is taken as unreadable.
[[nodiscard]] TokenSource wanted_tokens(const std::string& token_file) {
    return [token_file] { return read_tokens_within(token_file, keeper_token_file_limit); };
}

}  // namespace

Session::Session(SessionDeps deps)
    : m_deps(std::move(deps)),
      m_connects(m_deps.start_thread, "connect", kAdbRequestsAtOnce),
      m_wanted(m_presses, m_marks, m_wishes, wanted_tokens(m_deps.token_file)) {
    if (m_deps.machine_addresses) {
        m_address_watch =
            std::make_unique<OwnAddressWatch>(m_deps.own_ipv4, m_deps.machine_addresses);
    }
    if (!m_deps.keeper_adb_port) return;
    KeeperDeps keeper{*m_deps.keeper_adb_port,
                      m_presses,
                      wanted_tokens(m_deps.token_file),
                      m_marks,
                      m_wishes,
                      [this] { m_deps.commands.start_server(); },
                      [] { return KeeperClock::now(); },
                      m_deps.keeper_times};
    keeper.take_unreachable = [this] { return m_unreachable.take(); };
    keeper.close_door = [this](const std::string& relay_address) { m_doors.close(relay_address); };
    keeper.open_door = [this](const std::string& relay_address) { m_doors.open(relay_address); };
    if (m_deps.farm_view_changed) {
        keeper.decided = [this](const KeeperView& view, const KeeperMemory& memory) {
            update_farm_view(view, memory);
        };
    }
    m_keeper = std::make_unique<AttachmentKeeper>(std::move(keeper));
    // A server that LOAD TOKEN's connects started, or found, is followed at once: the keeper's
    // own wait between looks for a server would leave the window saying there is none.
    m_deps.commands.set_server_found([this] { m_keeper->server_found(); });
}

void Session::start_revocation_watcher() {
    m_deps.start_thread("revocation watcher", [this] {
        const auto start_disconnect = [this](const std::string& relay_address) {
            m_deps.start_thread("disconnect",
                                [this, relay_address] { detach_unwanted(relay_address); });
        };
        CheckliveToken(m_deps.tokens, m_deps.service, m_registry, m_marks, start_disconnect,
                       m_deps.sleeper);
    });
}

void Session::load_tokens(DeviceRowSink& rows) {
    const std::uint64_t press = m_presses.begin_press();
    ::load_tokens(m_deps.tokens, m_deps.service,
                  [this, press, &rows](RentalResult result, const std::string& token) {
                      m_presses.record_result(press, token, result);
                      m_deps.start_thread("relay worker",
                                          [this, press, &rows, result = std::move(result), token] {
                                              serve_relays(press, token, result, rows);
                                          });
                  });
}

void Session::serve_relays(std::uint64_t press, const std::string& token,
                           const RentalResult& result, DeviceRowSink& rows) {
    RelayWorkerDeps worker{
        m_deps.own_ipv4, m_registry, rows,
        [this, press, token](const std::string& relay_address, const std::string& phone) {
            m_presses.add(press, token, phone, relay_address);
            start_keeper_once();
            start_connect(relay_address);
        },
        m_deps.relay_stop};
    worker.doors = &m_doors;
    worker.admits = [this](const std::string& relay_address) {
        return m_wanted.may_carry(relay_address);
    };
    worker.phone_unreachable = [this](const std::string& relay_address,
                                      KeeperClock::time_point dial_began) {
        m_unreachable.report(relay_address, dial_began);
    };
    if (m_address_watch) {
        worker.address_watch = m_address_watch.get();
        worker.follows_address = [this](const std::string& relay_address) {
            return m_wanted.want(relay_address) == RelayWant::Wanted;
        };
        worker.moved = [this](const std::string& old_relay, const std::string& new_relay) {
            relay_moved(old_relay, new_relay);
        };
    }
    start_proxy(result.entries, token, worker);
}

void Session::relay_moved(const std::string& old_relay, const std::string& new_relay) {
    m_wishes.carry(old_relay, new_relay);
    m_presses.move(old_relay, new_relay);
    start_connect(new_relay);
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
    m_connects.submit(
        [this, relay_address, ended = std::move(ended)] { connect_if_wanted(relay_address); });
}

void Session::connect_if_wanted(const std::string& relay_address) {
    // A press of many phones that never answer queues the others' connects for a minute or more:
    // by its turn, a relay may have been revoked, let go or refused.
    const RelayWant before = m_wanted.want(relay_address);
    if (before != RelayWant::Wanted) {
        diag::write_line("Not connecting " + relay_address + ": " + describe(before));
        return;
    }
    m_doors.open(relay_address);
    m_deps.commands.Connect_Device(relay_address);
    // What changed while adb connected (a revocation whose own disconnect came first, say) is
    // undone here: no other path would detach it.
    const RelayWant after = m_wanted.want(relay_address);
    if (after != RelayWant::Wanted) {
        diag::write_line("Detaching " + relay_address + " again: " + describe(after));
        detach_unwanted(relay_address);
    }
}

void Session::detach_unwanted(const std::string& relay_address) {
    m_doors.close(relay_address);
    m_deps.commands.Disconnect_Device(relay_address);
}

void Session::update_farm_view(const KeeperView& view, const KeeperMemory& memory) {
    auto next = std::make_shared<const FarmView>(
        farm_view(FarmSnapshot{view, memory, m_deps.wall_clock()}, *m_farm_view));
    // The keeper looks every second even when nothing changed: only a change goes to the window.
    const bool changed = next->revision != m_farm_view->revision;
    m_farm_view = std::move(next);
    if (changed) m_deps.farm_view_changed(m_farm_view);
}

void Session::start_keeper_once() {
    std::call_once(m_keeper_started, [this] {
        if (m_address_watch)
            m_deps.start_thread("own address watch", [this] { m_address_watch->run(); });
        if (m_keeper) m_deps.start_thread("attachment keeper", [this] { m_keeper->run(); });
    });
}

void Session::reattach(std::vector<std::string> relay_addresses) {
    if (relay_addresses.empty()) return;
    // The marks first: a mark found beside a wish is a later revocation, which ends the wish.
    m_marks.clear(relay_addresses);
    m_wishes.wish(relay_addresses, m_presses.latest_press());
    for (const std::string& address : relay_addresses) m_doors.open(address);
    m_deps.start_thread("re-attach", [this, relay_addresses = std::move(relay_addresses)] {
        forrwws(relay_addresses, m_deps.commands);
    });
}

void Session::close() {
    // First, so that the keeper attaches nothing again between the disconnects and the end; a
    // connect under way gets a moment to finish, so that the disconnects see it.
    if (m_keeper) m_keeper->stop(keeper_stop_limit);
    if (m_address_watch) m_address_watch->stop(keeper_stop_limit);
    killer(m_deps.commands, m_doors);
}

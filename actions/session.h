#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "common/sleeper.h"
#include "common/thread_starter.h"
#include "common/work_queue.h"
#include "keeper/attachment_keeper.h"
#include "keeper/farm_view.h"
#include "keeper/press_relays.h"
#include "keeper/relay_wishes.h"
#include "keeper/revocation_marks.h"
#include "keeper/unreachable_relays.h"
#include "keeper/wanted_relays.h"
#include "platform/local_time.h"
#include "relay/device_registry.h"
#include "relay/device_row_sink.h"
#include "relay/own_address_watch.h"
#include "relay/relay_doors.h"
#include "service/service_client.h"
#include "service/token_source.h"

// The session: the device registry, the relays' doors, each token's presses and the attachment
// keeper held together, for what the buttons and the background set in motion (Session).

class DeviceCommands;

// What a session works with. The program passes the real parts; tests pass fakes. The referenced
// objects must outlive the session and every worker it starts.
struct SessionDeps {
    ServiceClient& service;
    DeviceCommands& commands;
    TokenSource tokens;      // read afresh at every use
    std::string token_file;  // its full path: the attachment keeper reads it every second
    std::function<std::optional<std::string>()> own_ipv4;
    Sleeper sleeper;  // the revocation watchers' waits
    ThreadStarter start_thread;
    const std::atomic<bool>* relay_stop = nullptr;  // tests only: ends the relay workers when set
    // adb's server port for the attachment keeper; nothing: no keeper (tests that leave adb alone)
    std::optional<std::uint16_t> keeper_adb_port = std::nullopt;
    KeeperTimes keeper_times = {};  // the attachment keeper's waits
    // Told on the attachment keeper's thread whenever the farm at a glance changed (the window's
    // status bar and row tooltips); nothing: no farm view is kept.
    std::function<void(std::shared_ptr<const FarmView>)> farm_view_changed = nullptr;
    LocalClock wall_clock = local_time_now;  // when a relay's state began, as the view shows it
    // The machine's IPv4 addresses now (own_interface_addresses in the program): with own_ipv4,
    // the own address watch's looks. Empty: the watch is not started and relays stay put.
    std::function<std::vector<std::string>()> machine_addresses = nullptr;
};

// What the window's buttons set in motion, without the window: the device registry (LISTDE), the
// revocation marks, each token's newest press and the attachment keeper, started once with the
// first relay. Button handlers call it on the GUI thread; its workers run on threads of
// `start_thread`.
class Session {
  public:
    // Starts nothing.
    explicit Session(SessionDeps deps);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // LISTDE: token -> the relay addresses opened for it.
    DeviceRegistry& registry() { return m_registry; }

    // Starts a revocation watcher on a new thread; it marks the relays it detaches and takes the
    // marks off a token's relays once the token's phones are listed again.
    void start_revocation_watcher();

    // LOAD TOKEN after its watcher: per token in file order, the rented-phone request on the
    // calling thread, then a relay worker on a new thread, whose rows go to `rows` (which must
    // outlive the workers). An answered refusal or "rents nothing" makes the press the token's
    // newest, so the keeper lets its earlier relays go. Each relay's connect is queued to the
    // "connect" threads; it runs only while the relay is wanted (WantedRelays), and detaches a
    // relay that stopped being wanted while it ran. The relay is the attachment keeper's once
    // that connect has ended; the first relay starts the keeper.
    void load_tokens(DeviceRowSink& rows);

    // KẾT NỐI MIRELKA: takes the revocation marks off `relay_addresses` and makes them wanted (a
    // wish, RelayWishes), then connects each in turn on one new thread, wanted or not: the user's
    // explicit wish. Nothing when the list is empty.
    void reattach(std::vector<std::string> relay_addresses);

    // ĐÓNG TOOL, on the calling thread: stops the attachment keeper and the own address watch,
    // then detaches every network
    // device, ends the program, detaches all and ends adb. Doesn't return when this process
    // bears the program's image name.
    void close();

  private:
    void start_keeper_once();
    // Press `press`'s relay worker for `token`, on the calling thread.
    void serve_relays(std::uint64_t press, const std::string& token, const RentalResult& result,
                      DeviceRowSink& rows);
    // Detaches a relay that is no longer wanted: its door closes first (its adb connections end,
    // and it takes no new one), so that adb's re-dial meets a closed door instead of racing the
    // disconnect; then host:disconnect.
    void detach_unwanted(const std::string& relay_address);
    // Queues LOAD TOKEN's connect of a relay, and tells the keeper when it ended.
    void start_connect(const std::string& relay_address);
    // LOAD TOKEN's connect of a relay, on a "connect" thread.
    void connect_if_wanted(const std::string& relay_address);
    // A relay worker opened `old_relay` again as `new_relay` on the machine's new address: the
    // new one takes its place in its press and wish, and its connect is queued.
    void relay_moved(const std::string& old_relay, const std::string& new_relay);
    // On the keeper's thread, after each decision: the farm view again, told when it changed.
    void update_farm_view(const KeeperView& view, const KeeperMemory& memory);

    SessionDeps m_deps;
    // LOAD TOKEN's connects, on as many threads as adb commands may run at once.
    WorkQueue m_connects;
    DeviceRegistry m_registry;
    RevocationMarks m_marks;
    RelayWishes m_wishes;
    RelayDoors m_doors;
    PressRelays m_presses;
    UnreachableRelays m_unreachable;
    WantedRelays m_wanted;
    std::unique_ptr<AttachmentKeeper> m_keeper;  // none without an adb server port
    // The own address, followed from the first relay on; none without machine_addresses.
    std::unique_ptr<OwnAddressWatch> m_address_watch;
    std::once_flag m_keeper_started;
    std::shared_ptr<const FarmView> m_farm_view = std::make_shared<const FarmView>();  // keeper's
};

#include "keeper/farm_view_text.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Every word the farm view shows, in one place.
struct Words {
    const char* before_press = "Chưa có máy nào: bấm LOAD TOKEN";
    const char* phones = "máy";
    const char* separator = " · ";
    const char* since = "từ";
    // The status bar's counts, and the states of a row.
    const char* in_adb = "trong adb";
    const char* coming = "đang kết nối";
    const char* not_answering = "không phản hồi";
    const char* detached = "đã ngắt";
    const char* other_state = "khác";  // short: the line must fit the 750-pixel window
    const char* let_go = "đã nhả";
    const char* no_server = "không có adb server";
    // What is known of adb's server while it lists nothing.
    const char* server_absent = "không có adb server trả lời, đang khởi động";
    const char* server_unknown = "đang hỏi adb server";
    // Why a relay is in its state.
    const char* loading = "LOAD TOKEN đang kết nối";
    const char* not_listed = "không có trong danh sách adb, đang kết nối lại";
    const char* offline_too_long = "offline quá lâu, đang kết nối lại";
    const char* unreachable = "adb gọi lại mà không tới được máy";
    const char* retry_wait = "máy không trả lời, thử lại mỗi";
    const char* revoked = "dịch vụ từ chối token của nó";
    const char* token_gone = "token đã bị xoá khỏi file token";
    const char* phone_attached = "máy đã gắn qua";
    const char* moved = "đã chuyển sang";
    const char* phone_not_rented = "lần LOAD TOKEN mới không còn máy này";
    const char* token_refused = "dịch vụ từ chối token, hoặc token không còn thuê máy";
    const char* earlier_press = "relay của lần LOAD TOKEN trước";
};
const Words kWords;

std::string clock_text(const LocalTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return text;
}

const char* state_words(RelayState state) {
    switch (state) {
        case RelayState::InAdb:
            return kWords.in_adb;
        case RelayState::Coming:
            return kWords.coming;
        case RelayState::NotAnswering:
            return kWords.not_answering;
        case RelayState::Detached:
            return kWords.detached;
        case RelayState::OtherState:
            return kWords.other_state;
        case RelayState::LetGo:
            return kWords.let_go;
        case RelayState::NoServer:
            return kWords.no_server;
    }
    return kWords.other_state;
}

std::string reason_words(const RelayStatus& status) {
    switch (status.reason) {
        case RelayReason::None:
            return "";
        case RelayReason::Loading:
            return kWords.loading;
        case RelayReason::NotListed:
            return kWords.not_listed;
        case RelayReason::OfflineTooLong:
            return kWords.offline_too_long;
        case RelayReason::Unreachable:
            return kWords.unreachable;
        case RelayReason::RetryWait:
            return std::string(kWords.retry_wait) + " " + keeper_time_text(status.wait);
        case RelayReason::Revoked:
            return kWords.revoked;
        case RelayReason::TokenGone:
            return kWords.token_gone;
        case RelayReason::PhoneAttached:
            return std::string(kWords.phone_attached) + " " + status.via;
        case RelayReason::Moved:
            return std::string(kWords.moved) + " " + status.via;
        case RelayReason::PhoneNotRented:
            return kWords.phone_not_rented;
        case RelayReason::TokenRefused:
            return kWords.token_refused;
        case RelayReason::EarlierPress:
            return kWords.earlier_press;
        case RelayReason::ServerAbsent:
            return kWords.server_absent;
        case RelayReason::ServerUnknown:
            return kWords.server_unknown;
    }
    return "";
}

const char* server_words(AdbServerView server) {
    switch (server) {
        case AdbServerView::Absent:
            return kWords.server_absent;
        case AdbServerView::Listing:
        case AdbServerView::Unknown:
            break;
    }
    return kWords.server_unknown;
}

}  // namespace

std::string farm_status_text(const FarmView& view) {
    if (!view.pressed) return kWords.before_press;
    const FarmCounts& counts = view.counts;
    std::string text = std::to_string(counts.phones) + " " + kWords.phones + ": ";
    // The move last: the counts come first, so that the line's start stays put.
    const std::string moved =
        view.moved_to.empty() ? ""
                              : kWords.separator + std::string(kWords.moved) + " " + view.moved_to;
    if (view.server != AdbServerView::Listing) {
        text += server_words(view.server);
        if (counts.detached != 0)
            text += kWords.separator + std::to_string(counts.detached) + " " + kWords.detached;
        return text + moved;
    }
    // In adb always; the others when there are any.
    const std::pair<std::size_t, const char*> parts[] = {
        {counts.in_adb, kWords.in_adb},
        {counts.coming, kWords.coming},
        {counts.not_answering, kWords.not_answering},
        {counts.detached, kWords.detached},
        {counts.other_state, kWords.other_state},
    };
    bool first = true;
    for (const auto& [count, words] : parts) {
        if (count == 0 && !first) continue;
        if (!first) text += kWords.separator;
        text += std::to_string(count) + " " + words;
        first = false;
    }
    return text + moved;
}

std::string relay_status_text(const ShownRelay& relay) {
    const RelayStatus& status = relay.status;
    std::string text = status.state == RelayState::OtherState && !status.adb_state.empty()
                           ? status.adb_state
                           : state_words(status.state);
    text += std::string(" ") + kWords.since + " " + clock_text(relay.since);
    const std::string why = reason_words(status);
    if (!why.empty()) text += ": " + why;
    return text;
}

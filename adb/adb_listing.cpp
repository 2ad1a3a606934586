#include "adb/adb_listing.h"

#include <cstddef>

namespace {

[[nodiscard]] std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool names_network_device(std::string_view piece) {
    return contains(piece, "device") && !contains(piece, "offline") && contains(piece, ".");
}

}  // namespace

AdbListing parse_adb_listing(std::string_view listing) {
    const std::vector<std::string_view> pieces = split_at_line_feeds(listing);
    AdbListing read;
    // The first piece is the header; the listing ends with an empty line, so the last two
    // pieces hold no device.
    if (pieces.size() < 4) return read;
    // "header\nA\nB\n\n" splits into five pieces, the last two empty, so i takes 1 and 2: A and B.
    for (std::size_t i = 1; i + 2 < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        read.pieces_looked_at.emplace_back(piece);
        if (!names_network_device(piece)) continue;
        const std::size_t tab = piece.find('\t');
        // Without a TAB the state text is empty and the serial below is the whole piece, as substr
        // takes npos to mean the rest.
        const std::string_view state =
            tab == std::string_view::npos ? std::string_view() : piece.substr(tab + 1);
        read.network_devices.push_back(
            {std::string(piece.substr(0, tab)), AdbDeviceState::Device, std::string(state)});
    }
    return read;
}

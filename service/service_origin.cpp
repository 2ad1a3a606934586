#include "service/service_origin.h"

std::string service_origin(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t user_end = authority.rfind('@');
    if (user_end != std::string_view::npos) authority.remove_prefix(user_end + 1);
    // The port goes; a bracketed IPv6 address keeps its colons.
    const std::size_t host_end = authority.empty() || authority.front() != '['
                                     ? authority.find(':')
                                     : authority.find(']') + 1;
    std::string origin(url.substr(0, scheme_end + 3));
    origin.append(authority.substr(0, host_end));
    return origin;
}

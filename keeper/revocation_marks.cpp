#include "keeper/revocation_marks.h"

void RevocationMarks::mark(const std::string& relay_address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_marked.insert(relay_address);
}

void RevocationMarks::clear(const std::vector<std::string>& relay_addresses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& address : relay_addresses) m_marked.erase(address);
}

std::set<std::string> RevocationMarks::marked() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_marked;
}

bool RevocationMarks::is_marked(const std::string& relay_address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_marked.count(relay_address) != 0;
}

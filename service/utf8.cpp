/*
 * Walks a byte string one sequence at a time and stops at the first that is malformed. ASCII bytes
 * pass directly; any other lead byte picks a table row, which gives the sequence's length and the
 * range of its second byte.
 */
#include "service/utf8.h"

#include <cstddef>

namespace {

// The allowed range of the second byte of a sequence depends on its first byte (RFC 3629 table);
// the later continuation bytes are always 0x80..0xBF.
struct LeadRule {
    unsigned char first_low;
    unsigned char first_high;
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

// Leads 0x80..0xC1 and 0xF5..0xFF are in no row and so are refused. The narrowed second bytes
// after 0xE0 and 0xF0 keep out overlong forms, after 0xED surrogates, after 0xF4 values past
// U+10FFFF.
constexpr LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

const LeadRule* rule_for(unsigned char lead) {
    for (const LeadRule& rule : kLeadRules) {
        if (lead >= rule.first_low && lead <= rule.first_high) return &rule;
    }
    return nullptr;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const LeadRule* rule = rule_for(lead);
        // Must come before the reads at i + 1 and beyond: "\xE2\x82" has 2 bytes left of 3 and
        // ends here.
        if (rule == nullptr || bytes.size() - i < rule->length) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < rule->second_low || second > rule->second_high) return false;
        for (std::size_t k = 2; k < rule->length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += rule->length;
    }
    return true;
}

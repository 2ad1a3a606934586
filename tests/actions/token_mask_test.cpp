/*
 * Checks mask_token against a table of inputs and exact outputs, where one star replaces one
 * character, not one byte.
 */
#include "actions/token_mask.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
    std::string token;
    std::string masked;
};

TEST(TokenMask, HidesAllButTheLastFourCharacters) {
    // Four characters or fewer are hidden whole; a leading byte order mark counts as one
    // character.
    const MaskCase cases[] = {
        {"", ""},
        {"a", "*"},
        {"abcd", "****"},
        {"abcde", "*bcde"},
        {"abcdefgh1234", "********1234"},
        {"Đức", "***"},
        {"ĐứcAnh", "**cAnh"},
        {"xyĐứcẠ",
         "**Đức"
         "Ạ"},
        {"ab cd ", "** cd "},
        {"\xEF\xBB\xBF"
         "abcd",
         "*abcd"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(mask_token(c.token), c.masked) << c.token;
    }
}

}  // namespace

#include "service/form_encoding.h"

#include <gtest/gtest.h>

namespace {

struct EncodingCase {
    std::string value;
    std::string encoded;
};

TEST(FormEncoding, EncodesAsAFormFieldValue) {
    const EncodingCase cases[] = {
        {"", ""},
        {"abcXYZ0129", "abcXYZ0129"},
        {"*-._", "*-._"},
        {"a b", "a+b"},
        {"a&b+c=d", "a%26b%2Bc%3Dd"},
        {"%/?#~!'()", "%25%2F%3F%23%7E%21%27%28%29"},
        {"Đức", "%C4%90%E1%BB%A9c"},
        {std::string("a\0b", 3), "a%00b"},
        {"\r\n\t", "%0D%0A%09"},
    };
    for (const EncodingCase& c : cases) {
        EXPECT_EQ(form_encode(c.value), c.encoded) << c.value;
    }
}

}  // namespace

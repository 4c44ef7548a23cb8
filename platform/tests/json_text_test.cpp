#include "platform/json_text.h"

#include <gtest/gtest.h>

using kova::platform::jsonQuoted;

TEST(JsonText, EscapesWhatJsonForbidsPassesUtf8ThroughAndReplacesStrayBytes) {
  EXPECT_EQ(jsonQuoted(""), "\"\"");
  EXPECT_EQ(jsonQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonQuoted("l1\nl2\t\r"), "\"l1\\nl2\\t\\r\"");
  EXPECT_EQ(jsonQuoted(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
  EXPECT_EQ(jsonQuoted("PERÚ"), "\"PERÚ\"");
  // A code-page byte that slipped through undecoded must not break the line.
  EXPECT_EQ(jsonQuoted("a\xC9" "b"), "\"a\xEF\xBF\xBD" "b\"");
}

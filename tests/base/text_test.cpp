// Text utilities.

#include <gtest/gtest.h>

#include "base/text.h"

TEST(TrimCopy, RemovesSurroundingWhiteSpaceOnly) {
  // An all-blank input trims to nothing, inner blanks stay, and vertical tab and form feed count
  // as blanks.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {" \t\r\n ", ""}, {"  a b  ", "a b"}, {"x", "x"}, {"\vkey = 1\f", "key = 1"}};
  for (const Case& c : cases) EXPECT_EQ(trim_copy(c.in), c.out) << "'" << c.in << "'";
}

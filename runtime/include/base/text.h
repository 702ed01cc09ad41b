// Text utilities.
#pragma once

#include <string>
#include <string_view>

// text without leading and trailing white space (isspace).
std::string trim_copy(std::string_view text);

// Text utilities.
#pragma once

#include <string>
#include <string_view>

// text without leading and trailing white space (isspace).
std::string trim_copy(std::string_view text);
// Whether bytes read from a settings file look like text: no NUL and no
// control character other than tab, line breaks, form feed and vertical tab.
bool text_looks_plain(std::string_view bytes);

#pragma once
// Small helpers on plain byte text, and the one way a text from outside is
// shown in a message or a dump line: every byte stays on one line, readable.
#include <string>
#include <string_view>

namespace kora::textio {

// A blank: a space or a tab.
bool isBlank(char c);

// The text without the blanks at either end.
std::string_view trimmed(std::string_view text);
// The text without the bytes at either end for which `skipped` holds.
std::string_view trimmed(std::string_view text, bool (*skipped)(char));

// The text with the ASCII letters in upper or lower case; every other byte as
// it is, whatever the locale.
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// The text with every byte below 32 or above 126, and the backslash, written
// as \xHH (two upper-case hex digits); every other byte as it is.
std::string shownBytes(std::string_view text);

}  // namespace kora::textio

#pragma once
// Small rules for plain text that the programs share: blanks, case, trimming,
// a decimal number as outside files write it, and a text shown safely on one
// line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kora::textio {

// The lines of a text, split at CR LF, CR or LF; no line after a final line
// end.
std::vector<std::string_view> splitLines(std::string_view text);

// A space or a tab.
bool isBlank(char c);

// The text with the ASCII letters in upper or lower case; every other byte as
// it is, whatever the locale.
std::string upper(std::string_view text);
std::string lower(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// `text` without the characters of `blanks` at either end.
std::string_view trimmed(std::string_view text, std::string_view blanks = " \t");
// `text` without the bytes at either end for which `skipped` holds.
std::string_view trimmed(std::string_view text, bool (*skipped)(char));

// A decimal number as text files and FITS attributes write it: an optional
// sign, digits with an optional ".", an optional exponent after E or the
// Fortran D (either case) with at least one digit. Empty when the token is
// not one; beyond a double, infinite (a huge magnitude) or 0 (a tiny one).
std::optional<double> parseDecimal(std::string_view token);

// `text` with every byte below 32 or above 126, and the backslash, written as
// \xHH (two upper-case hex digits), so that it stays on one line and shows
// what it holds.
std::string shownBytes(std::string_view text);
// `text` shown as shownBytes shows it, cut after `most` bytes with "…" when it
// is longer: a value from a file, however long, as a short part of a message.
std::string shownCut(std::string_view text, std::size_t most);

}  // namespace kora::textio

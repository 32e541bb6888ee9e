#pragma once
// FITS header cards as text: reading a card's raw string value (trailing
// blanks kept, which cfitsio's keyword readers strip) and making cards.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kora::interchange {

// The keyword of an 80-character card (its first 8 characters, trailing
// blanks removed).
std::string cardKey(const std::string& card);

// The string value of a card, quotes removed and doubled quotes undone,
// padded with blanks to at least 68 characters; empty when the card holds
// no string value.
std::optional<std::string> cardStringValue(const std::string& card);

// The text of a FITS string value that starts at its opening quote: up to the
// closing quote (or the end), a doubled quote standing for one.
std::string unquotedText(std::string_view quoted);

// The values of cards PREFIX_001, PREFIX_002, ... joined in keyword order,
// each padded to 68 characters first, as IRAF splits long attributes.
std::string joinedAttribute(const std::vector<std::string>& cards, const std::string& prefix);

// The value of `key` in an IRAF attribute text "key1=value key2 = \"a b\"".
std::optional<std::string> attributeValue(const std::string& text, const std::string& key);

// The keys of an IRAF attribute text, in order.
std::vector<std::string> attributeNames(const std::string& text);

// Makes "KEY     = VALUE" padded to 80 characters.
std::string card(const std::string& key, const std::string& valueText);
// A FITS string value: quoted, inner quotes doubled, at least 8 characters.
std::string quoted(const std::string& text);
// Splits `text` into cards PREFIX_001.. of at most 68 characters each.
std::vector<std::string> wattCards(const std::string& prefix, const std::string& text);

}  // namespace kora::interchange

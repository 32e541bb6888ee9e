/*
 * Reads and writes 80-character FITS header cards, and the long attribute texts that are split
 * over numbered string cards. Reading goes from cards through joinedAttribute to one text, in
 * which attributeValue and attributeNames find "name = value" pairs; wattCards does the reverse
 * split. Both directions rely on pieces of 68 characters, so that blanks at a piece's end survive
 * the round trip.
 */
#include "interchange/solution/header_cards.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace kora::interchange {

namespace {

constexpr std::size_t kAttributePiece = 68;

bool isAttributeSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string cardKey(const std::string& card) {
  std::string key = card.substr(0, std::min<std::size_t>(8, card.size()));
  while (!key.empty() && key.back() == ' ')
    key.pop_back();
  return key;
}

// Skips the opening quote and stops at the first single one; a doubled quote gives one character,
// so 'it''s' yields it's. Without a closing quote the rest is taken.
std::string unquotedText(std::string_view quoted) {
  std::string text;
  for (std::size_t i = 1; i < quoted.size(); ++i) {
    if (quoted[i] == '\'') {
      if (i + 1 < quoted.size() && quoted[i + 1] == '\'') {
        text += '\'';
        ++i;
        continue;
      }
      break;
    }
    text += quoted[i];
  }
  return text;
}

// Gives nothing unless '=' is in column 9 and the value opens with a quote, so numbers and
// logicals are passed over. The result has at least 68 characters, padded with blanks.
std::optional<std::string> cardStringValue(const std::string& card) {
  if (card.size() < 10 || card[8] != '=')
    return std::nullopt;
  std::size_t i = 9;
  while (i < card.size() && card[i] == ' ')
    ++i;
  if (i >= card.size() || card[i] != '\'')
    return std::nullopt;
  std::string value = unquotedText(std::string_view(card).substr(i));
  // Trailing blanks of a string value may have been dropped from the card; without them, words on
  // either side of a piece boundary would run together.
  if (value.size() < kAttributePiece)
    value.resize(kAttributePiece, ' ');
  return value;
}

std::string joinedAttribute(const std::vector<std::string>& cards, const std::string& prefix) {
  // Ordered by number, so the cards may come in any order; of two with the same number the later
  // wins.
  std::map<int, std::string> pieces;
  const std::string start = prefix + "_";
  for (const auto& c : cards) {
    const std::string key = cardKey(c);
    if (key.size() <= start.size() || key.compare(0, start.size(), start) != 0)
      continue;
    const std::string digits = key.substr(start.size());
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char d) { return std::isdigit(static_cast<unsigned char>(d)) != 0; })) {
      continue;
    }
    if (auto value = cardStringValue(c))
      pieces[std::stoi(digits)] = *value;
  }
  std::string text;
  for (const auto& [number, piece] : pieces)
    text += piece;
  return text;
}

namespace {

// Calls visit(name, value) for each "name = value" of an attribute text (a
// value in double quotes may hold blanks) until it returns true.
template <typename Visit>
void walkAttributes(const std::string& text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isAttributeSpace(text[i]))
      ++i;
    const std::size_t nameStart = i;
    while (i < text.size() && !isAttributeSpace(text[i]) && text[i] != '=')
      ++i;
    const std::string name = text.substr(nameStart, i - nameStart);
    while (i < text.size() && isAttributeSpace(text[i]))
      ++i;
    if (i >= text.size() || text[i] != '=') {
      // An empty name without '=' occurs only at the end of the text.
      if (name.empty())
        break;
      continue;  // a word without a value
    }
    ++i;
    while (i < text.size() && isAttributeSpace(text[i]))
      ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      const std::size_t end = text.find('"', i + 1);
      value = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      // An unclosed double quote takes the rest of the text as its value.
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      const std::size_t valueStart = i;
      while (i < text.size() && !isAttributeSpace(text[i]))
        ++i;
      value = text.substr(valueStart, i - valueStart);
    }
    if (visit(name, value))
      return;
  }
}

}  // namespace

// The first match ends the walk, so a repeated name gives its earliest value; the comparison is
// case-sensitive.
std::optional<std::string> attributeValue(const std::string& text, const std::string& key) {
  std::optional<std::string> found;
  walkAttributes(text, [&](const std::string& name, const std::string& value) {
    if (name != key)
      return false;
    found = value;
    return true;
  });
  return found;
}

std::vector<std::string> attributeNames(const std::string& text) {
  std::vector<std::string> names;
  walkAttributes(text, [&](const std::string& name, const std::string&) {
    names.push_back(name);
    return false;
  });
  return names;
}

// The result is exactly 80 characters. A value of 3 characters gets 17 blanks before it and so
// ends in column 30; one of 20 or more starts in column 11.
std::string card(const std::string& key, const std::string& valueText) {
  std::string result = key;
  result.resize(8, ' ');
  result += "= ";
  // Numbers and logicals right-aligned to column 30, strings from column 11.
  if (!valueText.empty() && valueText[0] != '\'' && valueText.size() < 20) {
    result += std::string(20 - valueText.size(), ' ');
  }
  result += valueText;
  result.resize(80, ' ');
  return result;
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c;
    if (c == '\'')
      result += '\'';
  }
  // Pads the text to 8 characters inside the quotes: abc gets 5 blanks before the closing quote.
  while (result.size() < 9)
    result += ' ';
  return result + "'";
}

std::vector<std::string> wattCards(const std::string& prefix, const std::string& text) {
  std::vector<std::string> result;
  std::size_t i = 0;
  int number = 1;
  while (i < text.size()) {
    // A piece of at most 68 characters once its quotes are doubled.
    std::string piece;
    std::size_t written = 0;
    // A quote counts as two, so with 67 already written it would make 69 and moves to the next
    // piece; its doubled pair is never split between cards.
    while (i < text.size() && written + (text[i] == '\'' ? 2 : 1) <= kAttributePiece) {
      written += text[i] == '\'' ? 2 : 1;
      piece += text[i++];
    }
    char key[16];
    std::snprintf(key, sizeof key, "%s_%03d", prefix.c_str(), number++);
    std::string value = "'";
    for (char c : piece) {
      value += c;
      if (c == '\'')
        value += '\'';
    }
    // At most 68 characters and two quotes after the 10 of key and "= " fill the 80 exactly, so
    // card cuts nothing off.
    result.push_back(card(key, value + "'"));
  }
  return result;
}

}  // namespace kora::interchange

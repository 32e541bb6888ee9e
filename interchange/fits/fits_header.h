#pragma once
// The current HDU's header as the wavelength solution reads it: the raw cards,
// and keyword values through cfitsio, a missing keyword being no failure.
#include <optional>
#include <string>

#include "interchange/fits/fits_file.h"
#include "interchange/solution/solution_from_header.h"

namespace kora::interchange {

class FitsHeader : public HeaderKeywords {
 public:
  explicit FitsHeader(FitsFile& file) : file_(file), cards_(file.cards()) {}
  const Cards& cards() const override { return cards_; }
  std::optional<double> number(const std::string& key) const override;
  std::string text(const std::string& key) const override;

 private:
  FitsFile& file_;
  Cards cards_;
};

// The axis lengths as "4096x3x2".
std::string shapeText(const std::vector<std::int64_t>& shape);

// The first axis with no pixels as "NAXIS2 = 0", "" when every axis has some.
std::string emptyAxis(const std::vector<std::int64_t>& shape);

// The columns' names, "none" when there are none.
std::string columnList(const std::vector<FitsColumn>& columns);

// A name as FITS pads it, without its blanks.
std::string fitsName(const std::string& name);

}  // namespace kora::interchange

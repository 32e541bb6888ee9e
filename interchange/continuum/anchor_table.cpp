#include "interchange/continuum/anchor_file.h"
#include "interchange/errors/errors.h"

namespace kora::interchange {

Anchors readAnchorTable(const std::string&, const std::string& name) {
  throw ToolError(ErrorKind::Input, name + ": FITS anchor files are not read yet");
}

}  // namespace kora::interchange

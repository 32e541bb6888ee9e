#pragma once
// The tools' outputs written beside their targets and renamed into place, with
// the tools' own words for what went wrong.
#include <string>

namespace kora::interchange {

// Writes `bytes` to `path` through a temporary file beside it, renamed over
// `path` only when complete. Without `force`, an existing `path` is left
// untouched and ToolError thrown. Folders are not created here.
void writeFileAtomically(const std::string& path, const std::string& bytes, bool force);

}  // namespace kora::interchange

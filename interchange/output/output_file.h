#pragma once
// The tools' outputs written beside their targets and renamed into place, with
// the tools' own words for what went wrong.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/errors/errors.h"

namespace kora::platform {
class FileBeside;
}

namespace kora::interchange {

// One output's temporary file while it is written, handed to the producer of
// RunOutputs::write.
class OutputWriter {
 public:
  OutputWriter(platform::FileBeside& file, const std::string& path) : file_(file), path_(path) {}
  // Appends `bytes`; ToolError when they cannot be written.
  void write(std::string_view bytes);
  // The open temporary file, for a writer that must write it itself (with
  // pwrite and the like: the file is not closed or truncated here).
  int descriptor() const;
  const std::string& path() const { return path_; }

 private:
  platform::FileBeside& file_;
  const std::string& path_;
};

// An output that is a pipe, a device or a folder: "PATH: is not a regular
// file; refused", then `advice` in parentheses when there is one.
ToolError notRegularOutput(const std::string& path, const std::string& advice);

// Writes bytes to standard output; ToolError when they cannot be written.
void writeStandardOutput(std::string_view bytes);

// Writes `bytes` to `path` through a temporary file beside it, renamed over
// `path` only when complete. Without `force`, an existing `path` is left
// untouched and ToolError thrown. Folders are not created here. An output that
// is not a regular file is refused with the advice to write to standard output
// with --output -.
void writeFileAtomically(const std::string& path, const std::string& bytes, bool force);

// The outputs of one run, all or none: each is written whole to its temporary
// file first, and only when every one is complete are they renamed into
// place. When a later rename fails the earlier ones are taken back (a new file
// removed, a replaced one restored from a hard link kept beside it until the
// last rename succeeded). A failure throws ToolError; whatever was not put in
// place is removed when the object goes.
class RunOutputs {
 public:
  explicit RunOutputs(bool force);
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Writes `bytes` to a temporary file beside `path` (see writeFileAtomically).
  void write(const std::string& path, std::string_view bytes);
  // The same with the bytes given in pieces by `produce`, so that a long
  // output is never held whole. When `produce` throws, its temporary file is
  // removed and the exception passes on. `notRegularAdvice` is told when
  // `path` is not a regular file (see notRegularOutput).
  void write(const std::string& path, const std::function<void(OutputWriter&)>& produce,
             const std::string& notRegularAdvice = {});
  // Puts every file written into place, or none of them.
  void putAllInPlace();

 private:
  void takeBackBefore(std::size_t failed, std::string& what);

  bool force_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<platform::FileBeside>> files_;
};

}  // namespace kora::interchange

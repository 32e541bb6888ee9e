#include "interchange/output/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interchange/errors/errors.h"
#include "platform/host_file.h"

namespace kora::interchange {

namespace {

using platform::BesideFailure;
using platform::BesideResult;

// What went wrong with an output, in the tools' words.
std::string failureText(const BesideResult& result) {
  const std::string why = std::strerror(result.err);
  switch (result.failure) {
    case BesideFailure::None:
      break;
    case BesideFailure::Exists:
      return "exists; give --force to replace it";
    case BesideFailure::NotRegularFile:
      return "is not a regular file; refused";
    case BesideFailure::CannotFollow:
      return "cannot follow it: " + why;
    case BesideFailure::CannotCreateBeside:
      return "cannot create a file beside it: " + why;
    case BesideFailure::CannotSetMode:
      return "cannot set its mode: " + why;
    case BesideFailure::CannotWrite:
    case BesideFailure::CannotOpenExisting:
      return "cannot write: " + why;
    case BesideFailure::CannotReplace:
      return "cannot replace it: " + why;
    case BesideFailure::CannotCreate:
      return "cannot create it: " + why;
    case BesideFailure::CannotKeepAside:
      return "cannot keep the file it replaces aside until the run's other outputs are in "
             "place: " +
             why;
    case BesideFailure::CannotTakeBack:
      return "cannot take it back: " + why;
  }
  return {};
}

// `advice` is told only for an output that is not a regular file.
void throwUnless(const BesideResult& result, const std::string& path,
                 const std::string& advice = {}) {
  if (result.failure == BesideFailure::NotRegularFile)
    throw notRegularOutput(path, advice);
  if (!result.ok())
    throw ToolError(ErrorKind::Output, path + ": " + failureText(result));
}

platform::BesideMode modeFor(bool force) {
  return force ? platform::BesideMode::CreateOrReplace : platform::BesideMode::Create;
}

}  // namespace

ToolError notRegularOutput(const std::string& path, const std::string& advice) {
  return ToolError(ErrorKind::Output, path + ": " +
                                          failureText({BesideFailure::NotRegularFile, 0}) +
                                          (advice.empty() ? "" : " (" + advice + ")"));
}

void writeStandardOutput(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    throw ToolError(ErrorKind::Output,
                    std::string("standard output: cannot write: ") + std::strerror(errno));
  }
}

void writeFileAtomically(const std::string& path, const std::string& bytes, bool force) {
  // A link is followed (the link stays, its target gets the new text);
  // anything but a regular file is never renamed over. An existing output is
  // the user's data: the new text is on the disk before it replaces it.
  throwUnless(platform::writeFileBeside(path, bytes, modeFor(force), platform::Sync::WhenReplacing),
              path, "write to standard output with --output -");
}

RunOutputs::RunOutputs(bool force) : force_(force) {}

RunOutputs::~RunOutputs() = default;

void OutputWriter::write(std::string_view bytes) {
  throwUnless(file_.write(bytes.data(), bytes.size()), path_);
}

int OutputWriter::descriptor() const {
  return file_.descriptor();
}

void RunOutputs::write(const std::string& path, std::string_view bytes) {
  write(path, [bytes](OutputWriter& out) { out.write(bytes); });
}

void RunOutputs::write(const std::string& path, const std::function<void(OutputWriter&)>& produce,
                       const std::string& notRegularAdvice) {
  auto file = std::make_unique<platform::FileBeside>();
  throwUnless(file->begin(path, modeFor(force_), platform::Sync::WhenReplacing), path,
              notRegularAdvice);
  OutputWriter out(*file, path);
  produce(out);
  throwUnless(file->complete(), path);
  paths_.push_back(path);
  files_.push_back(std::move(file));
}

// Every file but the last may have to be taken back: the files they replace
// are kept aside before anything is renamed.
void RunOutputs::putAllInPlace() {
  for (std::size_t i = 0; i + 1 < files_.size(); ++i)
    throwUnless(files_[i]->keepReplacedAside(), paths_[i]);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const BesideResult result = files_[i]->putInPlace();
    if (!result.ok()) {
      std::string what = paths_[i] + ": " + failureText(result);
      takeBackBefore(i, what);
      throw ToolError(ErrorKind::Output, what);
    }
  }
  for (const auto& file : files_)
    file->dropKeptAside();
}

// Takes back the files put in place before the one that failed, the last
// first; one that cannot be taken back is told, with where its old content
// was kept.
void RunOutputs::takeBackBefore(std::size_t failed, std::string& what) {
  for (std::size_t i = failed; i-- > 0;) {
    const std::string aside = files_[i]->keptAside();
    const BesideResult result = files_[i]->takeBack();
    if (!result.ok()) {
      what += "; " + paths_[i] + ": " + failureText(result);
      if (!aside.empty())
        what += " (its old content is kept as " + aside + ")";
    }
  }
}

}  // namespace kora::interchange

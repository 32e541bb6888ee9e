#pragma once
// The files of a run: those it reads and those it writes, each with the words
// that named it. Two names may be one file (a link, "./", a hard link): an
// output that is another file of the run is refused before anything is
// written.
#include <string>
#include <vector>

namespace kora::interchange {

class RunFiles {
 public:
  // `role` is how the user named the file: "INPUT", "--output", "the folder's
  // F.txt".
  void reads(const std::string& role, const std::string& path);
  void writes(const std::string& role, const std::string& path);

  // Throws UsageError naming both when an output is the same file as another
  // output or as a file the run reads: the same device and inode where the
  // file exists, the same resolved folder and name where it does not. Any
  // number of files (all the inputs of a run and their outputs).
  void refuseOneFileTwice() const;

 private:
  struct File {
    std::string role, path;
    bool output = false;
  };
  std::vector<File> files_;
};

}  // namespace kora::interchange

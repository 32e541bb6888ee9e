#pragma once
// The fixed folder. The system names its files by their own names
// ("C:\KORA\F.txt"); this maps them to the host. The prefix "C:\KORA\" (drive
// letter in either case, folder name in any case) stands for the host folder:
// on Windows the path itself; elsewhere $KORA_DIR, or ~/KORA when it is unset.
// Messages that name a file show the host path.
#include <optional>
#include <string>
#include <string_view>

namespace kora::platform {

// The host folder that stands for "C:\KORA" (no trailing separator), made
// absolute against the current folder: a companion started in the fixed
// folder must still find the files named through it. It is the tools' folder
// (below) without --dir, or "/KORA" when KORA_DIR and HOME are both unset or
// empty.
std::string fixedFolder();

// The tools' fixed folder: `dir` when given (a --dir option), else $KORA_DIR,
// else $HOME/KORA; made absolute against the current folder, its trailing
// slashes trimmed. None when neither KORA_DIR nor HOME is set and not empty,
// and for an empty `dir`: the tools then refuse rather than guess.
std::optional<std::string> toolsFixedFolder(std::optional<std::string_view> dir = std::nullopt);

// Fixes the fixed folder, as it is now, for the rest of the run; the program
// does so once at its start.
void pinFixedFolder();

// Whether a system file name lies under "C:\KORA\": a file of the system's
// own, which must be a regular file. Other names are host paths as they are.
bool inFixedFolder(std::string_view systemName);

// The host path of a system file name. A name under "C:\KORA\" becomes the
// fixed folder joined with the rest, backslashes turned into the host's
// separator; any other name is returned as it is.
std::string hostPath(std::string_view systemName);

}  // namespace kora::platform

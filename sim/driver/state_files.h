// Files of the simulator's state folder.
#pragma once

#include <filesystem>
#include <string>

namespace hxsim {

// Creates the folder (and its parents) readable and writable by owner and
// group only; an existing folder is left as it is.
bool CreateStateDir(const std::filesystem::path& dir, std::string& error);
// Writes a file through a temporary name and a rename, so a reader sees either
// the old or the new contents. Mode 0660.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& contents, std::string& error);

}  // namespace hxsim

// Files of the simulator's state folder.
//
// The folder must be the simulator's own: a folder of another user, or one
// that other users may write, is refused (anyone who can write it could put
// links under the names of its files). Files are written through a temporary
// file that mkstemp makes in the same folder (never an existing name, never
// through a link), readable by the owner only, then renamed into place.
#pragma once

#include <filesystem>
#include <string>

namespace hxsim {

// Creates the folder (and its parents) with mode 0700; an existing folder is
// kept when it belongs to this user and others cannot write it, and refused
// otherwise. Then removes what writes cut short by a killed process left
// behind (RemoveLeftovers).
bool CreateStateDir(const std::filesystem::path& dir, std::string& error);
// Writes a file through a temporary name and a rename, so a reader sees either
// the old or the new contents. Mode 0600.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& contents, std::string& error);
// Removes the temporary files ("NAME.tmp.PID.*") in dir whose writing process
// no longer runs. Returns how many were removed.
std::size_t RemoveLeftovers(const std::filesystem::path& dir);

}  // namespace hxsim

// Replacing a file whole: the new contents go to a file that has no name
// until it is complete and on the disk, and then takes the old file's place,
// so that a run ended at any moment leaves the old file or the new one. The
// saved games are written this way.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

// A temporary file, while it has a name, is called SAVREP_PREFIX and six
// letters or digits, in the directory of the file it replaces, and the run
// writing it holds an flock on it for as long as it has that name. One that
// is not locked was left by a run that ended in the middle of replacing.
inline constexpr char SAVREP_PREFIX[] = ".vqsave-";

// How the new file is made: unnamed (O_TMPFILE) and named only when
// complete, falling back to named where the file system has no unnamed
// files or cannot name them; or named from the start (mkstemp, locked at
// once), the fallback itself.
enum class savway { unnamed, named };

// Writes data as the file name, with the permissions mode, replacing what is
// there (the caller has decided that it may be replaced). True when the new
// file is complete, on the disk and named; false otherwise, and then name is
// as it was and no temporary file is left. An unnamed file gets name itself
// when nothing is there, else a temporary name that is renamed over name: a
// run killed at that moment leaves that complete temporary file, which the
// next replacement in the directory removes (savsweep runs first).
bool savreplace(const char *name, std::span<const uint8_t> data, mode_t mode, savway way = savway::unnamed);

// Removes from dir the temporary files of replacements cut short (the run
// killed, the machine stopped): those with our name, regular files of our
// user, not locked by a run that is writing them.
void savsweep(const std::string &dir);

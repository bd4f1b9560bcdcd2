// Saved games: what the game has changed since it was loaded (the appended
// area of every changed object and the three timer tables), restored only
// into the same compile of the same game, which the time stamp enforces.
//
// File layout, integers little-endian:
//   signature (14)   "VELK2 save\n\r\x1a" and a NUL
//   version (7)      "v2.0.0" and a NUL
//   time stamp (26)  the game file's, as the parser context holds it
//   object records   object (2), property count (2), n (2), then the n bytes
//                    of the object's appended area; ended by 0xFFFF, 0, 0
//   daemons, fuses, notifiers: one 13-byte record per used slot: index (2),
//                    tmrobj (2), the value's type (1) and data (4, only as
//                    much as the type has, the rest 0), tmrprop (2),
//                    tmrturns (2); each table ended by a record of index
//                    0xFFFF (its other bytes 0)
// A game saved before anything changed is 92 bytes long.
#pragma once
#include <cstddef>
#include <cstdint>

struct voccx;

inline constexpr char SAV_SIGNATURE[14] = {'V', 'E', 'L', 'K', '2', ' ', 's', 'a', 'v', 'e', '\n', '\r', '\x1a', '\0'};
inline constexpr char SAV_VERSION[7] = {'v', '2', '.', '0', '.', '0', '\0'};
inline constexpr size_t SAV_SIGLEN = 14;
inline constexpr size_t SAV_VERLEN = 7;
inline constexpr size_t SAV_STAMPLEN = 26;
inline constexpr size_t SAV_HEADERLEN = SAV_SIGLEN + SAV_VERLEN + SAV_STAMPLEN; // 47
inline constexpr size_t SAV_OBJHDR = 6;
inline constexpr size_t SAV_TMRREC = 13;
// A file longer than this is not one of ours (every object at its largest
// would not come near it in a game that fits the cache).
inline constexpr size_t SAV_MAXFILE = size_t(64) << 20;

// Writes the saved game. 0 when the file was written completely; 1 when it
// could not be, and then whatever was at name before is untouched: the data
// goes to a new file beside it that has no name until it is complete and on
// the disk, and then replaces name. A run ended at any moment leaves the old
// save or the new one; at most, at the very moment of the replacement, a
// complete temporary file (".vqsave-" and six characters), which the next
// save in that directory removes. An existing name that is not a regular file
// beginning with the saved-game signature (another kind of file, a symbolic
// link) is never replaced: 1.
int savwrite(voccx *ctx, const char *name);

// Restores the saved game. 0 when it was restored completely; 1 when the file
// cannot be read, is not a saved game of this compile of this game, or is
// damaged or cut short anywhere, and then nothing of the game has changed.
// The whole file is read and checked first; only a complete and sound file
// changes the game.
int savread(voccx *ctx, const char *name);

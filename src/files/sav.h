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
//   check (8)        "vqck" and the CRC-32 (format/crc.h) of every byte
//                    before it
// The check comes after the last end record, where a reader of the records
// has stopped reading: such a reader restores our files as they are, and a
// file without the check (another program's) is restored after the same
// checks of its records, only without the proof against changed values.
// A game saved before anything changed is 100 bytes long (92 without the
// check).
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
inline constexpr char SAV_CHECKTAG[4] = {'v', 'q', 'c', 'k'};
inline constexpr size_t SAV_CHECKLEN = 8;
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

// savread's results.
enum : int {
    SAV_RESTORED = 0, // the game is the saved one
    SAV_REFUSED = 1,  // nothing of the game has changed
    SAV_BROKEN = 2,   // the cache failed while the game was changing, and
                      // again while it was being put back: neither state
};

// Restores the saved game. SAV_REFUSED when the file cannot be read (it is
// missing, or no regular file), is not a saved game of this compile of this
// game, or is damaged or cut short anywhere: the whole file is read and every
// value checked against the game (objects and functions that exist, records
// that fit their objects, timer slots as the game can set them) before
// anything changes. A sound file is then applied one object at a time, so
// that it restores in any cache that can hold the largest of them; should
// the cache fail on the way (no room, a swap file error), the state from
// before is put back (SAV_REFUSED) from a copy taken first.
int savread(voccx *ctx, const char *name);

// Timed events: daemons (a game function run at every turn end with its
// argument), fuses (a function run once, with its argument, when its count has
// run down to 0) and notifiers (a method run at every turn end, or once when
// its count has run down). They live in three fixed tables that the parser
// context points at; counts go down only when the game counts a turn
// (incturn). Every change of a slot is written to the undo log first, so that
// undoing a command brings the tables back.
#pragma once
#include <cstdint>
#include <memory>

#include "err/errcode.h"
#include "format/dt.h"
#include "object/dat.h"

struct voccx;

// One slot. Its stored form (undo records, saved games) is 11 bytes,
// little-endian, in the order of the fields: tmrobj (2), tmrval (5: the type
// byte and 4 data bytes, as in a stack slot), tmrprop (2), tmrturns (2).
struct tmrslot {
    mcmon tmrobj = MCMON_NONE; // function (daemons, fuses) or notified object; MCMON_NONE: free
    valslot tmrval{DT_NIL, {}}; // the argument (daemons, fuses); notifiers leave it as it was
    propid tmrprop = 0;        // the property to call (notifiers); 0 otherwise
    int16_t tmrturns = 0;      // turns left; -1 for a notifier run every turn; 0 for daemons
};
inline constexpr uint16_t TMR_SLOTSIZE = 11;
void tmrslotput(uint8_t *dst, const tmrslot &s);
// Bytes of a slot's value that carry data, by type: what two values must
// share to be equal, and what a saved game keeps of them (the rest is 0).
unsigned tmrdatasize(uint8_t type);
tmrslot tmrslotget(const uint8_t *src);

// Which table a tmrtab is.
enum : uint8_t {
    TMR_DAEMONS = 1,
    TMR_FUSES = 2,
    TMR_NOTIFIERS = 3,
};

// One table; its slot count is the parser context's (voccxdcnt, voccxfcnt,
// voccxncnt). Every walk goes from slot 0 upward; a new entry takes the first
// free slot.
struct tmrtab {
    uint8_t tmrtkind = 0;
    std::unique_ptr<tmrslot[]> tmrtslot;
};

// The storage of the three tables, made once at start-up beside the parser
// context and living as long as it.
struct tmrcx {
    tmrtab tmrcxd;
    tmrtab tmrcxf;
    tmrtab tmrcxn;
};

// Allocates the tables with every slot free (error 1) and points the parser
// context's table fields at them.
void tmrsetup(voccx *ctx, tmrcx *store, uint16_t fuses, uint16_t daemons, uint16_t notifiers);

// Adds an entry in the first free slot (errfull when there is none). val is
// the argument; with none the slot's value bytes stay as they were.
void tmradd(voccx *ctx, tmrtab *tab, mcmon obj, propid prop, int16_t turns, const valslot *val, errcode errfull);
// Frees the first used slot with this object and property and, when val is
// given, an equal value: the same type and the same data over that type's
// size. Nothing when there is none.
void tmrdel(voccx *ctx, tmrtab *tab, mcmon obj, propid prop, const valslot *val);
// The first used slot as tmrdel would find it, or null.
const tmrslot *tmrfind(voccx *ctx, const tmrtab *tab, mcmon obj, propid prop, const valslot *val);

// Counts a turn: every notifier and fuse whose count is above 0, or below 0
// but not a notifier's -1, goes down by one (a count never goes below
// INT16_MIN, so a negative count never comes round to fire).
void tmrturn(voccx *ctx);

// Runs every daemon, then every notifier run every turn. Each call has its
// own guarded block: 1013 and 1014 end that call only; every other error ends
// the walk and is raised again.
//
// Each call starts from a reset interpreter. When no game code is running
// (the turn end), the reset empties the stack and the heap. When game code
// runs the walk (rundaemons, runfuses), the stack goes back to where it stood
// when the walk began and the frame registers to the caller's, so the
// caller's locals, arguments and heap values survive; the heap blocks left
// by earlier calls are dropped by the next compaction. Such a walk also ends
// with the stack where it began.
void tmrdaemons(voccx *ctx);
// Fires every fuse, then every notifier, whose count is 0: the slot is freed
// first, then the function or method is called (guarded and reset as in
// tmrdaemons). True when anything fired.
bool tmrfuses(voccx *ctx);
// The end of a turn: the daemons, then the fuses.
void tmrturnend(voccx *ctx);

// Frees every slot of the three tables, writing no undo records (restart).
void tmrclear(voccx *ctx);

// Writes the undo record of a slot about to change, when the parser context
// has an undo log holding a savepoint.
void tmrnote(voccx *ctx, const tmrtab *tab, uint16_t idx);

// The undo log's client callbacks; their context is the parser context. A
// record is 15 bytes: the table's kind (1), 0 (1), the slot's index (2), then
// the slot's 11 bytes as they were.
inline constexpr uint16_t TMR_RECSIZE = 15;
void tmrrestore(void *ctx, const uint8_t *rec);
uint16_t tmrrecsize(void *ctx, const uint8_t *rec);

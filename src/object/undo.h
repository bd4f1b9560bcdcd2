// The undo log: a fixed-size ring of records, each telling how to reverse one
// change (a property set on an object, or a client's change such as a timer
// slot). A savepoint is written before each command; undoing reverses every
// record back to the most recent savepoint. When the ring is full the oldest
// records are dropped. A step that changed nothing leaves no savepoint of
// its own behind (see undosavept).
//
// Record: kind (1 byte), link (2 bytes: offset of the previous, older record),
// then the payload:
//   1  object, property: the object had no record in force; undo deletes it    7 bytes
//   2  object, property, old appended record (header and value): undo restores it
//                                                                       13 + value size
//   3  savepoint                                                                3 bytes
//   4  object, property: a loaded record was superseded; undo deletes the newer
//      record and clears the superseded mark                                   7 bytes
//   5  client record: payload of the size callback's answer
//
// The log is empty when last = head; the four offsets then restart at 0.
// Records never cross the end of the buffer: one that would is written at 0,
// and the high mark remembers the record that lies highest, so that dropping
// the oldest records wraps back to 0 after it.
//
// Errors (facility VELK): 200 a record larger than the whole log, 201 nothing
// to undo, 202 the most recent savepoint has been dropped (nothing is undone).
#pragma once
#include <cstdint>
#include <memory>

#include "cache/mcm.h"
#include "err/err.h"
#include "format/dt.h"

// Record kinds.
enum : uint8_t {
    UNDO_NEWPROP = 1,
    UNDO_OLDPROP = 2,
    UNDO_SAVEPT = 3,
    UNDO_LOADPROP = 4,
    UNDO_CLIENT = 5,
};

// Client callbacks: reverse a client record from its payload; give the
// payload size of a client record.
using objuapplyfn = void (*)(void *cbcx, const uint8_t *payload);
using objusizefn = uint16_t (*)(void *cbcx, const uint8_t *payload);

struct objucx {
    mcmcx *objucxmcx = nullptr;
    errcx *objucxerr = nullptr;
    uint16_t objucxsize = 0;   // buffer bytes
    uint16_t objucxhead = 0;   // where the next record goes
    uint16_t objucxtail = 0;   // oldest record
    uint16_t objucxlast = 0;   // most recent record
    uint16_t objucxhigh = 0;   // record lying highest in the buffer
    uint16_t objucxsaves = 0;  // savepoints among the records held
    objuapplyfn objucxapply = nullptr;
    objusizefn objucxsizefn = nullptr;
    void *objucxcbcx = nullptr;
    std::unique_ptr<uint8_t[]> objucxbuf;
};
using objucxptr = std::unique_ptr<objucx>;

// Create an undo log of size bytes. ec is the error context of the run (the
// cache's); the callbacks serve client records and may be null until a
// client writes records.
objucxptr objuini(mcmcx *cx, errcx *ec, uint16_t size, objuapplyfn apply, objusizefn sizefn,
                  void *cbcx);

// The run's undo log, as the start-up makes it: none when size is 0, else a
// log of size bytes whose client callbacks are set later (objusetclient)
// by the owner of the client records.
objucxptr undocreate(mcmcx *cx, errcx *ec, uint16_t size);
void objusetclient(objucx *u, objuapplyfn apply, objusizefn sizefn, void *cbcx);

// Reserve a record of the kind with payload bytes of payload; returns where
// the caller writes the payload (the head has already moved past it). The
// payload must be written before the log is used again.
uint8_t *undorecord(objucx *u, uint8_t kind, uint16_t payload);
// Write a savepoint: the start of a step (a command). When the most recent
// record is already a savepoint, the step before changed nothing and that
// savepoint starts the new step instead: every savepoint in the log has at
// least one change after it, except the newest.
void undosavept(objucx *u);
// Whether the log holds no record.
inline bool undoempty(const objucx *u)
{
    return u->objucxlast == u->objucxhead;
}
// Whether the log holds a savepoint: asked before every change is logged,
// so it is a count kept as records come and go, not a walk of the log.
inline bool undohassave(const objucx *u)
{
    return u->objucxsaves != 0;
}
// Whether a record of this payload size can be logged at all (one larger
// than the whole log is refused with error 200).
inline bool undofits(const objucx *u, uint32_t payload)
{
    return payload + 3 <= u->objucxsize;
}
// Reverse the most recent record.
void undostep(objucx *u);
// Reverse everything back to and including the most recent savepoint.
void undotosave(objucx *u);
// Empty the log.
void undoclear(objucx *u);

// Size in bytes of the record at offset off (for walks and tests).
uint16_t undorecsize(const objucx *u, uint16_t off);

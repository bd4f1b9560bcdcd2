// The byte-code instruction set: one row per opcode, in one list that the
// interpreter's dispatch table, the assembler and the disassembler are all
// generated from. Each row gives the name, the code, the operand layout (what
// follows the opcode byte, in order), the stack effect and what the
// instruction does.
//
// The stack effect is what the byte-code verifier follows (see opcfxkind): in
// the simple case OPE(popped, pushed), else a code for what depends on an
// operand or the flow: OPE_ARGCALL(n) runs game code taking the argc operand's
// values and n more, and yields one result (OPE_CALL(popped, pushed) the same
// without an argc); OPE_COUNT(n, pushed) takes the count operand's values and
// n more; OPE_STMTEND ends the statement; OPE_END(n) ends the body needing n
// values; OPE_GOTO jumps; OPE_BRANCH(jump least, jump most, on least, on most)
// gives the values popped on the jump and on the way on; OPE_SWITCH(n) pops n
// and jumps by its case table; OPE_FRAME builds the frame. opcfxok checks that
// every row's effect fits its operand layout.
//
// Conventions of the docs: "pop l, r" means the right operand is on top and is
// popped first; jumps are signed words relative to the address of the offset
// word itself; inline strings and lists are stored with their length word
// first (the length counts itself).
//
// Codes 192 to 255 are the generic assignments; the bits of the code say what
// they do (OPA_ below). 192 and 193 are the two plain ones, OP_SETLCL and
// OP_SETP. Every code without a row is invalid.
#pragma once
#include <cstdint>
#include <string_view>

#include "format/dt.h"

// Operand kinds: X(name, stored size in bytes (0: the size is in the data),
// the name the text form and its reference give the operand).
#define OPC_KINDS(X) \
    X(OPK_ARGC,    1, "argc")     /* argument count */                                    \
    X(OPK_ARGRULE, 1, "rule")     /* OP_CHKARGC: bit 7 set = at least rule & 0x7F */      \
    X(OPK_LONG,    4, "number")   /* signed 32-bit number */                              \
    X(OPK_OBJ,     2, "object")   /* object number */                                     \
    X(OPK_FN,      2, "function") /* function object number */                            \
    X(OPK_PROP,    2, "property") /* property number */                                   \
    X(OPK_LCL,     2, "local")    /* signed local: n >= 1 local n, n <= -1 argument -n */ \
    X(OPK_CNT,     2, "count")    /* unsigned count */                                    \
    X(OPK_WORD,    2, "word")     /* plain word */                                        \
    X(OPK_JUMP,    2, "label")    /* signed offset from the offset word's address */      \
    X(OPK_BIF,     2, "builtin")  /* built-in function number */                          \
    X(OPK_XFN,     2, "extern")   /* external-function table index */                     \
    X(OPK_SSTR,    0, "string")   /* length word counting itself, then the text */        \
    X(OPK_LIST,    0, "list")     /* length word counting itself, then the elements */    \
    X(OPK_LINE,    0, "hex")      /* length byte L counting itself, then L - 1 bytes */   \
    X(OPK_SWITCH,  2, "label")    /* signed offset of the case table, as OPK_JUMP */

// Operand layouts: X(name, the kinds of the operands that follow the opcode,
// in order). At most OPC_MAXOPS operands.
#define OPC_LAYOUTS(X) \
    X(OPL_NONE)                                       \
    X(OPL_LONG,        OPK_LONG)                      \
    X(OPL_OBJ,         OPK_OBJ)                       \
    X(OPL_FN,          OPK_FN)                        \
    X(OPL_PROP,        OPK_PROP)                      \
    X(OPL_LCL,         OPK_LCL)                       \
    X(OPL_CNT,         OPK_CNT)                       \
    X(OPL_JUMP,        OPK_JUMP)                      \
    X(OPL_ARGC,        OPK_ARGC)                      \
    X(OPL_ARGCFN,      OPK_ARGC, OPK_FN)              \
    X(OPL_ARGCPROP,    OPK_ARGC, OPK_PROP)            \
    X(OPL_ARGCBIF,     OPK_ARGC, OPK_BIF)             \
    X(OPL_ARGCXFN,     OPK_ARGC, OPK_XFN)             \
    X(OPL_ARGCOBJPROP, OPK_ARGC, OPK_OBJ, OPK_PROP)   \
    X(OPL_SSTR,        OPK_SSTR)                      \
    X(OPL_LIST,        OPK_LIST)                      \
    X(OPL_ARGRULE,     OPK_ARGRULE)                   \
    X(OPL_LINE,        OPK_LINE)                      \
    X(OPL_DBGFRAME,    OPK_WORD, OPK_WORD, OPK_LCL)   \
    X(OPL_SWITCH,      OPK_SWITCH)

// Y(X, name, code, layout, effect, doc): Y is OPC_WITHFX or OPC_NOFX (below),
// which hand the row to X with or without its stack effect.
#define OPC_ROWS(Y, X) \
    Y(X, OP_PUSHNUM,     1,  OPL_LONG,        OPE(0, 1),               "push the number") \
    Y(X, OP_PUSHOBJ,     2,  OPL_OBJ,         OPE(0, 1),               "push the object") \
    Y(X, OP_NEG,         3,  OPL_NONE,        OPE(1, 1),               "pop a number (1003), push its negation") \
    Y(X, OP_NOT,         4,  OPL_NONE,        OPE(1, 1),               "pop true/nil/number, push its logical negation (else 1003)") \
    Y(X, OP_ADD,         5,  OPL_NONE,        OPE(2, 1),               "pop l, r; push l + r (numbers, strings, lists)") \
    Y(X, OP_SUB,         6,  OPL_NONE,        OPE(2, 1),               "pop l, r; push l - r (numbers, element removal from a list)") \
    Y(X, OP_MUL,         7,  OPL_NONE,        OPE(2, 1),               "pop two numbers (1003); push the 32-bit product") \
    Y(X, OP_DIV,         8,  OPL_NONE,        OPE(2, 1),               "pop two numbers (1003); push l / r truncated toward zero") \
    Y(X, OP_EQ,          11, OPL_NONE,        OPE(2, 1),               "pop l, r; push true if equal, else nil") \
    Y(X, OP_NE,          12, OPL_NONE,        OPE(2, 1),               "pop l, r; push nil if equal, else true") \
    Y(X, OP_GT,          13, OPL_NONE,        OPE(2, 1),               "pop l, r; push true if l > r") \
    Y(X, OP_GE,          14, OPL_NONE,        OPE(2, 1),               "pop l, r; push true if l >= r") \
    Y(X, OP_LT,          15, OPL_NONE,        OPE(2, 1),               "pop l, r; push true if l < r") \
    Y(X, OP_LE,          16, OPL_NONE,        OPE(2, 1),               "pop l, r; push true if l <= r") \
    Y(X, OP_CALL,        17, OPL_ARGCFN,      OPE_ARGCALL(0),          "call the function with the top argc values as arguments") \
    Y(X, OP_GETP,        18, OPL_ARGCPROP,    OPE_ARGCALL(1),          "pop an object (1010); evaluate its property with argc arguments") \
    Y(X, OP_GETLCL,      20, OPL_LCL,         OPE(0, 1),               "push a copy of the local or argument") \
    Y(X, OP_RETURN,      22, OPL_NONE,        OPE_END(0),              "leave the frame, drop the arguments, return no value") \
    Y(X, OP_RETVAL,      23, OPL_NONE,        OPE_END(1),              "pop the result, leave the frame, drop the arguments, push it, return") \
    Y(X, OP_ENTER,       24, OPL_CNT,         OPE_FRAME,               "build the frame with count locals, all nil") \
    Y(X, OP_DISCARD,     25, OPL_NONE,        OPE_STMTEND,             "stack top := statement base") \
    Y(X, OP_JMP,         26, OPL_JUMP,        OPE_GOTO,                "jump") \
    Y(X, OP_JF,          27, OPL_JUMP,        OPE_BRANCH(1, 1, 0, 1),  "pop; jump if nil or 0 (other types: no jump, value left)") \
    Y(X, OP_PUSHSELF,    28, OPL_NONE,        OPE(0, 1),               "push self") \
    Y(X, OP_SAY,         29, OPL_SSTR,        OPE_CALL(0, 0),          "print the string") \
    Y(X, OP_BUILTIN,     30, OPL_ARGCBIF,     OPE_ARGCALL(0),          "call the built-in function with argc arguments") \
    Y(X, OP_PUSHSTR,     31, OPL_SSTR,        OPE(0, 1),               "push the string (copied to the heap)") \
    Y(X, OP_PUSHLST,     32, OPL_LIST,        OPE(0, 1),               "push the list (copied to the heap)") \
    Y(X, OP_PUSHNIL,     33, OPL_NONE,        OPE(0, 1),               "push nil") \
    Y(X, OP_PUSHTRUE,    34, OPL_NONE,        OPE(0, 1),               "push true") \
    Y(X, OP_PUSHFN,      35, OPL_FN,          OPE(0, 1),               "push a function pointer") \
    Y(X, OP_CALLPTR,     38, OPL_ARGC,        OPE_ARGCALL(1),          "pop a function pointer (1011); call it with argc arguments") \
    Y(X, OP_INHPTR,      39, OPL_ARGC,        OPE_ARGCALL(1),          "pop a property number (1012); inherited evaluation of it") \
    Y(X, OP_GETPPTR,     40, OPL_ARGC,        OPE_ARGCALL(2),          "pop a property number (1012), then an object (1010); evaluate") \
    Y(X, OP_PASS,        41, OPL_PROP,        OPE_END(0),              "leave the frame keeping the arguments; inherited evaluation; return") \
    Y(X, OP_ENDCMD,      42, OPL_NONE,        OPE_END(0),              "raise 1013: end processing of the current object") \
    Y(X, OP_CANCELCMD,   43, OPL_NONE,        OPE_END(0),              "raise 1014: abandon the command") \
    Y(X, OP_ASKDIRECT,   44, OPL_NONE,        OPE_END(0),              "raise 1015: ask for a direct object") \
    Y(X, OP_ASKINDIRECT, 45, OPL_OBJ,         OPE_END(0),              "raise 1016 with the object (a preposition) as its argument") \
    Y(X, OP_JE,          51, OPL_JUMP,        OPE_BRANCH(2, 2, 2, 2),  "pop l, r; jump if equal") \
    Y(X, OP_JNE,         52, OPL_JUMP,        OPE_BRANCH(2, 2, 2, 2),  "pop l, r; jump if not equal") \
    Y(X, OP_JGT,         53, OPL_JUMP,        OPE_BRANCH(2, 2, 2, 2),  "pop l, r; jump if l > r") \
    Y(X, OP_JGE,         54, OPL_JUMP,        OPE_BRANCH(2, 2, 2, 2),  "pop l, r; jump if l >= r") \
    Y(X, OP_JLT,         55, OPL_JUMP,        OPE_BRANCH(2, 2, 2, 2),  "pop l, r; jump if l < r") \
    Y(X, OP_JLE,         56, OPL_JUMP,        OPE_BRANCH(2, 2, 2, 2),  "pop l, r; jump if l <= r") \
    Y(X, OP_JNAND,       57, OPL_JUMP,        OPE_BRANCH(1, 2, 1, 2),  "pop (1005); nil: jump; else pop a second and jump if it is nil") \
    Y(X, OP_JNOR,        58, OPL_JUMP,        OPE_BRANCH(1, 2, 1, 2),  "pop (1005); true: go on; else pop a second and jump if it is nil") \
    Y(X, OP_JT,          59, OPL_JUMP,        OPE_BRANCH(1, 1, 1, 1),  "pop; jump if true or a nonzero number (others 1003)") \
    Y(X, OP_GETPSELF,    60, OPL_ARGCPROP,    OPE_ARGCALL(0),          "evaluate the property of self with argc arguments") \
    Y(X, OP_GETPOBJ,     62, OPL_ARGCOBJPROP, OPE_ARGCALL(0),          "evaluate the property of the given object with argc arguments") \
    Y(X, OP_INDEX,       64, OPL_NONE,        OPE(2, 1),               "pop an index (1003, low 16 bits), then a list (1020); push the element") \
    Y(X, OP_PUSHPN,      67, OPL_PROP,        OPE(0, 1),               "push a property number") \
    Y(X, OP_ORJMP,       68, OPL_JUMP,        OPE_BRANCH(0, 0, 1, 1),  "top true: jump, leaving it; else pop it (nil, 1005) and go on") \
    Y(X, OP_ANDJMP,      69, OPL_JUMP,        OPE_BRANCH(0, 0, 1, 1),  "top nil or 0: jump, leaving it; else pop it and go on") \
    Y(X, OP_INHERIT,     71, OPL_ARGCPROP,    OPE_ARGCALL(0),          "inherited evaluation of the property with argc arguments") \
    Y(X, OP_EXTCALL,     72, OPL_ARGCXFN,     OPE_END(0),              "call the external function with that index") \
    Y(X, OP_LEAVE,       73, OPL_NONE,        OPE_END(0),              "stop this invocation at once, touching neither frame nor stack") \
    Y(X, OP_MAKELIST,    74, OPL_CNT,         OPE_COUNT(0, 1),         "pop count values, push a list of them (first popped is element 1)") \
    Y(X, OP_SWITCH,      75, OPL_SWITCH,      OPE_SWITCH(1),           "pop a value; jump by the first matching entry of the case table") \
    Y(X, OP_ARGC,        76, OPL_NONE,        OPE(0, 1),               "push the argument count") \
    Y(X, OP_CHKARGC,     77, OPL_ARGRULE,        OPE(0, 0),               "1026 unless the argument count fits the rule") \
    Y(X, OP_LINE,        78, OPL_LINE,        OPE(0, 0),               "source-position record") \
    Y(X, OP_JMP2,        79, OPL_JUMP,        OPE_GOTO,                "jump (same as OP_JMP)") \
    Y(X, OP_LINE2,       80, OPL_LINE,        OPE(0, 0),               "source-position record") \
    Y(X, OP_DBGFRAME,    81, OPL_DBGFRAME,    OPE_END(0),              "push a local of a debugger frame; 2013 without a debugger") \
    Y(X, OP_GETPPTRSELF, 82, OPL_ARGC,        OPE_ARGCALL(1),          "pop a property number (1012); evaluate that property of self") \
    OPC_ASSIGNROWS(Y, X)

// The generic assignments, codes 0xC0 to 0xFF (see OPA_ below). Their effects
// follow from the bits of the code, which opcfxok checks.
#define OPC_ASSIGNROWS(Y, X) \
    Y(X, OP_SETLCL,       0xC0, OPL_LCL,  OPE(1, 1),               "local := value, yields the assigned value") \
    Y(X, OP_SETP,         0xC1, OPL_PROP, OPE(2, 1),               "obj.prop := value, yields the assigned value") \
    Y(X, OP_SETIDX,       0xC2, OPL_NONE, OPE(3, 1),               "list[index] := value, yields the assigned value") \
    Y(X, OP_SETNONE,      0xC3, OPL_NONE, OPE(1, 1),               "nothing := value, yields the assigned value") \
    Y(X, OP_ADDLCL,       0xC4, OPL_LCL,  OPE(1, 1),               "local += value, yields the old value") \
    Y(X, OP_ADDP,         0xC5, OPL_PROP, OPE(2, 1),               "obj.prop += value, yields the old value") \
    Y(X, OP_ADDIDX,       0xC6, OPL_NONE, OPE(3, 1),               "list[index] += value, yields the old value") \
    Y(X, OP_ADDNONE,      0xC7, OPL_NONE, OPE(1, 1),               "nothing += value, yields the old value") \
    Y(X, OP_SUBLCL,       0xC8, OPL_LCL,  OPE(1, 1),               "local -= value, yields the old value") \
    Y(X, OP_SUBP,         0xC9, OPL_PROP, OPE(2, 1),               "obj.prop -= value, yields the old value") \
    Y(X, OP_SUBIDX,       0xCA, OPL_NONE, OPE(3, 1),               "list[index] -= value, yields the old value") \
    Y(X, OP_SUBNONE,      0xCB, OPL_NONE, OPE(1, 1),               "nothing -= value, yields the old value") \
    Y(X, OP_MULLCL,       0xCC, OPL_LCL,  OPE(1, 1),               "local *= value, yields the old value") \
    Y(X, OP_MULP,         0xCD, OPL_PROP, OPE(2, 1),               "obj.prop *= value, yields the old value") \
    Y(X, OP_MULIDX,       0xCE, OPL_NONE, OPE(3, 1),               "list[index] *= value, yields the old value") \
    Y(X, OP_MULNONE,      0xCF, OPL_NONE, OPE(1, 1),               "nothing *= value, yields the old value") \
    Y(X, OP_DIVLCL,       0xD0, OPL_LCL,  OPE(1, 1),               "local /= value, yields the old value") \
    Y(X, OP_DIVP,         0xD1, OPL_PROP, OPE(2, 1),               "obj.prop /= value, yields the old value") \
    Y(X, OP_DIVIDX,       0xD2, OPL_NONE, OPE(3, 1),               "list[index] /= value, yields the old value") \
    Y(X, OP_DIVNONE,      0xD3, OPL_NONE, OPE(1, 1),               "nothing /= value, yields the old value") \
    Y(X, OP_INCLCL,       0xD4, OPL_LCL,  OPE(0, 1),               "local += 1, yields the old value") \
    Y(X, OP_INCP,         0xD5, OPL_PROP, OPE(1, 1),               "obj.prop += 1, yields the old value") \
    Y(X, OP_INCIDX,       0xD6, OPL_NONE, OPE(2, 1),               "list[index] += 1, yields the old value") \
    Y(X, OP_INCNONE,      0xD7, OPL_NONE, OPE(0, 1),               "nothing += 1, yields the old value") \
    Y(X, OP_DECLCL,       0xD8, OPL_LCL,  OPE(0, 1),               "local -= 1, yields the old value") \
    Y(X, OP_DECP,         0xD9, OPL_PROP, OPE(1, 1),               "obj.prop -= 1, yields the old value") \
    Y(X, OP_DECIDX,       0xDA, OPL_NONE, OPE(2, 1),               "list[index] -= 1, yields the old value") \
    Y(X, OP_DECNONE,      0xDB, OPL_NONE, OPE(0, 1),               "nothing -= 1, yields the old value") \
    Y(X, OP_KEEPLCL,      0xDC, OPL_LCL,  OPE(1, 1),               "local kept, yields the old value") \
    Y(X, OP_KEEPP,        0xDD, OPL_PROP, OPE(2, 1),               "obj.prop kept, yields the old value") \
    Y(X, OP_KEEPIDX,      0xDE, OPL_NONE, OPE(3, 1),               "list[index] kept, yields the old value") \
    Y(X, OP_KEEPNONE,     0xDF, OPL_NONE, OPE(1, 1),               "nothing kept, yields the old value") \
    Y(X, OP_SETLCL_NEW,   0xE0, OPL_LCL,  OPE(1, 1),               "local := value, yields the assigned value") \
    Y(X, OP_SETP_NEW,     0xE1, OPL_PROP, OPE(2, 1),               "obj.prop := value, yields the assigned value") \
    Y(X, OP_SETIDX_NEW,   0xE2, OPL_NONE, OPE(3, 1),               "list[index] := value, yields the assigned value") \
    Y(X, OP_SETNONE_NEW,  0xE3, OPL_NONE, OPE(1, 1),               "nothing := value, yields the assigned value") \
    Y(X, OP_ADDLCL_NEW,   0xE4, OPL_LCL,  OPE(1, 1),               "local += value, yields the new value") \
    Y(X, OP_ADDP_NEW,     0xE5, OPL_PROP, OPE(2, 1),               "obj.prop += value, yields the new value") \
    Y(X, OP_ADDIDX_NEW,   0xE6, OPL_NONE, OPE(3, 1),               "list[index] += value, yields the new value") \
    Y(X, OP_ADDNONE_NEW,  0xE7, OPL_NONE, OPE(1, 1),               "nothing += value, yields the new value") \
    Y(X, OP_SUBLCL_NEW,   0xE8, OPL_LCL,  OPE(1, 1),               "local -= value, yields the new value") \
    Y(X, OP_SUBP_NEW,     0xE9, OPL_PROP, OPE(2, 1),               "obj.prop -= value, yields the new value") \
    Y(X, OP_SUBIDX_NEW,   0xEA, OPL_NONE, OPE(3, 1),               "list[index] -= value, yields the new value") \
    Y(X, OP_SUBNONE_NEW,  0xEB, OPL_NONE, OPE(1, 1),               "nothing -= value, yields the new value") \
    Y(X, OP_MULLCL_NEW,   0xEC, OPL_LCL,  OPE(1, 1),               "local *= value, yields the new value") \
    Y(X, OP_MULP_NEW,     0xED, OPL_PROP, OPE(2, 1),               "obj.prop *= value, yields the new value") \
    Y(X, OP_MULIDX_NEW,   0xEE, OPL_NONE, OPE(3, 1),               "list[index] *= value, yields the new value") \
    Y(X, OP_MULNONE_NEW,  0xEF, OPL_NONE, OPE(1, 1),               "nothing *= value, yields the new value") \
    Y(X, OP_DIVLCL_NEW,   0xF0, OPL_LCL,  OPE(1, 1),               "local /= value, yields the new value") \
    Y(X, OP_DIVP_NEW,     0xF1, OPL_PROP, OPE(2, 1),               "obj.prop /= value, yields the new value") \
    Y(X, OP_DIVIDX_NEW,   0xF2, OPL_NONE, OPE(3, 1),               "list[index] /= value, yields the new value") \
    Y(X, OP_DIVNONE_NEW,  0xF3, OPL_NONE, OPE(1, 1),               "nothing /= value, yields the new value") \
    Y(X, OP_INCLCL_NEW,   0xF4, OPL_LCL,  OPE(0, 1),               "local += 1, yields the new value") \
    Y(X, OP_INCP_NEW,     0xF5, OPL_PROP, OPE(1, 1),               "obj.prop += 1, yields the new value") \
    Y(X, OP_INCIDX_NEW,   0xF6, OPL_NONE, OPE(2, 1),               "list[index] += 1, yields the new value") \
    Y(X, OP_INCNONE_NEW,  0xF7, OPL_NONE, OPE(0, 1),               "nothing += 1, yields the new value") \
    Y(X, OP_DECLCL_NEW,   0xF8, OPL_LCL,  OPE(0, 1),               "local -= 1, yields the new value") \
    Y(X, OP_DECP_NEW,     0xF9, OPL_PROP, OPE(1, 1),               "obj.prop -= 1, yields the new value") \
    Y(X, OP_DECIDX_NEW,   0xFA, OPL_NONE, OPE(2, 1),               "list[index] -= 1, yields the new value") \
    Y(X, OP_DECNONE_NEW,  0xFB, OPL_NONE, OPE(0, 1),               "nothing -= 1, yields the new value") \
    Y(X, OP_KEEPLCL_NEW,  0xFC, OPL_LCL,  OPE(1, 1),               "local kept, yields the new value") \
    Y(X, OP_KEEPP_NEW,    0xFD, OPL_PROP, OPE(2, 1),               "obj.prop kept, yields the new value") \
    Y(X, OP_KEEPIDX_NEW,  0xFE, OPL_NONE, OPE(3, 1),               "list[index] kept, yields the new value") \
    Y(X, OP_KEEPNONE_NEW, 0xFF, OPL_NONE, OPE(1, 1),               "nothing kept, yields the new value")

// The whole table as X(name, code, layout, effect, doc), or without the
// effect as X(name, code, layout, doc); OPC_ASSIGNS is the assignments alone.
#define OPC_WITHFX(X, name, code, layout, effect, doc) X(name, code, layout, effect, doc)
#define OPC_NOFX(X, name, code, layout, effect, doc) X(name, code, layout, doc)
#define OPC_FXTABLE(X) OPC_ROWS(OPC_WITHFX, X)
#define OPC_TABLE(X) OPC_ROWS(OPC_NOFX, X)
#define OPC_ASSIGNS(X) OPC_ASSIGNROWS(OPC_NOFX, X)


// Bits of a generic assignment code.
inline constexpr uint8_t OPA_FIRST = 0xC0;   // codes from here up are assignments
inline constexpr uint8_t OPA_NEW = 0x20;     // yield the new value (clear: the old one)
inline constexpr uint8_t OPA_OPMASK = 0x1C;  // the operator, shifted by OPA_OPSHIFT
inline constexpr int OPA_OPSHIFT = 2;
inline constexpr uint8_t OPA_DESTMASK = 0x03;
enum : uint8_t {                     // operators
    OPA_SET = 0, OPA_ADD = 1, OPA_SUB = 2, OPA_MUL = 3,
    OPA_DIV = 4, OPA_INC = 5, OPA_DEC = 6, OPA_KEEP = 7,
};
enum : uint8_t {                     // destinations
    OPA_LCL = 0,  // a local: word operand
    OPA_PROP = 1, // a property: object popped, word property operand
    OPA_IDX = 2,  // a list element: index popped, then the list
    OPA_NONE = 3,
};
inline constexpr uint8_t opaop(uint8_t code) { return (code & OPA_OPMASK) >> OPA_OPSHIFT; }
inline constexpr uint8_t opadest(uint8_t code) { return code & OPA_DESTMASK; }

enum opcode : uint8_t {
#define OPC_ENUM(name, code, layout, doc) name = code,
    OPC_TABLE(OPC_ENUM)
#undef OPC_ENUM
};

enum opclayout : uint8_t {
#define OPC_ENUM(name, ...) name,
    OPC_LAYOUTS(OPC_ENUM)
#undef OPC_ENUM
    OPL_COUNT
};

enum opckind : uint8_t {
#define OPC_ENUM(name, size, text) name,
    OPC_KINDS(OPC_ENUM)
#undef OPC_ENUM
    OPK_COUNT
};

// Stored size of an operand kind; 0 for the kinds whose size is in the data.
inline constexpr uint8_t opcksize[OPK_COUNT] = {
#define OPC_SIZE(name, size, text) size,
    OPC_KINDS(OPC_SIZE)
#undef OPC_SIZE
};

// The operand kind's name in the text form ("argc", "label").
inline constexpr const char *opcktext[OPK_COUNT] = {
#define OPC_TEXT(name, size, text) text,
    OPC_KINDS(OPC_TEXT)
#undef OPC_TEXT
};

// The operands of a layout, in the order they follow the opcode.
inline constexpr int OPC_MAXOPS = 3;
struct opcoperands {
    uint8_t n;
    opckind kind[OPC_MAXOPS];
};
template <typename... K>
constexpr opcoperands opcops(K... k)
{
    static_assert(sizeof...(K) <= OPC_MAXOPS, "an operand layout has at most OPC_MAXOPS operands");
    return {static_cast<uint8_t>(sizeof...(K)), {k...}};
}
inline constexpr opcoperands opclayoutops[OPL_COUNT] = {
#define OPC_OPS(name, ...) opcops(__VA_ARGS__),
    OPC_LAYOUTS(OPC_OPS)
#undef OPC_OPS
};

// Total operand bytes of a layout whose operands all have a fixed size; -1 when
// an operand carries its own length (strings, lists, source positions).
inline constexpr int opclayoutsize(opclayout l)
{
    int n = 0;
    for (int i = 0; i < opclayoutops[l].n; ++i) {
        if (opcksize[opclayoutops[l].kind[i]] == 0)
            return -1;
        n += opcksize[opclayoutops[l].kind[i]];
    }
    return n;
}

// How an instruction moves the value stack of its statement, as the verifier
// follows it. Heights are counted above the statement base; "popped" values
// must be there.
enum opcfxkind : uint8_t {
    OPF_STACK,    // pops pop, pushes push, goes on (a local operand must name one)
    OPF_COUNT,    // pops as many as the count operand, then pop more; pushes push
    OPF_CALL,     // runs game code: pops pop; pushes push, unless the next
                  // instruction is OP_DISCARD, which then meets an empty statement
    OPF_ARGCALL,  // as OPF_CALL, popping the argc operand's values as well
    OPF_STMTEND,  // ends the statement: the stack falls back to its base
    OPF_BODYEND,  // nothing follows (returns, raises, or cannot run); pop needed
    OPF_GOTO,     // jumps with the stack unchanged
    OPF_BRANCH,   // the jump pops jpopmin to jpop, going on pops popmin to pop
    OPF_SWITCH,   // pops pop, then jumps by the case table
    OPF_FRAME,    // builds the frame: only ever the first instruction of a body
};
struct opceffect {
    opcfxkind fx;
    uint8_t pop;     // values popped (on a branch's way on: the most)
    uint8_t push;    // values pushed afterwards
    uint8_t popmin;  // on a branch's way on, the least popped; else pop
    uint8_t jpop;    // on a branch's jump, the most popped
    uint8_t jpopmin; // and the least
};
// The codes of the effect column.
#define OPE(pop, push) (opceffect{OPF_STACK, pop, push, pop, 0, 0})
#define OPE_COUNT(pop, push) (opceffect{OPF_COUNT, pop, push, pop, 0, 0})
#define OPE_CALL(pop, push) (opceffect{OPF_CALL, pop, push, pop, 0, 0})
#define OPE_ARGCALL(pop) (opceffect{OPF_ARGCALL, pop, 1, pop, 0, 0})
#define OPE_STMTEND (opceffect{OPF_STMTEND, 0, 0, 0, 0, 0})
#define OPE_END(pop) (opceffect{OPF_BODYEND, pop, 0, pop, 0, 0})
#define OPE_GOTO (opceffect{OPF_GOTO, 0, 0, 0, 0, 0})
#define OPE_BRANCH(jmin, jmax, min, max) (opceffect{OPF_BRANCH, max, 0, min, jmax, jmin})
#define OPE_SWITCH(pop) (opceffect{OPF_SWITCH, pop, 0, pop, 0, 0})
#define OPE_FRAME (opceffect{OPF_FRAME, 0, 0, 0, 0, 0})

// One row of the table.
struct opcinfo {
    const char *opcname;   // "OP_PUSHNUM"
    uint8_t opccode;
    opclayout opclay;
    opceffect opcfx;
    const char *opcdoc;
};

inline constexpr opcinfo opctab[] = {
#define OPC_ROW(name, code, layout, effect, doc) {#name, code, layout, effect, doc},
    OPC_FXTABLE(OPC_ROW)
#undef OPC_ROW
};
inline constexpr int OPC_COUNT = static_cast<int>(sizeof opctab / sizeof opctab[0]);

namespace opcdetail {
struct opcindex {
    int16_t row[256];
};
inline constexpr opcindex opcmakeindex()
{
    opcindex x{};
    for (int i = 0; i < 256; ++i)
        x.row[i] = -1;
    for (int i = 0; i < OPC_COUNT; ++i)
        x.row[opctab[i].opccode] = static_cast<int16_t>(i);
    return x;
}
inline constexpr opcindex opcbycode = opcmakeindex();
} // namespace opcdetail

// The row of an opcode, or nullptr for an invalid code.
inline constexpr const opcinfo *opcfind(uint8_t code)
{
    int r = opcdetail::opcbycode.row[code];
    return r < 0 ? nullptr : &opctab[r];
}

// The row with that name ("OP_PUSHNUM"), or nullptr.
inline constexpr const opcinfo *opcfindname(std::string_view name)
{
    for (const opcinfo &o : opctab)
        if (name == o.opcname)
            return &o;
    return nullptr;
}

// Whether a layout has an operand of the kind.
inline constexpr bool opclayouthas(opclayout l, opckind k)
{
    for (int i = 0; i < opclayoutops[l].n; ++i)
        if (opclayoutops[l].kind[i] == k)
            return true;
    return false;
}

// Whether a row's stack effect fits its operands: the operand-given counts
// only where the operand is there (an argc first, as the verifier reads it),
// jumps exactly on the jump layout, ranges the right way round, and for the
// generic assignments the values their code's bits say they take.
inline constexpr bool opcfxok(const opcinfo &o)
{
    const opceffect &e = o.opcfx;
    const opcoperands &ops = opclayoutops[o.opclay];
    bool argc = ops.n > 0 && ops.kind[0] == OPK_ARGC;
    bool jumps = e.fx == OPF_GOTO || e.fx == OPF_BRANCH;
    if (jumps != (o.opclay == OPL_JUMP) || (e.fx == OPF_SWITCH) != (o.opclay == OPL_SWITCH))
        return false;
    if (e.fx == OPF_BRANCH ? (e.popmin > e.pop || e.jpopmin > e.jpop || e.push != 0)
                           : (e.popmin != e.pop || e.jpop != 0 || e.jpopmin != 0))
        return false;
    if (!argc && opclayouthas(o.opclay, OPK_ARGC))
        return false; // an argc anywhere but first is not read as one
    switch (e.fx) {
    case OPF_ARGCALL:
        return argc;
    case OPF_CALL:
        return !argc;
    case OPF_COUNT:
    case OPF_FRAME:
        return o.opclay == OPL_CNT;
    case OPF_STACK:
        if (o.opccode >= OPA_FIRST) {
            uint8_t d = opadest(o.opccode);
            int take = d == OPA_PROP ? 1 : d == OPA_IDX ? 2 : 0;
            if (opaop(o.opccode) != OPA_INC && opaop(o.opccode) != OPA_DEC)
                ++take;
            opclayout l = d == OPA_LCL ? OPL_LCL : d == OPA_PROP ? OPL_PROP : OPL_NONE;
            return e.pop == take && e.push == 1 && o.opclay == l;
        }
        return !argc;
    default:
        return true;
    }
}
inline constexpr bool opcfxallok()
{
    for (const opcinfo &o : opctab)
        if (!opcfxok(o))
            return false;
    return true;
}
static_assert(opcfxallok(), "every opcode row has a stack effect that fits its operand layout");

// The opcode that pushes a constant of a value type (used by OP_SWITCH to
// compare a value with its case entries), or 0 when there is none.
inline constexpr uint8_t opcpushfor(uint8_t type)
{
    switch (type) {
    case DT_NUMBER: return OP_PUSHNUM;
    case DT_OBJECT: return OP_PUSHOBJ;
    case DT_SSTRING: return OP_PUSHSTR;
    case DT_LIST: return OP_PUSHLST;
    case DT_NIL: return OP_PUSHNIL;
    case DT_TRUE: return OP_PUSHTRUE;
    case DT_FUNCPTR: return OP_PUSHFN;
    case DT_PROPNUM: return OP_PUSHPN;
    default: return 0;
    }
}

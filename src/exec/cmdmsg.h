// The numbered messages of command execution, and cmdmsg, the one call
// through which command execution shows them. Like every numbered message,
// each is first offered to the game's message hook (voccxperrfn), which may
// replace its text.
#pragma once

struct voccx;

// One message: its number (what the game's hook receives) and default text.
struct cmdmdef {
    int num;
    const char *text;
};

// X(name, number, default text)
#define CMDM_TABLE(X) \
    X(CMDM_NOREPEAT,  26,  "There's no command to repeat.") \
    X(CMDM_CANTAGAIN, 27,  "You can't repeat that command.") \
    X(CMDM_NOHOW,     110, "I don't know how to ") \
    X(CMDM_NOHOWDO,   111, " ") \
    X(CMDM_NOHOWANY,  112, " anything ") \
    X(CMDM_NOHOWTO,   113, "to") \
    X(CMDM_NOHOWIO,   114, " ") \
    X(CMDM_NOHOWEND,  115, ".")

#define CMDM_DEF(name, num, text) inline constexpr cmdmdef name{num, text};
CMDM_TABLE(CMDM_DEF)
#undef CMDM_DEF

// Shows the message. What the game's hook raises passes to the caller.
void cmdmsg(voccx *ctx, const cmdmdef &m);

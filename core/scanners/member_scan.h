// Reading one member file with the scanner its map entry chose: the one loop
// that both the token lister and the indexer run, so that the index holds
// exactly the tokens the lister prints.
#pragma once

struct scan_member;

// Receives the text of each token, NUL-terminated (a token's text ends at
// its first NUL), valid only during the call.
using token_sink = void (*)(void *context, const char *text);

// Enters the member's directory, opens it by its bare name and hands every
// token to SINK in file order.  A directory that cannot be entered or a
// file that cannot be opened or read is reported, and the run goes on:
// false when the file could not be opened, true otherwise (also after a
// read error part way, whose tokens up to there were handed on).
bool scan_member_tokens(scan_member *member, token_sink sink, void *context);

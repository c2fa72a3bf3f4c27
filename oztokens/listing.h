// The scanning driver: every member's tokens, in member order, one per line.
#pragma once

struct index_ctx;
struct scan_member;

void list_all_tokens(index_ctx *ctx);
void list_member_tokens(scan_member *member);

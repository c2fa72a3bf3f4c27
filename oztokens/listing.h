// The scanning driver: every member's tokens, in member order, one per line.
#pragma once

struct index_ctx;
struct scan_member;

// JOBS files are scanned at a time; the output is the same for any number.
void list_all_tokens(index_ctx *ctx, int jobs = 1);
void list_member_tokens(scan_member *member);

// The -j option of every program that reads files side by side (oztokens
// and ozindex as they scan, ozwhere -n as it reads lines): one meaning, one
// check and one wording of its help.
#pragma once

// What -j's help line says after the option's own column.
#define JOBS_HELP_TEXT "scan N files at a time (default: one per processor)\n"

// The count of workers that TEXT, -j's argument, asks for: a whole number
// from 1 up, written in decimal.  Anything else is a command-line error:
// "invalid number of jobs", then usage_error.
int parse_jobs(const char *text);

// The workers a run gets without -j: one per processor this process may
// run on.
int default_jobs();

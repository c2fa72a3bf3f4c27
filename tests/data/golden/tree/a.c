/* a.c: every kind of C text in one file */
#include <stdio.h>
#include "local/util.h"
#include MACRO_HEADER trailing words
#  include <spaced.h>
 #include "not_a_directive.h"
#include ""
#include
#include 7bad
#define TWICE(x) ((x) * 2) /* body */ 0x1F
#ifdef HAVE_THING
#if defined(A) && B > 12UL
#elif C3 || 1e10
#else nothing_here
#endif tail
#undef TWICE
#pragma once words
#error stop here
#line 42 "a.c"
#
# 12
int main(int argc, char **argv) {
  const char *s = "single_word";
  const char *t = "two words";
  const char *u = "_under";
  const char *v = "_";
  const char *w = "";
  const char *dotted = "file.name";
  const char *dashed = "dash-ed";
  const char *money = "$cash";
  const char *mixed = "a.b-c$d";
  const char *esc = "esc\"aped";
  char q = '\'', r = '"', z = 'x'; after_chars
  number = 1.5 + 123L - 0x1f / 12UL + 0XABCDEFL + 1e10;
  a/b; c*d; e\f; g->h; i::j;
  // line comment with words
  /* block ** comment */ kept /*** stars ***/ also_kept
  /* across
     lines */ after_across
  return argc # argv;
}
"unterminated string
#define AFTER_UNTERMINATED 1
x = 'unterminated char
#include <after_char.h>

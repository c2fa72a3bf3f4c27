#pragma once
#include <vector>
const char *a = "_private";  // stripped: this entry has options of its own
const char *b = "config.h";  // not kept: nor does it see -l
template <typename T> class holder { T _value; };

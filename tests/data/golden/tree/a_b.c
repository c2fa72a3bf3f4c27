/* Two bare tokens, a name and then a number, outside any declaration. */
underscore_file 2

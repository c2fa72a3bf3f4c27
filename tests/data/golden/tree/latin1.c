/* One line with non-ASCII letters in an identifier and in two string literals. */
int café = 1; "naïve"; "ü";

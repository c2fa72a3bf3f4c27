/* Defines one global int, zero at startup since it has no initialiser. */
int Zed;

/* Sets a limit as a macro, so it can size an array or stand in an #if. */
#define MAX_ARGS 64

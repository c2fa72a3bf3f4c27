int before;
char *s = "open_string
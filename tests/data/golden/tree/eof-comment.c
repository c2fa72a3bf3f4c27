int before;
/* never closed
int inside;

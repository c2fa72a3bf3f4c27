// Defines one global int with external linkage, set before any code runs.
int inner_cc = 2;

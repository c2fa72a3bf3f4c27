/* A name and a number as bare tokens, with no declaration around them. */
dash_file 1

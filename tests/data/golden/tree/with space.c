/* A bare name and number, with no C declaration around them. */
spaced_name 3

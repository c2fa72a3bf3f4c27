word /* never closed
 more
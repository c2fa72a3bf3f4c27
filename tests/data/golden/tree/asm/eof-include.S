#include "never_closed
more words
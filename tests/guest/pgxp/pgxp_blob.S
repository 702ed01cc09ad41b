# pgxp.S as code loaded at run time: linked at its RAM address with its
# tables in its text, taken as raw bytes.
#define PGXP_ONE_SECTION 1
#include "pgxp.S"

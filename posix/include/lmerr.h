// The bounds of the network-management message range.
#ifndef ERRTEXT_POSIX_LMERR_H
#define ERRTEXT_POSIX_LMERR_H

#define NERR_BASE 2100
#define MAX_NERR (NERR_BASE + 899)

#endif

// The fault of one stand-in, named when it is built (ERRTEXT_FAULT).
#include "fault.h"

extern const Fault CHOSEN_FAULT = Fault::ERRTEXT_FAULT;

#ifndef ERRTEXT_MESSAGE_H
#define ERRTEXT_MESSAGE_H

#include <windows.h>

// Writes the system's text for dwMessageId to the standard error handle.
void WriteMessageText(DWORD dwMessageId);

#endif

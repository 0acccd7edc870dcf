#ifndef ERRTEXT_MESSAGE_H
#define ERRTEXT_MESSAGE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the system's text for dwMessageId to the standard error handle. */
void WriteMessageText(DWORD dwMessageId);

#ifdef __cplusplus
}
#endif

#endif

/*
 * The least that errtext's job costs on glibc: read the number, look its
 * text up, and write the text with its line end to standard error in one
 * write.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
	const char *text = NULL;
	char line[256];
	size_t cb = 0;
	ssize_t cbWritten = 0;

	if (argc != 2)
		return 1;
	/* atoi, not strtol: errtext's own conversion reports nothing either. */
	text = strerrordesc_np(atoi(argv[1])); /* NOLINT(cert-err34-c) */
	if (text == NULL)
		return 0;
	cb = strlen(text);
	if (cb > sizeof(line) - 1)
		cb = sizeof(line) - 1;
	memcpy(line, text, cb);
	line[cb] = '\n';
	/* A failed write is as silent as errtext's. */
	cbWritten = write(STDERR_FILENO, line, cb + 1);
	(void)cbWritten;
	return 0;
}

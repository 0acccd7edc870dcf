// What every start of a program in one process of this program shares:
// the run time-out, the stop that ends the runs under way, the way
// children are created (the list of the handles they inherit, where the
// system takes one, and the token they run as), and the guard that keeps
// the runs from this process.  Made once, before any start, by whoever
// starts programs, and handed to every call that does.
#ifndef ERRTEXT_CONFORMANCE_LAUNCHER_H
#define ERRTEXT_CONFORMANCE_LAUNCHER_H

#include <windows.h>

#include "base/handles.h"

using InitializeListFn = BOOL(WINAPI *)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
using UpdateListFn = BOOL(WINAPI *)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T,
                                    PVOID, PSIZE_T);
using DeleteListFn = VOID(WINAPI *)(LPPROC_THREAD_ATTRIBUTE_LIST);

struct Launcher {
	// The time-out of every run, in milliseconds.
	explicit Launcher(DWORD dwTimeoutMs);
	Launcher(const Launcher &) = delete;
	Launcher &operator=(const Launcher &) = delete;
	Launcher(Launcher &&) = delete;
	Launcher &operator=(Launcher &&) = delete;
	~Launcher();

	DWORD dwTimeoutMs;
	// Set when the runs are given up.
	HandleOwner hStop;
	// The pipes made so far, which each pipe's name counts.
	LONG cPipes = 0;

	// A child inherits every inheritable handle of ours unless it is given
	// the list of those it may inherit.  Windows takes such a list from
	// Vista on, and then children are started side by side, each with its
	// own pipe ends alone; before, a pipe end meant for one child may be
	// inheritable only while that child is created, and no other child may
	// be created meanwhile.  Under Wine, whose process start is most of a
	// run's time, the lock made every run wait for the others.
	CRITICAL_SECTION csCreate{};
	InitializeListFn pInitializeList;
	UpdateListFn pUpdateList;
	DeleteListFn pDeleteList;
	// What children run as; none: as this process does.
	HandleOwner hToken;

	// The guard's descriptors, kept while programs start: this process's
	// threads and its guarded children are made with them.  Null where the
	// guard was not set.
	LocalOwner<void> ProcessDescriptor;
	LocalOwner<void> ThreadDescriptor;
	SECURITY_ATTRIBUTES ProcessGuard{};
	SECURITY_ATTRIBUTES ThreadGuard{};
	// Whether the guard held, here and in the processes of this program
	// that this one started and that said otherwise.
	bool bGuarded = false;
};

#endif

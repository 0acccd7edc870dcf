// The faults of the stand-ins for errtext.exe.
#ifndef ERRTEXT_TESTS_FAULT_H
#define ERRTEXT_TESTS_FAULT_H

enum class Fault {
	Hang,
	FloodStdout,
	FloodStderr,
	Orphan,
	Crash,
	WrongText,
	WrongHresult,
	OemBytes,
	LowWord,
	DropInsert,
	OffCursor,
	Black,
	ConsoleState,
	EndParent,
	TakeOver,
	SuspendPace,
	CtrlC,
	Litter,
};

// The stand-in's own fault, which its choice.cpp names.
extern const Fault CHOSEN_FAULT;

#endif

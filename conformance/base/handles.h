// Owners of what the system hands out, each released by the system's own
// function for it, on every path: the program links no C++ runtime and
// throws nothing, so nothing else would release them.
#ifndef ERRTEXT_CONFORMANCE_HANDLES_H
#define ERRTEXT_CONFORMANCE_HANDLES_H

#include <windows.h>

template <typename T, auto Free> class Owner
{
public:
	Owner() = default;
	explicit Owner(T Value) : m_Value(Value) {}
	Owner(const Owner &) = delete;
	Owner &operator=(const Owner &) = delete;
	~Owner() { Reset(); }

	void Reset(T Value = T{})
	{
		if (Held())
			static_cast<void>(Free(m_Value));
		m_Value = Value;
	}
	// For a call that hands one out through a pointer.
	T *Put()
	{
		Reset();
		return &m_Value;
	}
	[[nodiscard]] T Get() const { return m_Value; }
	// Hands it on to another owner.
	[[nodiscard]] T Detach()
	{
		const T Value = m_Value;
		m_Value = T{};
		return Value;
	}
	// CreateFileW and a few others say "none" with INVALID_HANDLE_VALUE,
	// the rest with null.
	[[nodiscard]] bool Held() const
	{
		if constexpr (sizeof(T) == sizeof(HANDLE))
			if (reinterpret_cast<HANDLE>(m_Value) == INVALID_HANDLE_VALUE)
				return false;
		return m_Value != T{};
	}

private:
	T m_Value{};
};

// What Wine hands out from the process heap.
inline BOOL FreeFromHeap(LPWSTR p)
{
	return HeapFree(GetProcessHeap(), 0, p);
}

// Modules and what LocalAlloc gave have errtext's own owners, in
// release.h.
using HandleOwner = Owner<HANDLE, CloseHandle>;
using HeapTextOwner = Owner<LPWSTR, FreeFromHeap>;

// A critical section held for a scope.
class Lock
{
public:
	explicit Lock(CRITICAL_SECTION &Section) : m_Section(Section)
	{
		EnterCriticalSection(&m_Section);
	}
	Lock(const Lock &) = delete;
	Lock &operator=(const Lock &) = delete;
	~Lock() { LeaveCriticalSection(&m_Section); }

private:
	CRITICAL_SECTION &m_Section;
};

#endif

// Owners of what the platform hands out: each releases it with the
// platform's own function when it goes out of scope, and only when it was
// acquired.  Each owner type says which value means that nothing was: null
// for most, INVALID_HANDLE_VALUE for what CreateFileW and its kind give.
// errtext and the conformance program share them; neither links the C++
// runtime nor throws, so nothing else would release what they hold.
#ifndef ERRTEXT_RELEASE_H
#define ERRTEXT_RELEASE_H

#include <windows.h>

// The value that says "none" for most of what the platform hands out.
template <typename T> constexpr T Null()
{
	return T{};
}

// The function is a template argument, called: clang refuses a function
// that a DLL exports as std::integral_constant's constant member.
template <typename T, auto Release, T (*None)() = Null<T>> class Owner
{
public:
	Owner() = default;
	explicit Owner(T Value) : m_Value(Value) {}
	Owner(const Owner &) = delete;
	Owner &operator=(const Owner &) = delete;
	Owner(Owner &&) = delete;
	Owner &operator=(Owner &&) = delete;
	~Owner() { Reset(); }

	void Reset(T Value = None())
	{
		if (Held())
			static_cast<void>(Release(m_Value));
		m_Value = Value;
	}
	// For a call that hands one out through a pointer.
	T *Put()
	{
		Reset();
		return &m_Value;
	}
	[[nodiscard]] T Get() const { return m_Value; }
	// Hands it on, to another owner or to the process's end.
	[[nodiscard]] T Detach()
	{
		const T Value = m_Value;
		m_Value = None();
		return Value;
	}
	[[nodiscard]] bool Held() const { return m_Value != None(); }

private:
	T m_Value = None();
};

using ModuleOwner = Owner<HMODULE, FreeLibrary>;
// What LocalAlloc gave, and FormatMessage's buffers.
template <typename T> using LocalOwner = Owner<T *, LocalFree>;

#endif

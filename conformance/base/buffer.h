// A growable array on the process heap, released with it: the program
// links no C++ runtime, so no std::vector.  Like a stream, it records
// that an append failed, so that a text built of many appends is checked
// once, where it is used.
#ifndef ERRTEXT_CONFORMANCE_BUFFER_H
#define ERRTEXT_CONFORMANCE_BUFFER_H

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string_view>

template <typename T> class Buffer
{
public:
	Buffer() = default;
	Buffer(const Buffer &) = delete;
	Buffer &operator=(const Buffer &) = delete;
	Buffer(Buffer &&) = delete;
	Buffer &operator=(Buffer &&) = delete;
	~Buffer()
	{
		if (m_Data != nullptr)
			HeapFree(GetProcessHeap(), 0, m_Data);
	}

	// False when the heap is exhausted; the buffer is then unchanged, and
	// no longer whole.
	bool Append(const T *Data, std::size_t Count)
	{
		if (!Reserve(m_Size + Count + 1) || m_Data == nullptr) {
			m_bWhole = false;
			return false;
		}
		if (Count != 0 && Data != nullptr)
			std::memcpy(m_Data + m_Size, Data, Count * sizeof(T));
		m_Size += Count;
		m_Data[m_Size] = T{};
		return true;
	}
	// A literal comes as a string view (""sv), so that its length is the
	// compiler's rather than counted at run time.  Always inline: x64
	// passes a view through memory, which every call would then build.
	[[gnu::always_inline]] bool Append(std::basic_string_view<T> Text)
	{
		return Append(Text.data(), Text.size());
	}
	bool Append(T Item) { return Append(&Item, 1); }
	// Count zero elements at the end, for a call to write into.
	bool AppendZeros(std::size_t Count)
	{
		if (!Reserve(m_Size + Count + 1) || m_Data == nullptr) {
			m_bWhole = false;
			return false;
		}
		std::memset(m_Data + m_Size, 0, (Count + 1) * sizeof(T));
		m_Size += Count;
		return true;
	}
	void Clear()
	{
		m_Size = 0;
		m_bWhole = true;
		if (m_Data != nullptr)
			m_Data[0] = T{};
	}

	// Always terminated by a zero element past Size(), so that a wide
	// buffer is also a string.
	T *Data()
	{
		static_cast<void>(Reserve(1));
		return m_Data;
	}
	[[nodiscard]] const T *Data() const
	{
		static constexpr T EMPTY{};
		return m_Data == nullptr ? &EMPTY : m_Data;
	}
	[[nodiscard]] std::size_t Size() const { return m_Size; }
	// False once an append failed, until the buffer is cleared.
	[[nodiscard]] bool Whole() const { return m_bWhole; }
	[[nodiscard]] std::basic_string_view<T> View() const
	{
		return m_Data == nullptr ? std::basic_string_view<T>{}
		                         : std::basic_string_view<T>{m_Data, m_Size};
	}

private:
	bool Reserve(std::size_t Count)
	{
		if (Count <= m_Capacity)
			return true;
		std::size_t Capacity = m_Capacity == 0 ? 64 : m_Capacity;
		while (Capacity < Count)
			Capacity *= 2;
		void *New = m_Data == nullptr ? HeapAlloc(GetProcessHeap(), 0, Capacity * sizeof(T))
		                              : HeapReAlloc(GetProcessHeap(), 0, m_Data,
		                                            Capacity * sizeof(T));
		if (New == nullptr)
			return false;
		m_Data = static_cast<T *>(New);
		if (m_Size == 0)
			m_Data[0] = T{};
		m_Capacity = Capacity;
		return true;
	}

	T *m_Data = nullptr;
	std::size_t m_Size = 0;
	std::size_t m_Capacity = 0;
	bool m_bWhole = true;
};

using Bytes = Buffer<char>;
using WideText = Buffer<WCHAR>;

#endif

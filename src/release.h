// Owners of what the platform hands out: each releases it with the
// platform's own function when it goes out of scope, and only when it was
// acquired (a null handle or buffer releases nothing).
#ifndef ERRTEXT_RELEASE_H
#define ERRTEXT_RELEASE_H

#include <windows.h>

#include <memory>
#include <type_traits>

// The function as a template argument, called: not std::integral_constant,
// whose constant member clang refuses for a function that a DLL exports.
template <auto Release> struct Releaser {
	template <typename T> void operator()(T *p) const { static_cast<void>(Release(p)); }
};

using ModuleOwner = std::unique_ptr<std::remove_pointer_t<HMODULE>, Releaser<FreeLibrary>>;
template <typename T> using LocalOwner = std::unique_ptr<T, Releaser<LocalFree>>;

#endif

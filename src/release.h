// Owners of what the platform hands out: each releases it with the
// platform's own function when it goes out of scope, and only when it was
// acquired (a null handle or buffer releases nothing).
#ifndef ERRTEXT_RELEASE_H
#define ERRTEXT_RELEASE_H

#include <windows.h>

#include <memory>
#include <type_traits>

template <auto Release> using Releaser = std::integral_constant<decltype(Release), Release>;

using ModuleOwner = std::unique_ptr<std::remove_pointer_t<HMODULE>, Releaser<FreeLibrary>>;
template <typename T> using LocalOwner = std::unique_ptr<T, Releaser<LocalFree>>;

#endif

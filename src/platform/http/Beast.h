#pragma once
// Boost.Beast, as the programs include it. Beast 1.81 (the Mac build's pinned Boost) still uses
// std::aligned_storage, which libc++ deprecates in C++23; clang reports that in our -Werror builds
// wherever a Beast template is instantiated. The warning is silenced for Beast's own text only.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#ifdef __clang__
#pragma clang diagnostic pop
#endif

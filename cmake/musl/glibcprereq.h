// SPDX-License-Identifier: MIT
// Forced into every translation unit of a musl build. libstdc++'s headers were configured
// for glibc and test the glibc version in #if lines; musl has no such macro, and no glibc
// version is met.
#pragma once
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif

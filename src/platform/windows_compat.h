// Included first in every source of the Windows build. The POSIX spellings the code shares with
// Linux, mapped to their Windows meaning: a file opened "close on exec" is, on Windows, not
// inherited by child processes, and always opened in binary mode (no CR/LF translation).
#pragma once
#ifdef _WIN32
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  // gmtime_r (UTC only; local time: util/clock.h)
#include <fcntl.h>
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#endif
